// Japanese collation: kana by the syllabary with voicing, size, script and width on the higher
// levels, kanji after all kana in code page 932 order, iteration and prolonged sound marks valued
// from the character before them, and one-level find keys from index values.
#include <algorithm>

#include "Vireo/Support/CollationRanks.h"
#include "Vireo/Support/InternationalJapanese.h"
#include "Vireo/Support/InternationalTailorings.h"
#include "Vireo/Support/UnicodeChar.h"

namespace Vireo {
namespace Tailoring {

namespace {

// The hiragana U+3041-U+3096 with, for each, its plain syllable, voicing (0 plain, 1 voiced,
// 2 semi-voiced) and size (1 small).
constexpr char16_t kHiraganaFirst = 0x3041;
constexpr char16_t kHiraganaLast = 0x3096;

struct KanaInfo
{
    char16_t plain;
    uint8_t voicing;
    bool small;
};

// Plain syllables and their primaries, in syllabary order.
struct Syllable
{
    char16_t kana;
    uint16_t primary;
};
constexpr Syllable kSyllables[] = {
    {u'あ', 0x4000}, {u'い', 0x4002}, {u'う', 0x4004}, {u'え', 0x4007}, {u'お', 0x4009}, {u'か', 0x400C},
    {u'き', 0x400E}, {u'く', 0x4010}, {u'け', 0x4013}, {u'こ', 0x4015}, {u'さ', 0x4017}, {u'し', 0x4019},
    {u'す', 0x401B}, {u'せ', 0x401D}, {u'そ', 0x401F}, {u'た', 0x4021}, {u'ち', 0x4023}, {u'つ', 0x4025},
    {u'て', 0x4028}, {u'と', 0x402A}, {u'な', 0x402C}, {u'に', 0x402D}, {u'ぬ', 0x402E}, {u'ね', 0x402F},
    {u'の', 0x4030}, {u'は', 0x4031}, {u'ひ', 0x4034}, {u'ふ', 0x4037}, {u'へ', 0x403A}, {u'ほ', 0x403D},
    {u'ま', 0x4040}, {u'み', 0x4041}, {u'む', 0x4042}, {u'め', 0x4043}, {u'も', 0x4044}, {u'や', 0x4045},
    {u'ゆ', 0x4047}, {u'よ', 0x4049}, {u'ら', 0x404C}, {u'り', 0x404D}, {u'る', 0x404E}, {u'れ', 0x404F},
    {u'ろ', 0x4050}, {u'わ', 0x4051}, {u'ゐ', 0x4053}, {u'ゑ', 0x4054}, {u'を', 0x4055}, {u'ん', 0x4056}};

uint16_t PrimaryOf(char16_t plain)
{
    for (const Syllable& s : kSyllables)
        if (s.kana == plain) return s.primary;
    return 0;
}

// Small hiragana and their full-size syllables.
constexpr char16_t kSmall[][2] = {{u'ぁ', u'あ'}, {u'ぃ', u'い'}, {u'ぅ', u'う'},  {u'ぇ', u'え'},
                                  {u'ぉ', u'お'}, {u'っ', u'つ'}, {u'ゃ', u'や'},  {u'ゅ', u'ゆ'},
                                  {u'ょ', u'よ'}, {u'ゎ', u'わ'}, {0x3095, u'か'}, {0x3096, u'け'}};
// Small katakana extension U+31F0-U+31FF as hiragana.
constexpr char16_t kSmallExtension[16] = {u'く', u'し', u'す', u'と', u'ぬ', u'は', u'ひ', u'ふ',
                                          u'へ', u'ほ', u'む', u'ら', u'り', u'る', u'れ', u'ろ'};
// Circled katakana U+32D0-U+32FE as hiragana.
constexpr char16_t kCircled[] =
    u"あいうえおかきくけこさしすせそたちつてとなにぬねのはひふへほまみむめもやゆよらりるれろわゐゑを";

bool HiraganaInfo(char16_t c, KanaInfo& info)
{
    if (c < kHiraganaFirst || c > kHiraganaLast) return false;
    info = {c, 0, false};
    for (const auto& s : kSmall) {
        if (c == s[0]) {
            info.plain = s[1];
            info.small = true;
            return true;
        }
    }
    if (c == 0x3094) { // ゔ
        info = {u'う', 1, false};
        return true;
    }
    // Voiced and semi-voiced syllables decompose into the plain one and the combining mark.
    const char16_t* d = Unicode::GetHashDecomposition(c);
    if (d[0] != 0 && (d[1] == 0x3099 || d[1] == 0x309A)) {
        info.plain = d[0];
        info.voicing = d[1] == 0x3099 ? 1 : 2;
    }
    return PrimaryOf(info.plain) != 0;
}

// The weights of one unit worked out from the rules below; GetJASortWeight serves them from a
// table for the kana and mark blocks.
bool ComputeJASortWeight(char16_t c, JASortWeight& w)
{
    w = {};
    struct Mark
    {
        char16_t c;
        uint16_t p, s, t;
    };
    static const Mark kMarks[] = {
        {0x3006, 0x446B, 32, 2},  {0x3099, 0, 232, 2},     {0x309A, 0, 233, 2},      {0x309B, 0x020A, 232, 2},
        {0x309C, 0x020A, 233, 2}, {0x309D, 0x11DC, 32, 2}, {0x309E, 0x11DC, 232, 2}, {0x309F, 0x404B, 32, 2},
        {0x30A0, 0x0232, 32, 2},  {0x30FB, 0x0233, 32, 2}, {0x30FC, 0x11DD, 32, 2},  {0x30FD, 0x11DE, 32, 2},
        {0x30FE, 0x11DE, 232, 2}, {0x30FF, 0x4418, 32, 2}, {0xFF65, 0x0233, 32, 18}, {0xFF70, 0x11DD, 32, 18},
        {0xFF9E, 0, 232, 18},     {0xFF9F, 0, 233, 18}};
    for (const Mark& m : kMarks) {
        if (c == m.c) {
            w.weights[0] = m.p;
            w.weights[1] = m.s;
            w.weights[2] = m.t;
            return true;
        }
    }
    if (c >= kKanjiRankFirst && c <= kKanjiRankLast) {
        w.weights[0] = static_cast<uint16_t>(gKanjiSortRank[c - kKanjiRankFirst] + 0x4DFF);
        return true;
    }
    for (const auto& m : gKanjiMarkRank) {
        if (c == m[0] && m[1] != 0) {
            w.weights[0] = static_cast<uint16_t>(m[1] + 0x4DFF);
            return true;
        }
    }
    KanaInfo info{};
    uint16_t script = 14, width = 3;
    char16_t h = 0;
    if (c >= 0x3041 && c <= 0x3096) {
        h = c;
    } else if (c >= 0x30A1 && c <= 0x30F6) {
        h = static_cast<char16_t>(c - 0x60);
        script = 17;
    } else if (c >= 0x30F7 && c <= 0x30FA) {
        static const char16_t kWa[] = {u'わ', u'ゐ', u'ゑ', u'を'};
        info = {kWa[c - 0x30F7], 1, false};
        script = 17;
    } else if (c >= 0x31F0 && c <= 0x31FF) {
        info = {kSmallExtension[c - 0x31F0], 0, true};
        script = 17;
    } else if (c >= 0x32D0 && c <= 0x32FE) {
        info = {kCircled[c - 0x32D0], 0, false};
        script = 17;
        width = 4;
    } else if (c >= 0xFF66 && c <= 0xFF9D) {
        const char16_t full = Unicode::sToKanaZenkaku[c - Unicode::kHalfKanaFirst][0];
        if (full < 0x30A1 || full > 0x30F6) return false;
        h = static_cast<char16_t>(full - 0x60);
        script = 17;
        width = 2;
    } else {
        return false;
    }
    if (h != 0 && !HiraganaInfo(h, info)) return false;
    w.weights[0] = PrimaryOf(info.plain);
    if (w.weights[0] == 0) return false;
    w.weights[1] = info.voicing == 0 ? 32 : (info.voicing == 1 ? 232 : 233);
    w.weights[2] = info.small ? 14 : 13;
    w.weights[3] = 2;
    w.weights[4] = script;
    w.weights[5] = width;
    return true;
}

// Every unit with Japanese weights other than the ideographs lies in U+3000-U+33FF or U+FF00-U+FFFF.
constexpr char16_t kKanaBlockFirst = 0x3000;
constexpr char16_t kKanaBlockLast = 0x33FF;
constexpr char16_t kFormsBlockFirst = 0xFF00;
constexpr unsigned kKanaBlockSize = kKanaBlockLast - kKanaBlockFirst + 1;

struct JAWeightTable
{
    JASortWeight weights[kKanaBlockSize + 0x100];
    bool has[kKanaBlockSize + 0x100];

    JAWeightTable()
    {
        for (unsigned i = 0; i < kKanaBlockSize + 0x100; ++i) {
            const unsigned c = i < kKanaBlockSize ? kKanaBlockFirst + i : kFormsBlockFirst + (i - kKanaBlockSize);
            has[i] = ComputeJASortWeight(static_cast<char16_t>(c), weights[i]);
        }
    }
};

} // namespace

bool GetJASortWeight(char16_t c, JASortWeight& w)
{
    if (c >= kKanjiRankFirst && c <= kKanjiRankLast) {
        w = {};
        w.weights[0] = static_cast<uint16_t>(gKanjiSortRank[c - kKanjiRankFirst] + 0x4DFF);
        return true;
    }
    unsigned slot;
    if (c >= kKanaBlockFirst && c <= kKanaBlockLast)
        slot = c - kKanaBlockFirst;
    else if (c >= kFormsBlockFirst)
        slot = kKanaBlockSize + (c - kFormsBlockFirst);
    else {
        w = {};
        return false;
    }
    static const JAWeightTable table;
    w = table.weights[slot];
    return table.has[slot];
}

uint16_t GetIndexValue(char16_t c)
{
    static const char16_t kHiragana[] =
        u"ぁあぃいぅうゔぇえぉおゕかがきぎくぐゖけげこごさざしじすずせぜそぞただちぢっつづてでとどなにぬねの"
        u"はばぱひびぴふぶぷへべぺほぼぽまみむめもゃやゅゆょよゟらりるれろゎわゐゑをん";
    static const char16_t kKatakana[] =
        u"ァアィイゥウヴェエォオヵカガキギㇰクグヶケゲコゴヿサザㇱシジㇲスズセゼソゾタダチヂッツヅテデㇳトド"
        u"ナニㇴヌネノㇵハバパㇶヒビピㇷフブプㇸヘベペㇹホボポマミㇺムメモャヤュユョヨㇻラㇼリㇽルㇾレㇿロヮ"
        u"ワヷヰヸヱヹヲヺン〆";
    switch (c) {
    case 0x3099:
    case 0x309B:
    case 0xFF9E:
        return 0x01F4;
    case 0x309A:
    case 0x309C:
    case 0xFF9F:
        return 0x01F8;
    case 0x309D:
    case 0x309E:
        return 0x11DC;
    case 0x30FC:
    case 0xFF70:
        return 0x11DD;
    case 0x30FD:
    case 0x30FE:
        return 0x11DE;
    case 0x30FB:
    case 0xFF65:
        return 0x0233;
    case 0x30A0:
        return 0x0232;
    default:
        break;
    }
    if (c >= 0xFF66 && c <= 0xFF9D)
        c = Unicode::sToKanaZenkaku[c - Unicode::kHalfKanaFirst][0];
    else if (c >= 0x32D0 && c <= 0x32FE)
        c = static_cast<char16_t>(kCircled[c - 0x32D0] + 0x60);
    for (size_t i = 0; kHiragana[i] != 0; ++i)
        if (kHiragana[i] == c) return static_cast<uint16_t>(0x4000 + i);
    for (size_t i = 0; kKatakana[i] != 0; ++i)
        if (kKatakana[i] == c) return static_cast<uint16_t>(0x4400 + i);
    JASortWeight w;
    if (c >= kKanjiRankFirst && c <= kKanjiRankLast && GetJASortWeight(c, w)) return w.weights[0];
    return 0xFFFF;
}

char16_t GetRelaxedCharacter(char16_t c)
{
    const bool inMain = c >= 0x3040 && c <= 0x30FF;
    const bool inHalf = c >= 0xFF60 && c <= 0xFF9F;
    if (!inMain && !inHalf) return c;
    switch (c) {
    case u'ゐ':
    case u'ヰ':
        return u'ぃ';
    case u'ゑ':
    case u'ヱ':
        return u'ぇ';
    case u'を':
    case u'ヲ':
    case u'ｦ':
        return u'ぉ';
    case u'ヵ':
        return u'か';
    case u'ヶ':
        return u'け';
    case u'ヷ':
        return u'は';
    case u'ヸ':
        return u'ひ';
    case u'ヹ':
        return u'へ';
    case u'ヺ':
        return u'ほ';
    case u'ヽ':
    case u'ヾ':
        return u'ゝ';
    case u'゛':
    case u'゜':
        return c;
    case u'ﾞ':
        return u'゛';
    case u'ﾟ':
        return u'゜';
    case 0xFF60:
        return 0x3000;
    default:
        break;
    }
    char16_t r = c;
    if (inHalf) {
        if (c < Unicode::kHalfKanaFirst || c > Unicode::kHalfKanaLast) return c;
        r = Unicode::sToKanaZenkaku[c - Unicode::kHalfKanaFirst][0];
        if (r == 0) return c;
    }
    // Voicing goes, katakana become hiragana, and the large vowels and glides become small.
    const char16_t* d = Unicode::GetHashDecomposition(r);
    if (d[0] != 0 && (d[1] == 0x3099 || d[1] == 0x309A) && d[2] == 0) r = d[0];
    if (r >= 0x30A1 && r <= 0x30F6) r = static_cast<char16_t>(r - 0x60);
    static const char16_t kLarge[] = u"あいうえおつやゆよわ";
    static const char16_t kSmallForms[] = u"ぁぃぅぇぉっゃゅょゎ";
    for (int i = 0; kLarge[i] != 0; ++i)
        if (r == kLarge[i]) return kSmallForms[i];
    return r;
}

bool CanProlong(char16_t c, char16_t& vowel, bool small)
{
    if (c == u'ん' || c == u'ン') {
        vowel = c;
        return true;
    }
    char16_t h = c;
    bool katakana = false;
    if (c >= 0x30A1 && c <= 0x30FA) {
        katakana = true;
        if (c <= 0x30F6) h = static_cast<char16_t>(c - 0x60);
    } else if (c < 0x3041 || c > 0x3094) {
        return false;
    }
    char16_t plain = 0;
    if (katakana && c >= 0x30F7) {
        static const char16_t kWa[] = {u'わ', u'ゐ', u'ゑ', u'を'};
        plain = kWa[c - 0x30F7];
    } else {
        KanaInfo info{};
        if (h == 0x3095 || h == 0x3096 || !HiraganaInfo(h, info)) return false;
        plain = info.plain;
    }
    // The vowel is the column of the syllable in the syllabary.
    static const char16_t kColumns[][2] = {
        {u'ぁ', u'あ'}, {u'ぃ', u'い'}, {u'ぅ', u'う'}, {u'ぇ', u'え'}, {u'ぉ', u'お'}};
    static const char16_t kRows[] =
        u"あいうえおかきくけこさしすせそたちつてとなにぬねのはひふへほまみむめもや?ゆ?よらりるれろわゐ?ゑを";
    int column = -1;
    for (int i = 0; kRows[i] != 0; ++i)
        if (kRows[i] == plain) column = i % 5;
    if (column < 0) return false;
    vowel = kColumns[column][small ? 0 : 1];
    if (katakana) vowel = static_cast<char16_t>(vowel + 0x60);
    return true;
}

namespace {

bool IsKana(char16_t c)
{
    return (c >= 0x3041 && c <= 0x3096) || (c >= 0x30A0 && c <= 0x30FB) || (c >= 0x31F0 && c <= 0x31FF);
}

bool IsVoicingMark(char16_t c)
{
    return c == 0x3099 || c == 0x309A;
}

void AddJA(KeyBuilder& b, const JASortWeight& w)
{
    b.AddNextWeights(w.weights[0], w.weights[1], w.weights[2], static_cast<uint8_t>(w.weights[3]),
                     static_cast<uint8_t>(w.weights[4]), static_cast<uint8_t>(w.weights[5]));
}

void AddJAWithLevel4(KeyBuilder& b, char16_t c, uint16_t level4)
{
    JASortWeight w;
    GetJASortWeight(c, w);
    w.weights[3] = level4;
    AddJA(b, w);
}

// The halfwidth vowels of U+FF66-U+FF9D.
char16_t HalfwidthVowel(char16_t c)
{
    static const char16_t kGroups[][16] = {u"ｧｬｰｱｶｻﾀﾅﾊﾏﾔﾗﾜ", u"ｨｲｷｼﾁﾆﾋﾐﾘ", u"ｩｭｯｳｸｽﾂﾇﾌﾑﾕﾙ", u"ｪｴｹｾﾃﾈﾍﾒﾚ",
                                           u"ｦｫｮｵｺｿﾄﾉﾎﾓﾖﾛ"};
    static const char16_t kVowels[] = {u'ｧ', u'ｨ', u'ｩ', u'ｪ', u'ｵ'};
    if (c == u'ﾝ') return c;
    for (int g = 0; g < 5; ++g)
        for (int i = 0; kGroups[g][i] != 0; ++i)
            if (kGroups[g][i] == c) return kVowels[g];
    return 0;
}

bool CheckStrings(KeyBuilder& b)
{
    const char16_t c = b.CurrentChar(0);
    const char16_t prev = b.CurrentChar(-1);
    const char16_t prev2 = b.CurrentChar(-2);
    JASortWeight w;
    switch (c) {
    case 0x3005: // 々 repeats the ideograph before it
        if ((prev >= 0x4E00 && prev <= 0x9FCB) || (prev >= 0x3400 && prev <= 0x4DB5)) {
            GetJASortWeight(prev, w);
            w.weights[1] = 276;
            AddJA(b, w);
            return true;
        }
        return false;
    case 0x309D:
    case 0x30FD:
        if (IsKana(prev)) {
            const char16_t next = b.CurrentChar(1);
            if (IsVoicingMark(next)) {
                GetJASortWeight(prev, w);
                AddJA(b, w);
                AddJAWithLevel4(b, next, 3);
                b.NextChar();
            } else {
                AddJAWithLevel4(b, prev, 3);
            }
            return true;
        }
        if (IsVoicingMark(prev) && IsKana(prev2)) {
            GetJASortWeight(prev2, w);
            AddJA(b, w);
            AddJAWithLevel4(b, prev, 3);
            return true;
        }
        return false;
    case 0x30FC: {
        char16_t vowel = 0;
        bool found = CanProlong(prev, vowel, true);
        if (!found && IsVoicingMark(prev)) found = CanProlong(prev2, vowel, true);
        if (!found) return false;
        AddJAWithLevel4(b, vowel, 4);
        return true;
    }
    case 0xFF70: {
        char16_t vowel = 0;
        if (prev >= 0xFF66 && prev <= 0xFF9D && prev != 0xFF70)
            vowel = HalfwidthVowel(prev);
        else if ((prev == 0xFF9E || prev == 0xFF9F) && prev2 >= 0xFF66 && prev2 <= 0xFF9D)
            vowel = HalfwidthVowel(prev2);
        if (vowel == 0) return false;
        AddJAWithLevel4(b, vowel, 4);
        return true;
    }
    case 0xFF9E:
    case 0xFF9F:
        if (prev >= 0xFF65 && prev <= 0xFF9D) {
            GetJASortWeight(c, w);
            w.weights[2] = 2;
            AddJA(b, w);
            return true;
        }
        return false;
    default:
        return false;
    }
}

} // namespace

bool JPN(KeyBuilder& b)
{
    if (b.IsFind()) {
        unistring n;
        const int marks = b.NormalizedCurrentChar(n);
        const uint16_t first = GetIndexValue(n[0]);
        if (first == 0xFFFF) return false;
        b.AddNextWeights(first, 0, 0);
        const uint16_t second = n[1] != 0 ? GetIndexValue(n[1]) : 0xFFFF;
        if (second != 0xFFFF) b.AddNextWeights(second, 0, 0);
        for (int i = 0; i < marks; ++i)
            b.NextChar();
        return true;
    }
    if (CheckStrings(b)) return true;
    JASortWeight w;
    if (!GetJASortWeight(b.CurrentChar(0), w)) return false;
    AddJA(b, w);
    return true;
}

} // namespace Tailoring
} // namespace Vireo
