#include "Vireo/Support/International.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "Vireo/Support/InternationalTailorings.h"
#include "Vireo/Support/Locale.h"
#include "Vireo/Support/UnicodeChar.h"

namespace Vireo {

bool MakeKey(const International& language, uint8_t* key, uint8_t& capacity, const char16_t* text,
             uint32_t count, bool find, int requestedLevels)
{
    return KeyBuilder::MakeKey(language, key, capacity, text, count, find, requestedLevels);
}

int CompareText(const International& language, const unistring& a, const unistring& b)
{
    uint8_t keyA[KeyBuilder::kMaxKeyLength];
    uint8_t keyB[KeyBuilder::kMaxKeyLength];
    uint8_t lengthA = KeyBuilder::kMaxKeyLength;
    uint8_t lengthB = KeyBuilder::kMaxKeyLength;
    const bool completeA =
        KeyBuilder::MakeKey(language, keyA, lengthA, a.data(), static_cast<uint32_t>(a.size()), false, 3);
    const bool completeB =
        KeyBuilder::MakeKey(language, keyB, lengthB, b.data(), static_cast<uint32_t>(b.size()), false, 3);
    const int common = std::min(lengthA, lengthB);
    const int c = std::memcmp(keyA, keyB, static_cast<size_t>(common));
    if (c != 0) return c;
    if (lengthA != lengthB) return lengthA < lengthB ? -1 : 1;
    // Keys cut at the same length say nothing about the rest; the units decide then.
    if (!completeA || !completeB) return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
    return 0;
}

void AdjustLevelMasks(int type, bool find, int requestedLevels, int& levelMask, int& reversalMask)
{
    switch (type) {
    case Locale::kType_Unicode_Standard:
        // The standard collation keeps its accents in find keys too.
        if (requestedLevels == 0) levelMask = 3;
        break;
    case Locale::kType_Catalog:
        // Name keys for finding stay at one level like every other find key.
        if (requestedLevels == 0) levelMask = find ? 1 : 7;
        break;
    case Locale::kType_Japanese:
        // Japanese keys carry all six levels unless they serve finding.
        if (requestedLevels == 0) levelMask = find ? 1 : 0x3F;
        break;
    case Locale::kType_French:
        // Accents are compared from the end of the text towards its start.
        reversalMask = 2;
        break;
    default:
        break;
    }
}

KeyTailoring TailoringOfType(int type)
{
    switch (type) {
    case Locale::kType_Unicode_Raw:
        return &Tailoring::UnicodeRaw;
    case Locale::kType_Catalog:
        return &Tailoring::Catalog;
    case Locale::kType_Catalan:
        return &Tailoring::CAT;
    case Locale::kType_Croatian:
        return &Tailoring::HRV;
    case Locale::kType_Czech:
        return &Tailoring::CES;
    case Locale::kType_Danish:
    case Locale::kType_Norwegian:
        return &Tailoring::DAN;
    case Locale::kType_Finnish:
    case Locale::kType_Swedish:
        return &Tailoring::SWE;
    case Locale::kType_Finnish_Custom:
    case Locale::kType_Swedish_Custom:
        return &Tailoring::SWE_qbi;
    case Locale::kType_German:
        return &Tailoring::DEU;
    case Locale::kType_Hungarian:
        return &Tailoring::HUN;
    case Locale::kType_Icelandic:
        return &Tailoring::ISL;
    case Locale::kType_Polish:
        return &Tailoring::POL;
    case Locale::kType_Romanian:
        return &Tailoring::RON;
    case Locale::kType_Slovak:
        return &Tailoring::SLK;
    case Locale::kType_Slovenian:
        return &Tailoring::SLV;
    case Locale::kType_Spanish:
        return &Tailoring::SPA;
    case Locale::kType_Spanish_Traditional:
        return &Tailoring::SPA_traditional;
    case Locale::kType_Turkish:
        return &Tailoring::TUR;
    case Locale::kType_Estonian:
        return &Tailoring::ET;
    case Locale::kType_Lithuanian:
        return &Tailoring::LT;
    case Locale::kType_Latvian:
        return &Tailoring::LV;
    case Locale::kType_Vietnamese:
        return &Tailoring::VI;
    case Locale::kType_Japanese:
        return &Tailoring::JPN;
    case Locale::kType_Arabic:
        return &Tailoring::AR;
    case Locale::kType_Hindi:
        return &Tailoring::HI;
    case Locale::kType_Ukrainian:
        return &Tailoring::UKR;
    case Locale::kType_Persian:
        return &Tailoring::FA;
    case Locale::kType_Thai:
        return &Tailoring::TH;
    case Locale::kType_Greek_Mixed:
        return &Tailoring::ELL_Mixed;
    case Locale::kType_Chinese:
        return &Tailoring::CHI;
    case Locale::kType_Chinese_Stroke:
        return &Tailoring::CHI_stroke;
    case Locale::kType_Korean:
        return &Tailoring::KOR;
    default:
        return nullptr;
    }
}

bool TailorWeightsOfType(int type, KeyBuilder& b)
{
    const KeyTailoring tailoring = TailoringOfType(type);
    return tailoring != nullptr && tailoring(b);
}

namespace Tailoring {

bool UnicodeRaw(KeyBuilder& b)
{
    // The key is the big-endian UTF-16 text itself.
    b.AddNextWeights(b.CurrentChar(0), 0, 0);
    return true;
}

bool Catalog(KeyBuilder& b)
{
    unistring n;
    const int marks = b.NormalizedCurrentChar(n);
    const char16_t first = Unicode::NormalizeASCIIAlpha(n[0]);
    if (first < u'A' || first > u'Z') return false;
    // Latin letters compare without regard to case, with their accents on the second level.
    b.AddNextWeights(Unicode::GetBaseSortWeight(n[0])->primary, 32, 2);
    for (size_t i = 1; i < n.size() && n[i] != 0; ++i) {
        const Unicode::SortWeight* w = Unicode::GetBaseSortWeight(n[i]);
        b.AddNextWeights(w->primary, w->secondary, w->tertiary);
    }
    for (int i = 0; i < marks; ++i)
        b.NextChar();
    return true;
}

} // namespace Tailoring

namespace {

using KeyCopy = std::array<uint8_t, 256>;

bool SameKey(const uint8_t* a, const uint8_t* b)
{
    return a[0] == b[0] && std::memcmp(a + 1, b + 1, a[0]) == 0;
}

} // namespace

bool Version12v2HackKeyCompare(const uint8_t* newKey, const uint8_t* storedKey, const uint8_t* memberKey)
{
    if (newKey == nullptr || storedKey == nullptr) return false;
    KeyCopy stored;
    std::memcpy(stored.data(), storedKey, static_cast<size_t>(storedKey[0]) + 1);
    const uint8_t noMember[2] = {0, 0};
    const uint8_t* member = memberKey != nullptr ? memberKey : noMember;
    // Each round removes at least one byte, so the loop ends.
    for (;;) {
        if (SameKey(newKey, stored.data())) return true;
        if (newKey[0] < stored[0] && stored[0] >= 2 && stored[stored[0]] != 0) {
            KeyCopy cut = stored;
            while (cut[0] > newKey[0] && cut[0] >= 2 && cut[1] > 0 && cut[cut[0]] != 0) {
                --cut[0];
                --cut[1];
            }
            if (SameKey(newKey, cut.data())) return true;
        }
        const int tail = member[0] - 1;
        if (member[0] > 1 && newKey[0] + member[0] < stored[0] && stored[1] >= tail &&
            std::memcmp(stored.data() + 1 + stored[0] - tail, member + 2, static_cast<size_t>(tail)) == 0) {
            stored[0] = static_cast<uint8_t>(stored[0] - tail);
            stored[1] = static_cast<uint8_t>(stored[1] - tail);
            member = noMember;
            continue;
        }
        return false;
    }
}

} // namespace Vireo

// ---- Word boundaries ------------------------------------------------------------------------------

namespace Vireo {

namespace {

using Unicode::WordBreakClass;

int ClassFwd(const char16_t* text, uint32_t count, uint32_t i)
{
    return Unicode::GetWordBreakClassFwd(text, count, i);
}
int ClassRev(const char16_t* text, uint32_t count, uint32_t i)
{
    return Unicode::GetWordBreakClassRev(text, count, i);
}
bool IsLetterClass(int c)
{
    return c >= 3 && c <= 8;
}

bool IsRawCollation(const International& language)
{
    return language.GetCountryCode() == Locale::kType_Unicode_Raw;
}

// The raw collation breaks words at spaces and at separators only.
bool RawBreak(const char16_t* text, uint32_t count, uint32_t i)
{
    if (text == nullptr || i >= count) return true;
    const char16_t c = text[i];
    const unsigned category = Unicode::GetCategory(c);
    return c == u' ' || c == 0x3000 || category == 8 || category == 9;
}

} // namespace

bool IsAlphabeticWordBreakExceptionOf(int type, char16_t c)
{
    switch (type) {
    case Locale::kType_Catalan:
        if (c == 0x00B7) return true;
        [[fallthrough]];
    case Locale::kType_Italian:
    case Locale::kType_French:
        // An apostrophe ends an elided article; a full stop between letters does not end a word.
        return c == 0x002E || c == 0x0589 || c == 0x06D4 || c == 0xFE52 || c == 0xFF0E;
    default:
        return c == 0x0027 || c == 0x002E || c == 0x02BC || c == 0x0589 || c == 0x06D4 || c == 0x2018 ||
               c == 0x2019 || c == 0xFE52 || c == 0xFF07 || c == 0xFF0E;
    }
}

bool IsNumericWordBreakExceptionOf(const International& language, char16_t c)
{
    if (c == 0xFE51 || c == 0xFF64 || c == 0x3001) return false;
    const char16_t a = Unicode::ConvertToASCII(c);
    return a == language.GetDecimalPoint() || (a == language.GetThousandsSeparator() && a != 0) ||
           a == language.GetTimeSeparator() || a == u'-' || a == language.GetDateSeparator();
}

bool IsWordBreakAt(const International& language, const char16_t* text, uint32_t count, uint32_t i)
{
    if (IsRawCollation(language)) return RawBreak(text, count, i);
    if (text == nullptr || i >= count) return true;
    if (ClassFwd(text, count, i) != 0) return false;
    if (i == 0) return true;
    int a = ClassRev(text, count, i - 1);
    if (a == 1) {
        // Marks belong to the character they follow.
        uint32_t j = i - 1;
        while (j > 0 && Unicode::GetCombiningClass(text[j]) != 0)
            --j;
        a = ClassRev(text, count, j);
    }
    if (i + 1 >= count) return true;
    const int after = ClassFwd(text, count, i + 1);
    if (IsLetterClass(a) && IsAlphabeticWordBreakExceptionOf(language.GetCountryCode(), text[i]))
        return Unicode::IsKataHiraBreak(static_cast<WordBreakClass>(a), Unicode::kWordBreak_Break,
                                        static_cast<WordBreakClass>(after));
    if (a == 2 && IsNumericWordBreakExceptionOf(language, text[i])) return after != 2;
    return true;
}

bool IsWordBeginAt(const International& language, const char16_t* text, uint32_t count, uint32_t i)
{
    if (IsWordBreakAt(language, text, count, i)) return false;
    if (i == 0) return true;
    if (IsWordBreakAt(language, text, count, i - 1)) return !Unicode::IsLowSurrogate(text[i]);
    if (IsRawCollation(language)) return false;
    const int e = ClassFwd(text, count, i);
    const int f = ClassRev(text, count, i - 1);
    if (IsLetterClass(e)) {
        if (e == f) return false;
        switch (f) {
        case 2:
            return e != 8;
        case 3:
        case 8:
            return true;
        case 4:
        case 5:
            return e != 6 && e != 7;
        case 6: {
            if (i < 2 || (e != 4 && e != 5 && e != 7)) return true;
            uint32_t j = i - 2;
            while (j > 0 && ClassRev(text, count, j) == 6)
                --j;
            const int g = ClassRev(text, count, j);
            return g != 7 && g != e;
        }
        case 7:
            if (i < 2) return e != 4 && e != 5 && e != 6 && e != 7;
            return Unicode::IsKataHiraBreak(static_cast<WordBreakClass>(ClassRev(text, count, i - 2)),
                                            Unicode::kWordBreak_VoicedSound, static_cast<WordBreakClass>(e));
        default:
            return false;
        }
    }
    if (e == 2) return f >= 3 && f <= 6;
    return false;
}

bool IsWordEndAt(const International& language, const char16_t* text, uint32_t count, uint32_t i)
{
    if (IsWordBreakAt(language, text, count, i)) return false;
    uint32_t j = i + 1;
    if (Unicode::IsHighSurrogate(text[i]) && j < count && Unicode::IsLowSurrogate(text[j])) ++j;
    if (j >= count || IsWordBreakAt(language, text, count, j)) return true;
    if (IsRawCollation(language)) return false;
    const int d = ClassFwd(text, count, i);
    const int f = ClassFwd(text, count, j);
    if (IsLetterClass(d)) {
        if (d == f) return false;
        switch (f) {
        case 2:
            return d != 8;
        case 3:
        case 8:
            return true;
        case 4:
        case 5:
            if (d == 6 && i > 0) {
                uint32_t k = i - 1;
                while (k > 0 && ClassRev(text, count, k) == 6)
                    --k;
                const int h = ClassRev(text, count, k);
                return h != 7 && h != f;
            }
            if (d == 7) return i > 0 && ClassRev(text, count, i - 1) != f;
            return true;
        case 6:
            return d != 4 && d != 5 && d != 7;
        case 7:
            return d != 4 && d != 5 && d != 6;
        default:
            return false;
        }
    }
    if (d == 2) return f >= 3 && f <= 7;
    return false;
}

bool FindNextWordBegin(const International& language, const char16_t* text, uint32_t count, uint32_t start,
                       uint32_t& position)
{
    for (uint32_t i = start; text != nullptr && i < count; ++i) {
        if (IsWordBeginAt(language, text, count, i)) {
            position = i;
            return true;
        }
        if (Unicode::IsHighSurrogate(text[i]) && i + 1 < count && Unicode::IsLowSurrogate(text[i + 1])) ++i;
    }
    return false;
}

bool FindNextWordEnd(const International& language, const char16_t* text, uint32_t count, uint32_t start,
                     uint32_t& position)
{
    for (uint32_t i = start; text != nullptr && i < count; ++i) {
        const bool pair =
            Unicode::IsHighSurrogate(text[i]) && i + 1 < count && Unicode::IsLowSurrogate(text[i + 1]);
        if (IsWordEndAt(language, text, count, i)) {
            position = pair ? i + 1 : i;
            return true;
        }
        if (pair) ++i;
    }
    return false;
}

bool FindPrevWordBegin(const International& language, const char16_t* text, uint32_t count, uint32_t start,
                       uint32_t& position)
{
    if (text == nullptr || count == 0) return false;
    for (int64_t i = std::min<int64_t>(start, count - 1); i >= 0; --i) {
        uint32_t u = static_cast<uint32_t>(i);
        if (Unicode::IsLowSurrogate(text[u]) && u > 0 && Unicode::IsHighSurrogate(text[u - 1])) --u, --i;
        if (IsWordBeginAt(language, text, count, u)) {
            position = u;
            return true;
        }
    }
    return false;
}

bool FindPrevWordEnd(const International& language, const char16_t* text, uint32_t count, uint32_t start,
                     uint32_t& position)
{
    if (text == nullptr || count == 0) return false;
    for (int64_t i = std::min<int64_t>(start, count - 1); i >= 0; --i) {
        uint32_t u = static_cast<uint32_t>(i);
        if (Unicode::IsLowSurrogate(text[u])) {
            if (u == 0) return false;
            if (Unicode::IsHighSurrogate(text[u - 1])) --u, --i;
        }
        if (IsWordEndAt(language, text, count, u)) {
            const bool pair =
                Unicode::IsHighSurrogate(text[u]) && u + 1 < count && Unicode::IsLowSurrogate(text[u + 1]);
            position = pair ? u + 1 : u;
            return true;
        }
    }
    return false;
}

} // namespace Vireo
