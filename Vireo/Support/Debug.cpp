#include "Vireo/Support/Debug.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <fstream>
#include <pthread.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "Platform/SystemLog/SystemLog.h"
#include "Vireo/Support/Directory.h"
#include "Vireo/Support/MicroTick.h"

namespace Vireo {

const char* const Debug::kSwitchFileName = "ReleaseDebugOn.txt";
const char16_t* const Debug::kDefaultLogFileName = u"DBDebug.log";

const DebugFlag Debug::DebugFlags[] = {
    {u"DoNotPrint", 1, 0},
    {u"AlwaysPrint", 2, 0},
    {u"Assert", 3, 0},
    {u"ForceOutput", 4, 0},
    {u"Events", 5, 0},
    {u"Browse", 6, 0},
    {u"Data", 7, 0},
    {u"DataSources", 8, 0},
    {u"Dependencies", 9, 0},
    {u"Files", 10, 0},
    {u"DrawContext", 11, 0},
    {u"Printing", 12, 0},
    {u"VQL", 13, 0},
    {u"DAVI", 14, 0},
    {u"StandbyServer", 15, 0},
    {u"DAVIRemote", 16, 0},
    {u"Indexing", 17, 0},
    {u"Layout", 18, 0},
    {u"Locales", 19, 0},
    {u"Locks", 20, 0},
    {u"Library", 21, 0},
    {u"Notifications", 22, 0},
    {u"Privileges", 23, 0},
    {u"Finds", 24, 0},
    {u"Recover", 25, 0},
    {u"ScriptRuntime", 26, 0},
    {u"Catalog", 27, 0},
    {u"Summaries", 28, 0},
    {u"Text", 29, 0},
    {u"Timer", 30, 0},
    {u"XPALMenus", 33, 0},
    {u"DeferredLoading", 34, 0},
    {u"NativeViews", 36, 0},
    {u"ResetPrivileges", 37, 0},
    {u"ExtendedCrashInfo", 38, 0},
    {u"ScriptTriggers", 39, 0},
    {u"IME", 40, 0},
    {u"CORBA", 41, 0},
    {u"Bonjour", 42, 0},
    {u"RemoteCalls", 43, 0},
    {u"Cloud", 44, 0},
    {u"AuthFiles", 46, 0},
    {u"DiskCache", 47, 0},
    {u"BinaryData", 48, 0},
    {u"Thumbnails", 49, 0},
    {u"ValueLists", 50, 0},
    {u"DBConverter", 51, 0},
    {u"Themes", 52, 0},
    {u"TabOrder", 53, 0},
    {u"Portals", 54, 0},
    {u"XMLEngine", 55, 0},
    {u"WebServices", 56, 0},
    {u"Server", 57, 0},
    {u"ServerCommands", 58, 0},
    {u"ServerComponents", 59, 0},
    {u"ServerDependencies", 60, 0},
    {u"QBSECLI", 61, 0},
    {u"NotificationsStackCrawls", 62, 0},
    {u"Anchors", 63, 0},
    {u"BPlusTree", 64, 0},
    {u"FileBox", 65, 0},
};
const size_t Debug::kDebugFlagCount = sizeof(Debug::DebugFlags) / sizeof(Debug::DebugFlags[0]);

std::atomic<bool> Debug::sStopping{false};
std::atomic<int64_t> Debug::sLogFileSize{0};
std::atomic<int64_t> Debug::sLogFileMax{Debug::kDefaultLogFileMax};
std::atomic<bool> Debug::sHaveSetLogFileMax{false};
std::atomic<int32_t> Debug::sQueued{0};
std::atomic<uint64_t> Debug::sDropped{0};

namespace {

constexpr uint64_t kDefaultBitsLow = (1ull << 1) | (1ull << 2); // categories 2 and 3
constexpr unsigned char kUTF8BOM[3] = {0xEF, 0xBB, 0xBF};
// The free-space steps that choose the rotation size.
constexpr int64_t kLargeVolume = 20971520000;
constexpr int64_t kSmallVolume = 10485759999;
constexpr int64_t kLargeLogMax = 104857600;
constexpr int64_t kSmallLogMax = 10485760;

std::string ToUTF8(const unistring& text)
{
    std::string out;
    text.ConvertToStdString(out, Unicode::kEncoding_UTF8);
    return out;
}

// Names here are ASCII; any other byte makes the text match nothing.
bool ASCIIToUnistring(const std::string& text, unistring& out)
{
    out.clear();
    for (unsigned char c : text) {
        if (c >= 0x80) return false;
        out.push_back(static_cast<char16_t>(c >= 'A' && c <= 'Z' ? c + 32 : c));
    }
    return true;
}

std::string TrimBlanks(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// "DBDebug.log" becomes "DBDebug-old.log"; a name without extension gets "-old" at its end.
std::string OldCopyName(const std::string& name)
{
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name + "-old";
    return name.substr(0, dot) + "-old" + name.substr(dot);
}

// Standard output may be a pipe whose reader is gone: the write then fails with EPIPE instead of
// raising SIGPIPE, which would end the process. A failed write has nowhere to be reported.
void WriteStandardOutput(const std::string& text)
{
    sigset_t pipeSignal, previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
    const bool masked = pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous) == 0;
    bool failed = fwrite(text.data(), 1, text.size(), stdout) != text.size();
    failed = fflush(stdout) != 0 || failed;
    if (masked) {
        if (failed && !wasPending) {
            const timespec none{0, 0};
            sigtimedwait(&pipeSignal, nullptr, &none); // take back the signal this write raised
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
    if (failed) clearerr(stdout);
}

bool MakeFolders(const std::string& folder)
{
    if (folder.empty()) return false;
    struct stat status;
    if (stat(folder.c_str(), &status) == 0) return S_ISDIR(status.st_mode);
    const size_t slash = folder.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !MakeFolders(folder.substr(0, slash))) return false;
    return mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

std::string ApplicationFolder()
{
    Directory* folder = Directory::GetDirectory(Directory::kApplicationDirectory);
    std::string posix;
    if (folder == nullptr || folder->GetPlatformPath(posix).GetCode() != 0) return std::string();
    return posix;
}

// Set while this thread writes the outputs, so that a line logged from inside the writer cannot
// wait for the writer's own lock.
thread_local bool tl_inLog = false;

// Cleared when gDebugger is destroyed; the hooks stay registered (the hook list may already be
// gone at that point of the exit) and do nothing afterwards.
std::atomic<bool> gDebuggerAlive{false};

bool IsPrintableHook(int category)
{
    return gDebuggerAlive.load(std::memory_order_acquire) && gDebugger.IsPrintable(category);
}
void LineHook(int category, const std::string& text)
{
    if (gDebuggerAlive.load(std::memory_order_acquire)) gDebugger.PrintLine(category, text);
}

// A new start of the support starts the log again after an earlier shutdown stopped it.
void SupportStartHook()
{
    if (gDebuggerAlive.load(std::memory_order_acquire))
        Debug::sStopping.store(false, std::memory_order_seq_cst);
}

void SupportShutdownHook()
{
    if (!gDebuggerAlive.load(std::memory_order_acquire)) return;
    gDebugger.ClearAllBits();
    gDebugger.ShutdownDebugThread();
    gDebugger.CloseLogFile();
}

} // namespace

// ---- The log file: a descriptor opened for appending, owner-only since lines may name paths.

class Debug::LogFile
{
public:
    explicit LogFile(int fd) : fFD(fd) {}
    ~LogFile()
    {
        if (fFD >= 0) close(fFD);
    }
    bool Write(const char* bytes, size_t length)
    {
        while (length > 0) {
            const ssize_t n = write(fFD, bytes, length);
            if (n < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            bytes += n;
            length -= static_cast<size_t>(n);
        }
        return true;
    }
    int fFD;
};

// ---- Construction

Debug gDebugger;

Debug::Debug() : fLogFileName(kDefaultLogFileName)
{
    fBits[0].store(kDefaultBitsLow);
    fBits[1].store(0);
    for (size_t i = 0; i < kDebugFlagCount; ++i) {
        unistring name(DebugFlags[i].fName);
        unistring lower;
        ASCIIToUnistring(ToUTF8(name), lower);
        fNameToCategory[lower] = DebugFlags[i].fCategory;
        fCategoryToName[DebugFlags[i].fCategory] = name;
    }
    sStopping.store(false);
    gDebuggerAlive.store(true, std::memory_order_release);
    Thread::SetDebugLogHooks(&IsPrintableHook, &LineHook);
    Thread::AddSupportHook(Thread::kSupportStartup, &SupportStartHook);
    Thread::AddSupportHook(Thread::kSupportShutdown, &SupportShutdownHook);
}

Debug::~Debug()
{
    gDebuggerAlive.store(false, std::memory_order_release);
    Thread::SetDebugLogHooks(nullptr, nullptr);
    ShutdownDebugThread();
    CloseLogFile();
}

void Debug::ResetSettings()
{
    fBits[0].store(kDefaultBitsLow);
    fBits[1].store(0);
    fOutputMode.store(kOutputNone);
    fFileOutput.store(false);
    fFlushNow.store(false);
    fTimestampPrefix.store(true);
    fThreadNamePrefix.store(true);
    {
        std::lock_guard<std::mutex> hold(fSettingsLock);
        fLogFileName = kDefaultLogFileName;
        fExtraFlags.clear();
        fLogDirectory.clear();
        fAssertHook = nullptr;
    }
    sLogFileMax.store(kDefaultLogFileMax);
    sHaveSetLogFileMax.store(false);
}

// ---- Categories

bool Debug::HasBit(int category) const
{
    if (category < 1 || category > kMaxCategory) return false;
    const int bit = category - 1;
    return (fBits[bit / 64].load(std::memory_order_relaxed) >> (bit % 64)) & 1u;
}

bool Debug::IsPrintable(int category) const
{
    return HasBit(category) && (fOutputMode.load(std::memory_order_relaxed) != kOutputNone ||
                                fFileOutput.load(std::memory_order_relaxed));
}

void Debug::SetBit(int category, bool on)
{
    if (category < 1 || category > kMaxCategory) return;
    const int bit = category - 1;
    const uint64_t mask = 1ull << (bit % 64);
    if (on)
        fBits[bit / 64].fetch_or(mask);
    else
        fBits[bit / 64].fetch_and(~mask);
}

void Debug::ClearAllBits()
{
    fBits[0].store(0);
    fBits[1].store(0);
}

// ---- Line prefix

std::string Debug::MessagePrefixUTF8() const
{
    std::string prefix;
    if (sStopping.load(std::memory_order_acquire)) return prefix;
    if (fTimestampPrefix.load(std::memory_order_relaxed)) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        tm local{};
        localtime_r(&now.tv_sec, &local);
        long offset = local.tm_gmtoff;
        const char sign = offset < 0 ? '-' : '+';
        if (offset < 0) offset = -offset;
        char text[64];
        snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d %c%02ld%02ld ", local.tm_year + 1900,
                 local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                 static_cast<int>(now.tv_nsec / 1000000), sign, offset / 3600, (offset % 3600) / 60);
        prefix += text;
    }
    if (fThreadNamePrefix.load(std::memory_order_relaxed) && Thread::IsSupportInitialized()) {
        const char* name = Thread::CurrentThread()->GetName();
        prefix += '[';
        prefix += name != nullptr ? name : "";
        prefix += "] ";
    }
    return prefix;
}

unistring Debug::MessagePrefix() const
{
    const std::string prefix = MessagePrefixUTF8();
    return unistring(prefix, Unicode::kEncoding_UTF8);
}

// ---- Delivery

void Debug::PrintLine(int category, const std::string& text)
{
    if (!IsPrintable(category)) return;
    auto* msg = new DebugStreamMsg;
    msg->fStream << MessagePrefixUTF8() << text << '\n';
    Out(msg);
}

void Debug::Out(DebugStreamMsg* msg)
{
    Deliver(msg);
}

void Debug::Out(DebugUniStreamMsg* msg)
{
    Deliver(msg);
}

void Debug::Deliver(Msg* msg)
{
    if (msg == nullptr) return;
    // The in-flight count lets ShutdownDebugThread wait out posters before it deletes the thread.
    fOutsInFlight.fetch_add(1, std::memory_order_seq_cst);
    if (sStopping.load(std::memory_order_seq_cst)) {
        fOutsInFlight.fetch_sub(1, std::memory_order_seq_cst);
        delete msg;
        return;
    }
    if (fFlushNow.load(std::memory_order_relaxed)) {
        if (msg->GetMsgCode() == kMsgDebugStream)
            Log(static_cast<DebugStreamMsg*>(msg)->fStream);
        else
            Log(static_cast<DebugUniStreamMsg*>(msg)->fStream);
        fOutsInFlight.fetch_sub(1, std::memory_order_seq_cst);
        delete msg;
        return;
    }
    if (StartDebugThreadIfNeeded()) {
        if (sQueued.fetch_add(1, std::memory_order_acq_rel) >= kMaxQueuedMessages) {
            sQueued.fetch_sub(1, std::memory_order_acq_rel);
            sDropped.fetch_add(1, std::memory_order_relaxed);
            delete msg;
        } else if (Thread* thread = fDebugThread.load(std::memory_order_acquire)) {
            thread->GetMsgQ()->PostMsg(msg);
        } else {
            sQueued.fetch_sub(1, std::memory_order_acq_rel);
            delete msg;
        }
    } else {
        delete msg;
    }
    fOutsInFlight.fetch_sub(1, std::memory_order_seq_cst);
}

void Debug::NoteTaken()
{
    sQueued.fetch_sub(1, std::memory_order_acq_rel);
}

bool Debug::StartDebugThreadIfNeeded()
{
    if (fDebugThread.load(std::memory_order_acquire) != nullptr) return true;
    if (!Thread::IsSupportInitialized() || sStopping.load(std::memory_order_acquire)) return false;
    auto* thread = new DebugThread;
    Thread* expected = nullptr;
    if (!fDebugThread.compare_exchange_strong(expected, thread, std::memory_order_acq_rel)) {
        delete thread;
        return true;
    }
    // Installed before it runs, so that the thread's own start line finds it. A thread that
    // cannot start keeps its queue, bounded by the queue limit, until shutdown frees it.
    Error started = thread->Start(false);
    if (started.GetCode() != 0) {
        std::lock_guard<std::mutex> hold(fLogLock);
        WriteSystemOutputs("**DebugLog can't start its thread\n");
    }
    return true;
}

bool Debug::WaitUntilDrained(uint32_t timeoutMs)
{
    const uint64_t deadline = MicroTick::CurrentMicroSec() + uint64_t(timeoutMs) * 1000;
    while (sQueued.load(std::memory_order_acquire) > 0 || fInWrite.load(std::memory_order_acquire)) {
        if (fDebugThread.load(std::memory_order_acquire) == nullptr)
            return sQueued.load(std::memory_order_acquire) == 0;
        if (MicroTick::CurrentMicroSec() >= deadline) return false;
        Thread::Sleep(1);
    }
    return true;
}

void Debug::ShutdownDebugThread()
{
    bool expected = false;
    sStopping.compare_exchange_strong(expected, true, std::memory_order_seq_cst);
    Thread* thread = fDebugThread.exchange(nullptr, std::memory_order_acq_rel);
    // Out never blocks, so the posters still inside it leave quickly.
    while (fOutsInFlight.load(std::memory_order_seq_cst) > 0)
        sched_yield();
    if (thread == nullptr) return;
    thread->GetMsgQ()->PostNewMsg(kMsgStop);
    if (Thread::IsSupportInitialized() && Thread::CurrentThread() == thread)
        return; // the thread cannot wait for itself; it ends after the stop message
    thread->Wait();
    delete thread;
    sQueued.store(0, std::memory_order_release);
}

void DebugThread::Main()
{
    const std::shared_ptr<MsgQ>& queue = GetMsgQ();
    bool stop = false;
    for (;;) {
        if (stop && !queue->PeekMsg()) return;
        Msg* msg = queue->GetMsg();
        if (msg == nullptr) continue;
        gDebugger.fInWrite.store(true, std::memory_order_release);
        // A line that cannot be written (no memory) is lost; the thread goes on.
        try {
            if (msg->GetMsgCode() == kMsgDebugStream) {
                gDebugger.NoteTaken();
                gDebugger.LogFromThread(static_cast<DebugStreamMsg*>(msg)->fStream.str());
            } else if (msg->GetMsgCode() == kMsgDebugUniStream) {
                gDebugger.NoteTaken();
                gDebugger.LogFromThread(ToUTF8(static_cast<DebugUniStreamMsg*>(msg)->fStream.str()));
            } else if (msg->GetMsgCode() == kMsgStop) {
                stop = true;
            }
        } catch (const std::exception&) {
        }
        delete msg;
        if (Debug::sQueued.load(std::memory_order_acquire) == 0) {
            const uint64_t dropped = Debug::sDropped.exchange(0, std::memory_order_acq_rel);
            if (dropped > 0)
                gDebugger.LogFromThread(gDebugger.MessagePrefixUTF8() + "**DebugLog dropped " +
                                        std::to_string(dropped) + " messages: the queue was full\n");
        }
        gDebugger.fInWrite.store(false, std::memory_order_release);
    }
}

// ---- Writing

void Debug::Log(const std::ostringstream& stream)
{
    Log(stream.str());
}

void Debug::Log(const std::basic_ostringstream<char16_t>& stream)
{
    Log(ToUTF8(stream.str()));
}

void Debug::Log(const std::string& text)
{
    if (sStopping.load(std::memory_order_acquire)) return;
    if (tl_inLog) {
        // Something the writer called logged in turn: the file is busy, the other outputs are not.
        WriteSystemOutputs(text);
        return;
    }
    std::lock_guard<std::mutex> hold(fLogLock);
    tl_inLog = true;
    LogLocked(text, false);
    tl_inLog = false;
}

// What was queued before the stop message is still written while the log stops.
void Debug::LogFromThread(const std::string& text)
{
    std::lock_guard<std::mutex> hold(fLogLock);
    tl_inLog = true;
    LogLocked(text, true);
    tl_inLog = false;
}

void Debug::LogLocked(const std::string& text, bool evenWhenStopping)
{
    if (!evenWhenStopping && sStopping.load(std::memory_order_acquire)) return;
    if (fFileOutput.load(std::memory_order_acquire)) {
        bool written = false;
        if (OpenLogFileLocked()) {
            written = fLogFile->Write(text.data(), text.size());
            if (written) {
                sLogFileSize.fetch_add(static_cast<int64_t>(text.size()));
                if (!sHaveSetLogFileMax.exchange(true)) {
                    struct statvfs volume;
                    if (statvfs(LogFolderLocked().c_str(), &volume) == 0) {
                        const int64_t freeBytes = static_cast<int64_t>(volume.f_bavail) * volume.f_frsize;
                        if (freeBytes >= kLargeVolume)
                            sLogFileMax.store(kLargeLogMax);
                        else if (freeBytes <= kSmallVolume)
                            sLogFileMax.store(kSmallLogMax);
                    }
                }
                if (sLogFileSize.load() >= sLogFileMax.load()) RotateLocked();
            } else {
                CloseLogFileLocked();
            }
        }
        if (!written) {
            int32_t none = kOutputNone;
            fOutputMode.compare_exchange_strong(none, kOutputSystemLog);
            fFileOutput.store(false);
            WriteSystemOutputs("**DebugLog can't create/write file: " + GetLogFilePath() + "\n");
        }
    }
    WriteSystemOutputs(text);
}

void Debug::WriteSystemOutputs(const std::string& text)
{
    switch (fOutputMode.load(std::memory_order_acquire)) {
    case kOutputSystemLog:
        if (SystemLog::IsErrorTypeEnabled()) SystemLog::WriteError(text.data(), text.size());
        break;
    case kOutputStdout:
        WriteStandardOutput(text);
        break;
    default:
        break;
    }
}

// ---- The log file

std::string Debug::StateFolder()
{
    std::string base;
    const char* state = getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/') {
        base = state;
    } else {
        const char* home = getenv("HOME");
        std::string homeFolder = home != nullptr && home[0] == '/' ? home : "";
        if (homeFolder.empty()) {
            passwd entry{};
            passwd* found = nullptr;
            char buffer[4096];
            if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
                found->pw_dir != nullptr)
                homeFolder = found->pw_dir;
        }
        if (homeFolder.empty()) return std::string();
        base = homeFolder + "/.local/state";
    }
    return base + "/Quillbase";
}

std::string Debug::LogFolderLocked() const
{
    {
        std::lock_guard<std::mutex> hold(fSettingsLock);
        if (!fLogDirectory.empty()) return fLogDirectory;
    }
    const std::string application = ApplicationFolder();
    if (!application.empty() && access(application.c_str(), W_OK) == 0) return application;
    const std::string state = StateFolder();
    if (!state.empty() && MakeFolders(state)) return state;
    return application;
}

std::string Debug::GetLogFilePath() const
{
    return LogFolderLocked() + "/" + ToUTF8(GetLogFileName());
}

unistring Debug::GetLogFileName() const
{
    std::lock_guard<std::mutex> hold(fSettingsLock);
    return fLogFileName;
}

void Debug::SetLogDirectory(const std::string& posixFolder)
{
    std::lock_guard<std::mutex> hold(fSettingsLock);
    fLogDirectory = posixFolder;
    while (fLogDirectory.size() > 1 && fLogDirectory.back() == '/')
        fLogDirectory.pop_back();
}

void Debug::SetLogFileMax(int64_t bytes)
{
    sLogFileMax.store(bytes);
    sHaveSetLogFileMax.store(true);
}

bool Debug::OpenLogFileIfNeeded()
{
    std::lock_guard<std::mutex> hold(fLogLock);
    return OpenLogFileLocked();
}

bool Debug::OpenLogFileLocked()
{
    if (fLogFile != nullptr) return true;
    if (!fFileOutput.load(std::memory_order_acquire) || sStopping.load(std::memory_order_acquire))
        return false;
    const std::string path = GetLogFilePath();
    bool needMark = true;
    const int reader = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (reader >= 0) {
        unsigned char head[4] = {};
        const ssize_t n = read(reader, head, sizeof head);
        needMark = n < 3 || std::memcmp(head, kUTF8BOM, 3) != 0;
        close(reader);
    }
    int fd;
    if (needMark) {
        // An existing file without the mark is started afresh.
        fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return false;
        auto* file = new LogFile(fd);
        if (!file->Write(reinterpret_cast<const char*>(kUTF8BOM), 3)) {
            delete file;
            return false;
        }
        fLogFile = file;
        sLogFileSize.store(3);
        return true;
    }
    fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    struct stat status;
    sLogFileSize.store(fstat(fd, &status) == 0 ? static_cast<int64_t>(status.st_size) : 0);
    fLogFile = new LogFile(fd);
    return true;
}

void Debug::CloseLogFile()
{
    std::lock_guard<std::mutex> hold(fLogLock);
    CloseLogFileLocked();
}

void Debug::CloseLogFileLocked()
{
    delete fLogFile;
    fLogFile = nullptr;
}

void Debug::RotateLocked()
{
    CloseLogFileLocked();
    const std::string folder = LogFolderLocked();
    const std::string name = ToUTF8(GetLogFileName());
    const std::string path = folder + "/" + name;
    const std::string oldPath = folder + "/" + OldCopyName(name);
    unlink(oldPath.c_str());
    // A log that cannot be set aside is deleted, so that it cannot grow without bound.
    if (rename(path.c_str(), oldPath.c_str()) != 0) unlink(path.c_str());
    sLogFileSize.store(0);
}

// ---- The switch file

void Debug::StartReleaseDebug()
{
    fOutputMode.store(kOutputSystemLog);
    std::string folder;
    {
        std::lock_guard<std::mutex> hold(fSettingsLock);
        folder = fLogDirectory;
    }
    if (folder.empty()) folder = ApplicationFolder();
    std::ifstream in(folder + "/" + kSwitchFileName, std::ios::binary);
    if (!in.is_open()) return;
    ApplySwitchFile(in);
}

void Debug::StartReleaseDebug(const unistring& logFileName)
{
    if (fFileOutput.load()) {
        fOutputMode.store(kOutputSystemLog);
        PrintLine(kAlwaysPrint, "WARNING! debug log may already be writing, can't change log file name to: " +
                                    ToUTF8(logFileName));
    } else {
        std::lock_guard<std::mutex> hold(fSettingsLock);
        fLogFileName = logFileName;
    }
    StartReleaseDebug();
}

void Debug::ApplySwitchFile(std::istream& in)
{
    std::string line;
    bool first = true;
    while (std::getline(in, line)) {
        const size_t cr = line.find('\r');
        if (cr != std::string::npos) line.erase(cr);
        if (first) {
            first = false;
            if (line.size() == 16 && line.find_first_not_of("0123456789ABCDEFabcdef") == std::string::npos) {
                const uint64_t bits = std::strtoull(line.c_str(), nullptr, 16) | (1ull << 1);
                fBits[0].store(bits);
                fBits[1].store(0);
                break;
            }
            SetBit(kAlwaysPrint, true);
        }
        const size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        if (line.empty()) continue;
        const size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos) continue;
        ApplySwitchLine(line.substr(start));
    }
    if (HasBit(kForceOutput)) fFileOutput.store(true);
    DumpBitSettings(nullptr, true, false);
    DumpExtraFlags(nullptr, true);
}

void Debug::ApplySwitchLine(const std::string& entry)
{
    unistring lower;
    if (ASCIIToUnistring(entry, lower)) {
        auto found = fNameToCategory.find(lower);
        if (found != fNameToCategory.end()) {
            SetBit(found->second, true);
            return;
        }
    }
    if (entry == ":stdout")
        fOutputMode.store(kOutputStdout);
    else if (entry == ":console")
        fOutputMode.store(kOutputSystemLog);
    else if (entry == ":noconsole")
        fOutputMode.store(kOutputNone);
    else if (entry == ":flushnow")
        fFlushNow.store(true);
    else if (entry == ":flushlater")
        fFlushNow.store(false);
    else if (entry.compare(0, 11, "extraflags:") == 0) {
        std::lock_guard<std::mutex> hold(fSettingsLock);
        size_t from = 11;
        while (from <= entry.size()) {
            size_t comma = entry.find(',', from);
            if (comma == std::string::npos) comma = entry.size();
            const std::string item = TrimBlanks(entry.substr(from, comma - from));
            if (!item.empty()) fExtraFlags.insert(item);
            from = comma + 1;
        }
    }
}

bool Debug::HasExtraFlag(const std::string& flag) const
{
    std::lock_guard<std::mutex> hold(fSettingsLock);
    return fExtraFlags.count(flag) != 0;
}

std::vector<std::string> Debug::GetExtraFlags() const
{
    std::lock_guard<std::mutex> hold(fSettingsLock);
    return std::vector<std::string>(fExtraFlags.begin(), fExtraFlags.end());
}

void Debug::DumpBitSettings(unistring* destination, bool log, bool all)
{
    for (const auto& [category, name] : fCategoryToName) {
        const bool on = HasBit(category);
        if (log && (on || all)) PrintLine(kAlwaysPrint, ToUTF8(name));
        if (destination == nullptr) continue;
        if (all) {
            destination->append(name).append(u": ").append(on ? u"true" : u"false").push_back(u'\n');
        } else if (on) {
            destination->append(name).push_back(u'\n');
        }
    }
}

void Debug::DumpExtraFlags(unistring* destination, bool log)
{
    for (const std::string& flag : GetExtraFlags()) {
        if (log) PrintLine(kAlwaysPrint, flag);
        if (destination != nullptr) {
            destination->append(unistring(flag, Unicode::kEncoding_UTF8));
            destination->push_back(u'\n');
        }
    }
}

// ---- Assertions

void Debug::SetAssertHook(AssertHook hook)
{
    std::lock_guard<std::mutex> hold(fSettingsLock);
    fAssertHook = std::move(hook);
}

void Debug::QBDebugStr(bool prefix, const char* file, int line, const char* message)
{
    int32_t none = kOutputNone;
    fOutputMode.compare_exchange_strong(none, kOutputSystemLog);
    if (file == nullptr) file = "";
    if (message == nullptr) message = "";
    const size_t messageLength = std::min<size_t>(strlen(message), 180);
    const long fileRoom = 251 - 34 - static_cast<long>(messageLength);
    const size_t fileLength = strlen(file);
    if (fileRoom >= 0 && fileLength > static_cast<size_t>(fileRoom))
        file += fileLength - static_cast<size_t>(fileRoom);
    char text[256];
    snprintf(text, sizeof text, "%sASSERT failed at %s:%li (%.180s)", prefix ? "HB" : "QB", file,
             static_cast<long>(line), message);
    PrintLine(kAlwaysPrint, text);
    if (fFlushNow.load() && fDebugThread.load() != nullptr) WaitUntilDrained(5000);
    if (HasBit(kAssert) && !prefix) {
        AssertHook hook;
        {
            std::lock_guard<std::mutex> hold(fSettingsLock);
            hook = fAssertHook;
        }
        if (hook) hook(unistring(std::string(text), Unicode::kEncoding_UTF8));
    }
}

// ---- Stack crawls

StackCrawl::StackCrawl()
{
    fCount = backtrace(fFrames, kMaxFrames);
}

void StackCrawl::GetStrackCrawlStrings(std::vector<std::string>& out, bool detailed) const
{
    for (int i = 0; i < fCount; ++i) {
        void* address = fFrames[i];
        Dl_info info{};
        std::string image = "???";
        std::string symbol = "0x0";
        unsigned long offset = reinterpret_cast<uintptr_t>(address);
        if (dladdr(address, &info) != 0) {
            if (info.dli_fname != nullptr) {
                const char* slash = strrchr(info.dli_fname, '/');
                image = slash != nullptr ? slash + 1 : info.dli_fname;
            }
            if (info.dli_sname != nullptr && info.dli_saddr != nullptr) {
                int status = 0;
                char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
                symbol = status == 0 && demangled != nullptr ? demangled : info.dli_sname;
                free(demangled);
                offset = reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(info.dli_saddr);
            }
        }
        std::vector<char> line(symbol.size() + image.size() + 96);
        if (detailed)
            snprintf(line.data(), line.size(), "%-2d %-20s\t%p\t%s + %lu", i, image.c_str(), address,
                     symbol.c_str(), offset);
        else
            snprintf(line.data(), line.size(), "%s + %lu", symbol.c_str(), offset);
        out.emplace_back(line.data());
    }
}

void StackCrawl::ReleaseOutStackCrawl(int category) const
{
    if (!gDebugger.HasBit(category)) return;
    std::vector<std::string> lines;
    GetStrackCrawlStrings(lines, false);
    for (size_t i = 0; i < lines.size() && gDebugger.IsPrintable(category); ++i)
        gDebugger.PrintLine(category, std::to_string(i) + " " + lines[i]);
}

} // namespace Vireo
