// ImageDictionary stand-in: a sorted map of tagged values.
#include "Platform/ImageIO/ImageDictionary.h"

#include <map>
#include <variant>

namespace {

struct NestedRef
{
    ImageDictionaryRef ref = nullptr;
};

using Value = std::variant<double, std::string, bool, NestedRef>;

} // namespace

struct __ImageDictionary : __CFType
{
    std::map<std::string, Value> values;

    ~__ImageDictionary() override
    {
        for (auto& [key, value] : values)
            if (auto* nested = std::get_if<NestedRef>(&value)) CFRelease(nested->ref);
    }

    void Put(const char* key, Value value)
    {
        if (key == nullptr) return;
        auto it = values.find(key);
        if (it != values.end()) {
            if (auto* nested = std::get_if<NestedRef>(&it->second)) CFRelease(nested->ref);
            it->second = std::move(value);
        } else {
            values.emplace(key, std::move(value));
        }
    }

    const Value* Find(const char* key) const
    {
        if (key == nullptr) return nullptr;
        auto it = values.find(key);
        return it == values.end() ? nullptr : &it->second;
    }
};

ImageMutableDictionaryRef ImageDictionaryCreateMutable()
{
    return new __ImageDictionary;
}

void ImageDictionarySetNumber(ImageMutableDictionaryRef dict, const char* key, double value)
{
    if (dict != nullptr) dict->Put(key, value);
}

void ImageDictionarySetString(ImageMutableDictionaryRef dict, const char* key, const std::string& value)
{
    if (dict != nullptr) dict->Put(key, value);
}

void ImageDictionarySetBool(ImageMutableDictionaryRef dict, const char* key, bool value)
{
    if (dict != nullptr) dict->Put(key, value);
}

void ImageDictionarySetDictionary(ImageMutableDictionaryRef dict, const char* key, ImageDictionaryRef value)
{
    if (dict == nullptr || value == nullptr || value == dict) return;
    CFRetain(value);
    dict->Put(key, NestedRef{value});
}

bool ImageDictionaryContainsKey(ImageDictionaryRef dict, const char* key)
{
    return dict != nullptr && dict->Find(key) != nullptr;
}

CFIndex ImageDictionaryGetCount(ImageDictionaryRef dict)
{
    return dict != nullptr ? static_cast<CFIndex>(dict->values.size()) : 0;
}

bool ImageDictionaryGetNumber(ImageDictionaryRef dict, const char* key, double& value)
{
    const Value* v = dict != nullptr ? dict->Find(key) : nullptr;
    if (v == nullptr) return false;
    if (auto* d = std::get_if<double>(v)) {
        value = *d;
        return true;
    }
    if (auto* b = std::get_if<bool>(v)) {
        value = *b ? 1 : 0;
        return true;
    }
    return false;
}

bool ImageDictionaryGetString(ImageDictionaryRef dict, const char* key, std::string& value)
{
    const Value* v = dict != nullptr ? dict->Find(key) : nullptr;
    if (v == nullptr) return false;
    auto* s = std::get_if<std::string>(v);
    if (s == nullptr) return false;
    value = *s;
    return true;
}

bool ImageDictionaryGetBool(ImageDictionaryRef dict, const char* key, bool& value)
{
    const Value* v = dict != nullptr ? dict->Find(key) : nullptr;
    if (v == nullptr) return false;
    if (auto* b = std::get_if<bool>(v)) {
        value = *b;
        return true;
    }
    if (auto* d = std::get_if<double>(v)) {
        value = *d != 0;
        return true;
    }
    return false;
}

ImageDictionaryRef ImageDictionaryGetDictionary(ImageDictionaryRef dict, const char* key)
{
    const Value* v = dict != nullptr ? dict->Find(key) : nullptr;
    if (v == nullptr) return nullptr;
    auto* nested = std::get_if<NestedRef>(v);
    return nested != nullptr ? nested->ref : nullptr;
}
