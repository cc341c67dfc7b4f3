// The operation tracer: a diagnostic aid that watches the changes positions make to the key
// tree and writes a report block with the call stack whenever a change touches a key the
// operator named in "HBOpTrace.txt" (application folder). Reports go to
// "LOG_HBOPTRACE_<pid>.TXT" beside it; that name is built from the fixed prefix and the
// process id only, never from the configuration's contents.
//
// Thread-safety: the pattern lists are filled once at start-up and only read afterwards; Trace
// may be called from any thread. The match count and the report stream are atomic, and each
// block is written whole under a lock so that blocks of different threads never interleave.
#pragma once

#include "Vireo/DBEngine/Storage/HBKey.h"
#include "Vireo/Support/Mutex.h"
#include "Vireo/Support/Unicode.h"

#include <atomic>
#include <cstdint>
#include <fstream>
#include <istream>
#include <string>
#include <vector>

namespace Vireo {

class HBPosition;
class UniversalPath;

enum DAVITracingOperation : int32_t {
    kDAVITraceCopy = 0,
    kDAVITraceDelete = 1,
    kDAVITracePut = 2,
};

class HBOpTracer
{
public:
    static constexpr const char* kConfigFileName = "HBOpTrace.txt";
    static constexpr const char* kReportPrefix = "LOG_HBOPTRACE_";
    // Bounds on the configuration: bytes read, bytes of one line, keys of one list.
    static constexpr size_t kMaxConfigBytes = 1u << 20;
    static constexpr size_t kMaxLineBytes = 4096;
    static constexpr size_t kMaxPatterns = 10000;

    // Files in the application folder.
    HBOpTracer();
    // Files in folder (a POSIX path), for tools and tests.
    explicit HBOpTracer(const std::string& folder);
    ~HBOpTracer();
    HBOpTracer(const HBOpTracer&) = delete;
    HBOpTracer& operator=(const HBOpTracer&) = delete;

    // Instance()->ParseConfigFile().
    static bool Init();
    // The process-wide tracer, made on first use.
    static HBOpTracer* Instance();

    // Reads the configuration file; true when the delete or put list holds a key.
    bool ParseConfigFile();
    // The same from a stream (what ParseConfigFile does with the file it opened).
    bool ParseConfig(std::istream& in);
    // True when a change at position's anchor path + key matched a pattern and was reported.
    bool Trace(int32_t operation, const HBPosition* position, const HBAbstractKey& key);
    bool LogMatch(int32_t operation, const HBPosition* position, const HBAbstractKey& pattern,
                  const HBAbstractKey& fullKey);
    bool OpenLogFileIfNeeded();
    void CloseLogFile();

    const unistring& GetReportFileName() const noexcept { return fReportName; }
    // The report file's POSIX path.
    std::string GetReportPath() const;
    uint64_t GetMatchCount() const noexcept { return fMatchCount.load(std::memory_order_acquire); }
    const std::vector<HBKey<255>>& GetPatterns(int32_t operation) const;

private:
    std::string Folder() const;
    // The block for one match, lines joined with line feeds.
    std::string MakeBlock(uint64_t count, const UniversalPath& path, int32_t operation,
                          const HBAbstractKey& pattern, const HBAbstractKey& fullKey) const;

    std::vector<HBKey<255>> fCopyPatterns;
    std::vector<HBKey<255>> fDeletePatterns;
    std::vector<HBKey<255>> fPutPatterns;
    std::atomic<std::ofstream*> fLog{nullptr};
    Mutex fWriteLock;
    unistring fReportName;
    std::string fFolder; // empty: the application folder
    std::atomic<uint64_t> fMatchCount{0};
};

} // namespace Vireo
