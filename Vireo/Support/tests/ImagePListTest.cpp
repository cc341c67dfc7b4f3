#include "Vireo/Support/Image2D.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace Vireo;

namespace {

struct PList
{
    explicit PList(const std::string& text)
        : buffer(text.data(), unsigned(text.size()), 0), metadata(PListMetadata::Load(&buffer))
    {
    }
    ByteBuffer buffer;
    std::unique_ptr<PListMetadata> metadata;
};

} // namespace

TEST(ImagePListTest, FindsTheValueAfterAnExactKey)
{
    PList list("<plist><dict><key>MakeX</key><string>Other</string>"
               "<key>Make</key><string>Canon</string>"
               "<key>Flag</key><true/>"
               "<key>Count</key><integer>12</integer>"
               "<key>Empty</key><string></string>"
               "<key>Open</key><string>never closed"
               "</dict></plist>");
    struct Case
    {
        const char* key;
        const char* element; // null: not found
        const char* value;
    };
    const Case cases[] = {
        {"Make", "string", "Canon"}, {"MakeX", "string", "Other"}, {"Count", "integer", "12"},
        {"Empty", "string", ""},     {"Flag", nullptr, nullptr},   {"Open", nullptr, nullptr},
        {"Model", nullptr, nullptr}, {"Mak", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        std::unique_ptr<PListTag> tag(list.metadata->FindMetadata(c.key));
        if (c.element == nullptr) {
            EXPECT_EQ(tag, nullptr);
            continue;
        }
        ASSERT_TRUE(tag);
        EXPECT_EQ(tag->GetElementName(), c.element);
        EXPECT_EQ(tag->GetTextValue(), c.value);
    }
    // A key that occurs only inside a longer key is not found.
    PList onlyLonger("<key>MakeX</key><string>Other</string>");
    EXPECT_EQ(std::unique_ptr<PListTag>(onlyLonger.metadata->FindMetadata("Make")), nullptr);
    // An empty buffer finds nothing.
    PList empty("");
    EXPECT_EQ(std::unique_ptr<PListTag>(empty.metadata->FindMetadata("Make")), nullptr);
}

TEST(ImagePListTest, DataValuesAreWholeBase64Groups)
{
    struct Case
    {
        const char* value;
        bool ok;
        const char* bytes;
    };
    const Case cases[] = {
        {"QUJD", true, "ABC"},
        {"QU\n\tJD", true, "ABC"},
        {"\n\tQUJDRA==\n", true, "ABCD"},
        {"", true, ""},
        {"QUJ", false, nullptr},      // not a whole group
        {"QU JD", false, nullptr},    // spaces are not dropped
        {"QUJD\r\n", false, nullptr}, // nor carriage returns
        {"Q!JD", false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        PListTag tag("data", c.value);
        std::unique_ptr<ByteBuffer> data(tag.GetDataValue());
        if (!c.ok) {
            EXPECT_EQ(data, nullptr);
            continue;
        }
        ASSERT_TRUE(data);
        std::string got(data->GetDataSize(), '\0');
        if (!got.empty()) {
            ASSERT_EQ(data->Get(got.data(), 0, data->GetDataSize()).GetCode(), 0);
        }
        EXPECT_EQ(got, c.bytes);
    }
}
