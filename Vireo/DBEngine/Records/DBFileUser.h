// DBFileUser and DBSession as far as field values need them: a file user stands for one
// session's handle on an open file and gives the file's locale, its storage file and its
// session; the session purges its temporary file before a stored container reference is
// loaded. The engine controller and the sessions own the full classes; these declarations keep
// only what values call, so that values, their stored form and their tests work today.
//
// Thread-safety: a file user is shared by the threads of its session; its locale is set before
// values use it and only read afterwards.
#pragma once

#include "Vireo/Support/Locale.h"
#include "Vireo/Support/UniversalPath.h"

namespace Vireo {

class HBFile;

class DBSession
{
public:
    virtual ~DBSession();
    // Drops what the temporary file holds that a fresh read must not see; nothing by default.
    virtual void PurgeTempFile(bool all);
};

class DBFileUser
{
public:
    explicit DBFileUser(const Locale& locale = Locale(Locale::kType_System), HBFile* file = nullptr,
                        DBSession* session = nullptr);
    virtual ~DBFileUser();
    DBFileUser(const DBFileUser&) = delete;
    DBFileUser& operator=(const DBFileUser&) = delete;

    const Locale& GetLocale() const noexcept { return fLocale; }
    // The file's locale, or the system locale without a file user.
    static Locale GetLocale(const DBFileUser* fileUser);
    void SetLocale(const Locale& locale) { fLocale = locale; }
    HBFile* GetDatabaseFile() const noexcept { return fFile; }
    DBSession* GetSession() const noexcept { return fSession; }
    // The folder that relative file references are taken from; empty when the file has none.
    virtual UniversalPath GetDefaultParentPath() const;

private:
    Locale fLocale;
    HBFile* fFile;
    DBSession* fSession;
};

} // namespace Vireo
