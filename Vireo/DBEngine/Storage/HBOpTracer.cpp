// The operation tracer; see HBOpTracer.h.
#include "Vireo/DBEngine/Storage/HBOpTracer.h"

#include "Vireo/DBEngine/Storage/HBFile.h"
#include "Vireo/DBEngine/Storage/HBPosition.h"
#include "Vireo/Support/DateTime.h"
#include "Vireo/Support/Debug.h"
#include "Vireo/Support/Directory.h"
#include "Vireo/Support/Thread.h"
#include "Vireo/Support/UniversalPath.h"

#include <mutex>
#include <sstream>

#include <unistd.h>

namespace Vireo {

namespace {

const char kHyphenLine[] = "  -----------------------------------------------------";
const unsigned char kBOM[3] = {0xEF, 0xBB, 0xBF};

const char* OperationWord(int32_t operation)
{
    switch (operation) {
    case kDAVITraceCopy:
        return "COPY";
    case kDAVITraceDelete:
        return "DELETE";
    case kDAVITracePut:
        return "PUT";
    default:
        return "";
    }
}

std::string KeyText(const HBAbstractKey& key)
{
    std::ostringstream text;
    text << key;
    return text.str();
}

std::string Utf8(const unistring& text)
{
    std::string out;
    text.ConvertToStdString(out);
    return out;
}

// Reads one line of at most limit bytes; a longer line is consumed and reported as too long.
bool ReadBoundedLine(std::istream& in, std::string& line, size_t limit, size_t& budget, bool& tooLong)
{
    line.clear();
    tooLong = false;
    if (budget == 0) return false;
    int c = 0;
    bool any = false;
    while (budget > 0 && (c = in.get()) != std::char_traits<char>::eof()) {
        --budget;
        any = true;
        if (c == '\n') return true;
        if (line.size() < limit)
            line.push_back(static_cast<char>(c));
        else
            tooLong = true;
    }
    return any;
}

} // namespace

HBOpTracer::HBOpTracer() : HBOpTracer(std::string()) {}

HBOpTracer::HBOpTracer(const std::string& folder) : fFolder(folder)
{
    fReportName =
        unistring(std::string(kReportPrefix) + std::to_string(static_cast<long long>(getpid())) + ".TXT",
                  Unicode::kEncoding_UTF8);
}

HBOpTracer::~HBOpTracer()
{
    CloseLogFile();
}

bool HBOpTracer::Init()
{
    return Instance()->ParseConfigFile();
}

HBOpTracer* HBOpTracer::Instance()
{
    static HBOpTracer tracer;
    return &tracer;
}

std::string HBOpTracer::Folder() const
{
    if (!fFolder.empty()) return fFolder;
    std::string posix;
    Directory* folder = Directory::GetDirectory(Directory::kApplicationDirectory);
    if (folder == nullptr || folder->GetPlatformPath(posix)) return std::string();
    return posix;
}

std::string HBOpTracer::GetReportPath() const
{
    const std::string folder = Folder();
    return folder.empty() ? std::string() : folder + "/" + Utf8(fReportName);
}

const std::vector<HBKey<255>>& HBOpTracer::GetPatterns(int32_t operation) const
{
    static const std::vector<HBKey<255>> kNone;
    switch (operation) {
    case kDAVITraceCopy:
        return fCopyPatterns;
    case kDAVITraceDelete:
        return fDeletePatterns;
    case kDAVITracePut:
        return fPutPatterns;
    default:
        return kNone;
    }
}

bool HBOpTracer::ParseConfigFile()
{
    const std::string folder = Folder();
    if (folder.empty()) return false;
    std::ifstream in(folder + "/" + kConfigFileName, std::ios::binary);
    if (!in) return !fDeletePatterns.empty() || !fPutPatterns.empty();
    return ParseConfig(in);
}

bool HBOpTracer::ParseConfig(std::istream& in)
{
    std::vector<HBKey<255>>* selected = nullptr;
    std::string line;
    size_t budget = kMaxConfigBytes;
    bool tooLong = false;
    while (ReadBoundedLine(in, line, kMaxLineBytes, budget, tooLong)) {
        if (tooLong) continue; // no key's text form is that long
        if (size_t cr = line.find('\r'); cr != std::string::npos) line.erase(cr);
        if (size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        const size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos) continue;
        std::string text = line.substr(start);
        // Section words and hexadecimal digits are ASCII: lower-casing the bytes is enough.
        for (char& c : text) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        if (text == "[copy]") {
            selected = &fCopyPatterns;
        } else if (text == "[delete]") {
            selected = &fDeletePatterns;
        } else if (text == "[put]") {
            selected = &fPutPatterns;
        } else if (selected != nullptr && selected->size() < kMaxPatterns) {
            HBKey<255> key;
            if (key.InternalTextToKey(text, 255) && key.Length() > 0) selected->push_back(key);
        }
    }
    return !fDeletePatterns.empty() || !fPutPatterns.empty();
}

bool HBOpTracer::Trace(int32_t operation, const HBPosition* position, const HBAbstractKey& key)
{
    if (position == nullptr) return false;
    if (operation < kDAVITraceCopy || operation > kDAVITracePut) return false;
    const std::vector<HBKey<255>>& patterns = GetPatterns(operation);
    if (patterns.empty()) return false;
    HBKey<255> anchor;
    position->GetAnchorPath(anchor);
    HBKey<255> full;
    full.Concat(anchor, key);
    for (const HBKey<255>& pattern : patterns) {
        if (full.Contains(pattern)) return LogMatch(operation, position, pattern, full);
    }
    return false;
}

std::string HBOpTracer::MakeBlock(uint64_t count, const UniversalPath& path, int32_t operation,
                                  const HBAbstractKey& pattern, const HBAbstractKey& fullKey) const
{
    std::string block;
    block += "***** MATCH " + std::to_string(count) + " ******\n";
    block += "  File: " + Utf8(path.GetUserEntryFormat()) + "\n";
    const char* threadName = Thread::CurrentThread()->GetName();
    block += std::string("  Thread: ") + (threadName != nullptr ? threadName : "") + "\n";
    DateTime now;
    now.Now();
    block += "  Time: " + Utf8(now.AsUnistringLog()) + "\n";
    block += "  Path: " + KeyText(fullKey) + "\n";
    block += "  Matched: " + KeyText(pattern) + "\n";
    block += std::string("  Operation: ") + OperationWord(operation) + "\n";
    block += std::string(kHyphenLine) + "\n";
    std::vector<std::string> frames;
    StackCrawl().GetStrackCrawlStrings(frames, false);
    for (const std::string& frame : frames)
        block += frame + "\n";
    block += std::string(kHyphenLine) + "\n";
    block += "\n";
    return block;
}

bool HBOpTracer::LogMatch(int32_t operation, const HBPosition* position, const HBAbstractKey& pattern,
                          const HBAbstractKey& fullKey)
{
    if (position == nullptr) return false;
    HBFile* file = position->GetFilePtr();
    if (file == nullptr) return false;
    if (!OpenLogFileIfNeeded()) return false;
    const uint64_t count = fMatchCount.fetch_add(1, std::memory_order_acq_rel) + 1;
    const std::string block = MakeBlock(count, file->GetPath(), operation, pattern, fullKey);
    std::lock_guard<Mutex> hold(fWriteLock);
    std::ofstream* log = fLog.load(std::memory_order_acquire);
    if (log == nullptr) return false;
    log->write(block.data(), static_cast<std::streamsize>(block.size()));
    log->flush();
    return static_cast<bool>(*log);
}

bool HBOpTracer::OpenLogFileIfNeeded()
{
    if (fLog.load(std::memory_order_acquire) != nullptr) return true;
    // One opener at a time: a second one would truncate the report the first just marked.
    std::lock_guard<Mutex> hold(fWriteLock);
    if (fLog.load(std::memory_order_acquire) != nullptr) return true;
    const std::string path = GetReportPath();
    if (path.empty()) return false;
    bool marked = false;
    {
        std::ifstream existing(path, std::ios::binary);
        unsigned char head[4] = {};
        if (existing && existing.read(reinterpret_cast<char*>(head), 4) && existing.gcount() == 4)
            marked = head[0] == kBOM[0] && head[1] == kBOM[1] && head[2] == kBOM[2];
    }
    // Opened before it is installed, so that no block is ever written to a stream not yet open.
    auto* stream = new std::ofstream;
    if (marked) {
        stream->open(path, std::ios::binary | std::ios::app);
    } else {
        stream->open(path, std::ios::binary | std::ios::trunc);
        if (*stream) {
            stream->write(reinterpret_cast<const char*>(kBOM), sizeof kBOM);
            stream->flush();
        }
    }
    if (!stream->is_open() || !*stream) {
        delete stream;
        return fLog.load(std::memory_order_acquire) != nullptr;
    }
    std::ofstream* expected = nullptr;
    if (!fLog.compare_exchange_strong(expected, stream, std::memory_order_acq_rel)) delete stream;
    return true;
}

void HBOpTracer::CloseLogFile()
{
    std::lock_guard<Mutex> hold(fWriteLock);
    std::ofstream* log = fLog.exchange(nullptr, std::memory_order_acq_rel);
    if (log != nullptr) {
        log->close();
        delete log;
    }
}

} // namespace Vireo
