// Construction, creation, opening, closing, flushing and pausing of database files, the
// request for an encrypted file's key and the cache folder of guests' files; see HBFile.h.
#include "Vireo/DBEngine/Storage/HBFile.h"
#include "Vireo/DBEngine/Storage/HBPosition.h"

#include "Vireo/DBEngine/Storage/HBLockHolders.h"
#include "Vireo/DBEngine/Storage/HBLogFile.h"
#include "Vireo/DBEngine/Storage/HBPad.h"
#include "Vireo/DBEngine/Storage/HBUndoJournal.h"
#include "Vireo/Support/ConversionUtils.h"
#include "Vireo/Support/Debug.h"
#include "Vireo/Support/Machines.h"
#include "Vireo/Support/PasswordKeychain.h"
#include "Vireo/Support/Task.h"

#define HBFILE_HAVE_ENGINE 1
#include "Vireo/DBEngine/Storage/EngineEvent.h"
#include "Vireo/DBEngine/Storage/HBEngine.h"
#include "Vireo/DBEngine/Storage/HBFileWide.h"
#include "Vireo/DBEngine/Storage/HCacheMgr.h"
#define HBFILE_HAVE_CRYPTO 1
#include "Vireo/DBEngine/Storage/HBEncryption.h"
#include "Vireo/DBEngine/Storage/HPage.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>
#include <string>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Vireo {

namespace {

constexpr int kCategoryDAVI = 14;
constexpr int kCategoryInconsistency = 14;
constexpr uint32_t kEventForceClose = 50;
constexpr int32_t kTaskFreeBlockRemoval = 115;

void DebugLine(int category, const std::string& text)
{
    if (gDebugger.IsPrintable(category)) gDebugger.PrintLine(category, text);
}

std::string Utf8(const unistring& text)
{
    std::string out;
    text.ConvertToStdString(out);
    return out;
}

std::string PathText(const UniversalPath& path)
{
    std::ostringstream out;
    out << path;
    return out.str();
}

bool IsWritePermission(File::Permission permission)
{
    return permission != File::kPermission_Read && permission != File::kPermission_ReadUnlocked &&
           permission != File::kPermission_ReadAlt;
}

// Only a writer that holds the file's lock keeps a journal or rolls one back: an unlocked writer
// may share the file with another process whose journal it cannot see.
bool IsLockedWritePermission(File::Permission permission)
{
    return IsWritePermission(permission) && permission != File::kPermission_ReadWriteUnlocked;
}

// How long a commit waits for page writes that the cache has under way outside the file's lock.
constexpr int kInFlightWaitMs = 30000;

// The page cache ends its flush of a file with the file's Flush; inside our own calls that is
// the platform flush, not a second pass over the cache (which would also take the file lock
// that the caller may hold).
thread_local int tl_flushDepth = 0;

// The caches folder remembered for the process.
Mutex gCacheFolderMutex;
Directory* gCacheFolder = nullptr;

} // namespace

// ---- The bytes of the open file ----

class HBFile::FileIO : public HBFileIO
{
public:
    explicit FileIO(HBFile& file) : fFile(file) {}

    Error ReadAt(uint64_t offset, void* out, size_t count, size_t& got) override
    {
        if (fFile.fUndoOverlay != nullptr) {
            Error error = fFile.fUndoOverlay->Read(fFile.GetDescriptor(), offset, out, count, got);
            if (error == kHBErrEndOfFile) return Error();
            if (error) fFile.fHeaderReadError = error;
            return error;
        }
        uint64_t read = 0;
        Error error = fFile.File::Read(out, count, offset, read);
        got = static_cast<size_t>(read);
        // The end of the file is not a failure here: the caller sees the short count.
        if (error == kHBErrEndOfFile) return Error();
        if (error) fFile.fHeaderReadError = error;
        return error;
    }
    Error WriteAt(uint64_t offset, const void* bytes, size_t count) override
    {
        uint64_t written = 0;
        return fFile.File::Write(bytes, count, offset, written);
    }
    uint64_t GetSize() override
    {
        uint64_t size = 0;
        if (fFile.fUndoOverlay != nullptr) return fFile.fUndoOverlay->GetCommittedSize();
        if (fFile.File::IsOpen()) {
            if (fFile.PlatformGetEOF(&size)) return 0;
        } else if (File::GetFileSize(fFile.GetPath(), size)) {
            return 0;
        }
        return size;
    }
    Error Sync() override
    {
        if (!fFile.File::IsOpen()) return Error(kHBErrNotOpen);
        int rc;
        do
            rc = fdatasync(fFile.GetDescriptor());
        while (rc != 0 && errno == EINTR);
        if (rc != 0 && errno != EINVAL) return ConvertUnixError(errno, 0);
        return Error();
    }

private:
    HBFile& fFile;
};

// ---- Class data ----

std::atomic<int32_t> HBFile::mNextSerialNumber{1};
const unistring HBFile::kCachePrefixFile(u"QBS_");
const unistring HBFile::kCacheFileExtension(u".fch");
std::atomic<int> HBFile::sCleanUp{1};
HBFile::SwapPageNumbersCall HBFile::sSwapPageNumbersCall = nullptr;
std::atomic<HBFile::IsBackupRCCall> HBFile::sIsBackupRCCall{nullptr};
std::atomic<HBFile::GetRCRootPathCall> HBFile::sGetRCRootPathCall{nullptr};

std::ostream& operator<<(std::ostream& stream, const UniversalPath& path)
{
    return stream << Utf8(path.GetUserEntryFormat());
}

uint32_t HBFile::IndexScanPermits()
{
    return std::max(2u, std::thread::hardware_concurrency());
}

// ---- Construction ----

HBFile::HBFile() : File(unistring())
{
    InitFields();
    Register();
}

HBFile::HBFile(const UniversalPath& path) : File(path)
{
    InitFields();
    if (path.GetType() == UniversalPath::kType_QBNet) {
        fFileNumber = -fFileNumber;
        SetKind(kKind_Remote);
        fState = kStateRemote;
    }
    Register();
}

HBFile::HBFile(const UniversalPath& path, const unistring& hostName) : File(path)
{
    InitFields();
    fHostName = SanitizeHostName(hostName);
    Directory hostFolder;
    if (!GetCachesDirectoryForHostedFile(fHostName, true, hostFolder)) {
        int expected = 1;
        if (sCleanUp.compare_exchange_strong(expected, 0)) {
            Directory caches;
            if (!GetCachesDirectory(caches)) CleanCachesDirectory(caches, fHostName, static_cast<int64_t>(time(nullptr)));
        }
    }
    if (!fBaseName.empty() && !Exists()) {
        if (Error error = PlatformCreate(); error) {
            DebugLine(Debug::kAlwaysPrint, "HBFile could not create cache file " + PathText(GetPath()) + ", error " +
                                               std::to_string(error.GetCode()));
        }
    }
    Register();
}

HBFile::HBFile(HBFileIO& io) : File(UniversalPath())
{
    InitFields();
    fIO = &io;
}

void HBFile::InitFields()
{
    fOwnIO = std::make_unique<FileIO>(*this);
    fIO = fOwnIO.get();
    fFileNumber = mNextSerialNumber.fetch_add(1);
    fTempKey.SetSerialKeyValue(1);
    fBaseName = GetPath().GetName();
}

void HBFile::Register()
{
#ifdef HBFILE_HAVE_ENGINE
    if (HBEngine::sEngine != nullptr) {
        HBEngine::sEngine->GetFiles().AtomicAddItem(this);
        fRegistered = true;
    }
#endif
}

HBFile::~HBFile()
{
    if (fIO == fOwnIO.get()) Close();
    {
        // A log left over (the close failed, or the file was closed by force) keeps its records
        // and says that the database file did not close cleanly.
        std::lock_guard<Mutex> hold(fLogMutex);
        if (fLogFile != nullptr) fLogFile->Close(false);
        fLogFile.reset();
    }
    fRootPosition.reset();
#ifdef HBFILE_HAVE_ENGINE
    if (fRegistered && HBEngine::sEngine != nullptr) HBEngine::sEngine->GetFiles().AtomicRemoveItem(this);
#endif
    if (fParkedDescriptor >= 0) close(fParkedDescriptor);
    fParkedDescriptor = -1;
    fPad.reset();
    fMirrorPages.reset();
    delete fEncryptionInfo;
    fEncryptionInfo = nullptr;
}

HBEncryptionInfo& HBFile::GetEncryptionInfo()
{
    if (fEncryptionInfo == nullptr) fEncryptionInfo = new HBEncryptionInfo();
    return *fEncryptionInfo;
}

void HBFile::SetCryptPad(std::unique_ptr<HBPad> pad)
{
    fPad = std::move(pad);
}

void HBFile::SetOpeningFlags(uint32_t flags)
{
    fOpeningFlags = flags;
    fOpeningCounters[0] = fOpeningCounters[1] = 0;
}

bool HBFile::isCacheFile() const
{
    return GetPath().GetExtension() == kCacheFileExtension;
}

bool HBFile::MarkHasChanges() noexcept
{
    bool expected = false;
    return fHasChanges.compare_exchange_strong(expected, true, std::memory_order_acq_rel);
}

bool HBFile::MarkCleanCloseCleared() noexcept
{
    bool expected = false;
    return fCleanCloseCleared.compare_exchange_strong(expected, true, std::memory_order_acq_rel);
}

// ---- Positioned I/O ----

Error HBFile::Read(uint64_t offset, void* out, uint32_t count, uint32_t& got)
{
    if (fUndoOverlay != nullptr) {
        size_t read = 0;
        Error error = fUndoOverlay->Read(GetDescriptor(), offset, out, count, read);
        got = static_cast<uint32_t>(read);
        return error;
    }
    uint64_t read = 0;
    Error error = File::Read(out, count, offset, read);
    got = static_cast<uint32_t>(read);
    return error;
}

Error HBFile::Write(uint64_t offset, const void* bytes, uint32_t count, uint32_t logLength, uint32_t& written)
{
    uint32_t page = 0;
    if (fBlockSize != 0 && offset >= fPage1Offset)
        page = static_cast<uint32_t>(std::min<uint64_t>((offset - fPage1Offset) / fBlockSize + 1, UINT32_MAX));
    return Write(bytes, count, GetSCN(), page, offset, written, logLength);
}

Error HBFile::Write(const void* bytes, uint32_t count, uint64_t scn, uint32_t page, uint64_t offset,
                    uint32_t& written, uint32_t logLength)
{
    // The journal stays held until the write has landed, so that no commit falls in between.
    std::unique_lock<Mutex> journalHold;
    if (fJournal != nullptr && bytes != nullptr && count > 0 && fBlockSize != 0 && offset >= fPage1Offset) {
        journalHold = fJournal->Hold();
        const uint64_t first = (offset - fPage1Offset) / fBlockSize + 1;
        const uint64_t last = (offset + count - 1 - fPage1Offset) / fBlockSize + 1;
        uint32_t pages[8];
        size_t n = 0;
        for (uint64_t p = first; p <= last && n < 8; ++p) pages[n++] = static_cast<uint32_t>(std::min<uint64_t>(p, UINT32_MAX));
        if (last - first >= 8) {
            written = 0;
            return Error(kHBErrPageUnreadable); // page writes are one block
        }
        if (Error error = fJournal->Protect(GetDescriptor(), pages, n); error) {
            written = 0;
            return error;
        }
    }
    {
        // The record goes first: a log may hold a page the file lacks, never the reverse.
        std::lock_guard<Mutex> hold(fLogMutex);
        if (fLogFile != nullptr && bytes != nullptr)
            fLogFile->AddNewRecord(std::make_unique<HBLogRecord>(scn, page, bytes, std::min(logLength, count)));
    }
    uint64_t done = 0;
    Error error = File::Write(bytes, count, offset, done);
    written = static_cast<uint32_t>(done);
    return error;
}

Error HBFile::SetPagedEOF(uint32_t pages, uint32_t blockSize)
{
    const uint64_t size = static_cast<uint64_t>(pages) * blockSize;
    std::unique_lock<Mutex> journalHold;
    if (fJournal != nullptr) {
        // Pages cut off since the last commit are saved first: a rollback brings them back.
        journalHold = fJournal->Hold();
        if (size < fJournal->GetCommittedSize()) {
            if (Error error = fJournal->ProtectTail(GetDescriptor(), size); error) return error;
        }
    }
    return PlatformSetEOF(size);
}

// ---- Undo journal ----

std::string HBFile::PosixPath() const
{
    FilePlatformSpec platformPath;
    if (GetPlatformPath(platformPath) || platformPath.IsEmpty()) return std::string();
    return platformPath.str();
}

Error HBFile::RollBackJournal()
{
    const std::string path = PosixPath();
    if (path.empty()) return Error();
    bool rolledBack = false;
    Error error = HBUndoJournal::RollBack(path, GetDescriptor(), fBlockSize, fPage1Offset, rolledBack);
    if (rolledBack) {
        DebugLine(Debug::kAlwaysPrint, "HBFile rolled back the pages written since the last commit of " +
                                           PathText(GetPath()));
    }
    if (error) {
        DebugLine(Debug::kAlwaysPrint, "HBFile could not roll back the undo journal of " + PathText(GetPath()) +
                                           ", error " + std::to_string(error.GetCode()));
    }
    return error;
}

Error HBFile::LoadUndoOverlay(Permission permission)
{
    fUndoOverlay.reset();
    // Only an open that never writes: a writing open without a lock has no journal to keep its
    // own writes from being hidden by an old one.
    const bool readOnly = permission == kPermission_Read || permission == kPermission_ReadAlt ||
                          permission == kPermission_ReadUnlocked;
    if (!readOnly || fState != kTypeCurrent || fIO != fOwnIO.get() || GetKind() == kKind_Temporary || fBlockSize == 0)
        return Error();
    const std::string path = PosixPath();
    if (path.empty()) return Error();
    if (permission == kPermission_ReadUnlocked) {
        // A journal a live writer keeps is not a crashed one's: the writer commits and empties it.
        struct flock probe {};
        probe.l_type = F_RDLCK;
        probe.l_whence = SEEK_SET;
        if (fcntl(GetDescriptor(), F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK) return Error();
    }
    Error error = HBUndoOverlay::Load(path, GetDescriptor(), fBlockSize, fPage1Offset, fUndoOverlay);
    if (error) {
        fUndoOverlay.reset();
        DebugLine(Debug::kAlwaysPrint, "HBFile cannot read " + PathText(GetPath()) +
                                           " as last committed: its undo journal is unusable, error " +
                                           std::to_string(error.GetCode()));
    } else if (fUndoOverlay != nullptr) {
        DebugLine(Debug::kAlwaysPrint, "HBFile reads " + PathText(GetPath()) + " as last committed, " +
                                           std::to_string(fUndoOverlay->GetPageCount()) +
                                           " pages from its undo journal");
    }
    return error;
}

void HBFile::StartJournal(bool writable)
{
    fJournal.reset();
    fUndoOverlay.reset();
    fWritesInFlight.store(0, std::memory_order_release);
    if (!writable || fIO != fOwnIO.get() || GetKind() == kKind_Temporary || fBlockSize == 0) return;
    const std::string path = PosixPath();
    if (path.empty()) return;
    uint64_t size = 0;
    if (PlatformGetEOF(&size)) return;
    fJournal = std::make_unique<HBUndoJournal>(path, fBlockSize, fPage1Offset);
    fJournal->Begin(size);
}

void HBFile::EndJournal(bool committed)
{
    fUndoOverlay.reset();
    if (fJournal == nullptr) return;
    if (committed) {
        if (Error error = fJournal->Remove(); error) {
            DebugLine(Debug::kAlwaysPrint, "HBFile could not remove the undo journal of " + PathText(GetPath()) +
                                               ", error " + std::to_string(error.GetCode()));
        }
    }
    fJournal.reset();
}

Error HBFile::ProtectPages(const uint32_t* pages, size_t count)
{
    if (fJournal == nullptr || count == 0) return Error();
    std::unique_lock<Mutex> hold = fJournal->Hold();
    return fJournal->Protect(GetDescriptor(), pages, count);
}

Error HBFile::CommitJournal()
{
    if (!File::IsOpen()) return Error(kHBErrNotOpen);
    for (int waited = 0; GetWritesInFlight() > 0; ++waited) {
        if (waited >= kInFlightWaitMs * 10) return Error(kHBErrPageUnreadable);
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    if (fJournal == nullptr) return File::Flush();
    std::unique_lock<Mutex> hold = fJournal->Hold();
    return fJournal->Commit(GetDescriptor());
}

uint64_t HBFile::GetJournalCopies() const noexcept
{
    return fJournal != nullptr ? fJournal->GetCopiedCount() : 0;
}

uint64_t HBFile::GetJournalSyncs() const noexcept
{
    return fJournal != nullptr ? fJournal->GetSyncCount() : 0;
}

void HBFile::LogPagedEOF(uint32_t pages)
{
    AppendLogRecord(std::make_unique<HBLogRecord>(HBLogRecord::kTypePagedEOF, pages, GetSCN()), true);
}

void HBFile::AppendLogRecord(std::unique_ptr<HBLogRecord> record, bool flush)
{
    std::lock_guard<Mutex> hold(fLogMutex);
    if (fLogFile == nullptr) return;
    // A failed append marks the log failed; the database write it describes goes on.
    if (fLogFile->AddNewRecord(std::move(record)) && flush) fLogFile->File::Flush();
}

bool HBFile::HasLogFile()
{
    std::lock_guard<Mutex> hold(fLogMutex);
    return fLogFile != nullptr;
}

Error HBFile::ResetLogFile(std::unique_ptr<HBLogFile>& newLog)
{
    std::lock_guard<Mutex> hold(fLogMutex);
    Error error;
    if (fLogFile != nullptr) {
        // A file closed by force did not close cleanly, open or not.
        error = fLogFile->Close(!File::IsOpen() && !fForceClosed);
        fLogFile.reset();
    }
    if (!error) fLogFile = std::move(newLog);
    return error;
}

bool HBFile::AddRedoLogForRemoteStorageChange(const unistring& path, const unistring& newText,
                                              const unistring& oldText, uint32_t flags)
{
    if (!HasLogFile()) return true;
    if (IsBackupRCCall isBackup = sIsBackupRCCall.load(); isBackup != nullptr && !isBackup(this)) return true;
    unistring root;
    if (GetRCRootPathCall getRoot = sGetRCRootPathCall.load(); getRoot != nullptr) root = getRoot(this);
    if (root.empty()) {
        UniversalPath folder(GetPath());
        folder.SetToParent();
        root = folder.GetCommandLineFormat();
    }
    if (root.empty()) return false;
    // The record rebuilds the path as root + relative part: the root must be where it starts,
    // and only once.
    size_t occurrences = 0;
    for (size_t at = path.find(root); at != unistring::npos; at = path.find(root, at + root.size())) ++occurrences;
    if (occurrences != 1 || path.find(root) != 0) return false;
    const unistring relative(path.substr(root.size()));
    const auto type = (flags & 0x01) != 0 ? HBLogRecord::kTypeRemoteDelete : HBLogRecord::kTypeRemoteStore;
    std::lock_guard<Mutex> hold(fLogMutex);
    if (fLogFile == nullptr) return true;
    return fLogFile->AddNewRecord(std::make_unique<HBLogRecord>(GetSCN(), root, relative, newText, oldText, type));
}

void HBFile::AnchorRoot()
{
    fRootAnchored = true;
    if (fRootPosition == nullptr) fRootPosition = std::make_unique<HBPosition>();
    // Positions run in every locking mode; without an engine the flag alone stands.
    fRootPosition->SetAnchorToRoot(this);
}

void HBFile::ReleaseRoot()
{
    fRootAnchored = false;
    if (fRootPosition != nullptr) fRootPosition->Disassociate();
}

Error HBFile::GetPagedEOF(uint32_t& pages, uint32_t blockSize)
{
    pages = 0;
    if (blockSize == 0) return Error(kHBErrNotDatabase);
    uint64_t size = 0;
    if (fUndoOverlay != nullptr)
        size = fUndoOverlay->GetCommittedSize();
    else if (Error error = PlatformGetEOF(&size); error)
        return error;
    pages = static_cast<uint32_t>(std::min<uint64_t>(size / blockSize, UINT32_MAX));
    return Error();
}

// ---- Cache links ----

void HBFile::DropFramesFromCache(bool write)
{
#ifdef HBFILE_HAVE_ENGINE
    if (HBEngine::sEngine == nullptr) return;
    Error error = FlushFileThroughCache(kFlushDropPages | (write ? 0u : kFlushDiscard));
    if (error && write) {
        DebugLine(Debug::kAlwaysPrint, "HBFile could not write the pages of " + PathText(GetPath()) + ", error " +
                                           std::to_string(error.GetCode()));
    }
#else
    (void)write;
#endif
}

Error HBFile::FlushFileThroughCache(uint32_t flags)
{
    if (HBEngine::sEngine == nullptr) return Error();
    ++tl_flushDepth;
    Error error = HBEngine::sEngine->GetCache().FlushFile(this, flags);
    --tl_flushDepth;
    return error;
}

Error HBFile::CreateFirstPages()
{
    if (HBEngine::sEngine == nullptr) return Error(kHBErrCreateHeader);
    return HBFileWide::CreateFile(this);
}

void HBFile::PostEvent(uint32_t code, uint32_t a, uint32_t b, uint32_t c)
{
#ifdef HBFILE_HAVE_ENGINE
    EngineEventSender::Send(code, this, a, b, c);
#else
    (void)code, (void)a, (void)b, (void)c;
#endif
}

// ---- Creating ----

Error HBFile::CreateOpen(const mode_t* attributes, const HBEncryptionInfo* encryption)
{
    if (fState == kStateRemote) return Error(kHBErrRemoteCreate);
    Error error;
    if (GetKind() == kKind_Temporary || isCacheFile()) {
        if (!Exists()) error = PlatformCreate(attributes);
    } else {
        error = PlatformCreate(attributes);
    }
    if (error) return error;
    if (Error openError = File::Open(kPermission_ReadWrite); openError) return openError;
    // A journal left beside an earlier file of this name belongs to none of this file's pages.
    if (const std::string path = PosixPath(); !path.empty() && GetKind() != kKind_Temporary) {
        uint64_t size = 0;
        if (!PlatformGetEOF(&size) && size == 0) unlink(HBUndoJournal::PathFor(path).c_str());
    }

    fState = kTypeCurrent;
    fForceClosed = false;
    uint32_t blockSize = kDefaultBlockSize;
#ifdef HBFILE_HAVE_ENGINE
    if (HBEngine::sEngine != nullptr) blockSize = HBEngine::sEngine->GetNewFileBlockSize();
#endif
    fBlockSize = blockSize;
    fPage1Offset = blockSize;
    fUsableBytes = int32_t(blockSize - kPageHeaderSize);
    StartJournal(true);
    fClean = true;
    fCleanCloseCleared = false;
    fHasChanges = false;
    fFreePages.Clear();
    fEncryptionRecord.fill(0);
    fHasKey = true;
    if (encryption != nullptr) {
#ifdef HBFILE_HAVE_CRYPTO
        GetEncryptionInfo() = *encryption;
        if (GetEncryptionInfo().IsEnabled()) {
            fUsableBytes -= int32_t(kEncryptionTrailerSize);
            uint8_t record[kEncryptionRecordSize];
            GetEncryptionInfo().ToDiskFormat(record);
            std::memcpy(fEncryptionRecord.data(), record, kEncryptionRecordSize);
            explicit_bzero(record, sizeof record);
        }
#else
        error = Error(kHBErrNoKey);
#endif
    }
    if (!error) {
        if (CreateSmallBlockHeader(true, blockSize)) {
            error = Error(kHBErrCreateHeader);
        } else if (Error pagesError = CreateFirstPages(); pagesError) {
            error = Error(kHBErrCreateHeader);
        } else {
            fLastPageNum = 2;
            AnchorRoot();
        }
    }
    if (error) {
        DropFramesFromCache(true);
        ReleaseRoot();
        const bool closed = !File::Close();
        EndJournal(closed);
        if (closed) Delete();
        fState = kStateConstructed;
    }
    return error;
}

// ---- Opening ----

Error HBFile::Open(Permission permission)
{
    return OpenInternal(permission, false);
}

Error HBFile::ForceOpen(Permission permission)
{
    return OpenInternal(permission, true);
}

Error HBFile::OpenInternal(Permission permission, bool forced)
{
    if (fState == kStateRemote) return Error(forced ? kHBErrRemoteCreate : kHBErrRemoteOpen);
    fState = kStateOpening;
    fForceClosed = false;
    ReleaseRoot();
    fHasKey = false;
    fClean = true;
    fCleanCloseCleared = false;
    fHasChanges = false;
    fFreePages.Clear();
    fLastPageNum = 0xFFFFFFFFu;
    if (Error error = File::Open(permission); error) {
        fState = kStateConstructed;
        return error;
    }

    Error error;
    bool keyFound = false;
    fHeaderReadError = Error();
    fEncryptionRecord.fill(0);
    SetHBType();
    if (forced && fState == kTypeUnknown) {
        // Recovery goes by the magic and layout character alone; the recorded block size may be
        // the damage.
        unsigned char head[20];
        size_t got = 0;
        if (!fIO->ReadAt(0, head, sizeof head, got) && got == sizeof head &&
            std::memcmp(head, kSmallBlkHeader1, sizeof kSmallBlkHeader1) == 0 && (head[19] == '7' || head[19] == 'e') &&
            fIO->GetSize() >= 3ull * kDefaultBlockSize) {
            fState = kTypeCurrent;
            if (head[19] == 'e') {
                EncryptionRecord record{};
                if (!fIO->ReadAt(kEncryptionRecordOffset, record.data(), record.size(), got) && got == record.size())
                    fEncryptionRecord = record;
            }
        }
    }
    if (fState == kTypeOld) {
        error = Error(forced ? kHBErrOldLayout : kHBErrOldLayoutOpen);
    } else if (fState != kTypeCurrent) {
        error = Error(kHBErrNotDatabase);
        if (!forced) {
            if (fHeaderReadError == kHBErrPermission) error = Error(kHBErrPermission);
            if (fHeaderReadError == 20410 && permission == kPermission_ReadUnlocked) error = Error(kHBErrPermission);
        }
    } else if (forced) {
        // Recovery trusts no recorded block size.
        fBlockSize = kDefaultBlockSize;
        fPage1Offset = kDefaultBlockSize;
        fUsableBytes = int32_t(kDefaultBlockSize - kPageHeaderSize - (IsEncryptionEnabled() ? kEncryptionTrailerSize : 0));
    }

    if (!error && !forced && IsWritePermission(permission)) {
        bool perFile = false;
#ifdef HBFILE_HAVE_ENGINE
        perFile = HBEngine::sEngine != nullptr && HBEngine::sEngine->IsPerFileLocking();
#endif
        if (perFile) {
            const unsigned links = GetHardLinkCount();
            if (links > 1) {
                DebugLine(Debug::kAlwaysPrint, "Open returning Permission error because of HardLinkCount " +
                                                   std::to_string(links) + " on " + PathText(GetPath()));
                error = Error(kHBErrPermission);
            }
        } else if (IsHardLinkedServerBackup()) {
            DebugLine(Debug::kAlwaysPrint, "Open returning Permission error because IsHardLinkedServerBackup, count " +
                                               std::to_string(GetHardLinkCount()) + " on " + PathText(GetPath()));
            error = Error(kHBErrPermission);
        }
    }

    // A crash left pages of an unfinished interval: the file goes back to its last commit before
    // anything reads it.
    const bool journaled = !error && fState == kTypeCurrent && IsLockedWritePermission(permission) &&
                           fIO == fOwnIO.get() && GetKind() != kKind_Temporary;
    if (journaled) error = RollBackJournal();
    if (!error) StartJournal(journaled);
    if (!error && !journaled) error = LoadUndoOverlay(permission);

    if (!error) {
        error = RequestEncryptionKeyIfNeeded();
        keyFound = !error && IsEncryptionEnabled();
        if (error == kHBErrNoKey && (fOpeningFlags & kOpenWithoutKey) != 0) error = Error();
        if (!error) {
            fHasKey = !IsEncryptionEnabled() || keyFound;
            fClean = ReadCleanCloseAndSCN((fOpeningFlags & kOpenUnknownMarkerClean) != 0);
        }
    }

    if (!error && fHasKey) {
        AnchorRoot();
#ifdef HBFILE_HAVE_ENGINE
        if (HBEngine::sEngine != nullptr) {
            HCacheMgr& cache = HBEngine::sEngine->GetCache();
            // Anchoring needs a readable root; what it holds is for verification to judge.
            if (HFrame* root = cache.PinPage(1, this, 1, kPinFreePageOK | HBEngine::PinLockFor(false))) cache.UnpinPage(1, root, false);
        }
#endif
        if (!File::IsOpen()) error = Error(kHBErrDamaged);
    }

    if (forced) {
        if (!error && fHasKey && !fClean && !IsReadOnly()) ScanForFreeList();
    } else if (!error && permission != kPermission_ReadUnlocked) {
        if (!fClean || (fOpeningFlags & kOpenVerifyAlways) != 0) {
            if ((fOpeningFlags & kOpenRefuseUnclean) != 0) {
                error = Error(kHBErrNotClean);
            } else if (!fHasKey) {
                error = Error(kHBErrNoKey);
            } else if (fRootAnchored && fState == kTypeCurrent) {
                const uint64_t before = GetSCN();
                error = Verify(nullptr);
                if ((!error || error == kHBErrCancelled) && (!fClean || GetSCN() != before) && !IsReadOnly() &&
                    MarkCleanCloseCleared()) {
                    MarkHasChanges();
                    if (Error markError = WriteCleanCloseAndSCN(false); markError && !error) error = markError;
                }
            }
        }
        if (!error) fClean = true;
    }

    if (error) {
        DropFramesFromCache(true);
        ReleaseRoot();
        if (File::IsOpen()) File::Close();
        // Pages written meanwhile stay undoable: the journal is kept for the next open.
        EndJournal(false);
        if (keyFound && !(error == kHBErrNotClean && (fOpeningFlags & kOpenKeepKeyOnUnclean) != 0))
            DropUserKeyReference();
        fHasKey = false;
        return error;
    }

#ifdef HBFILE_HAVE_ENGINE
    if (HBEngine::sEngine != nullptr && HBEngine::sEngine->IsPageLevelLocking() && fRootAnchored) {
        HCacheMgr& cache = HBEngine::sEngine->GetCache();
        if (HFrame* root = cache.PinPage(1, this, 1, HBEngine::PinLockFor(false))) {
            fLastPageNum = root->GetPage()->Header().fNextPage;
            cache.UnpinPage(1, root, false);
        }
    }
#endif
    return Error();
}

// ---- The key of an encrypted file ----

bool HBFile::DecodeKeychainPassword(const unistringSecure& stored, unistringSecure& password)
{
    password.SecureClear();
    std::string text;
    text.reserve(stored.size());
    for (char16_t unit : stored) {
        if (unit > 0x7F) {
            explicit_bzero(text.data(), text.size());
            return false;
        }
        text.push_back(static_cast<char>(unit));
    }
    int size = 0;
    unsigned char* bytes = ConversionUtils::ConvertFromBase64(text.data(), static_cast<int>(text.size()), size);
    explicit_bzero(text.data(), text.size());
    if (bytes == nullptr) return false;
    // UTF-16 code units, two bytes each in host order.
    const bool whole = size > 0 && size % 2 == 0;
    if (whole) {
        std::u16string units(static_cast<size_t>(size) / 2, u'\0');
        std::memcpy(units.data(), bytes, static_cast<size_t>(size));
        password.assign(units.data(), units.size());
        explicit_bzero(units.data(), units.size() * sizeof(char16_t));
    }
    explicit_bzero(bytes, static_cast<size_t>(size));
    std::free(bytes);
    return whole;
}

Error HBFile::RequestEncryptionKeyIfNeeded()
{
    if (!IsEncryptionEnabled()) return Error();
#ifdef HBFILE_HAVE_CRYPTO
    HBEncryptionInfo& info = GetEncryptionInfo();
    uint8_t record[kEncryptionRecordSize];
    std::memcpy(record, fEncryptionRecord.data(), kEncryptionRecordSize);
    Error error = info.FromDiskFormat(record);
    explicit_bzero(record, sizeof record);
    if (error) return Error(kHBErrNoKey);

    const int32_t appType = ApplicationInfo::GetInstance().GetApplicationType();
    unistringSecure found;
    bool haveKey = false;
    bool remember = false;
    {
        std::vector<unistringSecure> cached;
        if (HBEncryptionHandler::sUserKeyCache.GetCachedUserKeyList(fBaseName, info.GetFileId(), cached)) {
            for (const unistringSecure& key : cached) {
                if (info.CheckEncryptionWithUserKey(key)) {
                    found = key;
                    haveKey = true;
                    break;
                }
            }
        }
    }
    if (isCacheFile()) {
        // A guest's cache file is opened with the password kept for it in the keychain; without
        // one the open is given up quietly, as a cancel.
        unistringSecure stored;
        if (PasswordKeychain::LookupEARPassword(PasswordKeychain::kFacilityCacheFile, fBaseName, stored) != 0)
            return Error(kHBErrCancelled);
        unistringSecure decoded;
        // A stored password that does not fit is no sign of damage: the other sources may know.
        if (DecodeKeychainPassword(stored, decoded) && info.CheckEncryptionWithUserKey(decoded)) {
            found = decoded;
            haveKey = true;
        }
    }
    if (!haveKey && appType == 3) {
        unistringSecure stored;
        if (!HBEncryptionKeyStorage::ReadItem(info.GetFileId(), stored) && !stored.empty() &&
            info.CheckEncryptionWithUserKey(stored)) {
            found = stored;
            haveKey = true;
        }
    }
    for (int attempt = 0; !haveKey; ++attempt) {
        unistringSecure key;
        bool keepAsking = false;
        bool rememberThis = false;
        error = HBEncryptionHandler::GetEncryptionKeyForFile(this, attempt, key, keepAsking, rememberThis);
        if (error == kHBErrCancelled) return error;
        if (!error && !key.empty() && info.CheckEncryptionWithUserKey(key)) {
            found = key;
            haveKey = true;
            remember = rememberThis;
            break;
        }
        // A provider that offers endless attempts cannot hold the open forever.
        if (!keepAsking || attempt >= 99) break;
    }
    if (!haveKey) return Error(kHBErrNoKey);
    info.GenerateEncryptionKeyBlocks(found);
    HBEncryptionHandler::sUserKeyCache.AddRefForCachedUserKey(fBaseName, info.GetFileId(), found);
    fKeyReferenced = true;
    fHasKey = true;
    if (remember && (appType == 3 || ((appType == 0 || appType == 1 || appType == 5) && isCacheFile())))
        HBEncryptionKeyStorage::WriteItem(info.GetFileId(), found);
    return Error();
#else
    return Error(kHBErrNoKey);
#endif
}

void HBFile::DropUserKeyReference()
{
#ifdef HBFILE_HAVE_CRYPTO
    if (fKeyReferenced && fEncryptionInfo != nullptr)
        HBEncryptionHandler::sUserKeyCache.RemoveRefForCachedUserKey(fBaseName, fEncryptionInfo->GetFileId());
#endif
    fKeyReferenced = false;
}

// ---- Closing ----

Error HBFile::Close()
{
    if (fState == kStateRemote) {
        fOpen = false;
        fReadOnly = false;
        return Error();
    }
    if (!File::IsOpen()) {
        if (fState == kTypeCurrent) DropFramesFromCache(false);
        return Error(kHBErrNotOpen);
    }
    Error result;
    bool removed = false;
    bool committed = false;
    if (fState == kTypeCurrent) {
        const bool padded = GetKind() == kKind_Temporary && fPad != nullptr;
        if (!padded) {
#ifdef HBFILE_HAVE_ENGINE
            if (HBEngine::sEngine != nullptr && HBEngine::sEngine->IsPageLevelLocking() && fMirrorPages == nullptr &&
                fRootAnchored) {
                HCacheMgr& cache = HBEngine::sEngine->GetCache();
                if (HFrame* root = cache.PinPage(3, this, 1, HBEngine::PinLockFor(true))) {
                    const bool change = root->GetPage()->Header().fNextPage != fLastPageNum;
                    if (change) root->GetPage()->Header().fNextPage = fLastPageNum;
                    cache.UnpinPage(3, root, change);
                }
            }
#endif
            result = Flush();
            if (!result && IsCleanCloseCleared() && (fOpeningFlags & kOpenWithoutKey) == 0) {
                Task task(kTaskFreeBlockRemoval, Task::kMode_NotCancellable, 0, 0);
                task.Begin();
                result = RemoveFreeBlocks();
                task.End();
                removed = !result;
            }
        }
        ReleaseRoot();
        if (padded) {
            DropFramesFromCache(false);
        } else {
            DropFramesFromCache(true);
            // A write failure while dropping closes the file by force: no clean mark then.
            if (!File::IsOpen() && !result) result = Error(kHBErrPageUnreadable);
            // Every page is written and the tree whole: commit before the clean mark vouches for it.
            if (File::IsOpen() && HasJournal()) {
                const Error commitError = CommitJournal();
                committed = !commitError;
                if (commitError && !result) result = commitError;
            }
            if (!result && removed && IsCleanCloseCleared()) result = WriteCleanCloseAndSCN(fClean);
        }
    }
    EndJournal(committed);
    if (File::IsOpen()) {
        Error closeError = File::Close();
        if (!closeError) {
            fCleanCloseCleared = false;
            fHasChanges = false;
            std::unique_ptr<HBLogFile> none;
            if (Error logError = ResetLogFile(none); logError) {
                DebugLine(Debug::kAlwaysPrint, "HBFile could not close the redo log of " + PathText(GetPath()) +
                                                   ", error " + std::to_string(logError.GetCode()));
            }
        }
        if (!result) result = closeError;
    }
    if (IsEncryptionEnabled()) DropUserKeyReference();
    return result;
}

void HBFile::ForceClose(Error why)
{
    if (!File::IsOpen()) return;
    int32_t ordinal = 0;
    int32_t detail = 0;
    if (ExtendedError* extended = why.GetExtendedError()) {
        ordinal = extended->GetOrdinal();
        detail = extended->GetCode();
    }
    DebugLine(Debug::kAlwaysPrint, "ForceClose on file " + PathText(GetPath()) + ", error code " +
                                       std::to_string(why.GetCode()) + ", ordinal " + std::to_string(ordinal) +
                                       ", details " + std::to_string(detail));
    fForceClosed = true;
    if (fState == kTypeCurrent) {
        // Nothing more is written: the marker on disk stays as it is. Another thread may be
        // inside a read or write of this descriptor: park its number on /dev/null.
        if (fParkedDescriptor >= 0) close(fParkedDescriptor);
        fParkedDescriptor = -1;
        const int sink = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (sink >= 0 && dup2(sink, fDescriptor) >= 0) {
            fParkedDescriptor = fDescriptor;
            fDescriptor = -1;
            fOpen = false;
        } else {
            PlatformClose();
        }
        if (sink >= 0) close(sink);
        ReleaseRoot();
        DropUserKeyReference();
    } else {
        Close();
    }
    PostEvent(kEventForceClose, why.GetCode(), static_cast<uint32_t>(ordinal), static_cast<uint32_t>(detail) >> 12);
}

Error HBFile::Flush()
{
    if (tl_flushDepth > 0) return File::Flush();
    if (!File::IsOpen() || fState != kTypeCurrent || IsReadOnly()) return Error();
#ifdef HBFILE_HAVE_ENGINE
    if (HBEngine::sEngine != nullptr) {
        // The cache commits the journal while it still holds the file's lock.
        Error error = FlushFileThroughCache(kFlushCommit);
        if (error) return error;
        // A page that failed to be written closed the file.
        if (!File::IsOpen()) return Error(kHBErrPageUnreadable);
    }
#endif
    return Error();
}

Error HBFile::WriteMarkerAfterRemoval(bool removed)
{
    if (!removed) return Error();
    return WriteCleanCloseAndSCN(fClean);
}

void HBFile::PrepareForHibernation()
{
    if (fState != kTypeCurrent || !File::IsOpen()) return;
    if (Flush()) return;
    if (IsCleanCloseCleared()) {
        Task task(kTaskFreeBlockRemoval, Task::kMode_NotCancellable, 0, 0);
        task.Begin();
        Error error = RemoveFreeBlocks();
        task.End();
        if (!error) error = FlushFileThroughCache(kFlushCommit);
        if (!error) WriteMarkerAfterRemoval(true);
    }
}

Error HBFile::Pause()
{
    const bool hadChanges = HasChanges();
    if (IsPaused()) DebugLine(kCategoryInconsistency, "**Pause of already paused file " + PathText(GetPath()));
    Error error = Flush();
    if (!error && IsCleanCloseCleared()) {
        if (!hadChanges)
            DebugLine(kCategoryInconsistency,
                      "**Pause: flushed and did first write, but file was NOT previously Dirty: " + PathText(GetPath()));
        error = RemoveFreeBlocks();
        if (error) return error;
        // A paused file is copied as it lies on disk: the moves of the removal are committed.
        if (Error commitError = FlushFileThroughCache(kFlushCommit); commitError) return commitError;
        if (Error markError = WriteCleanCloseAndSCN(true); markError) return markError;
        fCleanCloseCleared = false;
        fHasChanges = false;
        if (Error flushError = File::Flush(); flushError) return flushError;
    } else if (!error && GetFreePageCount() > 0) {
        DebugLine(kCategoryInconsistency, std::string("**Pause: file has blocks to free but is NOT dirty; mIsReadonly ") +
                                              (IsReadOnly() ? "1" : "0") + ", file: " + PathText(GetPath()));
    } else if (!error && hadChanges) {
        DebugLine(kCategoryInconsistency, "**Pause: flushed and NO first write, but file WAS Dirty: " + PathText(GetPath()));
    }
    if (!error) fPaused = true;
    return error;
}

void HBFile::Resume()
{
    if (!IsPaused()) DebugLine(kCategoryInconsistency, "**Resume of non-paused file " + PathText(GetPath()));
    if (IsCleanCloseCleared()) {
        DebugLine(kCategoryInconsistency, "**Resume: DidFirstWrite already on file " + PathText(GetPath()));
        if (Error error = WriteCleanCloseAndSCN(false); error)
            DebugLine(Debug::kAlwaysPrint, "Resume could not mark " + PathText(GetPath()) + " in use, error " +
                                               std::to_string(error.GetCode()));
    }
    fPaused = false;
}

// ---- Guest cache folders ----

unistring HBFile::SanitizeHostName(const unistring& hostName)
{
    std::u16string out;
    for (char16_t c : std::u16string(hostName.begin(), hostName.end())) {
        if (c == u'/' || c == u'\\' || c < 0x20 || c == 0x7F || c == UniversalPath::kCharPathSeparator ||
            c == UniversalPath::kCharParentDirectory || c == u':')
            out.push_back(u'_');
        else
            out.push_back(c);
    }
    // No leading dots: neither "." nor ".." nor a hidden folder can come out.
    size_t first = 0;
    while (first < out.size() && out[first] == u'.') ++first;
    out.erase(0, first);
    if (out.size() > 255) out.resize(255);
    return unistring(out);
}

void HBFile::SetCachesDirectory(const Directory& folder)
{
    std::lock_guard<Mutex> hold(gCacheFolderMutex);
    delete gCacheFolder;
    gCacheFolder = new Directory(folder);
}

Error HBFile::GetCachesDirectory(Directory& out)
{
    std::lock_guard<Mutex> hold(gCacheFolderMutex);
    if (gCacheFolder == nullptr || !gCacheFolder->Exists()) {
        Directory* system = Directory::GetDirectory(Directory::kCachesDirectory);
        if (system == nullptr) return Error(kHBErrNotOpen);
        Directory folder(*system);
        folder.SetToChild(u"Quillbase");
        if (Error error = folder.CreateIfNotExists(true); error) return error;
        folder.SetToChild(u"DBCache");
        if (Error error = folder.CreateIfNotExists(true); error) return error;
        delete gCacheFolder;
        gCacheFolder = new Directory(folder);
    }
    out = *gCacheFolder;
    return Error();
}

Error HBFile::GetCachesDirectoryForHostedFile(const unistring& hostName, bool create, Directory& out)
{
    if (Error error = GetCachesDirectory(out); error) return error;
    const unistring host = SanitizeHostName(hostName);
    if (host.empty()) return Error();
    out.SetToChild(host);
    if (create) return out.CreateIfNotExists(false);
    return Error();
}

namespace {

bool EndsWithCacheExtension(const char* name)
{
    const size_t n = std::strlen(name);
    return n >= 4 && strcasecmp(name + n - 4, ".fch") == 0;
}

// Cleans one folder through descriptors opened without following links; returns whether it is
// empty afterwards.
bool CleanFolderAt(int folder, int64_t limit, const std::string& keep, unsigned depth)
{
    DIR* listing = fdopendir(folder);
    if (listing == nullptr) {
        close(folder);
        return false;
    }
    bool empty = true;
    while (dirent* entry = readdir(listing)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        struct stat status;
        if (fstatat(dirfd(listing), name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            empty = false;
            continue;
        }
        if (S_ISREG(status.st_mode) && EndsWithCacheExtension(name) && status.st_mtime < limit) {
            if (unlinkat(dirfd(listing), name, 0) == 0) {
                // The password kept for the file, named by its base name, goes with it.
                unistring baseName;
                if (baseName.ConvertFromStdString(name))
                    PasswordKeychain::DeletePassword(PasswordKeychain::kFacilityCacheFile, baseName);
                continue;
            }
        } else if (S_ISDIR(status.st_mode) && depth < 16) {
            const int child = openat(dirfd(listing), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0 && CleanFolderAt(child, limit, std::string(), depth + 1) &&
                (depth != 0 || keep != name)) {
                if (unlinkat(dirfd(listing), name, AT_REMOVEDIR) == 0) continue;
            }
        }
        empty = false;
    }
    closedir(listing);
    return empty;
}

} // namespace

void HBFile::CleanCachesDirectory(const Directory& folder, const unistring& currentHost, int64_t nowSeconds)
{
    std::string posix;
    if (folder.GetPlatformPath(posix)) return;
    const int descriptor = open(posix.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) return;
    const int64_t limit = nowSeconds - int64_t(kCacheFileMaxAgeDays) * 24 * 3600;
    CleanFolderAt(descriptor, limit, Utf8(SanitizeHostName(currentHost)), 0);
}

void HBFile::GetRootPosition(HBPosition& position) const
{
    if (fRootAnchored && fRootPosition != nullptr && fRootPosition->GetState() == HBPosition::kAssociated)
        position = *fRootPosition;
    else
        position.Disassociate();
}

bool HBFile::DeleteNode(const HBAbstractKey& key)
{
    HBPosition root;
    GetRootPosition(root);
    return root.Delete(key);
}

} // namespace Vireo
