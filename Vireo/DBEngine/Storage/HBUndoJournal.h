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
#include <mutex>
#include <string>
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

// Makes the entries of the folder holding path durable (a new or removed file).
Error SyncParentFolder(const std::string& path);

} // namespace Vireo
