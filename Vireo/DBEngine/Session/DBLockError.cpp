#include "Vireo/DBEngine/Session/DBLockError.h"

#include "Vireo/DBEngine/Controller/DBFile.h"
#include "Vireo/DBEngine/Controller/DBFileUser.h"
#include "Vireo/DBEngine/Session/DBSession.h"

namespace Vireo {

unistring DBLockError::sAdminName;
unistring DBLockError::sGuestName;

namespace {

unistring Ascii(const char* text)
{
    unistring out;
    while (*text != 0) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*text++)));
    return out;
}

// The internal name of the guest account in account catalogs: "[", U+E002, "]".
const unistring& GuestAccountName()
{
    static const unistring sName(u"[\uE002]");
    return sName;
}

// The session name and account of an owner's conflict line; both stay "?" when the owner's
// session is not found.
void DescribeOwner(const DBLockUser& owner, int32_t fileID, unistring& sessionName, unistring& account)
{
    // A guest's owner is described by the host session's record of it, which this engine does not
    // keep yet: its line stays "? (?)".
    if (owner.GetConnection() != nullptr) return;
    // Looked up while the session list is held, so the session cannot go meanwhile.
    DBSession::sSessionList.ForEach([&](DBSession* session) {
        if (session->GetSessionID() != owner.GetSessionID()) return;
        sessionName = session->GetShortSessionName();
        if (const DBSession::FileUserRef user = session->GetFileUserRefFromID(fileID))
            account = user->GetAuthenticationInfo().GetAccountName();
    });
}

} // namespace

DBLockError::DBLockError(int code) : ExtendedError(code) {}

DBLockError::DBLockError(int code, uint32_t lockType, const DBLockUser& owner, const DBLockPathRef& path)
    : ExtendedError(code), fLock(owner, path, lockType)
{
}

DBLockError::DBLockError(const DBLockError& other)
    : ExtendedError(other), fConflictNames(other.fConflictNames), fLock(other.fLock),
      fSameSessionConflict(other.fSameSessionConflict)
{
}

DBLockError& DBLockError::operator=(const DBLockError& other)
{
    if (this != &other) {
        fCode = other.fCode;
        fOrdinal = other.fOrdinal;
        fConflictNames = other.fConflictNames;
        fLock = other.fLock;
        fSameSessionConflict = other.fSameSessionConflict;
    }
    return *this;
}

DBLockError::~DBLockError() = default;

DBLockError* DBLockError::MakePtr() const
{
    DBLockError* copy = new DBLockError(*this);
    copy->SetDeleteWhenReleased(GetDeleteWhenReleased());
    return copy;
}

bool DBLockError::Retrieve(const Error& error)
{
    const auto* found = dynamic_cast<const DBLockError*>(error.GetExtendedError());
    if (found == nullptr) return false;
    *this = *found;
    return true;
}

void DBLockError::AppendUser(const unistring& sessionName, const unistring& account)
{
    if (!fConflictNames.empty()) fConflictNames.push_back(u'\r');
    fConflictNames += sessionName;
    fConflictNames += u" (";
    fConflictNames += account;
    fConflictNames += u")";
}

void DBLockError::AppendUser(const DBLockUser& owner)
{
    unistring sessionName(u"?");
    unistring account(u"?");
    DescribeOwner(owner, fLock.GetPath() ? fLock.GetPath()->GetFileID() : 0, sessionName, account);
    AppendUser(sessionName, account);
}

unistring DBLockError::GetConflictNameList() const
{
    const unistring& guest = GuestAccountName();
    const unistring& shown = sGuestName.empty() ? Ascii(kGuestString) : sGuestName;
    unistring out;
    size_t from = 0;
    while (true) {
        const size_t at = fConflictNames.find(guest, from);
        if (at == unistring::npos) break;
        out.append(fConflictNames, from, at - from);
        out += shown;
        from = at + guest.size();
    }
    out.append(fConflictNames, from, unistring::npos);
    return out;
}

} // namespace Vireo
