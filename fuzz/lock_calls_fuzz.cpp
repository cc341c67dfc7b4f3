// Fuzz target for the remote lock calls a host receives: any bytes as the arguments of one of the
// eight lock calls (the first input byte picks the call), performed by the host's dispatch over an
// in-process link. A call either runs or is refused; whatever it did, killing the guest's locks
// afterwards leaves it holding nothing.
#include "Vireo/DBEngine/Remote/RCLoopbackConnection.h"
#include "Vireo/DBEngine/Remote/RCNetworkStack.h"
#include "Vireo/DBEngine/Remote/RCTransaction.h"
#include "Vireo/DBEngine/Session/DBLockMgr.h"
#include "Vireo/DBEngine/Session/DBLocksPerUser.h"
#include "Vireo/DBEngine/Session/DBRemoteLock.h"
#include "Vireo/Support/Crypto.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace Vireo;

namespace {

constexpr uint32_t kSession = 7;

struct Host
{
    Host() : fLink(21, CRC()) {}
    RCLoopbackConnection fLink;
    DBLockMgr fMgr;
};

Host& TheHost()
{
    static Host* sHost = new Host;
    return *sHost;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    static const int8_t kOpcodes[8] = {kDBRemoteLockOpcode,        kDBRemoteUpgradeOpcode,
                                       kDBRemoteUnlockOpcode,      kDBRemoteRequestNotificationOpcode,
                                       kDBRemoteNotifyOpcode,      kDBRemoteNotifyConflictOpcode,
                                       kDBRemoteKillAllLocksOpcode, kDBRemoteLockFinishedOpcode};
    Host& host = TheHost();
    const int8_t opcode = kOpcodes[data[0] % 8];
    const size_t arguments = std::min<size_t>(size - 1, 4000);

    // The header as a guest writes it, then the fuzzed arguments.
    const uint32_t capacity = RCTransaction::kHeaderSize + 4096;
    std::vector<uint8_t> buffer(capacity, 0);
    buffer[0] = static_cast<uint8_t>(opcode);
    buffer[11] = static_cast<uint8_t>(kSession);
    buffer[15] = 3; // the file's id on the host, for Notify
    std::memcpy(buffer.data() + RCTransaction::kHeaderSize, data + 1, arguments);
    RCNetworkStack::DispatchResult result = RCNetworkStack::kPerformed;
    const uint32_t length = static_cast<uint32_t>(RCTransaction::kHeaderSize + arguments);
    const uint32_t reply = RCNetworkStack::DispatchTransaction(&host.fLink.GetHostEnd(), capacity, buffer.data(),
                                                               length, &result);
    if (reply > capacity) std::abort();

    // Everything the guest got on the host goes with a kill-all of its session.
    DBLockUser owner(kSession, 0, &host.fLink.GetHostEnd());
    owner.SetLocal(true);
    host.fMgr.LocalKillAllLocks(owner, 0, true);
    host.fMgr.GarbageCollect();
    return 0;
}
