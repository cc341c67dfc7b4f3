#include "Platform/SystemLog/SystemLog.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace SystemLog {

namespace {

std::atomic<Sink> gSink{nullptr};
std::mutex gStderrLock;

// Checked on every entry: the socket may appear or go away while the process runs.
bool HaveSyslogSocket()
{
    struct stat status;
    return stat("/dev/log", &status) == 0 && S_ISSOCK(status.st_mode);
}

} // namespace

bool IsErrorTypeEnabled()
{
    return true;
}

void WriteError(const char* text, std::size_t length)
{
    if (text == nullptr) return;
    if (length > 0 && text[length - 1] == '\n') --length;
    if (Sink sink = gSink.load(std::memory_order_acquire)) {
        sink(text, length);
        return;
    }
    if (HaveSyslogSocket()) {
        const int shown = length > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(length);
        syslog(LOG_USER | LOG_ERR, "%.*s", shown, text);
        return;
    }
    std::string line(text, length);
    line.push_back('\n');
    std::lock_guard<std::mutex> hold(gStderrLock);
    // A failed write has nowhere else to go; it is dropped.
    if (fwrite(line.data(), 1, line.size(), stderr) == line.size()) fflush(stderr);
}

void SetSinkForTesting(Sink sink)
{
    gSink.store(sink, std::memory_order_release);
}

} // namespace SystemLog
