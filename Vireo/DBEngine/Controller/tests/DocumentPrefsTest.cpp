// Document preferences: the defaults of a file that never stored any, a round trip through the
// stored record and through a file, records of earlier versions that end sooner, and damaged
// records that fail cleanly.
#include "Vireo/DBEngine/Controller/DocumentPrefs.h"
#include "Vireo/DBEngine/Controller/tests/EngineTestFixture.h"
#include "Vireo/DBEngine/Schema/DBKeys.h"
#include "Vireo/DBEngine/Storage/HBPosition.h"
#include "Vireo/DBEngine/Storage/HBSerialKey.h"

#include <gtest/gtest.h>

using namespace Vireo;
using namespace Vireo::CoreTest;

namespace {

DocumentPrefs Sample()
{
    DocumentPrefs prefs;
    prefs.fOptions = 0x80001234u;
    prefs.fFieldListSort = 0x1FF; // only the low byte is stored
    prefs.fFieldListAscending = false;
    prefs.fFirstWindowOpenScript = HBSerialKey<5>(3);
    prefs.fLastWindowCloseScript = HBSerialKey<5>(300);
    prefs.fOpenLayout = HBSerialKey<5>(70000);
    prefs.fPrintChoice = 3;
    prefs.fRelationshipPrintChoice = 2;
    prefs.fThumbnailOptions = 0;
    prefs.fOptionValue1 = 77;
    prefs.fWindowOpenScript = HBSerialKey<5>(5);
    prefs.fWindowCloseScript = HBSerialKey<5>(6);
    prefs.fMediaChangeScript = HBSerialKey<5>(7);
    prefs.fCustomLayoutWidth = -20;
    prefs.fCustomLayoutHeight = 480;
    prefs.fThumbnailSetting = 3;
    prefs.fOptionValue3 = 9;
    return prefs;
}

void ExpectDefaults(const DocumentPrefs& prefs)
{
    EXPECT_EQ(prefs.fOptions, 1027u);
    EXPECT_EQ(prefs.fFieldListSort, 1u);
    EXPECT_TRUE(prefs.fFieldListAscending);
    EXPECT_EQ(prefs.fOpenLayout, HBKey<4>(KIndex));
    EXPECT_EQ(prefs.fFirstWindowOpenScript.Length(), 0u);
    EXPECT_EQ(prefs.fPrintChoice, 1);
    EXPECT_EQ(prefs.fRelationshipPrintChoice, 0);
    EXPECT_EQ(prefs.fThumbnailOptions, 1);
    EXPECT_EQ(prefs.fOptionValue1, 512u);
    EXPECT_EQ(prefs.fCustomLayoutWidth, 0);
    EXPECT_EQ(prefs.fCustomLayoutHeight, 0);
    EXPECT_EQ(prefs.fThumbnailSetting, 100);
    EXPECT_EQ(prefs.fOptionValue3, 1);
}

} // namespace

TEST(ControllerDocumentPrefs, DefaultsAndRoundTrip)
{
    DocumentPrefs prefs;
    ExpectDefaults(prefs);
    EXPECT_FALSE(prefs.ReadRecord(nullptr, 0));
    ExpectDefaults(prefs);

    const DocumentPrefs sample = Sample();
    const std::vector<uint8_t> record = sample.WriteRecord();
    EXPECT_LE(record.size(), DocumentPrefs::kMaxRecordSize);
    // Option bits big-endian first, then the sort's low byte and the ascending flag.
    EXPECT_EQ(std::vector<uint8_t>(record.begin(), record.begin() + 6),
              (std::vector<uint8_t>{0x80, 0x00, 0x12, 0x34, 0xFF, 0x00}));
    DocumentPrefs back;
    EXPECT_TRUE(back.ReadRecord(record.data(), record.size()));
    EXPECT_EQ(back.fFieldListSort, 0xFFu);
    back.fFieldListSort = sample.fFieldListSort;
    EXPECT_EQ(back.WriteRecord(), record);
    EXPECT_EQ(back.fCustomLayoutWidth, -20);
    EXPECT_EQ(back.fMediaChangeScript, sample.fMediaChangeScript);
}

TEST(ControllerDocumentPrefs, ShortRecordsOfEarlierVersions)
{
    const DocumentPrefs sample = Sample();
    const std::vector<uint8_t> whole = sample.WriteRecord();
    // Where each item ends in the sample's record.
    const size_t afterItem8 = 4 + 1 + 1 + (1 + sample.fFirstWindowOpenScript.Length()) +
                              (1 + sample.fLastWindowCloseScript.Length()) + (1 + sample.fOpenLayout.Length()) + 2 + 2;
    const size_t afterItem10 = afterItem8 + 2 + 4;

    // Ends after item 10: scripts null, dimensions 0, the last two as they were.
    DocumentPrefs prefs;
    prefs.fThumbnailSetting = 55;
    prefs.fOptionValue3 = 66;
    prefs.fWindowOpenScript = HBSerialKey<5>(9);
    EXPECT_TRUE(prefs.ReadRecord(whole.data(), afterItem10));
    EXPECT_EQ(prefs.fOptionValue1, 77u);
    EXPECT_EQ(prefs.fWindowOpenScript.Length(), 0u);
    EXPECT_EQ(prefs.fWindowCloseScript.Length(), 0u);
    EXPECT_EQ(prefs.fMediaChangeScript.Length(), 0u);
    EXPECT_EQ(prefs.fCustomLayoutWidth, 0);
    EXPECT_EQ(prefs.fThumbnailSetting, 55);
    EXPECT_EQ(prefs.fOptionValue3, 66);

    // Ends after item 8: items 9 and 10 take their fallbacks.
    DocumentPrefs leading;
    EXPECT_TRUE(leading.ReadRecord(whole.data(), afterItem8));
    EXPECT_EQ(leading.fPrintChoice, 3);
    EXPECT_EQ(leading.fThumbnailOptions, 1);
    EXPECT_EQ(leading.fOptionValue1, 512u);

    // Cut anywhere inside the leading part: defaults and false.
    for (size_t cut = 1; cut < afterItem8; ++cut) {
        DocumentPrefs cutPrefs = Sample();
        EXPECT_FALSE(cutPrefs.ReadRecord(whole.data(), cut)) << cut;
        EXPECT_TRUE(cutPrefs == DocumentPrefs()) << cut;
    }
    // Cut inside the tail: never a read past the end, always true.
    for (size_t cut = afterItem8; cut < whole.size(); ++cut) {
        DocumentPrefs cutPrefs;
        EXPECT_TRUE(cutPrefs.ReadRecord(whole.data(), cut)) << cut;
    }
}

TEST(ControllerDocumentPrefs, DamagedKeysFailCleanly)
{
    std::vector<uint8_t> record = Sample().WriteRecord();
    // The first script key's length byte claims more than a key may hold.
    std::vector<uint8_t> tooLong = record;
    tooLong[6] = 200;
    DocumentPrefs prefs = Sample();
    EXPECT_FALSE(prefs.ReadRecord(tooLong.data(), tooLong.size()));
    EXPECT_TRUE(prefs == DocumentPrefs());
    // A length within bounds over bytes that are not a key.
    std::vector<uint8_t> invalid = record;
    invalid[6] = 3;
    invalid[7] = 9; // a sub-key running past the key's end
    EXPECT_FALSE(prefs.ReadRecord(invalid.data(), invalid.size()));
}

class ControllerDocumentPrefsFile : public CoreFixtureTest
{
};

TEST_F(ControllerDocumentPrefsFile, StoredAtStatusDefaultsOfAFile)
{
    DBSession& session = fCore.NewSession();
    auto user = fCore.CreateAndOpen(session, "Sales");
    ASSERT_NE(user, nullptr);
    HBPosition root(user->GetFile());
    HBKey<> key;
    key.Concat(KStatus, KDefaults);
    DocumentPrefs never;
    never.fOptions = 5;
    EXPECT_FALSE(never.Read(root, key));
    ExpectDefaults(never);

    const DocumentPrefs sample = Sample();
    sample.Write(root, key);
    DocumentPrefs back;
    EXPECT_TRUE(back.Read(root, key));
    back.fFieldListSort = sample.fFieldListSort;
    EXPECT_TRUE(back == sample);
}
