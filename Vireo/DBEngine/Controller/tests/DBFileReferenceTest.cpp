// File references: the stored path list (round trip, damage keeps what came before, recovery
// rewrites without invalid entries), the modes' path filters, resolution in a session (ODBC to
// the referring file user itself, files open elsewhere, nothing opened in the default mode), and
// the scrambler of login calculations (its own inverse).
#include "Vireo/DBEngine/Controller/DBFileReference.h"
#include "Vireo/DBEngine/Controller/tests/EngineTestFixture.h"
#include "Vireo/DBEngine/Storage/HBPosition.h"
#include "Vireo/Support/SwapStream.h"

#include <gtest/gtest.h>

#include <string>

using namespace Vireo;
using namespace Vireo::CoreTest;

namespace {

UniversalPath Local(const char16_t* directory, const char16_t* name)
{
    return UniversalPath(UniversalPath::kType_File, unistring(directory), unistring(name));
}

UniversalPath Hosted(const char16_t* name)
{
    return UniversalPath(UniversalPath::kType_QBNet, unistring(u"\uE000host\uE000"), unistring(name));
}

std::string Stored(const UniversalPathList& paths)
{
    StringSwapStream stream;
    UniversalPathListToStream(paths, stream);
    return stream.str();
}

} // namespace

TEST(ControllerFileReference, PathListBytes)
{
    const UniversalPathList paths = {Local(u"\uE000data\uE000", u"A.qbd12"), Hosted(u"B"),
                                     UniversalPath(UniversalPath::kType_Odbc, unistring(), unistring(u"dsn"))};
    const std::string bytes = Stored(paths);
    UniversalPathList back;
    bool dropped = true;
    EXPECT_TRUE(DBFileReference::ParseUniversalPathList(bytes, back, false, dropped));
    EXPECT_FALSE(dropped);
    EXPECT_EQ(back, paths);
    EXPECT_TRUE(DBFileReference::IsOdbcReference(back[2]));
    EXPECT_FALSE(DBFileReference::IsOdbcReference(back[0]));

    // Cut anywhere: the paths read whole before the cut are kept, never more.
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        UniversalPathList part;
        const bool whole = DBFileReference::ParseUniversalPathList(bytes.substr(0, cut), part, false, dropped);
        EXPECT_TRUE(cut == 0 || !whole) << cut;
        EXPECT_LE(part.size(), paths.size());
        for (size_t i = 0; i < part.size(); ++i)
            EXPECT_EQ(part[i], paths[i]);
    }
    // A count that lies is not trusted.
    std::string lying = bytes;
    lying[0] = '\x7F';
    UniversalPathList many;
    EXPECT_FALSE(DBFileReference::ParseUniversalPathList(lying, many, false, dropped));
    EXPECT_EQ(many.size(), 3u);
}

TEST(ControllerFileReference, ModeFilters)
{
    const UniversalPath hosted = Hosted(u"B");
    const UniversalPath absolute = Local(u"\uE000data\uE000", u"A");
    const UniversalPath relative = Local(u"", u"C");
    const UniversalPathList all = {hosted, absolute, relative};
    EXPECT_EQ(DBFileReference::FilterPathsForMode(all, 1, false), (UniversalPathList{absolute, relative}));
    EXPECT_EQ(DBFileReference::FilterPathsForMode(all, 2, false), (UniversalPathList{hosted, relative}));
    EXPECT_TRUE(DBFileReference::FilterPathsForMode(all, 3, false).empty());
    EXPECT_EQ(DBFileReference::FilterPathsForMode(all, 3, true), all);
}

TEST(ControllerFileReference, ScramblerIsItsOwnInverse)
{
    const HBKey<> key = EngineTest::KeyOf({"ab"});
    const std::string clear = "Get ( AccountName ) & \"x\"" + std::string(600, 'y');
    std::string bytes = clear;
    ASSERT_FALSE(DBFileReference::CodeBytes(1234, key, bytes));
    EXPECT_NE(bytes, clear);
    std::string other = clear;
    ASSERT_FALSE(DBFileReference::CodeBytes(1235, key, other));
    EXPECT_NE(other, bytes) << "the file's modified count keys the stream";
    ASSERT_FALSE(DBFileReference::CodeBytes(1234, key, bytes));
    EXPECT_EQ(bytes, clear);
    // A key too long for the salt is refused, the bytes untouched.
    std::string untouched = clear;
    EXPECT_TRUE(DBFileReference::CodeBytes(1, EngineTest::KeyOf({"toolongkey"}), untouched));
    EXPECT_EQ(untouched, clear);
    EXPECT_FALSE(DBFileReference::SetScramblerTexts("short", "Qb:Calc"));
}

class ControllerFileReferenceFile : public CoreFixtureTest
{
};

TEST_F(ControllerFileReferenceFile, StoredListRecoveryAndCodedStreams)
{
    DBSession& session = fCore.NewSession();
    auto user = fCore.CreateAndOpen(session, "Sales");
    ASSERT_NE(user, nullptr);
    HBPosition root(user->GetFile());
    const HBKey<> key = EngineTest::KeyOf({"paths"});
    const UniversalPath good = Local(u"\uE000data\uE000", u"A.qbd12");
    const UniversalPath invalid(UniversalPath::kType_File, unistring(u"no-separator"), unistring(u"B"));
    DBFileReference::WriteUniversalPathList({good, invalid, Hosted(u"C")}, root, key);
    UniversalPathList read;
    EXPECT_TRUE(DBFileReference::ReadUniversalPathList(read, root, key));
    EXPECT_EQ(read.size(), 3u);
    EXPECT_TRUE(DBFileReference::RecoverUniversalPathList(root, key));
    EXPECT_TRUE(DBFileReference::ReadUniversalPathList(read, root, key));
    EXPECT_EQ(read, (UniversalPathList{good, Hosted(u"C")}));
    EXPECT_FALSE(DBFileReference::RecoverUniversalPathList(root, key)) << "nothing left to repair";

    const HBKey<> formula = EngineTest::KeyOf({"fo"});
    const std::string text = "Get ( UserName )";
    root.Put(formula, text.data(), static_cast<unsigned>(text.size()));
    HBPosition working(user->GetTempFile());
    ASSERT_FALSE(DBFileReference::CopyCodedStream(77, root, working, formula));
    std::string coded;
    working.GetValue(formula, coded);
    EXPECT_NE(coded, text);
    HBPosition back(user->GetTempFile(), EngineTest::KeyOf({"back"}));
    ASSERT_FALSE(DBFileReference::CopyCodedStream(77, working, back, formula));
    std::string clear;
    back.GetValue(formula, clear);
    EXPECT_EQ(clear, text);
}

TEST_F(ControllerFileReferenceFile, ResolutionInASession)
{
    DBSession& session = fCore.NewSession();
    auto sales = fCore.CreateAndOpen(session, "Sales");
    ASSERT_NE(sales, nullptr);
    ASSERT_TRUE(fCore.CreateDatabaseFile("Stock"));
    const UniversalPathList stock = {fCore.PathFor("Stock")};
    std::shared_ptr<DBFileUser> out;

    // ODBC: the referring file user itself.
    EXPECT_FALSE(DBFileReference::Resolve(
        *sales, {UniversalPath(UniversalPath::kType_Odbc, unistring(), unistring(u"dsn"))}, true, out));
    EXPECT_EQ(out, sales);

    // Default mode, the file open nowhere: nothing is tried.
    EXPECT_EQ(DBFileReference::Resolve(*sales, stock, true, out).GetCode(), DBFileReference::kErrNotResolved);
    EXPECT_EQ(out.get(), session.GetNullFileUser());
    EXPECT_EQ(fCore.Controller().CountOpenFiles(), 1u);

    // Another session opens it: now it resolves, joining the open file.
    DBSession& other = fCore.NewSession();
    auto otherStock = fCore.OpenFile(other, "Stock");
    ASSERT_NE(otherStock, nullptr);
    EXPECT_FALSE(DBFileReference::Resolve(*sales, stock, false, out).GetCode() == 0) << "not interactive";
    EXPECT_FALSE(DBFileReference::Resolve(*sales, stock, true, out));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->GetFile(), otherStock->GetFile());
    EXPECT_EQ(out->GetSession(), &session);
    // Found open now, also without asking.
    std::shared_ptr<DBFileUser> again;
    EXPECT_FALSE(DBFileReference::Resolve(*sales, stock, false, again));
    EXPECT_EQ(again, out);
    out.reset();
    again.reset();

    // Mode 2 never opens an absolute local path.
    session.SetFileReferenceMode(DBFileReference::kModeNoAbsolute);
    ASSERT_TRUE(fCore.CreateDatabaseFile("Parts"));
    EXPECT_EQ(DBFileReference::Resolve(*sales, {fCore.PathFor("Parts")}, true, out).GetCode(),
              DBFileReference::kErrNotResolved);
    // ...but does open one relative to the referring file.
    UniversalPath relative(UniversalPath::kType_File, unistring(), fCore.PathFor("Parts").GetName());
    EXPECT_FALSE(DBFileReference::Resolve(*sales, {relative}, true, out));
    ASSERT_NE(out, nullptr);
    EXPECT_NE(out->GetFile(), nullptr);
    out.reset();
}
