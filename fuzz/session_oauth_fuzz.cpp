// The OAuth serial form read back from a login's external data: any bytes either leave the
// credentials as they were or give two non-empty texts, and the kind stays consistent.
#include "Vireo/DBEngine/Session/DBAuthenticationInfo.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace Vireo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    DBAuthenticationInfo info;
    info.SetNTAuthentication(data, size);
    info.ExtractOAuth();
    if (!info.GetOAuthFirst().empty() && info.GetOAuthSecond().empty()) std::abort();
    if (info.GetIsOAuth() != (info.GetType() == DBAuthenticationInfo::kAuthOAuth)) std::abort();
    // A peer's bytes never make the internal login.
    if (info.AcceptFromPeer().GetCode() == 0 && info.GetType() == DBAuthenticationInfo::kAuthPredefined) std::abort();
    DBAuthenticationInfo copy(info);
    if (!(copy == info)) std::abort();
    return 0;
}
