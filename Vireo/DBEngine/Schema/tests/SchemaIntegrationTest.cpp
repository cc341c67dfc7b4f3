// A database file built through the schema catalogs, closed, reopened in a new session and read
// back. SchemaIntegrationTest builds the file in BuildSchema; later catalogs add their own parts
// to it and their own read-back tests.
#include "SchemaTestFixture.h"

#include "Vireo/DBEngine/Schema/DBFunctionCatalog.h"

namespace Vireo::SchemaTest {
namespace {

class SchemaIntegrationTest : public SchemaFixture
{
protected:
    // Tables Customers, Orders and a shadow table; occurrences Customers, Orders, Recent Orders
    // (a second use of Orders) and the shadow table's; relationships Customers-Orders and
    // Orders-Recent Orders; one custom function.
    void BuildSchema()
    {
        SchemaEdit edit(*fUser, fServices);
        ASSERT_FALSE(edit.Open());
        fCustomers = edit.AddTable(u"Customers");
        fOrders = edit.AddTable(u"Orders");
        const HBKey<16> source(HBSerialKey<5>(4));
        fShadow = edit.AddTable(u"Remote", nullptr, &source);
        edit.fAliases.GetFirstTableAliasKey(*fUser, fCustomers, fCustomersAlias);
        edit.fAliases.GetFirstTableAliasKey(*fUser, fOrders, fOrdersAlias);
        {
            DBTableAlias recent(edit.fAliases, HBKey<3>(KUnknown));
            ASSERT_FALSE(recent.Create(KLocalToFile, fOrders, HBKey<2>()));
            ASSERT_FALSE(recent.SetName(u"Recent Orders"));
            recent.SetViewAttributes(40, 60, 180, 120, 7, 1, 0x336699FF);
            ASSERT_FALSE(recent.Commit(true, nullptr));
            fRecentAlias = recent.GetKey();
        }
        fServices.fRelations[Bytes(Serial(1))] = {fCustomersAlias, fOrdersAlias};
        fServices.fRelations[Bytes(Serial(2))] = {fOrdersAlias, fRecentAlias};
        ASSERT_FALSE(edit.fAliases.ConnectAliases(fCustomersAlias, fOrdersAlias, Serial(1)));
        ASSERT_FALSE(edit.fAliases.ConnectAliases(fOrdersAlias, fRecentAlias, Serial(2)));
        ASSERT_FALSE(edit.Commit());

        DBFunction function(*fUser->GetFunctionCatalog(), HBKey<3>(KUnknown));
        ASSERT_FALSE(function.Create(nullptr));
        ASSERT_FALSE(function.SetName(u"Discount"));
        function.SetArity(2);
        function.SetBody("body");
        ASSERT_FALSE(function.Commit(true, nullptr));
    }
    std::vector<unistring> TableNames()
    {
        std::vector<unistring> names;
        std::unique_ptr<DBCatalog::DBMemberIterator> it(fUser->GetTableCatalog().MakeIterator(DBCatalog::kOrderName));
        while (it && it->Next(1)) names.push_back(it->GetCurrentMember()->GetName());
        return names;
    }
    std::vector<unistring> AliasNames()
    {
        std::vector<unistring> names;
        std::unique_ptr<DBCatalog::DBMemberIterator> it(
            fUser->GetTableAliasCatalog().MakeIterator(DBCatalog::kOrderKey));
        while (it && it->Next(1)) names.push_back(it->GetCurrentMember()->GetName());
        return names;
    }

    HBKey<16> fCustomers, fOrders, fShadow;
    HBKey<16> fCustomersAlias, fOrdersAlias, fRecentAlias;
};

TEST_F(SchemaIntegrationTest, TablesOccurrencesAndTheGraphSurviveReopening)
{
    BuildSchema();
    if (HasFatalFailure()) return;
    Reopen();

    EXPECT_EQ(TableNames(), (std::vector<unistring>{u"Customers", u"Orders", u"Remote"}));
    EXPECT_EQ(fCustomers, Serial(129));
    EXPECT_EQ(AliasNames(), (std::vector<unistring>{u"Customers", u"Orders", u"Recent Orders"}));
    EXPECT_TRUE(DBTable(*fUser, fShadow).IsShadowTable());

    DBTableAlias recent(*fUser, fRecentAlias);
    const DBTableAlias::Definition& definition = recent.GetDefinition();
    EXPECT_EQ(definition.fBaseTable, fOrders);
    EXPECT_EQ(definition.fBaseFile, KLocalToFile);
    EXPECT_EQ(definition.fLeft, 40);
    EXPECT_EQ(definition.fFieldListHeight, 7u);
    EXPECT_EQ(definition.fColor, 0x336699FFu);
    EXPECT_EQ(recent.GetBaseTableFile(), fUser.get());

    DBTableAliasCatalog& aliases = fUser->GetTableAliasCatalog();
    HBKey<16> relation;
    ASSERT_TRUE(aliases.GetNextRelation(fCustomersAlias, fRecentAlias, relation));
    EXPECT_EQ(relation, Serial(1));
    ASSERT_TRUE(aliases.GetNextRelation(fRecentAlias, fCustomersAlias, relation));
    EXPECT_EQ(relation, Serial(2));
    std::vector<HBSerialKey<5>> path;
    ASSERT_TRUE(aliases.GetRelatedTableList(fCustomersAlias, fRecentAlias, path));
    EXPECT_EQ(path.size(), 3u);
    EXPECT_TRUE(DBTableAlias(*fUser, fOrdersAlias).IsRelated(fRecentAlias));

    const DBFunctionCatalog::ParsingInfo info = fUser->GetFunctionCatalog()->GetCalcParsingInfo();
    ASSERT_EQ(info.fFunctions.Count(), 1u);
    DBFunction discount(*fUser->GetFunctionCatalog(), info.fFunctions.Find(u"discount"));
    EXPECT_EQ(discount.GetArity(), 2);
    std::string body;
    EXPECT_TRUE(discount.GetBody(body));
    EXPECT_EQ(body, "body");
}

TEST_F(SchemaIntegrationTest, ARemovedTableStaysRemovedAfterReopening)
{
    BuildSchema();
    if (HasFatalFailure()) return;
    {
        SchemaEdit edit(*fUser, fServices);
        ASSERT_FALSE(edit.Open());
        ASSERT_FALSE(edit.RemoveTable(fShadow));
        ASSERT_FALSE(edit.Commit());
    }
    Reopen();
    EXPECT_EQ(TableNames(), (std::vector<unistring>{u"Customers", u"Orders"}));
    // The next table does not reuse the removed table's key.
    SchemaEdit edit(*fUser, fServices);
    ASSERT_FALSE(edit.Open());
    EXPECT_EQ(edit.AddTable(u"Later").GetSerialKeyValue(), fShadow.GetSerialKeyValue() + 1);
}

} // namespace
} // namespace Vireo::SchemaTest
