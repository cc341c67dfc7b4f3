// The undo journal: blocks saved before in-place writes come back at a rollback, the file is cut
// to its committed length and marked in use, and whatever of the journal cannot be trusted (a
// torn record, a record of an earlier interval, a journal of another layout) is never applied.
// Through the engine: a copy of a file and its journal taken between two flushes, while the
// cleaner has written pages in place, opens with exactly the values of the first flush.
#include "Vireo/DBEngine/Storage/HBUndoJournal.h"

#include "Vireo/DBEngine/Storage/HBEncryption.h"
#include "Vireo/DBEngine/Storage/HBEngine.h"
#include "Vireo/DBEngine/Storage/HBFile.h"
#include "Vireo/DBEngine/Storage/HBPosition.h"
#include "Vireo/DBEngine/Storage/HCacheMgr.h"

#include <gtest/gtest.h>

#include "EngineTestFiles.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using namespace Vireo;

namespace {

using Bytes = std::vector<unsigned char>;
using EngineTest::KeyOf;
using EngineTest::PathOf;
using EngineTest::ReadAll;
using EngineTest::TempFolder;
using EngineTest::WriteAll;

constexpr uint32_t kBlock = 4096;

Bytes Block(unsigned char fill)
{
    return Bytes(kBlock, fill);
}

// A file of header block and pages 1..count, page p filled with the byte base + p.
Bytes PagedFile(uint32_t count, unsigned char base)
{
    Bytes bytes(kBlock, 0x11);
    for (uint32_t p = 1; p <= count; ++p) {
        const Bytes page = Block(static_cast<unsigned char>(base + p));
        bytes.insert(bytes.end(), page.begin(), page.end());
    }
    return bytes;
}

void WritePage(int fd, uint32_t page, unsigned char fill)
{
    const Bytes block = Block(fill);
    ASSERT_EQ(pwrite(fd, block.data(), kBlock, static_cast<off_t>(page) * kBlock), static_cast<ssize_t>(kBlock));
}

unsigned char PageByte(const Bytes& file, uint32_t page)
{
    return file.at(static_cast<size_t>(page) * kBlock + 7);
}

// Bytes in the journal of the database file; none when there is no journal.
uintmax_t JournalSize(const std::string& db)
{
    std::error_code missing;
    const uintmax_t size = std::filesystem::file_size(HBUndoJournal::PathFor(db), missing);
    return missing ? 0 : size;
}

enum class Tail { kNone, kTornRecord, kStaleRecord, kEmptyJournal };

struct TailCase {
    const char* name;
    Tail tail;
};

class HBUndoJournalRollBack : public ::testing::TestWithParam<TailCase>
{
};

} // namespace

// Pages 2 and 3 are saved and then overwritten, page 6 is added past the committed end and page 5
// cut off after being saved; the rollback restores 2, 3 and 5, drops 6 and ignores what follows
// the last sound record.
TEST_P(HBUndoJournalRollBack, RestoresSavedPagesAndTheCommittedLength)
{
    TempFolder folder("hbundo");
    const std::string db = folder / "file.qbd12";
    WriteAll(db, PagedFile(5, 0x40));
    const int fd = open(db.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    {
        HBUndoJournal journal(db, kBlock, kBlock);
        journal.Begin(6 * kBlock);
        std::unique_lock<Mutex> hold = journal.Hold();
        const uint32_t pages[] = {2, 3, 3};
        ASSERT_FALSE(journal.Protect(fd, pages, 3));
        EXPECT_EQ(journal.GetCopiedCount(), 2u) << "a page is saved once per interval";
        WritePage(fd, 2, 0xA2);
        WritePage(fd, 3, 0xA3);
        WritePage(fd, 6, 0xA6);
        ASSERT_FALSE(journal.ProtectTail(fd, 5 * kBlock));
        ASSERT_EQ(ftruncate(fd, 5 * kBlock), 0);
    }
    const std::string journalPath = HBUndoJournal::PathFor(db);
    Bytes journalBytes = ReadAll(journalPath);
    ASSERT_EQ(journalBytes.size(), HBUndoJournal::kHeaderSize + 3 * (HBUndoJournal::kRecordHead + kBlock));
    switch (GetParam().tail) {
    case Tail::kNone:
        break;
    case Tail::kTornRecord:
        // Only half of page 5's record reached the disk.
        journalBytes.resize(journalBytes.size() - kBlock / 2);
        break;
    case Tail::kStaleRecord:
        // Page 5's record checks against another interval's salt.
        journalBytes[journalBytes.size() - kBlock + 100] ^= 0x5A;
        break;
    case Tail::kEmptyJournal:
        journalBytes.clear();
        break;
    }
    WriteAll(journalPath, journalBytes);

    bool rolledBack = false;
    ASSERT_FALSE(HBUndoJournal::RollBack(db, fd, kBlock, kBlock, rolledBack));
    close(fd);
    EXPECT_FALSE(std::filesystem::exists(journalPath));
    const Bytes after = ReadAll(db);
    if (GetParam().tail == Tail::kEmptyJournal) {
        EXPECT_FALSE(rolledBack);
        EXPECT_EQ(after.size(), 5u * kBlock) << "an empty journal changes nothing";
        EXPECT_EQ(PageByte(after, 2), 0xA2);
        return;
    }
    EXPECT_TRUE(rolledBack);
    EXPECT_EQ(PageByte(after, 2), 0x42);
    EXPECT_EQ(PageByte(after, 3), 0x43);
    EXPECT_EQ(PageByte(after, 4), 0x44);
    EXPECT_EQ(after.at(2048), 0) << "a rolled-back file is marked in use";
    if (GetParam().tail == Tail::kNone) {
        ASSERT_EQ(after.size(), 6u * kBlock);
        EXPECT_EQ(PageByte(after, 5), 0x45);
    } else {
        // Page 5's record is not trusted: the file keeps its committed length, the page is zero.
        ASSERT_EQ(after.size(), 6u * kBlock);
        EXPECT_EQ(PageByte(after, 5), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Tails, HBUndoJournalRollBack,
                         ::testing::Values(TailCase{"Whole", Tail::kNone}, TailCase{"TornRecord", Tail::kTornRecord},
                                           TailCase{"StaleRecord", Tail::kStaleRecord},
                                           TailCase{"EmptyJournal", Tail::kEmptyJournal}),
                         [](const ::testing::TestParamInfo<TailCase>& info) { return info.param.name; });

// The same crash seen by an open that may not roll back: the overlay reads the committed pages
// (2 and 3 from the journal, 5 from the journal though the file was cut, 4 from the file), ends
// at the committed length, and never writes the file or the journal. Committed bytes that
// neither holds (page 5 when its record is not trusted) are damage, never zeros.
TEST_P(HBUndoJournalRollBack, AnOverlayReadsTheCommittedPagesWithoutWriting)
{
    TempFolder folder("hbundo");
    const std::string db = folder / "file.qbd12";
    WriteAll(db, PagedFile(5, 0x40));
    const int fd = open(db.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    {
        HBUndoJournal journal(db, kBlock, kBlock);
        journal.Begin(6 * kBlock);
        std::unique_lock<Mutex> hold = journal.Hold();
        const uint32_t pages[] = {2, 3};
        ASSERT_FALSE(journal.Protect(fd, pages, 2));
        WritePage(fd, 2, 0xA2);
        WritePage(fd, 3, 0xA3);
        WritePage(fd, 6, 0xA6);
        ASSERT_FALSE(journal.ProtectTail(fd, 5 * kBlock));
        ASSERT_EQ(ftruncate(fd, 5 * kBlock), 0);
    }
    const std::string journalPath = HBUndoJournal::PathFor(db);
    Bytes journalBytes = ReadAll(journalPath);
    switch (GetParam().tail) {
    case Tail::kNone:
        break;
    case Tail::kTornRecord:
        journalBytes.resize(journalBytes.size() - kBlock / 2);
        break;
    case Tail::kStaleRecord:
        journalBytes[journalBytes.size() - kBlock + 100] ^= 0x5A;
        break;
    case Tail::kEmptyJournal:
        journalBytes.clear();
        break;
    }
    WriteAll(journalPath, journalBytes);
    const Bytes fileBefore = ReadAll(db);

    std::unique_ptr<HBUndoOverlay> overlay;
    ASSERT_FALSE(HBUndoOverlay::Load(db, fd, kBlock, kBlock, overlay));
    if (GetParam().tail == Tail::kEmptyJournal) {
        EXPECT_EQ(overlay, nullptr) << "an empty journal has nothing to lay over";
        close(fd);
        return;
    }
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(overlay->GetCommittedSize(), 6u * kBlock);
    Bytes block(kBlock);
    size_t got = 0;
    struct Expect
    {
        uint32_t page;
        int code;
        unsigned char byte;
    };
    const bool whole = GetParam().tail == Tail::kNone;
    const Expect expected[] = {
        {1, 0, 0x41}, {2, 0, 0x42}, {3, 0, 0x43}, {4, 0, 0x44},
        {5, whole ? 0 : kHBErrDamaged, 0x45},
        {6, kHBErrEndOfFile, 0}, // past the committed length
    };
    for (const Expect& e : expected) {
        SCOPED_TRACE(e.page);
        const Error error = overlay->Read(fd, static_cast<uint64_t>(e.page) * kBlock, block.data(), kBlock, got);
        EXPECT_EQ(error.GetCode(), e.code);
        if (e.code == 0) {
            EXPECT_EQ(got, kBlock);
            EXPECT_EQ(block[7], e.byte);
        }
    }
    // A read across pages: the end of page 1 and the start of page 2.
    ASSERT_FALSE(overlay->Read(fd, 2 * kBlock - 10, block.data(), 20, got));
    EXPECT_EQ(block[0], 0x41);
    EXPECT_EQ(block[19], 0x42);
    // The header comes from the file as it is.
    ASSERT_FALSE(overlay->Read(fd, 0, block.data(), 16, got));
    EXPECT_EQ(block[0], 0x11);

    // A pre-image changed after it was loaded is damage too.
    if (whole) {
        Bytes changed = journalBytes;
        changed[HBUndoJournal::kHeaderSize + HBUndoJournal::kRecordHead + 50] ^= 1;
        WriteAll(journalPath, changed);
        EXPECT_EQ(overlay->Read(fd, 2 * kBlock, block.data(), kBlock, got).GetCode(), kHBErrDamaged);
        WriteAll(journalPath, journalBytes);
    }
    overlay.reset();
    close(fd);
    EXPECT_EQ(ReadAll(db), fileBefore);
    EXPECT_EQ(ReadAll(journalPath), journalBytes);
}

TEST(HBUndoJournalTest, AnOverlayRefusesAnotherLayoutAndIgnoresACleanFile)
{
    TempFolder folder("hbundo");
    const std::string db = folder / "file.qbd12";
    WriteAll(db, PagedFile(3, 0x40));
    const int fd = open(db.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    {
        HBUndoJournal journal(db, kBlock, kBlock);
        journal.Begin(4 * kBlock);
        const uint32_t page = 2;
        std::unique_lock<Mutex> hold = journal.Hold();
        ASSERT_FALSE(journal.Protect(fd, &page, 1));
    }
    std::unique_ptr<HBUndoOverlay> overlay;
    EXPECT_EQ(HBUndoOverlay::Load(db, fd, 2 * kBlock, 2 * kBlock, overlay).GetCode(), kHBErrDamaged);
    EXPECT_EQ(overlay, nullptr);
    const unsigned char clean = kCleanCloseMarker;
    ASSERT_EQ(pwrite(fd, &clean, 1, 2048), 1);
    EXPECT_FALSE(HBUndoOverlay::Load(db, fd, kBlock, kBlock, overlay));
    EXPECT_EQ(overlay, nullptr) << "a file marked clean was put in the crashed one's place";
    close(fd);
    EXPECT_TRUE(std::filesystem::exists(HBUndoJournal::PathFor(db)));
}

TEST(HBUndoJournalTest, AJournalOfAnotherLayoutIsRefusedAndKept)
{
    TempFolder folder("hbundo");
    const std::string db = folder / "file.qbd12";
    WriteAll(db, PagedFile(3, 0x40));
    const int fd = open(db.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    {
        HBUndoJournal journal(db, kBlock, kBlock);
        journal.Begin(4 * kBlock);
        const uint32_t page = 2;
        std::unique_lock<Mutex> hold = journal.Hold();
        ASSERT_FALSE(journal.Protect(fd, &page, 1));
    }
    bool rolledBack = true;
    EXPECT_EQ(HBUndoJournal::RollBack(db, fd, 2 * kBlock, 2 * kBlock, rolledBack).GetCode(), kHBErrDamaged);
    EXPECT_FALSE(rolledBack);
    EXPECT_TRUE(std::filesystem::exists(HBUndoJournal::PathFor(db)));
    close(fd);
}

TEST(HBUndoJournalTest, AJournalBesideAFileMarkedCleanIsDroppedUnapplied)
{
    TempFolder folder("hbundo");
    const std::string db = folder / "file.qbd12";
    WriteAll(db, PagedFile(3, 0x40));
    const int fd = open(db.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    {
        HBUndoJournal journal(db, kBlock, kBlock);
        journal.Begin(4 * kBlock);
        const uint32_t page = 2;
        std::unique_lock<Mutex> hold = journal.Hold();
        ASSERT_FALSE(journal.Protect(fd, &page, 1));
    }
    // A clean copy (a backup) takes the crashed file's place.
    Bytes clean = PagedFile(2, 0x60);
    clean[2048] = kCleanCloseMarker;
    ASSERT_EQ(pwrite(fd, clean.data(), clean.size(), 0), static_cast<ssize_t>(clean.size()));
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(clean.size())), 0);
    bool rolledBack = true;
    EXPECT_FALSE(HBUndoJournal::RollBack(db, fd, kBlock, kBlock, rolledBack));
    close(fd);
    EXPECT_FALSE(rolledBack);
    EXPECT_FALSE(std::filesystem::exists(HBUndoJournal::PathFor(db)));
    EXPECT_EQ(ReadAll(db), clean);
}

TEST(HBUndoJournalTest, CommitEmptiesTheJournalAndStartsANewInterval)
{
    TempFolder folder("hbundo");
    const std::string db = folder / "file.qbd12";
    WriteAll(db, PagedFile(3, 0x40));
    const int fd = open(db.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    HBUndoJournal journal(db, kBlock, kBlock);
    journal.Begin(4 * kBlock);
    std::unique_lock<Mutex> hold = journal.Hold();
    const uint32_t page = 2;
    ASSERT_FALSE(journal.Protect(fd, &page, 1));
    WritePage(fd, 2, 0xB2);
    WritePage(fd, 4, 0xB4);
    ASSERT_FALSE(journal.Commit(fd));
    EXPECT_EQ(std::filesystem::file_size(HBUndoJournal::PathFor(db)), 0u);
    EXPECT_EQ(journal.GetCommittedSize(), 5u * kBlock);
    // Page 2 changed after the commit is saved again, now with its committed bytes.
    ASSERT_FALSE(journal.Protect(fd, &page, 1));
    WritePage(fd, 2, 0xC2);
    hold.unlock();
    bool rolledBack = false;
    ASSERT_FALSE(HBUndoJournal::RollBack(db, fd, kBlock, kBlock, rolledBack));
    EXPECT_TRUE(rolledBack);
    close(fd);
    const Bytes after = ReadAll(db);
    ASSERT_EQ(after.size(), 5u * kBlock);
    EXPECT_EQ(PageByte(after, 2), 0xB2);
    EXPECT_EQ(PageByte(after, 4), 0xB4);
}

namespace {

std::string ValueFor(int key, int round)
{
    // One value in seven is long enough to be stored in chunks.
    const size_t length = key % 7 == 0 ? 1500 + key * 3 : 20 + (key * 37 + round * 11) % 180;
    std::string value(length, '\0');
    for (size_t i = 0; i < length; ++i) value[i] = static_cast<char>('a' + (i * 7 + key + round * 13) % 26);
    return value;
}

} // namespace

// The file and its journal copied between two flushes are what a kill at that moment leaves.
TEST(HBUndoJournalTest, ACopyTakenBetweenFlushesOpensAsTheFirstFlushLeftIt)
{
    static const HBEncryptionInfo plain;
    ASSERT_EQ(HBEngine::sEngine, nullptr);
    HBEngine::Startup(true, 4096, &plain, false);
    TempFolder folder("hbundo");
    const std::string db = folder / "live.qbd12";
    const std::string copy = folder / "copy.qbd12";
    std::map<int, std::optional<std::string>> committed;
    {
        HBFile file(PathOf(db));
        ASSERT_FALSE(file.CreateOpen(nullptr, nullptr));
        {
            HBPosition root(&file);
            for (int key = 0; key < 400; ++key) {
                committed[key] = ValueFor(key, 0);
                root.Put(KeyOf({"k" + std::to_string(key)}), committed[key]->data(),
                         static_cast<unsigned>(committed[key]->size()));
            }
            ASSERT_FALSE(file.Flush());
            EXPECT_EQ(JournalSize(db), 0u);
            // The second interval: every value changes, one key in five goes, and the cleaner
            // writes the pages in place.
            for (int key = 0; key < 400; ++key) {
                if (key % 5 == 0) {
                    root.Delete(KeyOf({"k" + std::to_string(key)}));
                } else {
                    const std::string value = ValueFor(key, 1) + ValueFor(key + 1, 1);
                    root.Put(KeyOf({"k" + std::to_string(key)}), value.data(), static_cast<unsigned>(value.size()));
                }
            }
            HBEngine::sEngine->GetCache().FlushPages(0);
            EXPECT_GT(file.GetJournalCopies(), 0u);
        }
        std::filesystem::copy_file(db, copy);
        std::filesystem::copy_file(HBUndoJournal::PathFor(db), HBUndoJournal::PathFor(copy));
        ASSERT_FALSE(file.Close());
        EXPECT_FALSE(std::filesystem::exists(HBUndoJournal::PathFor(db))) << "a clean close leaves no journal";
    }
    // Opens that may not roll back read the first flush's values, and leave both files alone.
    const Bytes copyBytes = ReadAll(copy), journalBytes = ReadAll(HBUndoJournal::PathFor(copy));
    for (const File::Permission readOnly : {File::kPermission_Read, File::kPermission_ReadUnlocked}) {
        SCOPED_TRACE(readOnly);
        HBFile file(PathOf(copy));
        ASSERT_FALSE(file.Open(readOnly));
        EXPECT_TRUE(file.HasUndoOverlay());
        HBPosition root(&file);
        for (const auto& [key, value] : committed) {
            std::string back;
            ASSERT_NE(root.GetValue(KeyOf({"k" + std::to_string(key)}), back), HBPosition::kAbsent) << "key " << key;
            ASSERT_EQ(back, *value) << "key " << key;
        }
        root.Disassociate();
        EXPECT_FALSE(file.Close());
    }
    EXPECT_TRUE(ReadAll(copy) == copyBytes);
    EXPECT_TRUE(ReadAll(HBUndoJournal::PathFor(copy)) == journalBytes);
    {
        HBFile file(PathOf(copy));
        ASSERT_FALSE(file.Open(File::kPermission_ReadWrite));
        EXPECT_EQ(JournalSize(copy), 0u) << "the rollback empties the journal";
        HBPosition root(&file);
        for (const auto& [key, value] : committed) {
            std::string back;
            const unsigned answer = root.GetValue(KeyOf({"k" + std::to_string(key)}), back);
            // A long value is a node of chunks; its bytes come back all the same.
            ASSERT_NE(answer, HBPosition::kAbsent) << "key " << key;
            ASSERT_EQ(back, *value) << "key " << key;
        }
        EXPECT_FALSE(file.Close());
    }
    HBEngine::Shutdown();
}
