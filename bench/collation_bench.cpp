// Sort keys beside ICU's ucol_getSortKey on word lists in seven languages, both at three
// levels (ICU's strength set to tertiary), and beside the C library's wcsxfrm_l for the same
// words. Before timing, the order our keys give each list is compared with ICU's and the share
// of agreeing pairs printed (the languages' rules differ in details, so it is reported, not
// required). Each closing line gives our time, the peer's and the ratio.
#include "Vireo/Support/KeyBuilder.h"
#include "Vireo/Support/Locale.h"

#include "bench/BenchRatios.h"

#include <unicode/ucol.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <locale.h>
#include <string>
#include <vector>

namespace {

using Vireo::Locale;

struct Language
{
    const char* name;
    int type;
    const char* icuLocale;
    std::vector<std::u16string> words;
};

const std::vector<Language>& Languages()
{
    static const std::vector<Language> languages = {
        {"English", Locale::kType_English, "en",
         {u"apple", u"Apple", u"banana", u"cherry", u"co-op", u"coop", u"résumé", u"resume", u"zebra",
          u"Xylophone", u"naïve", u"naive", u"delta", u"Delta", u"echo", u"foxtrot", u"golf", u"hotel",
          u"India", u"juliet", u"kilo", u"Lima", u"mike", u"November"}},
        {"German", Locale::kType_German, "de",
         {u"Straße", u"Strasse", u"Müller", u"Mueller", u"Mulde", u"Äpfel", u"Apfel", u"Öl", u"Ofen",
          u"über", u"Ufer", u"Zürich", u"zahlen", u"zählen", u"Bäcker", u"Backen", u"Fluß", u"Fluss",
          u"größer", u"Grosse", u"Küche", u"Kuchen", u"schön", u"Schon"}},
        {"French", Locale::kType_French, "fr",
         {u"cote", u"côte", u"coté", u"côté", u"élève", u"élevé", u"Éléphant", u"eleve", u"pêche", u"péché",
          u"pécher", u"pêcher", u"Noël", u"noel", u"garçon", u"garcon", u"hôtel", u"hotel", u"forêt",
          u"foret", u"œuvre", u"oeuvre", u"ça", u"ca"}},
        {"Spanish", Locale::kType_Spanish, "es",
         {u"niño", u"nino", u"ñandú", u"nube", u"llama", u"luz", u"chico", u"cosa", u"canción", u"cancion",
          u"árbol", u"arbol", u"Ávila", u"España", u"espada", u"jamón", u"jamon", u"pequeño", u"pequeno",
          u"corazón", u"María", u"maria", u"último", u"ultimo"}},
        {"Russian", Locale::kType_Russian, "ru",
         {u"ёлка", u"елка", u"Ёж", u"ёж", u"жизнь", u"зима", u"Иван", u"йод", u"книга", u"Москва",
          u"мост", u"небо", u"окно", u"Пётр", u"петр", u"речь", u"сад", u"тень", u"улица", u"фонарь",
          u"хлеб", u"царь", u"чай", u"щука"}},
        {"Greek", Locale::kType_Greek, "el",
         {u"άλφα", u"αλφα", u"Άλφα", u"βήτα", u"γάμμα", u"δέλτα", u"έψιλον", u"ζήτα", u"ήτα", u"θήτα",
          u"ιώτα", u"κάππα", u"λάμδα", u"μι", u"νι", u"ξι", u"όμικρον", u"πι", u"ρο", u"σίγμα", u"ταυ",
          u"ύψιλον", u"φι", u"ωμέγα"}},
        {"Japanese", Locale::kType_Japanese, "ja",
         {u"あい", u"アイ", u"あいさつ", u"いぬ", u"イヌ", u"うみ", u"えき", u"おかし", u"かき", u"カキ",
          u"がっこう", u"きって", u"ぎんこう", u"くるま", u"けいたい", u"こども", u"さくら", u"サクラ",
          u"東京", u"大阪", u"日本語", u"学校", u"ｱｲ", u"ﾃﾚﾋﾞ"}},
    };
    return languages;
}

constexpr int kLevels = 3;

struct Prepared
{
    Locale::InternationalPtr ours;
    UCollator* icu = nullptr;
    locale_t c = nullptr;
    std::vector<std::u16string> words;
    std::vector<std::wstring> wide;
};

std::vector<Prepared>& PreparedLanguages()
{
    static std::vector<Prepared> p;
    return p;
}

std::vector<uint8_t> OurKey(const Prepared& p, const std::u16string& w)
{
    uint8_t key[255];
    uint8_t length = 255;
    Vireo::KeyBuilder::MakeKey(*p.ours, key, length, w.data(), static_cast<uint32_t>(w.size()), false, kLevels);
    return std::vector<uint8_t>(key, key + length);
}

std::vector<uint8_t> IcuKey(const Prepared& p, const std::u16string& w)
{
    uint8_t key[512];
    const int32_t n = ucol_getSortKey(p.icu, reinterpret_cast<const UChar*>(w.data()), static_cast<int32_t>(w.size()),
                                      key, sizeof key);
    return std::vector<uint8_t>(key, key + std::min<int32_t>(n, sizeof key));
}

std::wstring Widen(const std::u16string& s)
{
    std::wstring out;
    for (size_t i = 0; i < s.size(); ++i) {
        char32_t c = s[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size())
            c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
        out.push_back(static_cast<wchar_t>(c));
    }
    return out;
}

void Prepare()
{
    // Only the C.UTF-8 locale may be installed: wcsxfrm_l then orders by code point.
    locale_t c = newlocale(LC_ALL_MASK, "C.UTF-8", nullptr);
    if (c == nullptr) c = newlocale(LC_ALL_MASK, "C", nullptr);
    for (const Language& l : Languages()) {
        Prepared p;
        p.ours = Locale::FixedInternationals(l.type);
        UErrorCode status = U_ZERO_ERROR;
        p.icu = ucol_open(l.icuLocale, &status);
        if (U_FAILURE(status)) {
            std::fprintf(stderr, "ICU collator %s: %s\n", l.icuLocale, u_errorName(status));
            std::exit(1);
        }
        ucol_setStrength(p.icu, UCOL_TERTIARY);
        p.c = c;
        // Many words per run: the list and its variants with a suffix, as index keys would be made.
        for (int round = 0; round < 8; ++round)
            for (const std::u16string& w : l.words)
                p.words.push_back(round == 0 ? w : w + u" " + l.words[(round * 5) % l.words.size()]);
        for (const std::u16string& w : p.words)
            p.wide.push_back(Widen(w));
        // How far the two orders agree.
        size_t agree = 0, pairs = 0;
        for (size_t i = 0; i < l.words.size(); ++i)
            for (size_t j = i + 1; j < l.words.size(); ++j) {
                const int a = OurKey(p, l.words[i]) < OurKey(p, l.words[j]) ? -1
                              : (OurKey(p, l.words[j]) < OurKey(p, l.words[i]) ? 1 : 0);
                const int b = IcuKey(p, l.words[i]) < IcuKey(p, l.words[j]) ? -1
                              : (IcuKey(p, l.words[j]) < IcuKey(p, l.words[i]) ? 1 : 0);
                agree += a == b;
                ++pairs;
            }
        std::printf("%-9s %zu words; pairs ordered alike by our keys and ICU's: %zu of %zu\n", l.name, p.words.size(),
                    agree, pairs);
        PreparedLanguages().push_back(std::move(p));
    }
}

void Register()
{
    for (size_t k = 0; k < Languages().size(); ++k) {
        const std::string name = Languages()[k].name;
        benchmark::RegisterBenchmark(("Key/Ours/" + name).c_str(), [k](benchmark::State& st) {
            const Prepared& p = PreparedLanguages()[k];
            uint8_t key[255];
            for (auto _ : st)
                for (const std::u16string& w : p.words) {
                    uint8_t length = 255;
                    Vireo::KeyBuilder::MakeKey(*p.ours, key, length, w.data(), static_cast<uint32_t>(w.size()), false,
                                               kLevels);
                    benchmark::DoNotOptimize(key[0]);
                }
        });
        benchmark::RegisterBenchmark(("Key/ICU/" + name).c_str(), [k](benchmark::State& st) {
            const Prepared& p = PreparedLanguages()[k];
            uint8_t key[512];
            for (auto _ : st)
                for (const std::u16string& w : p.words)
                    benchmark::DoNotOptimize(ucol_getSortKey(p.icu, reinterpret_cast<const UChar*>(w.data()),
                                                             static_cast<int32_t>(w.size()), key, sizeof key));
        });
        benchmark::RegisterBenchmark(("Key/wcsxfrm/" + name).c_str(), [k](benchmark::State& st) {
            const Prepared& p = PreparedLanguages()[k];
            wchar_t key[1024];
            for (auto _ : st)
                for (const std::wstring& w : p.wide)
                    benchmark::DoNotOptimize(wcsxfrm_l(key, w.c_str(), 1024, p.c));
        });
    }
}

} // namespace

int main(int argc, char** argv)
{
    Prepare();
    Register();
    VireoBench::RatioReporter reporter;
    VireoBench::RunWith(reporter, &argc, argv);
    for (const Language& l : Languages()) {
        const std::string n = l.name;
        reporter.PrintRatio("Sort key (3 levels) " + n + " vs ICU", "Key/Ours/" + n, "Key/ICU/" + n);
    }
    for (const Language& l : Languages()) {
        const std::string n = l.name;
        reporter.PrintRatio("Sort key (3 levels) " + n + " vs wcsxfrm_l (C.UTF-8)", "Key/Ours/" + n,
                            "Key/wcsxfrm/" + n);
    }
    for (Prepared& p : PreparedLanguages())
        ucol_close(p.icu);
    benchmark::Shutdown();
    return 0;
}
