#include "Vireo/DBEngine/Remote/SpoofUser.h"

namespace Vireo {

SpoofUser* SpoofUser::Current()
{
    return Thread::CurrentThread()->GetThreadStorage<SpoofUser>();
}

const SpoofUser* SpoofUser::CurrentGuest()
{
    const SpoofUser* record = Thread::CurrentThread()->FindThreadStorage<SpoofUser>();
    return record != nullptr && record->IsSpoofing() ? record : nullptr;
}

} // namespace Vireo
