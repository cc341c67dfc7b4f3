// Modification counts: the key classes, the comparison of a copy's counts against a reference
// file (matches removed, changes and missing keys marked, a changed field catalog marked whole,
// records gone from the reference forgotten), the presence-only answer of old peers, and the
// notifications a file user sends from the verdicts.
#include "Vireo/DBEngine/Controller/DBModCounts.h"
#include "Vireo/DBEngine/Controller/tests/EngineTestFixture.h"
#include "Vireo/DBEngine/Schema/DBKeys.h"
#include "Vireo/DBEngine/Storage/HBPosition.h"
#include "Vireo/DBEngine/Storage/HBSerialKey.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace Vireo;
using namespace Vireo::CoreTest;

namespace {

const HBSerialKey<5> kTable(200);  // a base table
const HBSerialKey<5> kAlias(1065100); // a table occurrence

HBKey<> Path(std::initializer_list<const HBAbstractKey*> parts)
{
    HBKey<> key;
    for (const HBAbstractKey* part : parts)
        key.Append(*part);
    return key;
}

std::string Count(char fill)
{
    return std::string(DBModCounts::kModCountSize, fill);
}

void PutCount(HBPosition& root, const HBAbstractKey& key, const std::string& count, const HBAbstractKey& leaf)
{
    HBKey<> full;
    full.Concat(key, leaf);
    root.Put(full, count.data(), static_cast<unsigned>(count.size()));
}

std::vector<std::pair<std::string, uint32_t>>* tl_sent = nullptr;

void RecordSend(DBFileUser&, const HBAbstractKey& key, uint32_t code)
{
    std::ostringstream text;
    text << key;
    if (tl_sent != nullptr) tl_sent->emplace_back(text.str(), code);
}

std::string KeyText(const HBAbstractKey& key)
{
    std::ostringstream text;
    text << key;
    return text.str();
}

} // namespace

TEST(ControllerModCounts, KeyClasses)
{
    const HBSerialKey<5> member(3);
    EXPECT_TRUE(DBModCounts::IsLockAllMembersCatalogKey(HBKey<>(KTableCatalog)));
    EXPECT_TRUE(DBModCounts::IsLockAllMembersCatalogKey(HBKey<>(KAuthFiles)));
    EXPECT_TRUE(DBModCounts::IsLockAllMembersCatalogKey(Path({&kTable, &KCatalog})));
    EXPECT_FALSE(DBModCounts::IsLockAllMembersCatalogKey(Path({&kAlias, &KCatalog})));
    EXPECT_FALSE(DBModCounts::IsLockAllMembersCatalogKey(Path({&kTable, &KCatalog, &member})));

    EXPECT_TRUE(DBModCounts::IsSchemaKeyPrefix(Path({&KCatalog, &member})));
    EXPECT_FALSE(DBModCounts::IsSchemaKeyPrefix(Path({&KCatalog})));
    EXPECT_TRUE(DBModCounts::IsSchemaKeyPrefix(Path({&kTable, &KCatalog, &member})));
    EXPECT_FALSE(DBModCounts::IsSchemaKeyPrefix(Path({&kTable, &KCatalog})));

    EXPECT_TRUE(DBModCounts::IsRecordKey(Path({&kTable, &KItems, &member})));
    EXPECT_FALSE(DBModCounts::IsRecordKey(Path({&kAlias, &KItems, &member})));
    EXPECT_FALSE(DBModCounts::IsRecordKey(Path({&kTable, &KItems})));
}

class ControllerModCountsFile : public CoreFixtureTest
{
protected:
    void SetUp() override
    {
        fUser = fCore.CreateAndOpen(fCore.NewSession(), "Sales");
        ASSERT_NE(fUser, nullptr);
        DBModCounts::SetSender(&RecordSend);
        tl_sent = &fSent;
    }
    void TearDown() override
    {
        tl_sent = nullptr;
        DBModCounts::SetSender(nullptr);
        fUser.reset();
        CoreFixtureTest::TearDown();
    }

    std::shared_ptr<DBFileUser> fUser;
    std::vector<std::pair<std::string, uint32_t>> fSent;
};

TEST_F(ControllerModCountsFile, VerdictsAndNotifications)
{
    const HBSerialKey<5> m1(1), m2(2), m3(3), f1(4);
    const HBSerialKey<9> r1(10), r2(11), r3(12);
    const HBSerialKey<5> i1(20), i2(21);
    HBPosition reference(fUser->GetFile());
    PutCount(reference, Path({&KCatalog, &m1}), Count('a'), KModCount);
    PutCount(reference, Path({&KCatalog, &m2}), Count('b'), KModCount);
    PutCount(reference, Path({&kTable, &KCatalog, &f1}), Count('c'), KModCount);
    reference.Put(Path({&kTable, &KItems, &r1}), "x", 1);
    reference.Put(Path({&kTable, &KItems, &r2}), "y", 1);
    PutCount(reference, Path({&KLibrary, &KItems, &i1}), Count('d'), KCount);
    PutCount(reference, Path({&KLibrary, &KItems, &i2}), Count('e'), KCount);

    HBPosition tree(fUser->GetTempFile(), EngineTest::KeyOf({"tree"}));
    auto put = [&tree](const HBAbstractKey& key, const std::string& value) {
        tree.Put(key, value.data(), static_cast<unsigned>(value.size()));
    };
    put(Path({&KCatalog, &m1}), Count('a'));            // same: removed
    put(Path({&KCatalog, &m2}), Count('z'));            // changed
    put(Path({&KCatalog, &m3}), Count('a'));            // not in the reference
    put(Path({&kTable, &KCatalog, &f1}), Count('q'));   // a field changed: the whole field catalog
    put(Path({&kTable, &KItems, &r1}), Count('\0'));    // no count stored: zeros match
    put(Path({&kTable, &KItems, &r2}), Count('r'));     // changed record
    put(Path({&kTable, &KItems, &r3}), Count('r'));     // gone from the reference: forgotten
    put(Path({&KLibrary, &KItems, &i1}), Count('d'));   // same library count
    put(Path({&KLibrary, &KItems, &i2}), "short");      // a library count must be 16 bytes

    EXPECT_FALSE(DBModCounts::RecursiveCompareModCounts(reference, tree, HBKey<>(KNull), false));
    const HBKey<3> one(KOne.Bytes());
    std::string value;
    EXPECT_EQ(tree.Get(Path({&KCatalog, &m1})), HBPosition::kAbsent);
    EXPECT_EQ(tree.GetValue(Path({&KCatalog, &m2}), value), HBPosition::kValue);
    EXPECT_EQ(value, std::string(reinterpret_cast<const char*>(KOne.Bytes() + 1), KOne.Length()));
    EXPECT_EQ(tree.GetValue(Path({&KCatalog, &m3}), value), HBPosition::kValue);
    EXPECT_EQ(value, std::string(reinterpret_cast<const char*>(KUnknown + 1), KUnknown[0]));
    EXPECT_EQ(tree.GetValue(Path({&kTable, &KCatalog}), value), HBPosition::kValue) << "the catalog became a verdict";
    EXPECT_EQ(tree.Get(Path({&kTable, &KItems, &r1})), HBPosition::kAbsent);
    EXPECT_EQ(tree.Get(Path({&kTable, &KItems, &r2})), HBPosition::kValue);
    EXPECT_EQ(tree.Get(Path({&kTable, &KItems, &r3})), HBPosition::kAbsent);
    EXPECT_EQ(tree.Get(Path({&KLibrary, &KItems, &i1})), HBPosition::kAbsent);
    EXPECT_EQ(tree.Get(Path({&KLibrary, &KItems, &i2})), HBPosition::kValue);

    EXPECT_TRUE(DBFileUser::RecursiveNotifyChange(*fUser, tree, HBKey<>(KNull)));
    std::map<std::string, uint32_t> sent(fSent.begin(), fSent.end());
    EXPECT_EQ(fSent.size(), 5u);
    EXPECT_EQ(sent[KeyText(Path({&KCatalog, &m2}))], DBModCounts::kMsgCatalogChanged);
    EXPECT_EQ(sent[KeyText(Path({&KCatalog, &m3}))], DBModCounts::kMsgKeyGone);
    EXPECT_EQ(sent[KeyText(Path({&kTable, &KCatalog}))], DBModCounts::kMsgCatalogChanged);
    EXPECT_EQ(sent[KeyText(Path({&kTable, &KItems, &r2}))], DBModCounts::kMsgRecordChanged);
    EXPECT_EQ(sent[KeyText(Path({&KLibrary, &KItems, &i2}))], DBModCounts::kMsgCatalogChanged);
}

TEST_F(ControllerModCountsFile, IdenticalCopyAndPresenceOnly)
{
    const HBSerialKey<5> m1(1);
    HBPosition reference(fUser->GetFile());
    PutCount(reference, Path({&KCatalog, &m1}), Count('a'), KModCount);
    HBPosition tree(fUser->GetTempFile(), EngineTest::KeyOf({"same"}));
    const std::string a = Count('a');
    tree.Put(Path({&KCatalog, &m1}), a.data(), 16);
    EXPECT_TRUE(DBModCounts::RecursiveCompareModCounts(reference, tree, HBKey<>(KNull), false));
    EXPECT_FALSE(DBFileUser::RecursiveNotifyChange(*fUser, tree, HBKey<>(KNull)));
    EXPECT_TRUE(fSent.empty());

    // An old peer only tells what exists: every present key comes back changed.
    HBPosition old(fUser->GetTempFile(), EngineTest::KeyOf({"old"}));
    old.Put(Path({&KCatalog, &m1}), a.data(), 16);
    EXPECT_FALSE(DBModCounts::RecursiveCompareModCounts(reference, old, HBKey<>(KNull), true));
    EXPECT_EQ(old.Get(Path({&KCatalog, &m1})), HBPosition::kValue);

    // A whole resynchronization of an unchanged local copy sends nothing.
    EXPECT_FALSE(fUser->ResyncTempFile());
    (void)fUser->GetPreferences(); // waits for the reload it started
    EXPECT_TRUE(fSent.empty());
}
