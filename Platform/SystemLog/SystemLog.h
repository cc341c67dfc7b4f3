// SystemLog: the system log behind the debug log's output mode 2. Entries of the error type go to
// syslog; where no syslog socket exists (containers, early boot) they go to standard error, so a
// report is never silently lost. Tests may divert entries to a sink of their own.
//
// Thread-safety: every function may be called from any thread; syslog and standard error are
// written one whole entry at a time.
#pragma once

#include <cstddef>

namespace SystemLog {

// Whether the log accepts entries of the error type (it always does here: syslog or standard error).
bool IsErrorTypeEnabled();

// Sends length bytes of text as one error entry; one trailing line feed is dropped. The text is
// passed as data, never as a format.
void WriteError(const char* text, std::size_t length);

// Receives entries in place of syslog and standard error; null restores them.
using Sink = void (*)(const char* text, std::size_t length);
void SetSinkForTesting(Sink sink);

} // namespace SystemLog
