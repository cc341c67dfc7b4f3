// RCNetworkStack: the process's remote-call layer. This unit holds its opcode registry and the
// host's dispatch of arriving requests. The registry maps each opcode (a signed byte, so 192 and
// -64 are one entry) to the creation function that builds the matching transaction class over
// received bytes, and to a name for log lines; an opcode may have a name and no function. The
// engine fills it while it starts.
//
// DispatchTransaction performs one arriving request: build the object, check that it may run,
// run its Perform while the thread stands for the calling guest (SpoofUser) with a
// RemoteTaskHandler, and leave the reply in the same buffer. A request that was not performed
// (unknown opcode, declined buffer, no session, a Perform that threw, a request that popped short,
// a reply that did not fit) has reply length 0 and a result other than kPerformed, which the
// transport reports to the guest as a failed call; it is never sent back as an empty success.
// The thread's own guest record, task handler and wait accounting are restored afterwards, so a
// thread may dispatch in the middle of its own work (the in-process loopback does).
//
// Thread-safety: any number of threads may dispatch at once; the registry is read under a shared
// lock and changed under an exclusive one. The call counter is atomic.
#pragma once

#include <cstdint>
#include <string>

namespace Vireo {

class RCConnection;
class RCTransaction;

class RCNetworkStack
{
public:
    using CreationFunction = RCTransaction* (*)(RCConnection* connection, uint32_t capacity, uint8_t* buffer,
                                                uint32_t length);

    // Debug-log categories of the remote-call layer.
    static constexpr int kDebugDAVIRemote = 16;
    static constexpr int kDebugCORBA = 41;
    static constexpr int kDebugRemoteCalls = 43;
    static constexpr int kDebugServer = 57;

    enum DispatchResult : int {
        kPerformed = 0,
        kBadBuffer,          // shorter than a header, or a capacity out of bounds
        kUnknownOpcode,      // no creation function for the opcode
        kDeclined,           // the creation function built nothing
        kInvalidTransaction, // ValidTransaction said no (no session)
        kPerformFailed,      // Perform threw
        kRequestTruncated,   // Perform popped more than the request held
        kReplyOverflow,      // the reply did not fit the capacity
    };

    // Stores the function and name for the opcode, replacing earlier ones (logged as an
    // override under "DAVIRemote").
    static void RegisterTransactionClass(int8_t opcode, CreationFunction function, const char* name);
    static void RegisterTransactionNameOnly(int8_t opcode, const char* name);
    // Forgets the opcode (engine shutdown, tests).
    static void UnregisterTransaction(int8_t opcode);
    // The registered name, empty when there is none.
    static std::string GetTransactionName(int8_t opcode);
    static bool HasTransactionClass(int8_t opcode);

    // Performs the request of length bytes in buffer (capacity bytes of room) that arrived over
    // connection; returns the reply length left in the buffer, 0 when nothing was performed.
    static uint32_t DispatchTransaction(RCConnection* connection, uint32_t capacity, uint8_t* buffer,
                                        uint32_t length, DispatchResult* result = nullptr);

    // The number of calls numbered for the "RemoteCalls" log so far.
    static int32_t GetCallCount();
};

} // namespace Vireo
