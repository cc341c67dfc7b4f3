// DamagedFileLog: the log of what the storage engine's verifier finds while the desktop client
// opens a local database file. A DamagedFileLogThread receives the engine's events on its own
// queue for the length of the open (installed as the engine's event queue only when no other
// live queue is) and writes one line per event through the installed writer (the engine log);
// events queued before the stop request are still written. DescribeEvent maps an event to its
// line: the message (engine string table 151), the event number of the line, one to three
// values and whether the log is flushed after it.
//
// Thread-safety: the writer is installed before files are opened. The thread reads its queue
// alone; installing and uninstalling the engine's queue is serialised among these threads.
#pragma once

#include "Vireo/Support/Thread.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace Vireo {

class EngineEventMsg;
class MsgQ;

struct DamagedFileLogLine {
    static constexpr uint32_t kTextTable = 151;
    uint32_t fText = 0;
    uint64_t fEventNumber = 0;
    std::vector<uint64_t> fValues;
    bool fEmptyText = false;
    bool fFlush = false;
};

class DamagedFileLogThread : public Thread
{
public:
    // Writes one line; flush asks the log to reach the disk now.
    using Writer = void (*)(const DamagedFileLogLine& line, const EngineEventMsg& event);
    static void SetWriter(Writer writer) noexcept { sWriter.store(writer, std::memory_order_release); }

    // The line of an event code with its three values; false for codes that log nothing.
    static bool DescribeEvent(uint32_t code, uint32_t a, uint32_t b, uint32_t c, DamagedFileLogLine& line);

    // Installs this thread's queue as the engine's event queue when no live one is.
    DamagedFileLogThread();
    // Uninstalls the queue when this thread installed it and it is still the engine's.
    ~DamagedFileLogThread() override;

    const char* GetName() const override { return "DBEngine::DamagedFileLogThread"; }
    void Main() override;

    bool InstalledQueue() const noexcept { return fInstalled; }
    uint32_t CountLogged() const noexcept { return fLogged.load(std::memory_order_acquire); }

private:
    static std::atomic<Writer> sWriter;
    bool fInstalled = false;
    std::atomic<uint32_t> fLogged{0};
};

} // namespace Vireo
