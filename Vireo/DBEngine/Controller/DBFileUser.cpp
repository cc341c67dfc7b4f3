// File users: their creation and teardown (the last one closes the database file), sharing,
// privileges and the neutral answers of the hooks that derived file users override.
#include "Vireo/DBEngine/Controller/DBFileUser.h"

#include "Vireo/DBEngine/Controller/DBFile.h"
#include "Vireo/DBEngine/Query/DBTableMgr.h"
#include "Vireo/DBEngine/Query/DBTableProxy.h"
#include "Vireo/DBEngine/Records/DBData.h"
#include "Vireo/DBEngine/Schema/DBAccess.h"
#include "Vireo/DBEngine/Schema/DBFunctionCatalog.h"
#include "Vireo/DBEngine/Schema/DBKeys.h"
#include "Vireo/DBEngine/Schema/DBPrivileges.h"
#include "Vireo/DBEngine/Schema/DBTableAliasCatalog.h"
#include "Vireo/DBEngine/Schema/DBTableCatalog.h"
#include "Vireo/DBEngine/Schema/DBUserAccount.h"
#include "Vireo/DBEngine/Storage/HBPosition.h"
#include "Vireo/DBEngine/Storage/HBSerialKey.h"
#include "Vireo/DBEngine/Session/DBSession.h"
#include "Vireo/Support/Directory.h"
#include "Vireo/Support/Locale.h"
#include "Vireo/Support/UniversalPath.h"

#include <mutex>
#include <thread>

namespace Vireo {

namespace {

// The default file filter: no path passes.
bool AlwaysFail(const UniversalPath&)
{
    return false;
}

// Get selectors a file user does not answer.
constexpr int kErrSelectorNotAnswered = 1223;
// Not connected.
constexpr int kErrNotConnected = 100;

} // namespace

std::atomic<int32_t> DBFileUser::sCreateCount{0};
std::atomic<int32_t> DBFileUser::sCloseCount{0};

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

// ---- Creation and teardown ----

DBFileUser::DBFileUser(DBSession& session, DBFile* file, HBFile* workingFile)
    : fSession(&session), fWorkingFile(workingFile), fFile(file),
      fCreationNumber(sCreateCount.fetch_add(1, std::memory_order_acq_rel) + 1),
      fAuthentication(session.GetAuthenticationInfo())
{
    fUserAccountKey = KNull;
}

std::shared_ptr<DBFileUser> DBFileUser::Create(DBSession& session, DBFile* file, HBFile* workingFile)
{
    // The shared pointer's constructor runs Destroy itself when it cannot allocate its count.
    std::shared_ptr<DBFileUser> fileUser(new DBFileUser(session, file, workingFile), &DBFileUser::Destroy);
    fileUser->Initialize(fileUser);
    return fileUser;
}

void DBFileUser::Initialize(const std::shared_ptr<DBFileUser>& self)
{
    fSelf = self;
    if (fFile != nullptr) fFile->AddFileUser(*this);
    // The file notification lock is requested once the lock manager exists in the process.
}

void DBFileUser::Destroy(DBFileUser* fileUser)
{
    if (fileUser == nullptr) return;
    // The session cannot finish its destructor while this teardown uses it.
    DBSession::FileUserTeardown teardown(*fileUser);
    auto finish = [fileUser]() {
        DBSession::FileUserTeardown running(*fileUser);
        DBSession* session = fileUser->GetSession();
        if (session != nullptr) {
            if (!fileUser->fDestroyNotified.exchange(true, std::memory_order_acq_rel))
                (void)session->DestroyFileUser(*fileUser);
            session->GetFileUserMap().remove(fileUser);
        }
        delete fileUser;
    };
    DBSession* session = fileUser->GetSession();
    if (session != nullptr && session->PerformFunctionOnRenderThreadIfNeeded(true, finish, nullptr, false)) return;
    finish();
}

DBFileUser::~DBFileUser()
{
    // A running reload works on this object: it finishes first.
    WaitForPreferences();
    // The catalogs go while the files they read are still open.
    fFunctionCatalog.reset();
    fTableAliasCatalog.reset();
    fTableCatalog.reset();
    DBSession* session = GetSession();
    // The table proxies are this file user's: out of the session's table manager, then gone
    // (while the file is still connected, so that they can write their counts).
    if (session != nullptr && session->GetTableMgr() != nullptr) session->GetTableMgr()->ClearProxies(*this, true);
    for (DBTableProxy* proxy : std::vector<DBTableProxy*>(fTableProxies)) delete proxy;
    // Leaves the session's map and, for a hosted file, the host.
    DBFileUser::Disconnect(unistring(), false);

    if (fFile != nullptr) {
        // The session's file mutex before the process's file-list mutex, as every open takes them.
        std::unique_lock<ReentrantMutex> sessionHold;
        if (session != nullptr) sessionHold = std::unique_lock<ReentrantMutex>(session->GetSessionMutex());
        std::lock_guard<ReentrantMutex> listHold(DBSession::sDBFileListChangeMutex);
        fFile->GetFileUserMap().remove(this);
        if (fFile->GetFileUserMap().empty()) {
            DBSession::sDBFileList.AtomicRemoveItem(fFile);
            (void)fFile->Close();
            delete fFile;
            sCloseCount.fetch_add(1, std::memory_order_acq_rel);
        }
        fFile = nullptr;
    }
    fUpdatedPassword.reset();
    if (fWorkingFile != nullptr) {
        (void)fWorkingFile->Close();
        delete fWorkingFile;
        fWorkingFile = nullptr;
    }
}

// ---- Virtual operations ----

Error DBFileUser::SetShareable(bool shareable)
{
    if (fFile == nullptr || !fFile->IsLocal()) return shareable ? Error(kErrNotShareable) : Error();
    if (shareable && !IsConnected()) return Error(kErrNotShareable);
    {
        const uint32_t options = GetPreferences().fOptions;
        uint32_t flags = fFile->GetFileSharingFlags() & ~(DBFile::kFlagShareFromPrefs | DBFile::kFlagShareExtraFromPrefs);
        if ((options & DocumentPrefs::kOptionShareFlag) != 0) flags |= DBFile::kFlagShareFromPrefs;
        if ((options & DocumentPrefs::kOptionShareExtraFlag) != 0) flags |= DBFile::kFlagShareExtraFromPrefs;
        fFile->SetFileSharingFlags(flags);
    }
    const bool wasOn = fFile->IsNetworkShared();
    fFile->SetNetworkShared(shareable);
    if (!wasOn && shareable) fSharingSwitchedOnHere = true;
    // Guests come only through the host's internal file user, which this process does not run yet.
    const uint32_t guests = 0;
    if (!shareable && IsShared()) return Error(guests != 0 ? kErrGuestsConnected : kErrStillShared);
    return Error();
}

Error DBFileUser::Recover(Task& task, RecoverInfo& info)
{
    (void)task;
    (void)info;
    // Recovery works on the schema catalogs, which this file user does not hold yet.
    return Error(kErrNotSupplied);
}

unistring DBFileUser::GetDisplayName() const
{
    if (fFile == nullptr) return UniversalPath().GetBasename();
    return fFile->GetPath().GetBasename();
}

bool DBFileUser::IsUserSpoofed() const
{
    return false;
}

NetGuestFile* DBFileUser::GetSpoofedNetGuestFile() const
{
    return nullptr;
}

DBPrivileges* DBFileUser::GetPrivileges() const
{
    return nullptr;
}

const unistringSecure& DBFileUser::GetUpdatedPassword() const
{
    return fUpdatedPassword != nullptr ? *fUpdatedPassword : fAuthentication.GetPassword();
}

void DBFileUser::SetUpdatedPassword(const unistringSecure& password)
{
    if (fUpdatedPassword == nullptr) fUpdatedPassword = std::make_unique<unistringSecure>();
    fUpdatedPassword->SecureClear();
    *fUpdatedPassword = password;
}

Error DBFileUser::GetUserAccountKey(HBAbstractKey& key) const
{
    if (!IsConnected()) return Error(kErrNotConnected);
    key = fUserAccountKey;
    return Error();
}

const DBAuthenticationInfo& DBFileUser::GetAuthenticationInfo() const
{
    return fAuthentication;
}

void DBFileUser::PurgeTempFile(Task& task)
{
    // Without table proxies there is nothing staged in the working file to give up.
    (void)task;
}

Error DBFileUser::GetLayoutObjectAttribute(const DBCursor* cursor, const unistring& objectName,
                                           LayoutAttribute attribute, long long number, short repetition,
                                           DBData& value)
{
    (void)cursor;
    (void)objectName;
    (void)attribute;
    (void)number;
    (void)repetition;
    (void)value;
    return Error(kErrSelectorNotAnswered);
}

Error DBFileUser::GetAVPlayerAttribute(const DBData& attribute, DBData& value)
{
    (void)attribute;
    (void)value;
    return Error(kErrSelectorNotAnswered);
}

Error DBFileUser::GetSensor(const DBCursor* cursor, SensorID sensor, double first, double second, DBData& value)
{
    (void)cursor;
    (void)sensor;
    (void)first;
    (void)second;
    (void)value;
    return Error(kErrSelectorNotAnswered);
}

Error DBFileUser::GatherModCounts(HBPosition& position)
{
    (void)position;
    return Error();
}

DBFileUser::FileFilter DBFileUser::GetDefaultFileFilter() const
{
    return &AlwaysFail;
}

Directory DBFileUser::GetDefaultParentPath() const
{
    DBSession* session = GetSession();
    return session != nullptr ? session->GetTempSessionDirectory() : Directory();
}

void DBFileUser::Disconnect(const unistring& message, bool all)
{
    (void)message;
    (void)all;
    SetConnected(false);
    if (DBSession* session = GetSession()) session->RemoveFileUser(*this);
}

void DBFileUser::DisconnectFromNotify()
{
    Disconnect(unistring(), false);
}

DBTableProxy* DBFileUser::ResetTableProxy(const HBAbstractKey& tableKey)
{
    return new DBTableProxy(*this, tableKey);
}

DBTableProxy* DBFileUser::GetTableProxy(const HBAbstractKey& tableKey)
{
    DBSession* session = GetSession();
    if (session == nullptr || session->GetTableMgr() == nullptr) return nullptr;
    return session->GetTableMgr()->GetProxy(*this, tableKey);
}

DBTableProxy* DBFileUser::FindTableProxy(const HBAbstractKey& tableKey)
{
    DBSession* session = GetSession();
    if (session == nullptr || session->GetTableMgr() == nullptr) return nullptr;
    return session->GetTableMgr()->FindProxy(*this, tableKey, false);
}

Error DBFileUser::OnDataRequest(const DBCursor&, const DBField&, int16_t, DBData&)
{
    return Error(kErrNotSupplied);
}

void DBFileUser::OnDataChange(uint32_t, DBTableProxy&, const HBAbstractKey*, const DBFieldSpec*) {}

void DBFileUser::OnDataChange(uint32_t, DBTableProxy&, DBAbstractRidList&, DBRidListIter*, const DBFieldSpec*) {}

void DBFileUser::OnFindRequestChange(uint32_t, DBTableProxy&, DBRequestSet&, const HBAbstractKey*,
                                     const DBFieldSpec*)
{
}

void DBFileUser::OnRelationChange(const HBAbstractKey&, const HBAbstractKey&, const HBAbstractKey*,
                                  const HBAbstractKey*)
{
}

void DBFileUser::OnCatalogChange(const HBAbstractKey&, const HBAbstractKey&) {}

void DBFileUser::OnCloseRequest(uint32_t, const DBNotifyPkg&) {}

void DBFileUser::OnDisconnect(uint32_t, const DBNotifyPkg&) {}

void DBFileUser::WriteCatalogDefaults() {}

// ---- Sharing ----

void DBFileUser::ResetShareable()
{
    if (fSharingSwitchedOnHere) (void)SetShareable(IsShared());
}

bool DBFileUser::IsShared() const
{
    if (fFile == nullptr) return false;
    return fFile->IsNetworkShared() || fFile->GetNetHostFileUserPtr() != nullptr || fFile->CountFileUsers() != 1;
}

bool DBFileUser::IsExclusive() const
{
    if (fFile == nullptr || !fFile->IsLocal()) return false;
    if (fFile->GetNetHostFileUserPtr() == nullptr) return fFile->CountFileUsers() == 1;
    // With a host's internal file user the guests count too; none run in this process yet.
    return false;
}

bool DBFileUser::IsConnected() const
{
    if (!fConnected.load(std::memory_order_acquire)) return false;
    // A file on a host is reachable only through its connection, which this process has none of.
    return fFile == nullptr || !fFile->IsHosted() || fFile->GetConnection() != nullptr;
}

void DBFileUser::ParseStandbySettings(const unistring& text, std::vector<unistring>& addresses)
{
    addresses.clear();
    constexpr char16_t kEntry = 0xE004;
    if (text.size() < 2 || text[0] != kEntry) return;
    size_t start = 1;
    for (;;) {
        const size_t end = text.find(kEntry, start);
        if (end == unistring::npos) break; // text after the last marker is ignored
        addresses.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

unistring DBFileUser::GetStandbyAddress() const
{
    std::vector<unistring> addresses;
    ParseStandbySettings(fStandbySettings, addresses);
    return addresses.empty() ? unistring() : addresses.front();
}

// ---- Privileges ----

void DBFileUser::SetPrivileges(const HBAbstractKey& accountKey, bool fullAccess)
{
    fUserAccountKey = accountKey;
    // An account's privilege set comes from the user account catalog, read on first use.
    fPrivilegeState = fullAccess ? PrivilegeState::kFullAccess : PrivilegeState::kAccount;
    ClearPrivilegeCache();
}

void DBFileUser::ClearPrivilegeCache() const
{
    std::lock_guard<Mutex> guard(fPrivilegeCacheMutex);
    fPrivilegeCacheValid = false;
    fPrivilegeCacheHasSet = false;
    fPrivilegeCacheSet.Clear();
    fPrivilegeCacheOptions = 0;
}

bool DBFileUser::GetPrivilegeSetKey(HBAbstractKey& key) const
{
    key.Clear();
    if (fPrivilegeState == PrivilegeState::kNone) return false;
    if (fPrivilegeState == PrivilegeState::kFullAccess) {
        key = KIndex;
        return true;
    }
    {
        std::lock_guard<Mutex> guard(fPrivilegeCacheMutex);
        if (fPrivilegeCacheValid) {
            key = fPrivilegeCacheSet;
            return fPrivilegeCacheHasSet;
        }
    }
    // Read without holding the cache's mutex: the catalogs take locks of their own.
    HBKey<16> set;
    uint16_t options = 0;
    bool hasSet = false;
    {
        DBAccess::EvaluatingScope reading;
        DBUserAccountCatalog accounts(*this);
        DBUserAccount account(accounts, fUserAccountKey);
        if (!fUserAccountKey.IsEmpty() && account.Exists()) {
            account.GetPrivilegesKey(set);
            DBPrivilegesCatalog sets(*this);
            if (!(set == HBKey<3>(KUnknown)) && sets.MemberExists(set)) {
                DBPrivileges privileges(sets, set);
                options = privileges.GetFileOptions();
                hasSet = true;
            }
        }
    }
    std::lock_guard<Mutex> guard(fPrivilegeCacheMutex);
    fPrivilegeCacheValid = true;
    fPrivilegeCacheHasSet = hasSet;
    fPrivilegeCacheSet = hasSet ? set : HBKey<16>();
    fPrivilegeCacheOptions = options;
    key = fPrivilegeCacheSet;
    return hasSet;
}

bool DBFileUser::HasGlobalAccess() const
{
    // No privilege set means no access: a file user opened without a login has nothing until
    // the opener grants it. A thread solving a row-access calculation reads with full access.
    if (DBAccess::IsEvaluatingAccess()) return true;
    if (fPrivilegeState == PrivilegeState::kFullAccess) return true;
    if (fPrivilegeState == PrivilegeState::kNone) return false;
    HBKey<16> set;
    return GetPrivilegeSetKey(set) && set == KIndex;
}

bool DBFileUser::HasAccess(uint16_t options) const
{
    if (HasGlobalAccess()) return true;
    HBKey<16> set;
    if (!GetPrivilegeSetKey(set)) return false;
    std::lock_guard<Mutex> guard(fPrivilegeCacheMutex);
    return (fPrivilegeCacheOptions & options) != 0;
}

unistring DBFileUser::GetPrivilegeSetNameNonLocalized() const
{
    return unistring();
}

// ---- Node transfers and safe delete ----

Error DBFileUser::Download(const HBAbstractKey& source, const HBAbstractKey& destination, HBPosition& position)
{
    if (!position.IsValid(true)) return Error(kErrNotConnected);
    if (fFile == nullptr || !fFile->IsLocal()) return Error(kErrNotConnected);
    // The destination is held for the whole copy, so that a catalog change does not delete it
    // meanwhile.
    HBKey<> held;
    position.GetAnchorPath(held);
    held.Append(destination);
    (void)AddSafeDeleteKey(held, false);
    HBPosition root(fFile);
    const bool copied = position.CopyFrom(root, source, destination, 0, nullptr);
    RemoveSafeDeleteKey(held);
    return copied ? Error() : Error(kErrNotConnected);
}

Error DBFileUser::Download(const HBAbstractKey& key)
{
    if (fWorkingFile == nullptr) return Error(kErrNotConnected);
    HBPosition root(fWorkingFile);
    return Download(key, key, root);
}

Error DBFileUser::Upload(const HBAbstractKey& source, const HBAbstractKey& destination)
{
    if (fFile == nullptr || !fFile->IsLocal() || fWorkingFile == nullptr) return Error(kHBErrReadOnly);
    if (fFile->IsReadOnly()) return Error(kHBErrReadOnly);
    HBPosition root(fFile);
    HBPosition working(fWorkingFile);
    return root.CopyFrom(working, source, destination, 0, nullptr) ? Error() : Error(kHBErrReadOnly);
}

ReentrantMutex* DBFileUser::AddSafeDeleteKey(const HBAbstractKey& key, bool wantMutex)
{
    return fSafeDeleteMgr.Add(key, wantMutex);
}

void DBFileUser::RemoveSafeDeleteKey(const HBAbstractKey& key)
{
    fSafeDeleteMgr.Remove(key);
}

bool DBFileUser::SafeDeleteKeyExists(const HBAbstractKey& key) const
{
    return fSafeDeleteMgr.Exist(key);
}

bool DBFileUser::SafeDelete(HBPosition& position, const HBAbstractKey& key)
{
    if (fSafeDeleteMgr.Exist(key)) return false;
    return position.Delete(key);
}

void DBFileUser::SetLangOptions(int32_t option) const
{
    constexpr int32_t kMarkedOption = 76;
    if (option != kMarkedOption || fWorkingFile == nullptr) return;
    int32_t expected = 0;
    if (!fLangOptionMarked.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) return;
    HBPosition root(fWorkingFile);
    HBKey<> path;
    path.Concat(KStatus, KLangOption, HBSerialKey<5>(static_cast<uint64_t>(kMarkedOption)));
    HBPosition anchored;
    anchored.PutAnchor(root, path);
}

// ---- Preferences ----

void DBFileUser::WaitForPreferences()
{
    std::shared_future<void> loading;
    {
        std::lock_guard<Mutex> hold(fPreferencesLoadingMutex);
        loading = fPreferencesLoading;
    }
    if (loading.valid()) loading.wait();
}

DocumentPrefs& DBFileUser::GetPreferences()
{
    WaitForPreferences();
    return fPreferences;
}

bool DBFileUser::LoadPreferences()
{
    HBKey<> key;
    key.Concat(KStatus, KDefaults);
    if (fWorkingFile != nullptr) {
        HBPosition working(fWorkingFile);
        if (working.Get(key) != HBPosition::kAbsent) return fPreferences.Read(working, key);
    }
    if (fFile != nullptr && fFile->IsLocal()) {
        HBPosition root(fFile);
        return fPreferences.Read(root, key);
    }
    fPreferences.Initialize();
    return false;
}

void DBFileUser::StartPreferencesReload()
{
    WaitForPreferences();
    auto done = std::make_shared<std::promise<void>>();
    {
        std::lock_guard<Mutex> hold(fPreferencesLoadingMutex);
        fPreferencesLoading = done->get_future().share();
    }
    // The reload never holds the file user: a teardown waits for the reload before it frees
    // anything, so the object stays whole while the thread works, and the last reference is
    // never dropped on this thread. A file user already going is left alone.
    std::weak_ptr<DBFileUser> weak = fSelf;
    DBFileUser* self = this;
    std::thread([weak, self, done]() {
        if (!weak.expired()) {
            HBKey<> defaults, thumbnails;
            defaults.Concat(KStatus, KDefaults);
            thumbnails.Concat(KStatus, KThumbNails);
            (void)self->Download(defaults);
            (void)self->Download(thumbnails);
            (void)self->LoadPreferences();
        }
        done->set_value();
    }).detach();
}

void DBFileUser::SavePreferences()
{
    WaitForPreferences();
    if (fWorkingFile == nullptr) return;
    HBKey<> defaults, thumbnails;
    defaults.Concat(KStatus, KDefaults);
    thumbnails.Concat(KStatus, KThumbNails);
    HBPosition working(fWorkingFile);
    fPreferences.Write(working, defaults);
    (void)Upload(defaults, defaults);
    if (working.Get(thumbnails) != HBPosition::kAbsent) (void)Upload(thumbnails, thumbnails);
}

void DBFileUser::SetAllowCatalogMods(bool allow)
{
    DocumentPrefs& prefs = GetPreferences();
    if (allow) {
        prefs.fOptions &= ~kPrefNoCatalogMods;
    } else {
        prefs.fOptions |= kPrefNoCatalogMods;
    }
}

// ---- The file user's own table, occurrence and custom-function catalogs ----

DBTableCatalog& DBFileUser::GetTableCatalog()
{
    std::lock_guard<Mutex> guard(fOwnCatalogsMutex);
    if (!fTableCatalog) fTableCatalog = std::make_unique<DBTableCatalog>(*this);
    return *fTableCatalog;
}

DBTableAliasCatalog& DBFileUser::GetTableAliasCatalog()
{
    std::lock_guard<Mutex> guard(fOwnCatalogsMutex);
    if (!fTableAliasCatalog) fTableAliasCatalog = std::make_unique<DBTableAliasCatalog>(*this);
    return *fTableAliasCatalog;
}

DBFunctionCatalog* DBFileUser::GetFunctionCatalog() const
{
    std::lock_guard<Mutex> guard(fOwnCatalogsMutex);
    if (!fFunctionCatalog) fFunctionCatalog = std::make_unique<DBFunctionCatalog>(*this, GetLocale());
    return fFunctionCatalog.get();
}

} // namespace Vireo
