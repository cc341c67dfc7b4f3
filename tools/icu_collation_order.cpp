// Prints code points in the order of an ICU collation, for the rank-table generators in this folder.
//
// Usage: icu_collation_order <locale>   (hex code points on standard input, one or more a line)
// Output: one line per code point, "<hex> <n>", in collation order (ties broken by code point);
// n is 1 when the code point's primary weight equals that of the line before, else 0.
// Build: g++ -std=c++20 -O2 icu_collation_order.cpp -o icu_collation_order $(pkg-config --libs icu-i18n)
#include <unicode/coll.h>
#include <unicode/sortkey.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <locale>\n", argv[0]);
        return 2;
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> full(icu::Collator::createInstance(icu::Locale::createCanonical(argv[1]), status));
    if (U_FAILURE(status)) {
        std::fprintf(stderr, "collator %s: %s\n", argv[1], u_errorName(status));
        return 1;
    }
    full->setStrength(icu::Collator::TERTIARY);
    std::unique_ptr<icu::Collator> primary(full->clone());
    primary->setStrength(icu::Collator::PRIMARY);

    struct Entry {
        UChar32 cp;
        std::string key;
        std::string primaryKey;
    };
    std::vector<Entry> entries;
    std::string word;
    while (std::cin >> word) {
        const UChar32 cp = static_cast<UChar32>(std::stoul(word, nullptr, 16));
        const icu::UnicodeString s(cp);
        Entry e{cp, {}, {}};
        for (int pass = 0; pass < 2; ++pass) {
            icu::Collator& c = pass == 0 ? *full : *primary;
            std::string& out = pass == 0 ? e.key : e.primaryKey;
            const int32_t n = c.getSortKey(s, nullptr, 0);
            out.resize(static_cast<size_t>(n));
            c.getSortKey(s, reinterpret_cast<uint8_t*>(out.data()), n);
        }
        entries.push_back(std::move(e));
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.key != b.key ? a.key < b.key : a.cp < b.cp;
    });
    for (size_t i = 0; i < entries.size(); ++i) {
        const bool same = i > 0 && entries[i].primaryKey == entries[i - 1].primaryKey;
        std::printf("%04X %d\n", static_cast<unsigned>(entries[i].cp), same ? 1 : 0);
    }
    return 0;
}
