// The parts of file users that field values already rely on: the locale a file user reads and
// writes values in.
#include "Vireo/DBEngine/Controller/DBFileUser.h"

#include "Vireo/Support/Locale.h"

namespace Vireo {

const Locale& DBFileUser::GetLocale(const DBFileUser* fileUser)
{
    // Storage files carry no locale of their own yet, so every file user reads and writes in the
    // process's default locale of the system type: made on first use, never freed.
    (void)fileUser;
    static const Locale* const sDefault = new Locale(Locale::kType_System);
    return *sDefault;
}

const Locale& DBFileUser::GetLocale() const
{
    return GetLocale(this);
}

} // namespace Vireo
