// DBLockError: the detail attached to a lock conflict (code 8003): the lock that was asked for,
// one line per owner holding a conflicting lock ("session name (account)", lines separated by
// U+000D) and whether a conflicting lock belongs to another transaction of the asking session
// over the same connection. The names of the administrator and of the guest shown in those
// lines are read from the engine strings when the lock manager is built.
//
// Thread-safety: as every ExtendedError, never changed once attached to an Error; build it on
// one thread and copy it out with Retrieve. sAdminName and sGuestName are set while the lock
// manager is built, before other threads use them.
#pragma once

#include "Vireo/DBEngine/Session/DBLock.h"
#include "Vireo/Support/Errors.h"
#include "Vireo/Support/Unicode.h"

#include <cstdint>

namespace Vireo {

class DBLockError : public ExtendedError
{
public:
    // Fallbacks when the engine strings are empty, and the desktop client's application name,
    // which conflict lines leave out.
    static constexpr const char kAdminString[] = "Admin";
    static constexpr const char kGuestString[] = "Guest";
    static constexpr const char kQBAppString[] = "qbapp";
    static unistring sAdminName;
    static unistring sGuestName;

    // The lock has a default owner, no path and type 0.
    explicit DBLockError(int code = 0);
    DBLockError(int code, uint32_t lockType, const DBLockUser& owner, const DBLockPathRef& path);
    DBLockError(const DBLockError& other);
    DBLockError& operator=(const DBLockError& other);
    ~DBLockError() override;
    DBLockError* MakePtr() const override;

    // Copies the DBLockError the error carries; false when it carries none.
    bool Retrieve(const Error& error);

    // Appends the conflict line of an owner, or of a session name and an account.
    void AppendUser(const DBLockUser& owner);
    void AppendUser(const unistring& sessionName, const unistring& account);
    // The lines, with the guest account's internal name replaced by sGuestName.
    unistring GetConflictNameList() const;
    // The lines as a host sent them.
    void SetConflictNames(const unistring& names) { fConflictNames = names; }

    const DBLock& GetLock() const noexcept { return fLock; }
    bool IsSameSessionConflict() const noexcept { return fSameSessionConflict; }
    void SetSameSessionConflict(bool same) noexcept { fSameSessionConflict = same; }

private:
    unistring fConflictNames;
    DBLock fLock;
    bool fSameSessionConflict = false;
};

} // namespace Vireo
