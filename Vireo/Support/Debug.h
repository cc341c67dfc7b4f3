// Debug: the process-wide debug log, reached through gDebugger. Code of every subsystem writes
// diagnostic lines to it in numbered categories; a category prints only when it is on and some
// output is active. Callers compose a line into a DebugStreamMsg and hand it to Out; the debug
// thread ("Support::DebugThread") writes it, so logging never waits on file I/O, unless flush-now
// mode writes in the caller's thread. Outputs: the system log, standard output and a log file
// ("DBDebug.log" by default) rotated to its "-old" copy at a size limit. What is on is read from
// the switch file "ReleaseDebugOn.txt" beside the application.
//
// The queue to the debug thread is bounded: past kMaxQueuedMessages a message is dropped and
// counted, and the count is logged once the queue drains, so callers never block on a slow log.
//
// Thread-safety: every member may be called from any thread. Categories and modes are atomics;
// the outputs (file, rotation, standard output, system log) are written under one lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Vireo/Support/MsgQ.h"
#include "Vireo/Support/Thread.h"
#include "Vireo/Support/Unicode.h"

namespace Vireo {

// One composed line of 8-bit (UTF-8) text on its way to the debug log.
class DebugStreamMsg : public Msg
{
public:
    DebugStreamMsg() : Msg(kMsgDebugStream) {}
    std::ostringstream& GetStream() { return fStream; }

    std::ostringstream fStream;
};

// The same with UTF-16 text; write strings and units only (the stream has no number formatting).
class DebugUniStreamMsg : public Msg
{
public:
    DebugUniStreamMsg() : Msg(kMsgDebugUniStream) {}
    std::basic_ostringstream<char16_t>& GetStream() { return fStream; }

    std::basic_ostringstream<char16_t> fStream;
};

// One row of the category table.
struct DebugFlag
{
    const char16_t* fName;
    int32_t fCategory;
    int32_t fReserved;
};

class Debug
{
public:
    enum OutputMode : int32_t { kOutputNone = 0, kOutputStdout = 1, kOutputSystemLog = 2 };

    enum Category : int {
        kDoNotPrint = 1,
        kAlwaysPrint = 2,
        kAssert = 3,
        kForceOutput = 4,
        kFiles = 10,
        kLocks = 20,
        kTimer = 30,
        kDiskCache = 47,
    };

    static constexpr int kMaxCategory = 128;
    static constexpr int32_t kMaxQueuedMessages = 10000;
    static constexpr int64_t kDefaultLogFileMax = 52428800;
    static const char* const kSwitchFileName;         // "ReleaseDebugOn.txt"
    static const char16_t* const kDefaultLogFileName; // "DBDebug.log"
    static const DebugFlag DebugFlags[];
    static const size_t kDebugFlagCount;

    using AssertHook = std::function<void(const unistring&)>;

    Debug();
    ~Debug();
    Debug(const Debug&) = delete;
    Debug& operator=(const Debug&) = delete;

    // Category n is on and some output is active (a mode other than 0, or file output).
    bool IsPrintable(int category) const;
    // Category n is on, whatever the outputs.
    bool HasBit(int category) const;
    void SetBit(int category, bool on);
    // Switches every category off (shutdown).
    void ClearAllBits();

    // "YYYY-MM-DD hh:mm:ss.mmm +hhmm " and "[thread] "; empty while the log stops.
    unistring MessagePrefix() const;
    std::string MessagePrefixUTF8() const;

    // Takes ownership of the message and delivers it (in the caller's thread in flush-now mode).
    void Out(DebugStreamMsg* msg);
    void Out(DebugUniStreamMsg* msg);
    // Convenience: prefix + text + line feed under category, when printable.
    void PrintLine(int category, const std::string& text);

    // Writes text to the active outputs.
    void Log(const std::ostringstream& stream);
    void Log(const std::basic_ostringstream<char16_t>& stream);
    void Log(const std::string& text);

    // Reads the switch file and activates the log (output mode 2 unless the file says otherwise).
    void StartReleaseDebug();
    void StartReleaseDebug(const unistring& logFileName);
    // Applies switch-file lines read from in (what StartReleaseDebug does after opening the file).
    void ApplySwitchFile(std::istream& in);

    bool HasExtraFlag(const std::string& flag) const;
    std::vector<std::string> GetExtraFlags() const;
    void DumpBitSettings(unistring* destination = nullptr, bool log = true, bool all = false);
    void DumpExtraFlags(unistring* destination = nullptr, bool log = true);

    bool StartDebugThreadIfNeeded();
    void ShutdownDebugThread();
    bool OpenLogFileIfNeeded();
    void CloseLogFile();

    // Reports a failed assertion; prefix chooses "HB" over "QB".
    void QBDebugStr(bool prefix, const char* file, int line, const char* message);
    void SetAssertHook(AssertHook hook);

    // The folder of the switch file and the log file; empty (the default) means the application
    // folder, and for the log a per-user state folder when the application folder is not writable.
    void SetLogDirectory(const std::string& posixFolder);
    std::string GetLogFilePath() const;
    unistring GetLogFileName() const;
    // The rotation size; setting it also stops the free-space adjustment.
    void SetLogFileMax(int64_t bytes);
    // Messages dropped because the queue was full, since the last report.
    uint64_t GetDroppedCount() const { return sDropped.load(std::memory_order_relaxed); }
    // Restores the settings of a new log (categories 2 and 3, no output, default file name).
    void ResetSettings();
    // Waits, at most timeoutMs, until the debug thread has written everything queued.
    bool WaitUntilDrained(uint32_t timeoutMs);

    // Per-user folder for the log when the application folder is read-only.
    static std::string StateFolder();

    std::atomic<int32_t> fOutputMode{kOutputNone};
    std::atomic<bool> fFileOutput{false};
    std::atomic<bool> fFlushNow{false};
    std::atomic<bool> fTimestampPrefix{true};
    std::atomic<bool> fThreadNamePrefix{true};

    static std::atomic<bool> sStopping;
    static std::atomic<int64_t> sLogFileSize;
    static std::atomic<int64_t> sLogFileMax;
    static std::atomic<bool> sHaveSetLogFileMax;

private:
    friend class DebugThread;
    class LogFile;

    void LogLocked(const std::string& text, bool evenWhenStopping);
    void LogFromThread(const std::string& text);
    void WriteSystemOutputs(const std::string& text);
    bool OpenLogFileLocked();
    void CloseLogFileLocked();
    void RotateLocked();
    std::string LogFolderLocked() const;
    void ApplySwitchLine(const std::string& entry);
    void Deliver(Msg* msg);
    void NoteTaken();

    AssertHook fAssertHook;
    std::atomic<Thread*> fDebugThread{nullptr};
    std::atomic<uint64_t> fBits[2];
    std::map<unistring, int> fNameToCategory;
    std::map<int, unistring> fCategoryToName;
    LogFile* fLogFile = nullptr; // under fLogLock
    unistring fLogFileName;
    std::set<std::string> fExtraFlags;
    std::string fLogDirectory;
    mutable std::mutex fSettingsLock; // file name, folder, extra flags, hook
    std::mutex fLogLock;              // the outputs and the log file
    std::atomic<int32_t> fOutsInFlight{0};
    std::atomic<bool> fInWrite{false}; // the debug thread is writing a taken message

    static std::atomic<int32_t> sQueued;
    static std::atomic<uint64_t> sDropped;
};

extern Debug gDebugger;

// The debug thread: writes queued lines, stops on message 100 once everything before it is written.
class DebugThread : public Thread
{
public:
    const char* GetName() const override { return "Support::DebugThread"; }
    void Main() override;
};

// The return addresses of the current call stack, at most 32, and their text forms.
class StackCrawl
{
public:
    static constexpr int kMaxFrames = 32;
    StackCrawl();
    void GetStrackCrawlStrings(std::vector<std::string>& out, bool detailed) const;
    void ReleaseOutStackCrawl(int category) const;
    int32_t GetCount() const { return fCount; }

private:
    void* fFrames[kMaxFrames] = {};
    int32_t fCount = 0;
};

} // namespace Vireo
