// The undo journal of a database file; see HBUndoJournal.h.
#include "Vireo/DBEngine/Storage/HBUndoJournal.h"

#include "Vireo/DBEngine/Storage/HBFile.h"
#include "Vireo/Support/File.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace Vireo {

namespace {

constexpr uint64_t kFnvOffset = 14695981039346656037ull;
constexpr uint64_t kFnvPrime = 1099511628211ull;

void Put32(unsigned char* out, uint32_t value)
{
    for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(value >> (24 - 8 * i));
}

void Put64(unsigned char* out, uint64_t value)
{
    for (int i = 0; i < 8; ++i) out[i] = static_cast<unsigned char>(value >> (56 - 8 * i));
}

uint32_t Get32(const unsigned char* in)
{
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = (value << 8) | in[i];
    return value;
}

uint64_t Get64(const unsigned char* in)
{
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value = (value << 8) | in[i];
    return value;
}

Error LastError()
{
    return ConvertUnixError(errno, 0);
}

int SyncDescriptor(int fd)
{
    int rc;
    do
        rc = fdatasync(fd);
    while (rc != 0 && errno == EINTR);
    return rc;
}

// Reads count bytes at offset; bytes past the end read as zero. False on an error.
bool ReadFully(int fd, unsigned char* out, size_t count, uint64_t offset, size_t* got = nullptr)
{
    size_t done = 0;
    while (done < count) {
        const ssize_t n = pread(fd, out + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    if (got != nullptr) *got = done;
    std::memset(out + done, 0, count - done);
    return true;
}

bool WriteFully(int fd, const unsigned char* bytes, size_t count, uint64_t offset)
{
    size_t done = 0;
    while (done < count) {
        const ssize_t n = pwrite(fd, bytes + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

uint64_t NewSalt()
{
    static std::atomic<uint64_t> counter{0};
    const uint64_t now = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    uint64_t salt = now ^ (static_cast<uint64_t>(getpid()) << 40) ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
    return salt == 0 ? 1 : salt;
}

} // namespace

uint64_t HBUndoJournal::Checksum(uint64_t seed, const void* bytes, size_t count) noexcept
{
    uint64_t hash = seed;
    const unsigned char* in = static_cast<const unsigned char*>(bytes);
    for (size_t i = 0; i < count; ++i) hash = (hash ^ in[i]) * kFnvPrime;
    return hash;
}

Error SyncParentFolder(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return LastError();
    int rc;
    do
        rc = fsync(fd);
    while (rc != 0 && errno == EINTR);
    const int saved = errno;
    close(fd);
    if (rc != 0 && saved != EINVAL) return ConvertUnixError(saved, 0);
    return Error();
}

HBUndoJournal::HBUndoJournal(std::string databasePath, uint32_t blockSize, uint64_t page1Offset)
    : fDatabasePath(std::move(databasePath)), fPath(PathFor(fDatabasePath)), fBlockSize(blockSize),
      fPage1Offset(page1Offset), fBlock(blockSize)
{
}

HBUndoJournal::~HBUndoJournal()
{
    if (fFd >= 0) close(fFd);
}

void HBUndoJournal::Begin(uint64_t committedSize)
{
    fCommittedSize = committedSize;
    fSalt = NewSalt();
    fEnd = 0;
    fUnsynced = false;
    fSaved.assign(fBlockSize == 0 ? 0 : static_cast<size_t>(committedSize / fBlockSize + 1), false);
}

Error HBUndoJournal::OpenJournal()
{
    if (fFd >= 0) return Error();
    fFd = open(fPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fFd < 0) return LastError();
    // The journal is found by its name after a crash: its folder entry must last.
    return SyncParentFolder(fPath);
}

Error HBUndoJournal::WriteHeader()
{
    unsigned char header[kHeaderSize];
    std::memcpy(header, kMagic, 8);
    Put32(header + 8, fBlockSize);
    Put32(header + 12, static_cast<uint32_t>(fPage1Offset));
    Put64(header + 16, fCommittedSize);
    Put64(header + 24, fSalt);
    Put64(header + 32, Checksum(kFnvOffset, header, 32));
    if (!WriteFully(fFd, header, sizeof header, 0)) return LastError();
    fEnd = kHeaderSize;
    return Error();
}

Error HBUndoJournal::CopyPage(int databaseFd, uint32_t page)
{
    if (page == 0 || fBlockSize == 0) return Error();
    const uint64_t offset = fPage1Offset + static_cast<uint64_t>(page - 1) * fBlockSize;
    if (offset >= fCommittedSize) return Error(); // cut off by a rollback anyway
    if (page < fSaved.size() && fSaved[page]) return Error();
    if (Error error = OpenJournal(); error) return error;
    if (fEnd == 0) {
        if (Error error = WriteHeader(); error) return error;
    }
    if (!ReadFully(databaseFd, fBlock.data(), fBlockSize, offset)) return LastError();
    unsigned char head[kRecordHead];
    Put32(head, page);
    unsigned char saltAndPage[12];
    Put64(saltAndPage, fSalt);
    Put32(saltAndPage + 8, page);
    Put64(head + 4, Checksum(Checksum(kFnvOffset, saltAndPage, sizeof saltAndPage), fBlock.data(), fBlockSize));
    // One call for the record's head and block where the system takes it whole.
    iovec parts[2] = {{head, sizeof head}, {fBlock.data(), fBlockSize}};
    const ssize_t wrote = pwritev(fFd, parts, 2, static_cast<off_t>(fEnd));
    if (wrote != static_cast<ssize_t>(sizeof head + fBlockSize)) {
        if (!WriteFully(fFd, head, sizeof head, fEnd) || !WriteFully(fFd, fBlock.data(), fBlockSize, fEnd + sizeof head))
            return LastError();
    }
    fEnd += sizeof head + fBlockSize;
    if (page >= fSaved.size()) fSaved.resize(page + 1, false);
    fSaved[page] = true;
    fUnsynced = true;
    ++fCopied;
    return Error();
}

Error HBUndoJournal::SyncJournal()
{
    if (!fUnsynced) return Error();
    if (SyncDescriptor(fFd) != 0) return LastError();
    fUnsynced = false;
    ++fSyncs;
    return Error();
}

Error HBUndoJournal::Protect(int databaseFd, const uint32_t* pages, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        if (Error error = CopyPage(databaseFd, pages[i]); error) return error;
    }
    // The copies are durable before any of the pages is overwritten.
    return SyncJournal();
}

Error HBUndoJournal::ProtectTail(int databaseFd, uint64_t newSize)
{
    if (fBlockSize == 0) return Error();
    const uint64_t start = newSize <= fPage1Offset ? fPage1Offset : newSize;
    for (uint64_t offset = start; offset < fCommittedSize; offset += fBlockSize) {
        const uint32_t page = static_cast<uint32_t>((offset - fPage1Offset) / fBlockSize + 1);
        if (Error error = CopyPage(databaseFd, page); error) return error;
    }
    return SyncJournal();
}

Error HBUndoJournal::Commit(int databaseFd)
{
    // The pages first: once the journal is empty they are all there is.
    if (SyncDescriptor(databaseFd) != 0 && errno != EINVAL) return LastError();
    if (fFd >= 0 && fEnd > 0) {
        if (ftruncate(fFd, 0) != 0) return LastError();
        if (SyncDescriptor(fFd) != 0) return LastError();
        ++fSyncs;
    }
    struct stat status;
    if (fstat(databaseFd, &status) != 0) return LastError();
    Begin(static_cast<uint64_t>(status.st_size));
    return Error();
}

Error HBUndoJournal::Remove()
{
    if (fFd >= 0) {
        close(fFd);
        fFd = -1;
    }
    if (unlink(fPath.c_str()) != 0) {
        if (errno == ENOENT) return Error();
        return LastError();
    }
    return SyncParentFolder(fPath);
}

Error HBUndoJournal::RollBack(const std::string& databasePath, int databaseFd, uint32_t blockSize,
                              uint64_t page1Offset, bool& rolledBack)
{
    rolledBack = false;
    const std::string path = PathFor(databasePath);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? Error() : LastError();
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};

    unsigned char header[kHeaderSize];
    size_t got = 0;
    if (!ReadFully(fd, header, sizeof header, 0, &got)) return LastError();
    bool valid = got == sizeof header && std::memcmp(header, kMagic, 8) == 0 &&
                 Get64(header + 32) == Checksum(kFnvOffset, header, 32);
    if (valid) {
        // A file whose pages were being written is marked in use before the first of them; one
        // marked clean was put in the crashed file's place (a copy, a backup) and is not ours to
        // change.
        unsigned char marker = 0;
        size_t markerGot = 0;
        if (!ReadFully(databaseFd, &marker, 1, kCleanCloseOffset, &markerGot)) return LastError();
        valid = !(markerGot == 1 && marker == kCleanCloseMarker);
    }
    if (valid) {
        if (Get32(header + 8) != blockSize || Get32(header + 12) != page1Offset || blockSize == 0)
            return Error(kHBErrDamaged);
        const uint64_t committed = Get64(header + 16);
        const uint64_t salt = Get64(header + 24);
        std::vector<unsigned char> block(blockSize);
        unsigned char head[kRecordHead];
        for (uint64_t at = kHeaderSize;; at += kRecordHead + blockSize) {
            size_t headGot = 0, blockGot = 0;
            if (!ReadFully(fd, head, sizeof head, at, &headGot) || headGot != sizeof head) break;
            if (!ReadFully(fd, block.data(), blockSize, at + kRecordHead, &blockGot) || blockGot != blockSize) break;
            const uint32_t page = Get32(head);
            unsigned char saltAndPage[12];
            Put64(saltAndPage, salt);
            Put32(saltAndPage + 8, page);
            if (page == 0 ||
                Get64(head + 4) != Checksum(Checksum(kFnvOffset, saltAndPage, sizeof saltAndPage), block.data(), blockSize))
                break;
            const uint64_t offset = page1Offset + static_cast<uint64_t>(page - 1) * blockSize;
            if (offset >= committed) continue;
            if (!WriteFully(databaseFd, block.data(), blockSize, offset)) return LastError();
        }
        if (ftruncate(databaseFd, static_cast<off_t>(committed)) != 0) return LastError();
        // In use: the file was open when it was committed, and the next open verifies it.
        const unsigned char inUse = 0;
        if (committed > kCleanCloseOffset && !WriteFully(databaseFd, &inUse, 1, kCleanCloseOffset)) return LastError();
        if (SyncDescriptor(databaseFd) != 0 && errno != EINVAL) return LastError();
        rolledBack = true;
    }
    // Only once the file is whole again does the journal go.
    if (unlink(path.c_str()) != 0 && errno != ENOENT) return LastError();
    return SyncParentFolder(path);
}

// ---- Overlay ----

HBUndoOverlay::~HBUndoOverlay()
{
    if (fFd >= 0) close(fFd);
}

Error HBUndoOverlay::Load(const std::string& databasePath, int databaseFd, uint32_t blockSize,
                                   uint64_t page1Offset, std::unique_ptr<HBUndoOverlay>& out)
{
    out.reset();
    const std::string path = HBUndoJournal::PathFor(databasePath);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? Error() : Error(kHBErrDamaged);
    std::unique_ptr<HBUndoOverlay> overlay(new HBUndoOverlay);
    overlay->fFd = fd;

    unsigned char header[HBUndoJournal::kHeaderSize];
    size_t got = 0;
    if (!ReadFully(fd, header, sizeof header, 0, &got)) return Error(kHBErrDamaged);
    if (got != sizeof header || std::memcmp(header, HBUndoJournal::kMagic, 8) != 0 ||
        Get64(header + 32) != HBUndoJournal::Checksum(kFnvOffset, header, 32))
        return Error(); // an empty journal or one never started: nothing to undo
    unsigned char marker = 0;
    size_t markerGot = 0;
    if (!ReadFully(databaseFd, &marker, 1, kCleanCloseOffset, &markerGot)) return Error(kHBErrDamaged);
    // As for a rollback: a file marked clean was put in the crashed one's place.
    if (markerGot == 1 && marker == kCleanCloseMarker) return Error();
    if (Get32(header + 8) != blockSize || Get32(header + 12) != page1Offset || blockSize == 0)
        return Error(kHBErrDamaged);
    overlay->fBlockSize = blockSize;
    overlay->fPage1Offset = page1Offset;
    overlay->fCommitted = Get64(header + 16);
    overlay->fSalt = Get64(header + 24);

    std::vector<unsigned char> block(blockSize);
    unsigned char head[HBUndoJournal::kRecordHead];
    for (uint64_t at = HBUndoJournal::kHeaderSize;; at += HBUndoJournal::kRecordHead + blockSize) {
        size_t headGot = 0, blockGot = 0;
        if (!ReadFully(fd, head, sizeof head, at, &headGot)) return Error(kHBErrDamaged);
        if (headGot != sizeof head) break;
        if (!ReadFully(fd, block.data(), blockSize, at + HBUndoJournal::kRecordHead, &blockGot)) return Error(kHBErrDamaged);
        if (blockGot != blockSize) break;
        const uint32_t page = Get32(head);
        unsigned char saltAndPage[12];
        Put64(saltAndPage, overlay->fSalt);
        Put32(saltAndPage + 8, page);
        if (page == 0 ||
            Get64(head + 4) != HBUndoJournal::Checksum(HBUndoJournal::Checksum(kFnvOffset, saltAndPage, sizeof saltAndPage), block.data(), blockSize))
            break;
        const uint64_t offset = page1Offset + static_cast<uint64_t>(page - 1) * blockSize;
        if (offset >= overlay->fCommitted) continue;
        // The first copy of a page is its committed image.
        overlay->fRecords.try_emplace(page, at);
    }
    out = std::move(overlay);
    return Error();
}

Error HBUndoOverlay::Read(int databaseFd, uint64_t offset, void* out, size_t count, size_t& got) const
{
    got = 0;
    if (offset >= fCommitted) return count == 0 ? Error() : Error(kHBErrEndOfFile);
    const size_t want = static_cast<size_t>(std::min<uint64_t>(count, fCommitted - offset));
    auto* bytes = static_cast<unsigned char*>(out);
    size_t stored = 0;
    if (!ReadFully(databaseFd, bytes, want, offset, &stored)) return LastError();

    std::vector<unsigned char> block;
    const uint64_t end = offset + want;
    uint64_t at = offset;
    while (at < end) {
        if (at < fPage1Offset) {
            // The file's own header and first blocks are never journalled.
            const uint64_t upTo = std::min<uint64_t>(end, fPage1Offset);
            if (upTo > offset + stored) return Error(kHBErrDamaged);
            at = upTo;
            continue;
        }
        const uint64_t index = (at - fPage1Offset) / fBlockSize;
        const uint64_t pageStart = fPage1Offset + index * fBlockSize;
        const uint64_t upTo = std::min<uint64_t>(end, pageStart + fBlockSize);
        const auto record = index + 1 <= UINT32_MAX ? fRecords.find(static_cast<uint32_t>(index + 1)) : fRecords.end();
        if (record == fRecords.end()) {
            // Not written since the commit: the file holds it, unless the file was cut short.
            if (upTo > offset + stored) return Error(kHBErrDamaged);
            at = upTo;
            continue;
        }
        block.resize(HBUndoJournal::kRecordHead + fBlockSize);
        size_t blockGot = 0;
        if (!ReadFully(fFd, block.data(), block.size(), record->second, &blockGot) || blockGot != block.size())
            return Error(kHBErrDamaged);
        unsigned char saltAndPage[12];
        Put64(saltAndPage, fSalt);
        Put32(saltAndPage + 8, static_cast<uint32_t>(index + 1));
        if (Get32(block.data()) != index + 1 ||
            Get64(block.data() + 4) != HBUndoJournal::Checksum(HBUndoJournal::Checksum(kFnvOffset, saltAndPage, sizeof saltAndPage),
                                                block.data() + HBUndoJournal::kRecordHead, fBlockSize))
            return Error(kHBErrDamaged);
        std::memcpy(bytes + (at - offset), block.data() + HBUndoJournal::kRecordHead + (at - pageStart), static_cast<size_t>(upTo - at));
        at = upTo;
    }
    got = want;
    return want < count ? Error(kHBErrEndOfFile) : Error();
}

} // namespace Vireo
