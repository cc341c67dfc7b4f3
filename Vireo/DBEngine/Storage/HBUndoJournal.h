// HBUndoJournal: the undo journal beside a database file, which lets a file that was being
// written when its process died open again exactly as its last commit (a returned Flush, a clean
// Close, a Pause) left it. The page cache writes pages in place and in any order, so between two
// commits the stored tree may be half old and half new; before the first in-place write of a
// page that the last commit left in the file, the page's stored block is copied into the journal
// and made durable. A writable open that finds a journal copies the blocks back, cuts the file to
// its committed length and marks it in use, so that it is verified. Pages past the committed
// length need no copy: the cut removes them.
//
// Stored form, all numbers big-endian, in the file named by the database file's path followed by
// "-undo": a header of 40 bytes (the magic "VRUNDO01", block size, offset of page 1 (both
// 32-bit), committed file length (64-bit), salt (64-bit), and a 64-bit FNV-1a checksum of the
// 32 bytes before it) and then records of page number (32-bit), checksum (64-bit FNV-1a of salt,
// page number and block) and the stored block. The salt changes at every commit, so a record
// left from an earlier interval (a truncation lost with the power) never counts; reading stops
// at the first record that is short or does not check. An empty journal holds nothing. The
// journal belongs with its file: copied or moved together they open as the commit left them. A
// journal beside a file marked clean is dropped unapplied: pages are written only while the file
// is marked in use, so such a file was put in the crashed one's place (creating a file also
// removes a journal left beside its name).
//
// Thread-safety: callers hold the journal's mutex (Hold) around Protect, ProtectTail and Commit;
// the database file holds it across a protect and the page write that follows, so that a commit
// never falls between them. Begin, Remove and RollBack are for the opening and closing thread
// while no page of the file is being written.
#pragma once

#include "Vireo/Support/Errors.h"
#include "Vireo/Support/Mutex.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace Vireo {

class HBUndoJournal
{
public:
    static constexpr char kMagic[9] = "VRUNDO01";
    static constexpr uint32_t kHeaderSize = 40;
    static constexpr uint32_t kRecordHead = 12;

    // The journal of the database file at databasePath; nothing is written before a protect.
    HBUndoJournal(std::string databasePath, uint32_t blockSize, uint64_t page1Offset);
    ~HBUndoJournal();
    HBUndoJournal(const HBUndoJournal&) = delete;
    HBUndoJournal& operator=(const HBUndoJournal&) = delete;

    static std::string PathFor(const std::string& databasePath) { return databasePath + "-undo"; }

    std::unique_lock<Mutex> Hold() { return std::unique_lock<Mutex>(fLock); }

    // Starts an interval over a file committed at committedSize bytes (journal held or not yet
    // shared).
    void Begin(uint64_t committedSize);
    // Before in-place writes of the pages (journal held): copies the stored block of each page
    // of the committed part not copied since the commit, then makes the journal durable.
    Error Protect(int databaseFd, const uint32_t* pages, size_t count);
    // Before the file is cut to newSize bytes (journal held): copies the committed pages beyond.
    Error ProtectTail(int databaseFd, uint64_t newSize);
    // The file's writes are complete (journal held): makes them durable, then empties the journal;
    // the file as it stands is the new committed state.
    Error Commit(int databaseFd);
    // After a final commit: removes the journal file.
    Error Remove();

    uint64_t GetCommittedSize() const noexcept { return fCommittedSize; }
    // Blocks copied since the journal was made, and syncs of the journal, for diagnostics.
    uint64_t GetCopiedCount() const noexcept { return fCopied; }
    uint64_t GetSyncCount() const noexcept { return fSyncs; }

    // A journal left by a process that died: copies its blocks back into the file open at
    // databaseFd, cuts the file to the committed length, writes the in-use marker and removes the
    // journal. rolledBack tells whether a journal with a valid header was found. A journal of
    // another block size or page layout is left alone and reported as an error.
    static Error RollBack(const std::string& databasePath, int databaseFd, uint32_t blockSize, uint64_t page1Offset,
                          bool& rolledBack);

    static uint64_t Checksum(uint64_t seed, const void* bytes, size_t count) noexcept;


private:
    Error OpenJournal();
    Error WriteHeader();
    Error CopyPage(int databaseFd, uint32_t page);
    Error SyncJournal();

    Mutex fLock;
    std::string fDatabasePath;
    std::string fPath;
    uint32_t fBlockSize;
    uint64_t fPage1Offset;
    int fFd = -1;
    uint64_t fCommittedSize = 0;
    uint64_t fSalt = 0;
    uint64_t fEnd = 0;       // bytes of the journal in use; 0 = empty
    bool fUnsynced = false;  // records written since the last sync
    std::vector<bool> fSaved; // pages copied since the commit
    std::vector<unsigned char> fBlock;
    uint64_t fCopied = 0;
    uint64_t fSyncs = 0;
};

// A journal left by a process that died, seen by an open that may not roll it back (a
// read-only or unlocked one): the file reads as its last commit left it, the journal's
// valid pre-images laid over the pages written since and the length cut to the committed
// one. Neither the file nor the journal is written. The journal stays open; each block is
// checked again when it is read. Thread-safety: const after Load, reads from any thread.
class HBUndoOverlay
{
public:
    // out is left empty when there is nothing to lay over (no journal, an invalid header, a
    // file marked clean); a journal of another block size or page layout, or one that
    // cannot be read, is kHBErrDamaged.
    static Error Load(const std::string& databasePath, int databaseFd, uint32_t blockSize,
                      uint64_t page1Offset, std::unique_ptr<HBUndoOverlay>& out);
    ~HBUndoOverlay();
    HBUndoOverlay(const HBUndoOverlay&) = delete;
    HBUndoOverlay& operator=(const HBUndoOverlay&) = delete;

    uint64_t GetCommittedSize() const noexcept { return fCommitted; }
    size_t GetPageCount() const noexcept { return fRecords.size(); }
    // The committed bytes at offset: got is short (and the answer kHBErrEndOfFile) past the
    // committed length; a pre-image that no longer checks, or committed bytes that are
    // neither in the file nor in the journal, are kHBErrDamaged.
    Error Read(int databaseFd, uint64_t offset, void* out, size_t count, size_t& got) const;

private:
    HBUndoOverlay() = default;

    int fFd = -1;
    uint32_t fBlockSize = 0;
    uint64_t fPage1Offset = 0;
    uint64_t fCommitted = 0;
    uint64_t fSalt = 0;
    std::unordered_map<uint32_t, uint64_t> fRecords; // page -> offset of its record
};

// Makes the entries of the folder holding path durable (a new or removed file).
Error SyncParentFolder(const std::string& path);

} // namespace Vireo
