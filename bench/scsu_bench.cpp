// SCSU encoding and decoding beside ICU's SCSU converter on the same texts in six scripts:
// sentence-sized records (each encoded or decoded on its own, as stored fields are) and whole
// documents of about 32K units. Before timing, each side's bytes are checked to round-trip and
// to be read back by the other side (our bytes carry the stored mask, taken off for ICU).
// Each closing line gives our time, ICU's and the ratio.
#include "Vireo/Support/SCSU.h"

#include "bench/BenchRatios.h"

#include <unicode/ucnv.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using Vireo::unistring;

struct Script
{
    const char* name;
    std::vector<std::u16string> sentences;
};

// A few sentences of everyday prose per script; records and documents are built from them.
const std::vector<Script>& Scripts()
{
    static const std::vector<Script> scripts = {
        {"Latin",
         {u"Le conseil municipal a approuvé le budget de l'année prochaine après un long débat.",
          u"Die Straßenbahn fährt heute wegen der Bauarbeiten nur bis zum Hauptbahnhof.",
          u"La réunion se tiendra à la mairie jeudi à dix-huit heures; l'entrée est libre.",
          u"Für Rückfragen stehen wir Ihnen gerne zur Verfügung, schöne Grüße aus München.",
          u"El niño comió una manzana y después salió a jugar al jardín con su perro."}},
        {"Greek",
         {u"Το δημοτικό συμβούλιο ενέκρινε τον προϋπολογισμό του επόμενου έτους μετά από μακρά συζήτηση.",
          u"Η συνάντηση θα γίνει στο δημαρχείο την Πέμπτη στις έξι το απόγευμα και η είσοδος είναι ελεύθερη.",
          u"Ο καιρός σήμερα είναι ηλιόλουστος με θερμοκρασίες έως είκοσι οκτώ βαθμούς.",
          u"Τα παιδιά έπαιζαν στην αυλή του σχολείου μέχρι να χτυπήσει το κουδούνι.",
          u"Για περισσότερες πληροφορίες επικοινωνήστε με τη γραμματεία του τμήματος."}},
        {"Cyrillic",
         {u"Городской совет утвердил бюджет на следующий год после долгого обсуждения.",
          u"Встреча состоится в мэрии в четверг в шесть часов вечера, вход свободный.",
          u"Сегодня солнечно, температура воздуха поднимется до двадцати восьми градусов.",
          u"Дети играли во дворе школы, пока не прозвенел звонок на урок.",
          u"За дополнительной информацией обращайтесь в секретариат кафедры."}},
        {"Japanese",
         {u"市議会は長い議論の末、来年度の予算案を承認しました。",
          u"会議は木曜日の午後六時から市役所で行われ、入場は無料です。",
          u"今日は晴れで、気温は二十八度まで上がる見込みです。",
          u"子どもたちはチャイムが鳴るまで校庭でサッカーをして遊んでいました。",
          u"詳しくは学部の事務室までお問い合わせください。"}},
        {"Chinese",
         {u"市议会经过长时间的讨论，批准了明年的预算方案。",
          u"会议将于星期四下午六点在市政厅举行，欢迎大家参加。",
          u"今天天气晴朗，最高气温将达到二十八度。",
          u"孩子们在学校的操场上踢足球，一直玩到上课铃响。",
          u"如需了解更多信息，请联系系里的办公室。"}},
        {"Korean",
         {u"시의회는 오랜 논의 끝에 내년도 예산안을 승인했습니다.",
          u"회의는 목요일 오후 여섯 시에 시청에서 열리며 입장은 무료입니다.",
          u"오늘은 맑고 기온은 이십팔 도까지 오를 것으로 보입니다.",
          u"아이들은 종이 울릴 때까지 학교 운동장에서 축구를 하며 놀았습니다.",
          u"자세한 내용은 학과 사무실로 문의해 주십시오."}},
    };
    return scripts;
}

// 200 records: the sentences with a running number, as fields of a table would hold them.
std::vector<unistring> Records(const Script& s)
{
    std::vector<unistring> out;
    for (unsigned i = 0; i < 200; ++i) {
        const std::string n = std::to_string(1000 + i * 37);
        unistring r(n.begin(), n.end());
        r += u" ";
        r += s.sentences[i % s.sentences.size()];
        out.push_back(std::move(r));
    }
    return out;
}

// About 32K units: the sentences in a shifting order, a line break after every few.
unistring Document(const Script& s)
{
    unistring out;
    for (unsigned i = 0; out.size() < 32768; ++i) {
        out += s.sentences[(i * 3 + i / 5) % s.sentences.size()];
        out += (i % 4 == 3) ? u"\n" : u" ";
    }
    out.resize(32768);
    return out;
}

// ---- Our side --------------------------------------------------------------------------------

std::string OursEncode(const unistring& text)
{
    Vireo::SCSUCompressFromUnistring enc(text);
    std::string out;
    out.resize(text.size() * 3 + 16);
    unsigned produced = 0;
    enc.NextBytes(out.data(), static_cast<unsigned>(out.size()), produced);
    out.resize(produced);
    return out;
}

bool OursDecode(const std::string& bytes, unistring& out)
{
    Vireo::SCSUExpandToUnistring dec(out);
    dec.SetSizeExpected(static_cast<unsigned>(bytes.size()) * 2);
    return dec.NextBytes(bytes.data(), static_cast<unsigned>(bytes.size())) && dec.Finish();
}

std::string Unmask(std::string bytes)
{
    for (char& c : bytes)
        c = static_cast<char>(static_cast<uint8_t>(c) ^ Vireo::SCSU::kMask);
    return bytes;
}

// ---- ICU's side ------------------------------------------------------------------------------

struct Converter
{
    Converter()
    {
        UErrorCode status = U_ZERO_ERROR;
        cnv = ucnv_open("SCSU", &status);
        if (U_FAILURE(status)) {
            std::fprintf(stderr, "ICU has no SCSU converter: %s\n", u_errorName(status));
            std::exit(1);
        }
    }
    ~Converter() { ucnv_close(cnv); }
    UConverter* cnv;
};

UConverter* Icu()
{
    static Converter c;
    return c.cnv;
}

std::string IcuEncode(const unistring& text, std::string& out)
{
    UErrorCode status = U_ZERO_ERROR;
    ucnv_resetFromUnicode(Icu());
    const int32_t n = ucnv_fromUChars(Icu(), out.data(), static_cast<int32_t>(out.size()),
                                      reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()),
                                      &status);
    return U_SUCCESS(status) ? out.substr(0, static_cast<size_t>(n)) : std::string();
}

int32_t IcuEncodeInto(const unistring& text, std::string& out)
{
    UErrorCode status = U_ZERO_ERROR;
    ucnv_resetFromUnicode(Icu());
    return ucnv_fromUChars(Icu(), out.data(), static_cast<int32_t>(out.size()),
                           reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()), &status);
}

bool IcuDecode(const std::string& bytes, std::u16string& out)
{
    UErrorCode status = U_ZERO_ERROR;
    ucnv_resetToUnicode(Icu());
    out.resize(bytes.size() * 2 + 2);
    const int32_t n = ucnv_toUChars(Icu(), reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                                    bytes.data(), static_cast<int32_t>(bytes.size()), &status);
    if (U_FAILURE(status)) return false;
    out.resize(static_cast<size_t>(n));
    return true;
}

// ---- Checks ----------------------------------------------------------------------------------

void Check(bool ok, const char* what, const char* script)
{
    if (ok) return;
    std::fprintf(stderr, "check failed: %s (%s)\n", what, script);
    std::exit(1);
}

void CheckText(const unistring& text, const char* script)
{
    const std::string ours = OursEncode(text);
    unistring back;
    Check(OursDecode(ours, back) && back == text, "ours round-trips", script);
    std::u16string icuBack;
    Check(IcuDecode(Unmask(ours), icuBack) && icuBack == std::u16string(text), "ICU reads our bytes", script);
    std::string buffer(text.size() * 4 + 16, '\0');
    const std::string icu = IcuEncode(text, buffer);
    Check(IcuDecode(icu, icuBack) && icuBack == std::u16string(text), "ICU round-trips", script);
    Check(OursDecode(Unmask(icu), back) && back == text, "ours reads ICU's bytes", script);
}

// ---- Benchmarks ------------------------------------------------------------------------------

struct Corpus
{
    std::vector<unistring> records;
    unistring document;
    std::vector<std::string> oursRecordBytes, icuRecordBytes;
    std::string oursDocumentBytes, icuDocumentBytes;
};

std::vector<Corpus>& Corpora()
{
    static std::vector<Corpus> corpora;
    return corpora;
}

void Register()
{
    for (const Script& s : Scripts()) {
        Corpus c;
        c.records = Records(s);
        c.document = Document(s);
        for (const unistring& r : c.records)
            CheckText(r, s.name);
        CheckText(c.document, s.name);
        std::string buffer(c.document.size() * 4 + 16, '\0');
        for (const unistring& r : c.records) {
            c.oursRecordBytes.push_back(OursEncode(r));
            c.icuRecordBytes.push_back(IcuEncode(r, buffer));
        }
        c.oursDocumentBytes = OursEncode(c.document);
        c.icuDocumentBytes = IcuEncode(c.document, buffer);
        std::printf("%-9s records: ours %zu bytes, ICU %zu bytes; document: ours %zu bytes, ICU %zu bytes\n",
                    s.name, [&] { size_t n = 0; for (auto& b : c.oursRecordBytes) n += b.size(); return n; }(),
                    [&] { size_t n = 0; for (auto& b : c.icuRecordBytes) n += b.size(); return n; }(),
                    c.oursDocumentBytes.size(), c.icuDocumentBytes.size());
        Corpora().push_back(std::move(c));
    }
    for (size_t k = 0; k < Scripts().size(); ++k) {
        const std::string name = Scripts()[k].name;
        benchmark::RegisterBenchmark(("Encode/Ours/" + name + "/records").c_str(), [k](benchmark::State& st) {
            const Corpus& c = Corpora()[k];
            std::string out(4096, '\0');
            for (auto _ : st)
                for (const unistring& r : c.records) {
                    Vireo::SCSUCompressFromUnistring enc(r);
                    unsigned produced = 0;
                    enc.NextBytes(out.data(), static_cast<unsigned>(out.size()), produced);
                    benchmark::DoNotOptimize(produced);
                }
        });
        benchmark::RegisterBenchmark(("Encode/ICU/" + name + "/records").c_str(), [k](benchmark::State& st) {
            const Corpus& c = Corpora()[k];
            std::string out(4096, '\0');
            for (auto _ : st)
                for (const unistring& r : c.records)
                    benchmark::DoNotOptimize(IcuEncodeInto(r, out));
        });
        benchmark::RegisterBenchmark(("Decode/Ours/" + name + "/records").c_str(), [k](benchmark::State& st) {
            const Corpus& c = Corpora()[k];
            unistring out;
            for (auto _ : st)
                for (const std::string& b : c.oursRecordBytes)
                    benchmark::DoNotOptimize(OursDecode(b, out));
        });
        benchmark::RegisterBenchmark(("Decode/ICU/" + name + "/records").c_str(), [k](benchmark::State& st) {
            const Corpus& c = Corpora()[k];
            std::u16string out;
            for (auto _ : st)
                for (const std::string& b : c.icuRecordBytes)
                    benchmark::DoNotOptimize(IcuDecode(b, out));
        });
        benchmark::RegisterBenchmark(("Encode/Ours/" + name + "/document").c_str(), [k](benchmark::State& st) {
            const Corpus& c = Corpora()[k];
            std::string out(c.document.size() * 3 + 16, '\0');
            for (auto _ : st) {
                Vireo::SCSUCompressFromUnistring enc(c.document);
                unsigned produced = 0;
                enc.NextBytes(out.data(), static_cast<unsigned>(out.size()), produced);
                benchmark::DoNotOptimize(produced);
            }
        });
        benchmark::RegisterBenchmark(("Encode/ICU/" + name + "/document").c_str(), [k](benchmark::State& st) {
            const Corpus& c = Corpora()[k];
            std::string out(c.document.size() * 4 + 16, '\0');
            for (auto _ : st)
                benchmark::DoNotOptimize(IcuEncodeInto(c.document, out));
        });
        benchmark::RegisterBenchmark(("Decode/Ours/" + name + "/document").c_str(), [k](benchmark::State& st) {
            const Corpus& c = Corpora()[k];
            unistring out;
            for (auto _ : st)
                benchmark::DoNotOptimize(OursDecode(c.oursDocumentBytes, out));
        });
        benchmark::RegisterBenchmark(("Decode/ICU/" + name + "/document").c_str(), [k](benchmark::State& st) {
            const Corpus& c = Corpora()[k];
            std::u16string out;
            for (auto _ : st)
                benchmark::DoNotOptimize(IcuDecode(c.icuDocumentBytes, out));
        });
    }
}

} // namespace

int main(int argc, char** argv)
{
    Register();
    VireoBench::RatioReporter reporter;
    VireoBench::RunWith(reporter, &argc, argv);
    for (const Script& s : Scripts())
        for (const char* op : {"Encode", "Decode"})
            for (const char* kind : {"records", "document"}) {
                const std::string tail = std::string("/") + s.name + "/" + kind;
                reporter.PrintRatio(std::string("SCSU ") + op + " " + s.name + " " + kind,
                                    std::string(op) + "/Ours" + tail, std::string(op) + "/ICU" + tail);
            }
    benchmark::Shutdown();
    return 0;
}
