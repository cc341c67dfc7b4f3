#include "Platform/CoreText/CTFont.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <new>

struct __CTFont : __CFType
{
    CTFontFaceDescription face;
    double size = 12.0;
    CGAffineTransform matrix{1, 0, 0, 1, 0, 0};
};

namespace {

// fontconfig's own locking has varied between releases; one lock keeps our use simple.
std::mutex& FontconfigMutex()
{
    static std::mutex mutex;
    return mutex;
}

FcConfig* Config()
{
    // fontconfig keeps parts of its loaded configuration unreachable until FcFini releases them.
    static const bool ready = [] {
        if (FcInit() != FcTrue) return false;
        std::atexit([] {
            std::lock_guard<std::mutex> lock(FontconfigMutex());
            FcFini();
        });
        return true;
    }();
    return ready ? FcConfigGetCurrent() : nullptr;
}

std::u16string FromUTF8(const FcChar8* text)
{
    std::u16string out;
    if (!text) return out;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        uint32_t c = *p++;
        int more = 0;
        if (c >= 0xF8) {
            c = 0xFFFD;
        } else if (c >= 0xF0) {
            c &= 0x07;
            more = 3;
        } else if (c >= 0xE0) {
            c &= 0x0F;
            more = 2;
        } else if (c >= 0xC0) {
            c &= 0x1F;
            more = 1;
        } else if (c >= 0x80) {
            c = 0xFFFD; // a stray continuation byte
        }
        for (; more > 0; --more) {
            if ((*p & 0xC0) != 0x80) {
                c = 0xFFFD;
                break;
            }
            c = (c << 6) | (*p++ & 0x3F);
        }
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

std::string ToUTF8(CFStringRef text)
{
    std::string out;
    const CFIndex length = CFStringGetLength(text);
    if (length <= 0) return out;
    std::u16string units(static_cast<size_t>(length), u'\0');
    CFStringGetCharacters(text, CFRangeMake(0, length), reinterpret_cast<UniChar*>(units.data()));
    for (size_t i = 0; i < units.size(); ++i) {
        uint32_t c = units[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::u16string GetName(FcPattern* pattern, const char* object)
{
    FcChar8* value = nullptr;
    if (FcPatternGetString(pattern, object, 0, &value) != FcResultMatch) return {};
    return FromUTF8(value);
}

CTFontFaceDescription Describe(FcPattern* pattern)
{
    CTFontFaceDescription face;
    face.postScriptName = GetName(pattern, FC_POSTSCRIPT_NAME);
    face.familyName = GetName(pattern, FC_FAMILY);
    face.styleName = GetName(pattern, FC_STYLE);
    face.fullName = GetName(pattern, FC_FULLNAME);
    FcChar8* file = nullptr;
    if (FcPatternGetString(pattern, FC_FILE, 0, &file) == FcResultMatch && file)
        face.filePath = reinterpret_cast<const char*>(file);
    int value = 0;
    if (FcPatternGetInteger(pattern, FC_INDEX, 0, &value) == FcResultMatch) face.fileIndex = value;
    if (FcPatternGetInteger(pattern, FC_WEIGHT, 0, &value) == FcResultMatch) face.weight = value;
    if (FcPatternGetInteger(pattern, FC_SLANT, 0, &value) == FcResultMatch) face.slant = value;
    if (FcPatternGetInteger(pattern, FC_WIDTH, 0, &value) == FcResultMatch) face.width = value;
    if (FcPatternGetInteger(pattern, FC_SPACING, 0, &value) == FcResultMatch)
        face.monospaced = value >= FC_MONO;
    FcLangSet* langs = nullptr;
    if (FcPatternGetLangSet(pattern, FC_LANG, 0, &langs) == FcResultMatch && langs) {
        if (FcStrSet* set = FcLangSetGetLangs(langs)) {
            if (FcStrList* list = FcStrListCreate(set)) {
                while (FcChar8* lang = FcStrListNext(list))
                    face.languages.emplace_back(reinterpret_cast<const char*>(lang));
                FcStrListDone(list);
            }
            FcStrSetDestroy(set);
        }
        std::sort(face.languages.begin(), face.languages.end());
    }
    return face;
}

FcObjectSet* FaceObjects()
{
    return FcObjectSetBuild(FC_POSTSCRIPT_NAME, FC_FAMILY, FC_STYLE, FC_FULLNAME, FC_FILE, FC_INDEX,
                            FC_WEIGHT, FC_SLANT, FC_WIDTH, FC_SPACING, FC_LANG, FC_SCALABLE, nullptr);
}

// The first listed face whose `object` is the name; fontconfig compares names ignoring case.
bool FindListed(FcConfig* config, const char* object, const std::string& name, CTFontFaceDescription& out)
{
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects = FaceObjects();
    bool found = false;
    if (pattern && objects &&
        FcPatternAddString(pattern, object, reinterpret_cast<const FcChar8*>(name.c_str()))) {
        if (FcFontSet* set = FcFontList(config, pattern, objects)) {
            std::vector<CTFontFaceDescription> faces;
            for (int i = 0; i < set->nfont; ++i)
                faces.push_back(Describe(set->fonts[i]));
            FcFontSetDestroy(set);
            // fontconfig lists in no fixed order; the file decides so that a name always gives one face.
            std::sort(faces.begin(), faces.end(), [](const auto& a, const auto& b) {
                return a.filePath != b.filePath ? a.filePath < b.filePath : a.fileIndex < b.fileIndex;
            });
            if (!faces.empty()) {
                out = std::move(faces.front());
                found = true;
            }
        }
    }
    if (objects) FcObjectSetDestroy(objects);
    if (pattern) FcPatternDestroy(pattern);
    return found;
}

// fontconfig's best face for the family: that family's regular face, or the default font.
bool MatchFamily(FcConfig* config, const std::string& name, CTFontFaceDescription& out)
{
    FcPattern* pattern = FcPatternCreate();
    if (!pattern) return false;
    if (!name.empty()) FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(config, pattern, &result);
    FcPatternDestroy(pattern);
    if (!match) return false;
    out = Describe(match);
    FcPatternDestroy(match);
    return true;
}

CFStringRef MakeString(const std::u16string& text)
{
    return CFStringCreateWithCharacters(kCFAllocatorDefault, reinterpret_cast<const UniChar*>(text.data()),
                                        static_cast<CFIndex>(text.size()));
}

} // namespace

CTFontRef CTFontCreateWithNameAndOptions(CFStringRef name, double size, const CGAffineTransform* matrix,
                                         CTFontOptions /*options*/)
{
    if (!name) return nullptr;
    const std::string utf8 = ToUTF8(name);
    CTFontFaceDescription face;
    {
        std::lock_guard<std::mutex> lock(FontconfigMutex());
        FcConfig* config = Config();
        if (!config) return nullptr;
        const bool found = (!utf8.empty() && (FindListed(config, FC_POSTSCRIPT_NAME, utf8, face) ||
                                              FindListed(config, FC_FULLNAME, utf8, face))) ||
                           MatchFamily(config, utf8, face);
        if (!found) return nullptr;
    }
    auto* font = new (std::nothrow) __CTFont;
    if (!font) return nullptr;
    font->face = std::move(face);
    font->size = size > 0 ? size : 12.0;
    if (matrix) font->matrix = *matrix;
    return font;
}

CTFontRef CTFontCreateWithName(CFStringRef name, double size, const CGAffineTransform* matrix)
{
    return CTFontCreateWithNameAndOptions(name, size, matrix, kCTFontOptionsDefault);
}

CFStringRef CTFontCopyPostScriptName(CTFontRef font)
{
    return font ? MakeString(font->face.postScriptName) : nullptr;
}

CFStringRef CTFontCopyFamilyName(CTFontRef font)
{
    return font ? MakeString(font->face.familyName) : nullptr;
}

CFStringRef CTFontCopyFullName(CTFontRef font)
{
    return font ? MakeString(font->face.fullName) : nullptr;
}

CFStringRef CTFontCopyStyleName(CTFontRef font)
{
    return font ? MakeString(font->face.styleName) : nullptr;
}

double CTFontGetSize(CTFontRef font)
{
    return font ? font->size : 0.0;
}

CGAffineTransform CTFontGetMatrix(CTFontRef font)
{
    return font ? font->matrix : CGAffineTransform{1, 0, 0, 1, 0, 0};
}

CTFontFaceDescription CTFontCopyFaceDescription(CTFontRef font)
{
    return font ? font->face : CTFontFaceDescription{};
}

std::vector<CTFontFaceDescription> CTFontCopyAvailableFaces()
{
    std::vector<CTFontFaceDescription> faces;
    {
        std::lock_guard<std::mutex> lock(FontconfigMutex());
        FcConfig* config = Config();
        if (!config) return faces;
        FcPattern* pattern = FcPatternCreate();
        FcObjectSet* objects = FaceObjects();
        if (pattern && objects) {
            if (FcFontSet* set = FcFontList(config, pattern, objects)) {
                for (int i = 0; i < set->nfont; ++i) {
                    FcBool scalable = FcTrue;
                    if (FcPatternGetBool(set->fonts[i], FC_SCALABLE, 0, &scalable) == FcResultMatch &&
                        !scalable)
                        continue;
                    CTFontFaceDescription face = Describe(set->fonts[i]);
                    if (!face.postScriptName.empty()) faces.push_back(std::move(face));
                }
                FcFontSetDestroy(set);
            }
        }
        if (objects) FcObjectSetDestroy(objects);
        if (pattern) FcPatternDestroy(pattern);
    }
    std::sort(faces.begin(), faces.end(), [](const auto& a, const auto& b) {
        if (a.familyName != b.familyName) return a.familyName < b.familyName;
        if (a.styleName != b.styleName) return a.styleName < b.styleName;
        if (a.postScriptName != b.postScriptName) return a.postScriptName < b.postScriptName;
        return a.filePath < b.filePath;
    });
    return faces;
}

CTFontRef CTFontCreateUIFontForLanguage(CTFontUIFontType /*uiType*/, double size, CFStringRef /*language*/)
{
    CFStringRef name = MakeString(u"system-ui");
    if (!name) return nullptr;
    CTFontRef font = CTFontCreateWithName(name, size, nullptr);
    CFRelease(name);
    return font;
}
