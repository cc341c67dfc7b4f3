#include "Vireo/DBEngine/Calc/tests/CalcTestNames.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace Vireo {
namespace {

using namespace CalcTest;

bool Word(char16_t c)
{
    return DBCalcScan::IsIdentifierChar(c);
}

TEST(CalcStrMapTest, EqualNamesGoAheadAndLookupsIgnoreCase)
{
    DBStrMap<unsigned short> map(DBStrPair<unsigned short>{unistring(), 2});
    map.Add(u"Beta", 1);
    map.Add(u"alpha", 2);
    map.Add(u"ALPHA", 3);
    map.Add(u"Gamma Ray", 4);
    map.Add(u"Gamma", 5);
    ASSERT_EQ(map.Count(), 5u);
    EXPECT_EQ(map[0].fValue, 3); // the equal name went in ahead
    EXPECT_EQ(map[1].fValue, 2);
    uint32_t length = 0;
    unsigned short value = 0;
    // Among equal names the binary search settles on one of them.
    EXPECT_TRUE(map.FindExact(u"Alpha", length, value, &Word));
    EXPECT_TRUE(value == 2 || value == 3);
    // The longest whole-word prefix: names may hold spaces.
    EXPECT_TRUE(map.FindPrefix(u"gamma ray gun", length, value, &Word));
    EXPECT_EQ(value, 4);
    EXPECT_EQ(length, 9u);
    EXPECT_TRUE(map.FindPrefix(u"Gamma(1)", length, value, &Word));
    EXPECT_EQ(value, 5);
    EXPECT_FALSE(map.FindPrefix(u"Gammas", length, value, &Word));
    EXPECT_FALSE(map.FindExact(u"Gamma R", length, value, &Word));
    EXPECT_EQ(map.FindByValue(2).fName, u"alpha");
    EXPECT_EQ(map.FindByValue(99).fValue, 2); // the not-found pair
    EXPECT_TRUE(map.Remove(4));
    EXPECT_FALSE(map.FindExact(u"Gamma Ray", length, value, &Word));
}

TEST(CalcArgClassTest, ClassesAndBoundsOfTheVocabulary)
{
    struct Case
    {
        uint16_t fOpcode;
        DBCalcNArgs fClass;
        uint16_t fMin;
        uint16_t fMax;
    };
    const Case cases[] = {
        {34, kCalcArgs_None0, 0, 0},      {151, kCalcArgs_None0, 0, 0},    {2907, kCalcArgs_None0, 0, 0},
        {30, kCalcArgs_One, 1, 1},        {3210, kCalcArgs_One, 1, 1},     {136, kCalcArgs_OneField, 1, 1},
        {31, kCalcArgs_Two, 2, 2},        {3511, kCalcArgs_Two, 2, 2},     {141, kCalcArgs_TwoField, 2, 2},
        {88, kCalcArgs_Three, 3, 3},      {3802, kCalcArgs_Three, 3, 3},   {98, kCalcArgs_Four, 4, 4},
        {133, kCalcArgs_Variable, 1, 0},  {59, kCalcArgs_Variable, 1, 2},  {2306, kCalcArgs_Variable, 1, 3},
        {99, kCalcArgs_Variable, 2, 0},   {225, kCalcArgs_Variable, 2, 2}, {162, kCalcArgs_Variable, 2, 3},
        {2301, kCalcArgs_Variable, 2, 4}, {2302, kCalcArgs_Variable, 3, 1000},
        {75, kCalcArgs_Special, 0, 0},    {223, kCalcArgs_Special, 0, 0},  {44, kCalcArgs_NotFunction, 0, 0},
        {2, kCalcArgs_NotFunction, 0, 0}, {65535, kCalcArgs_NotFunction, 0, 0},
    };
    for (const Case& c : cases) {
        uint16_t minArgs = 99, maxArgs = 99;
        GetCalcMinMaxArgs(c.fOpcode, minArgs, maxArgs);
        EXPECT_EQ(GetCalcArgClass(c.fOpcode), c.fClass) << c.fOpcode;
        EXPECT_EQ(minArgs, c.fMin) << c.fOpcode;
        EXPECT_EQ(maxArgs, c.fMax) << c.fOpcode;
    }
    // The counts of each class as the vocabulary lists them.
    int perClass[10] = {};
    size_t count = 0;
    const DBCalcFunctionRow* rows = GetCalcFunctionRows(count);
    EXPECT_EQ(count, 211u);
    for (size_t i = 0; i < count; ++i)
        ++perClass[GetCalcArgClass(rows[i].fOpcode)];
    EXPECT_EQ(perClass[0], 41);
    EXPECT_EQ(perClass[1], 69);
    EXPECT_EQ(perClass[2], 2);
    EXPECT_EQ(perClass[3], 40);
    EXPECT_EQ(perClass[4], 4);
    EXPECT_EQ(perClass[5], 14);
    EXPECT_EQ(perClass[6], 2);
    EXPECT_EQ(perClass[8], 11);
    EXPECT_EQ(perClass[9], 0);
}

class CalcNameTablesTest : public ::testing::Test
{
protected:
    void SetUp() override { DBCalcScan::Setup(); }
};

TEST_F(CalcNameTablesTest, LookupsOfTheVocabulary)
{
    uint16_t opcode = 0;
    for (const char16_t* name : {u"abs", u"ABS", u"Abs"}) {
        ASSERT_TRUE(DBCalcScan::FindFunction(name, opcode));
        EXPECT_EQ(opcode, 45);
    }
    ASSERT_TRUE(DBCalcScan::FindFunction(u"Get", opcode));
    EXPECT_EQ(opcode, 155);
    // Lower and Extend name a function and a constant each.
    ASSERT_TRUE(DBCalcScan::FindFunction(u"Lower", opcode));
    EXPECT_EQ(opcode, 84);
    ASSERT_TRUE(DBCalcScan::FindZeroArgFunction(u"Lower", opcode));
    EXPECT_EQ(opcode, 188);
    ASSERT_TRUE(DBCalcScan::FindFunction(u"Extend", opcode));
    EXPECT_EQ(opcode, 136);
    ASSERT_TRUE(DBCalcScan::FindZeroArgFunction(u"extend", opcode));
    EXPECT_EQ(opcode, 175);
    // The word operators are found by the zero-argument lookup.
    const std::pair<const char16_t*, uint16_t> words[] = {{u"Not", 30}, {u"And", 31}, {u"or", 32}, {u"XOR", 33}};
    for (const auto& [name, expected] : words) {
        ASSERT_TRUE(DBCalcScan::FindZeroArgFunction(name, opcode)) << Utf8(name);
        EXPECT_EQ(opcode, expected);
    }
    EXPECT_FALSE(DBCalcScan::FindFunction(u"And", opcode));
    ASSERT_TRUE(DBCalcScan::FindGetSelector(u"currentdate", opcode));
    EXPECT_EQ(opcode, 1002);
    ASSERT_TRUE(DBCalcScan::FindGetSelector(u"CurrentDate", opcode));
    EXPECT_EQ(opcode, 1002);
    ASSERT_TRUE(DBCalcScan::FindFunction(u"ExecuteSQL", opcode));
    EXPECT_EQ(opcode, 2302);
    ASSERT_TRUE(DBCalcScan::FindZeroArgFunction(u"JSONString", opcode));
    EXPECT_EQ(opcode, 2901);
}

TEST_F(CalcNameTablesTest, PrefixSearchTakesTheLongestWholeWord)
{
    uint32_t length = 0;
    unsigned short opcode = 0;
    ASSERT_TRUE(gFunctionNames->FindPrefix(u"TextColorRemove(x; y)", length, opcode, &Word));
    EXPECT_EQ(opcode, 168);
    EXPECT_EQ(length, 15u);
    EXPECT_FALSE(gFunctionNames->FindPrefix(u"GetAsTextual", length, opcode, &Word));
    for (const char16_t* text : {u"Left", u"Left x", u"Left\tx", u"Left\rx", u"Left(", u"Left;"}) {
        ASSERT_TRUE(gFunctionNames->FindPrefix(text, length, opcode, &Word)) << Utf8(text);
        EXPECT_EQ(opcode, 87);
        EXPECT_EQ(length, 4u);
    }
}

TEST_F(CalcNameTablesTest, ReverseLookupsAndBuiltinNames)
{
    // Without the string resource the display names are the empty resource names, whatever
    // the opcode; the English aliases still parse.
    DBCalcScan scanner(English(), nullptr);
    EXPECT_TRUE(scanner.IsBuiltinFunctionName(u"sum"));
    EXPECT_TRUE(scanner.IsBuiltinFunctionName(u"Pi"));
    EXPECT_TRUE(scanner.IsBuiltinFunctionName(u"currentDate"));
    EXPECT_FALSE(scanner.IsBuiltinFunctionName(u"Summe"));
    uint16_t opcode = 0;
    EXPECT_FALSE(DBCalcScan::FindFunctionPrototype(u"Abs", opcode));
    EXPECT_EQ(gLocalizedFunctionNames->FindByValue(65000).fValue, kCalcTok_Error);
}

TEST_F(CalcNameTablesTest, SetupTwiceAndUnSetup)
{
    const size_t names = gFunctionNames->Count();
    const size_t zeroArg = gZeroArgFunctionNames->Count();
    DBCalcScan::Setup();
    EXPECT_EQ(gFunctionNames->Count(), names);
    EXPECT_EQ(gZeroArgFunctionNames->Count(), zeroArg);
    const DBPluginOpcode plugin(QuadChar('T', 'e', 's', 't'), 7);
    DBCalcScan::RegisterExternalFunction(plugin, u"TestFn", u"TestFn ( x )", u"", true, false, nullptr,
                                         DBPluginArgumentSpec{1, 1});
    EXPECT_TRUE(DBCalcScan::IsRegisteredExternalFunction(plugin.fId, 7));
    DBCalcScan::UnSetup();
    for (const void* map : {static_cast<const void*>(gFunctionPrototypes), static_cast<const void*>(gFunctionNames),
                            static_cast<const void*>(gZeroArgFunctionNames),
                            static_cast<const void*>(gGetParameterNames), static_cast<const void*>(gPluginNames),
                            static_cast<const void*>(gPluginPrototypes),
                            static_cast<const void*>(gPluginDescriptions),
                            static_cast<const void*>(gZeroArgPluginNames),
                            static_cast<const void*>(gLocalizedGetParameterNames),
                            static_cast<const void*>(gLocalizedFunctionNames),
                            static_cast<const void*>(gLocalizedPluginNames)})
        EXPECT_EQ(map, nullptr);
    EXPECT_FALSE(DBCalcScan::IsRegisteredExternalFunction(plugin.fId, 7));
    DBCalcScan::UnSetup(); // harmless when already down
    DBCalcScan::Setup();
    EXPECT_EQ(gFunctionNames->Count(), names);
}

// Scanners are made on every thread: the first ones race to build the tables, and plug-ins
// come and go while others look names up.
TEST(ThreadSafeCalcNameTablesTest, SetupAndLookupsFromManyThreads)
{
    DBCalcScan::UnSetup();
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 200; ++i) {
                DBCalcScan scanner(English(), nullptr);
                uint16_t opcode = 0;
                if (!DBCalcScan::FindFunction(u"Substitute", opcode) || opcode != 99)
                    ++failures;
                const DBPluginOpcode plugin(QuadChar('P', 'l', 'g', static_cast<char>('0' + t)), 1);
                if (i % 10 == 0)
                    DBCalcScan::RegisterExternalFunction(plugin, u"PlugFn", u"", u"", true, false, nullptr,
                                                         DBPluginArgumentSpec{0, 2});
                DBPluginArgumentSpec spec;
                DBCalcScan::GetExternalFunctionSpec(plugin, spec);
                (void)scanner.IsBuiltinFunctionName(u"PlugFn");
                if (i % 10 == 5)
                    DBCalcScan::UnregisterExternalFunction(plugin);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
}

} // namespace
} // namespace Vireo
