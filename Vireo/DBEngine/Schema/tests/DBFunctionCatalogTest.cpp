// The custom function catalog: the sorted name maps, parameter counts and availability, the
// parsing information (built once under concurrency), names and orderings.
#include "CatalogTestCatalog.h"
#include "SchemaTestFixture.h"

#include "Vireo/DBEngine/Controller/DBFileUser.h"
#include "Vireo/DBEngine/Schema/DBFunctionCatalog.h"

#include <thread>

namespace Vireo::SchemaTest {
namespace {

TEST(DBStrMapTest, SlotsAndInsertionOrder)
{
    DBStrMap<int> map(DBStrPair<int>{unistring(), -1});
    for (const auto& [name, value] : std::vector<std::pair<unistring, int>>{
             {u"Tax", 1}, {u"TaxRate", 2}, {u"Alpha", 3}, {u"Zed", 4}, {u"taxrateextra", 5}})
        map.Add(name, value);
    std::vector<unistring> names;
    for (size_t i = 0; i < map.Count(); ++i) names.push_back(map[i].fName);
    EXPECT_EQ(names, (std::vector<unistring>{u"Alpha", u"Tax", u"TaxRate", u"taxrateextra", u"Zed"}));
    struct Case
    {
        unistring name;
        int slot;
    };
    const Case cases[] = {
        {u"tax", 1},              // exact match in another letter case
        {u"TAXRATE", 2},          //
        {u"TaxRateX", 4},         // a prefix with no longer prefix after it: the upper half's slot
        {u"TaxRateExtraMore", 3}, // the longest stored prefix
        {u"Ta", 1},               // insertion slot before "Tax"
        {u"Beta", 1},             //
        {u"Zz", 5},               // after everything
        {u"", 0},                 //
    };
    for (const Case& c : cases)
        EXPECT_EQ(map.FindSlot(0, static_cast<int>(map.Count()), c.name.data(), static_cast<int>(c.name.size())), c.slot)
            << &c - cases;
    // A name equal to a stored one goes in front of it.
    map.Add(u"TAX", 9);
    EXPECT_EQ(map[1].fValue, 9);
    EXPECT_EQ(map[2].fValue, 1);
    EXPECT_EQ(map.Find(u"zed"), 4);
    EXPECT_EQ(map.Find(u"nothing"), -1);
    EXPECT_EQ(map.Find(u"TaxRat"), -1);
    EXPECT_TRUE(map.Remove(9));
    EXPECT_FALSE(map.Remove(9));
    EXPECT_EQ(map[1].fValue, 1);
}

TEST(DBStrMapTest, ParsingInfoSortsFunctionsByParameterCount)
{
    DBFunctionCatalog::ParsingInfo info;
    info.Add(u"Now2", HBSerialKey<5>(Serial(1)), 0);
    info.Add(u"Twice", HBSerialKey<5>(Serial(2)), 1);
    info.Add(u"Sum3", HBSerialKey<5>(Serial(3)), 3);
    EXPECT_EQ(info.fZeroArgFunctions.Count(), 1u);
    EXPECT_EQ(info.fFunctions.Count(), 2u);
    EXPECT_EQ(info.GetParameterCount(HBSerialKey<5>(Serial(3))), 3u);
    info.Remove(HBSerialKey<5>(Serial(1)));
    info.Remove(HBSerialKey<5>(Serial(3)));
    info.Remove(HBSerialKey<5>(Serial(3)));
    EXPECT_EQ(info.fZeroArgFunctions.Count(), 0u);
    EXPECT_EQ(info.fFunctions.Count(), 1u);
    EXPECT_EQ(info.fParameterCounts.size(), 1u);
    EXPECT_EQ(info.GetParameterCount(HBSerialKey<5>(Serial(3))), 0u);
}

class FunctionCatalogTest : public CatalogTest::CatalogFixture
{
protected:
    void SetUp() override
    {
        CatalogFixture::SetUp();
        fFunctions = std::make_unique<DBFunctionCatalog>(Stores(), DBFileUser::GetLocale(nullptr));
    }
    void TearDown() override
    {
        fFunctions.reset();
        CatalogFixture::TearDown();
    }
    HBKey<16> AddFunction(const unistring& name, uint16_t arity, bool available, Error* error = nullptr)
    {
        DBFunction function(*fFunctions, HBKey<3>(KUnknown));
        Error result = function.Create(nullptr);
        if (!result) result = function.SetName(name);
        if (!result) {
            function.SetArity(arity);
            function.SetIsAvailableToUser(available);
            function.SetBody("polish:" + std::to_string(arity));
            result = function.Commit(true, nullptr);
        } else {
            function.Abort();
        }
        if (error != nullptr)
            *error = result;
        else
            EXPECT_FALSE(result);
        return HBKey<16>(function.GetKey());
    }

    FakeSchemaServices fServices;
    std::unique_ptr<DBFunctionCatalog> fFunctions;
};

TEST_F(FunctionCatalogTest, StoredPartsReadBack)
{
    const HBKey<16> none = AddFunction(u"Pi2", 0, true);
    const HBKey<16> three = AddFunction(u"Clamp", 3, false);
    DBFunction pi(*fFunctions, none), clamp(*fFunctions, three);
    EXPECT_EQ(pi.GetArity(), 0);
    EXPECT_EQ(clamp.GetArity(), 3);
    EXPECT_TRUE(pi.GetIsAvailableToUser());
    EXPECT_FALSE(clamp.GetIsAvailableToUser());
    std::string body;
    ASSERT_TRUE(clamp.GetBody(body));
    EXPECT_EQ(body, "polish:3");
    // The count is stored as a two-byte key value.
    HBKey<8> stored;
    ASSERT_TRUE(clamp.GetMemberData(KArity, stored, 4));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(stored.Bytes()), 4), std::string("\x03\x02\x00\x03", 4));

    // A catalog on bare stores has full access: every function is listed.
    const DBFunctionCatalog::ParsingInfo info = fFunctions->GetCalcParsingInfo();
    EXPECT_EQ(info.fZeroArgFunctions.Find(u"pi2"), HBSerialKey<5>(none));
    EXPECT_EQ(info.fFunctions.Find(u"CLAMP"), HBSerialKey<5>(three));
    // Changes drop the cached information.
    DBFunction gone(*fFunctions, none);
    ASSERT_FALSE(gone.Delete(nullptr));
    EXPECT_EQ(fFunctions->GetCalcParsingInfo().fZeroArgFunctions.Count(), 0u);
}

TEST_F(FunctionCatalogTest, NamesAndOrderings)
{
    fServices.fUnusableNames.insert(u"Abs");
    AddFunction(u"Beta", 1, true);
    AddFunction(u"Alpha", 1, true);
    Error error;
    AddFunction(u"Abs", 1, true, &error);
    EXPECT_EQ(error, DBFunction::kErrBadFunctionName);
    AddFunction(u"alpha", 2, true, &error);
    EXPECT_EQ(error, DBCatalogMember::kErrNameTaken);
    auto order = [&](DBCatalog::OrderingID id) {
        std::vector<unistring> names;
        std::unique_ptr<DBCatalog::DBMemberIterator> it(fFunctions->MakeIterator(id));
        while (it && it->Next(1)) names.push_back(it->GetCurrentMember()->GetName());
        return names;
    };
    EXPECT_EQ(order(DBCatalog::kOrderName), (std::vector<unistring>{u"Alpha", u"Beta"}));
    // 3 and 5 stand for the ordering used last.
    EXPECT_EQ(order(DBCatalog::kOrderType), (std::vector<unistring>{u"Alpha", u"Beta"}));
    EXPECT_EQ(order(DBCatalog::kOrderKey), (std::vector<unistring>{u"Beta", u"Alpha"}));
    EXPECT_EQ(order(static_cast<DBCatalog::OrderingID>(5)), (std::vector<unistring>{u"Beta", u"Alpha"}));
    EXPECT_EQ(std::unique_ptr<DBCatalog::DBMemberIterator>(fFunctions->MakeIterator(static_cast<DBCatalog::OrderingID>(9))),
              nullptr);
}

TEST_F(FunctionCatalogTest, ParsingInfoIsBuiltOnceUnderConcurrency)
{
    for (int i = 0; i < 20; ++i) AddFunction(u"F" + unistring(std::u16string(1, u'a' + i)), i % 3, true);
    std::vector<size_t> sizes(8);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < sizes.size(); ++t)
        threads.emplace_back([&, t] {
            const auto info = fFunctions->GetCalcParsingInfo();
            sizes[t] = info.fZeroArgFunctions.Count() + info.fFunctions.Count();
        });
    for (std::thread& thread : threads) thread.join();
    for (size_t size : sizes) EXPECT_EQ(size, 20u);
}

// Availability as an account without full access sees it.
class FunctionAccessTest : public SchemaFixture
{
};

TEST_F(FunctionAccessTest, UnavailableFunctionsAreHiddenFromLimitedAccounts)
{
    DBFunctionCatalog* catalog = fUser->GetFunctionCatalog();
    ASSERT_NE(catalog, nullptr);
    for (auto [name, available] : {std::pair{u"Open", true}, std::pair{u"Secret", false}}) {
        DBFunction function(*catalog, HBKey<3>(KUnknown));
        ASSERT_FALSE(function.Create(nullptr));
        ASSERT_FALSE(function.SetName(name));
        function.SetArity(1);
        function.SetIsAvailableToUser(available);
        ASSERT_FALSE(function.Commit(true, nullptr));
    }
    EXPECT_EQ(catalog->GetCalcParsingInfo().fFunctions.Count(), 2u);
    std::shared_ptr<DBFileUser> limited = fCore.OpenFile(fCore.NewSession(), "Schema", 0, false);
    ASSERT_NE(limited, nullptr);
    limited->SetPrivileges(Serial(1), false);
    const DBFunctionCatalog::ParsingInfo info = limited->GetFunctionCatalog()->GetCalcParsingInfo();
    EXPECT_EQ(info.fFunctions.Count(), 1u);
    EXPECT_NE(info.fFunctions.Find(u"open"), HBSerialKey<5>());
}

} // namespace
} // namespace Vireo::SchemaTest
