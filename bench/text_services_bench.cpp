// Text services beside ICU and the standard library doing the same work: counting graphemes of
// text with combining marks against ICU's character break iterator, walking the words of a long
// multi-line text against ICU's word break iterator, and a literal search against
// std::u16string::find.
#include "Vireo/Support/Locale.h"
#include "Vireo/Support/Text.h"
#include "Vireo/Support/TextIterator.h"
#include "Vireo/Support/TextServices.h"

#include "bench/BenchRatios.h"

#include <benchmark/benchmark.h>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <memory>
#include <string>

namespace {

std::u16string MakeText()
{
    // Words of 3-9 letters, some with a combining accent, spaces and a line break now and then.
    std::u16string text;
    for (unsigned i = 0; text.size() < 100000; ++i) {
        const unsigned len = 3 + (i * 7) % 7;
        for (unsigned k = 0; k < len; ++k) {
            text.push_back(static_cast<char16_t>(u'a' + (i + k) % 26));
            if ((i + k) % 11 == 0) text.push_back(u'\u0301');
        }
        text.push_back(i % 12 == 11 ? u'\r' : u' ');
    }
    return text;
}

void BM_TextServicesCountGraphemes(benchmark::State& state)
{
    const std::u16string text = MakeText();
    Vireo::TextBuffer buffer;
    buffer.Set(text.data(), static_cast<unsigned>(text.size()));
    for (auto _ : state)
        benchmark::DoNotOptimize(Vireo::TextServices::CountGraphemes(buffer));
}
BENCHMARK(BM_TextServicesCountGraphemes);

void BM_PeerIcuCountGraphemes(benchmark::State& state)
{
    const std::u16string text = MakeText();
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> bi(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getEnglish(), status));
    const icu::UnicodeString u(reinterpret_cast<const UChar*>(text.data()),
                               static_cast<int32_t>(text.size()));
    bi->setText(u);
    for (auto _ : state) {
        unsigned count = 0;
        bi->first();
        while (bi->next() != icu::BreakIterator::DONE)
            ++count;
        benchmark::DoNotOptimize(count);
    }
}
BENCHMARK(BM_PeerIcuCountGraphemes);

void BM_TextIteratorWords(benchmark::State& state)
{
    const Vireo::Text text{Vireo::unistring(MakeText())};
    Vireo::TextIterator it(text, Vireo::Locale(Vireo::Locale::kType_English));
    for (auto _ : state) {
        unsigned words = 0;
        it.GetBegin();
        while (it.GetNextValue())
            while (it.GetNextWord())
                ++words;
        benchmark::DoNotOptimize(words);
    }
}
BENCHMARK(BM_TextIteratorWords);

void BM_PeerIcuWords(benchmark::State& state)
{
    const std::u16string text = MakeText();
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> bi(
        icu::BreakIterator::createWordInstance(icu::Locale::getEnglish(), status));
    const icu::UnicodeString u(reinterpret_cast<const UChar*>(text.data()),
                               static_cast<int32_t>(text.size()));
    bi->setText(u);
    for (auto _ : state) {
        unsigned words = 0;
        bi->first();
        while (bi->next() != icu::BreakIterator::DONE)
            if (bi->getRuleStatus() != UBRK_WORD_NONE) ++words;
        benchmark::DoNotOptimize(words);
    }
}
BENCHMARK(BM_PeerIcuWords);

void BM_TextServicesFindLiteral(benchmark::State& state)
{
    std::u16string text = MakeText();
    text += u"needle";
    Vireo::TextBuffer buffer;
    buffer.Set(text.data(), static_cast<unsigned>(text.size()));
    for (auto _ : state)
        benchmark::DoNotOptimize(Vireo::TextServices::FindLiteral(buffer, u"needle", 0, 6));
}
BENCHMARK(BM_TextServicesFindLiteral);

void BM_PeerU16StringFind(benchmark::State& state)
{
    std::u16string text = MakeText();
    text += u"needle";
    for (auto _ : state)
        benchmark::DoNotOptimize(text.find(u"needle"));
}
BENCHMARK(BM_PeerU16StringFind);

} // namespace

int main(int argc, char** argv)
{
    VireoBench::RatioReporter reporter;
    VireoBench::RunWith(reporter, &argc, argv);
    reporter.PrintRatio("Count graphemes vs ICU character breaks", "BM_TextServicesCountGraphemes", "BM_PeerIcuCountGraphemes");
    reporter.PrintRatio("Walk words vs ICU word breaks", "BM_TextIteratorWords", "BM_PeerIcuWords");
    reporter.PrintRatio("Find literal vs u16string::find", "BM_TextServicesFindLiteral", "BM_PeerU16StringFind");
    benchmark::Shutdown();
    return 0;
}
