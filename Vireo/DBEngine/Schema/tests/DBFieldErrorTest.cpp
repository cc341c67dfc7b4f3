// Errors that name a field: the short display texts by code, the detail attached once, handlers
// that clear errors, and the display names of field specs.
#include "FieldTestFixture.h"

#include "Vireo/DBEngine/Schema/DBFieldError.h"

#include <gtest/gtest.h>

namespace Vireo::FieldTest {
namespace {

class DBFieldErrorTest : public FieldFixture
{
protected:
    void SetUp() override
    {
        FieldFixture::SetUp();
        // Each text names its string number, so that the mapping shows.
        std::string texts = "table 129\n";
        for (int i = 55; i <= 70; ++i) texts += std::to_string(i) + " text " + std::to_string(i) + "\n";
        OpenFunctionNames(texts);
        ASSERT_FALSE(fFields->Create());
    }
    static std::string Text(int code, bool* known = nullptr)
    {
        const unistring text = DBError(code).GetErrorString(known);
        return std::string(text.begin(), text.end());
    }
};

TEST_F(DBFieldErrorTest, ShortDisplayTextsByCode)
{
    struct Case
    {
        int code;
        const char* text;
    } cases[] = {{200, "text 55"}, {202, "text 55"}, {100, "text 56"},   {114, "text 57"},  {117, "text 57"},
                 {416, "text 58"}, {106, "text 59"}, {102, "text 60"},   {107, "text 61"},  {8206, "text 61"},
                 {1224, "text 62"}, {105, "text 63"}, {108, "text 64"},  {103, "text 65"},  {407, "text 65"},
                 {1413, "text 66"}, {20603, "text 66"}, {309, "text 70"}, {8311, "The cursor is already open."},
                 {8312, "The cursor is not open."}, {8313, "The cursor has already been declared."},
                 {8314, "The cursor is missing."}};
    for (const Case& c : cases) {
        bool known = false;
        EXPECT_EQ(Text(c.code, &known), c.text) << c.code;
        EXPECT_TRUE(known) << c.code;
    }
    for (int code : {0, 8, 101}) {
        bool known = false;
        EXPECT_EQ(Text(code, &known), "");
        EXPECT_TRUE(known);
    }
    for (int code : {1, 201, 8315, 20602}) {
        bool known = true;
        EXPECT_EQ(Text(code, &known), "");
        EXPECT_FALSE(known) << code;
    }
    Error withMessage;
    withMessage.Set(ErrorString(8309, unistring(u"near FROM")));
    EXPECT_EQ(DBError(withMessage).GetErrorString(), u"near FROM");
    for (int code : {20630, 20631, 20632, 20633, 1636}) EXPECT_TRUE(DBError::IsConnectionEncryptionError(Error(code)));
    EXPECT_FALSE(DBError::IsConnectionEncryptionError(Error(20634)));
}

TEST_F(DBFieldErrorTest, DisplayNames)
{
    const HBSerialKey<5> price = AddField(u"price", [](DBField& f) { f.SetFieldType(DBFieldDef::kFieldType_Normal); });
    const HBSerialKey<5> spaced = AddField(u"unit price", [](DBField& f) { f.SetFieldType(DBFieldDef::kFieldType_Normal); });
    const HBSerialKey<5> alias(1065089);
    struct Case
    {
        HBSerialKey<5> table, field;
        short repetition;
        unsigned flags;
        std::u16string want;
    } cases[] = {
        {alias, price, 1, 0, u"T1065089::price"},
        {alias, price, 3, 0, u"T1065089::price[3]"},
        {alias, price, 3, kFieldNameNoOccurrence, u"price[3]"},
        {HBSerialKey<5>(kTable), price, 1, 0, u"price"},
        {alias, spaced, 1, kFieldNameQuote, u"T1065089::${unit price}"},
        {alias, spaced, 1, 0, u"T1065089::unit price"},
        {alias, HBSerialKey<5>(999), 1, 0, u""},
        {alias, HBSerialKey<5>(999), 1, kFieldNameCheckAccess, u"T1065089::text 60"},
    };
    for (const Case& c : cases) {
        const DBFieldSpec spec(c.table, c.field, c.repetition);
        DBField field(*fFields, c.field);
        EXPECT_EQ(GetFieldSpecName(spec, field, c.flags), c.want);
    }
}

} // namespace
} // namespace Vireo::FieldTest
