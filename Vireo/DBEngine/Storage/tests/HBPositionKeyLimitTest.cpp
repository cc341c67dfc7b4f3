// The longest sub-key pages store: a path part of more than 219 bytes is refused on both access
// methods, as a value's key and inside a node's path, so nothing is written that the page check
// would then report as damage; 219 bytes work everywhere, also as a node over value chunks.
#include "Vireo/DBEngine/Storage/HBFileWide.h"
#include "Vireo/DBEngine/Storage/HBPosition.h"

#include <gtest/gtest.h>

#include "EngineTestFixture.h"

#include <string>

using namespace Vireo;

namespace {

class HBPositionKeyLimitTest : public EngineTest::OneFileFixture<::testing::TestWithParam<bool>>
{
protected:
    HBPositionKeyLimitTest() : OneFileFixture("hbkeylimit", "limit.qbd12") {}
};

INSTANTIATE_TEST_SUITE_P(BothAccessMethods, HBPositionKeyLimitTest, ::testing::Values(false, true),
                         EngineTest::AccessMethodName);

TEST_P(HBPositionKeyLimitTest, SubkeysLongerThanPagesStoreAreRefused)
{
    HBPosition root(fFile);
    struct Case
    {
        unsigned length;
        bool stored;
    };
    const Case cases[] = {{1, true}, {218, true}, {219, true}, {220, false}, {230, false}, {253, false}};
    for (const Case& c : cases) {
        const std::string part(c.length, static_cast<char>('a' + c.length % 26));
        const HBKey<255> leaf = EngineTest::KeyOf({part});
        root.Put(leaf, "v", 1);
        EXPECT_EQ(root.Get(leaf), c.stored ? 1u : 0u) << "leaf of " << c.length;
        if (c.length + 6 <= 254) {
            // The part in the middle of a path: its node would carry children.
            const HBKey<255> deep = EngineTest::KeyOf({"n", part, "x"});
            root.Put(deep, "w", 1);
            EXPECT_EQ(root.Get(deep), c.stored ? 1u : 0u) << "path through " << c.length;
            EXPECT_EQ(root.Get(EngineTest::KeyOf({"n", part})), c.stored ? 2u : 0u) << c.length;
        }
    }
    // A long value under the longest sub-key becomes a node of chunks.
    const std::string part(219, 'z');
    const std::string big(5000, 'q');
    root.Put(EngineTest::KeyOf({part}), big.data(), static_cast<unsigned>(big.size()));
    std::string back;
    EXPECT_EQ(root.GetValue(EngineTest::KeyOf({part}), back), HBPosition::kNode);
    EXPECT_EQ(back, big);
    ASSERT_FALSE(fFile->Flush());
    const Error verify = HBFileWide::VerifyAllPages(fFile, nullptr);
    EXPECT_FALSE(verify) << verify.GetCode();
}

} // namespace
