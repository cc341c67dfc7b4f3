// File users and sessions as values need them; see DBFileUser.h.
#include "Vireo/DBEngine/Records/DBFileUser.h"

namespace Vireo {

DBSession::~DBSession() = default;

void DBSession::PurgeTempFile(bool) {}

DBFileUser::DBFileUser(const Locale& locale, HBFile* file, DBSession* session)
    : fLocale(locale), fFile(file), fSession(session)
{
}

DBFileUser::~DBFileUser() = default;

Locale DBFileUser::GetLocale(const DBFileUser* fileUser)
{
    return fileUser != nullptr ? fileUser->fLocale : Locale(Locale::kType_System);
}

UniversalPath DBFileUser::GetDefaultParentPath() const
{
    return UniversalPath();
}

} // namespace Vireo
