// Writes the seed inputs of the fuzz targets into corpus/<target>/ (the folder given as the only
// argument): real bytes the system makes, as its tests make them: a database file and its pages,
// its first block plain and encrypted, the redo log of a file being filled, stored bit lists and
// Bloom filters, a font map table, a keychain password, encrypted swap streams, configuration
// texts and cache files. Each seed is a few KB at most; files named seed-* are replaced, any
// other file (regression inputs of past findings) is left alone. Run through fuzz/make-seeds.
#include "Vireo/DBEngine/Calc/DBCalc.h"
#include "Vireo/DBEngine/Storage/HBEncryption.h"
#include "Vireo/DBEngine/Storage/HBEngine.h"
#include "Vireo/DBEngine/Storage/HBFile.h"
#include "Vireo/DBEngine/Storage/HBKey.h"
#include "Vireo/DBEngine/Storage/HBLogFile.h"
#include "Vireo/DBEngine/Storage/HBPosition.h"
#include "Vireo/Support/BitList.h"
#include "Vireo/Support/BloomFilter.h"
#include "Vireo/Support/ByteBuffer.h"
#include "Vireo/Support/ConversionUtils.h"
#include "Vireo/Support/Crypto.h"
#include "Vireo/Support/CharacterStyle.h"
#include "Vireo/Support/Fonts.h"
#include "Vireo/Support/Locale.h"
#include "Vireo/Support/SCSU.h"
#include "Vireo/Support/SwapStream.h"
#include "Vireo/Support/SwapStreamCrypt.h"
#include "Vireo/Support/Text.h"
#include "Vireo/Support/UniversalPath.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace Vireo;

namespace {

using Bytes = std::vector<uint8_t>;

std::string gCorpus;
int gWritten = 0;

void Seed(const std::string& target, const std::string& name, const Bytes& bytes)
{
    const std::string folder = gCorpus + "/" + target;
    std::filesystem::create_directories(folder);
    std::ofstream out(folder + "/seed-" + name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ++gWritten;
}

void Seed(const std::string& target, const std::string& name, const std::string& text)
{
    Seed(target, name, Bytes(text.begin(), text.end()));
}

Bytes ReadAll(const std::string& posix)
{
    std::ifstream in(posix, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes Slice(const Bytes& bytes, size_t at, size_t count)
{
    if (at >= bytes.size()) return Bytes();
    return Bytes(bytes.begin() + static_cast<long>(at),
                 bytes.begin() + static_cast<long>(std::min(bytes.size(), at + count)));
}

UniversalPath PathOf(const std::string& posix)
{
    UniversalPath path;
    path.SetCommandLineFormat(unistring(posix, Unicode::kEncoding_UTF8), false);
    return path;
}

HBKey<255> KeyOf(const std::string& name)
{
    HBKey<255> key;
    unsigned char sub[256];
    sub[0] = static_cast<unsigned char>(name.size());
    std::memcpy(sub + 1, name.data(), name.size());
    AppendSubkey(key.Bytes(), sub);
    return key;
}

// A database file of small and long values, optionally encrypted and with a redo log; returns its
// bytes and, when asked, those of its log.
Bytes MakeDatabase(const std::string& folder, const std::string& name, bool encrypted, Bytes* logBytes)
{
    const std::string posix = folder + "/" + name + ".qbd12";
    HBEncryptionInfo info;
    if (encrypted && info.GenerateWithUserKeyAndType(unistringSecure(u"seed key"), 2, 1)) return Bytes();
    HBFile file(PathOf(posix));
    if (file.CreateOpen(nullptr, encrypted ? &info : nullptr)) return Bytes();
    const std::string logPath = folder + "/" + name + ".log";
    if (logBytes != nullptr) {
        auto log = std::make_unique<HBLogFile>(PathOf(logPath));
        if (!log->PlatformCreate() && !log->Open(File::kPermission_ReadWrite)) (void)file.ResetLogFile(log);
    }
    {
        HBPosition root(&file);
        for (int i = 0; i < 40; ++i) {
            const std::string value(i % 7 == 0 ? 1200 + 30 * size_t(i) : 16 + size_t(i), char('a' + i % 26));
            root.Put(KeyOf("v" + std::to_string(i)), value.data(), static_cast<unsigned>(value.size()));
        }
    }
    (void)file.Flush();
    if (logBytes != nullptr) {
        std::unique_ptr<HBLogFile> none;
        (void)file.ResetLogFile(none);
    }
    (void)file.Close();
    if (logBytes != nullptr) *logBytes = ReadAll(logPath);
    return ReadAll(posix);
}

void StorageSeeds(const std::string& folder)
{
    Bytes log;
    const Bytes plain = MakeDatabase(folder, "plain", false, &log);
    const Bytes encrypted = MakeDatabase(folder, "encrypted", true, nullptr);
    if (plain.size() < 4 * 4096 || encrypted.size() < 4096) {
        std::fprintf(stderr, "make_seeds: the database files could not be made\n");
        return;
    }

    // The first block: the memory reader pads inputs whose last byte is odd to three pages.
    for (const auto& [name, file] : {std::pair{"plain", &plain}, std::pair{"encrypted", &encrypted}}) {
        Bytes head = Slice(*file, 0, 4096);
        head.push_back(1);
        Seed("engine_file_header", std::string(name) + "-padded", head);
        Seed("engine_file_header", std::string(name) + "-pages", Slice(*file, 0, 3 * 4096));
    }
    // Opening: the input's length picks the way (read, write, forced, marker trusted).
    for (size_t extra = 0; extra < 4; ++extra) {
        Bytes head = Slice(plain, 0, 4096 + extra);
        Seed("page_file_open", "plain-" + std::to_string(extra), head);
    }
    Seed("page_file_open", "encrypted", Slice(encrypted, 0, 4096));

    // Pages as stored: one alone, and two neighbours for the checks.
    for (uint32_t page = 1; page <= 3; ++page) {
        Seed("page_decode", "page" + std::to_string(page), Slice(plain, page * 4096, 4096));
        Seed("page_verify", "pages" + std::to_string(page), Slice(plain, page * 4096, 2 * 4096));
    }
    Bytes cryptSeed = {1, 0};
    const Bytes block = Slice(encrypted, 4096, 4096);
    cryptSeed.insert(cryptSeed.end(), block.begin(), block.end());
    Seed("page_crypt", "encrypted-page1", cryptSeed);

    // Damaged trees: no patch, and patches of the root page's header and matrix.
    Seed("page_tree_read", "unpatched", Bytes());
    Seed("page_tree_read", "root-header", Bytes{0x00, 0x10, 0x04, 0xFF, 0x00, 0x10, 0x0E, 0x00});
    Seed("page_tree_read", "cut", Bytes{0xFF, 0xFF, 0xFF, 0x03});

    // The redo log: its header and the first records, cut at a record's end.
    if (log.size() > HBLogFile::kHeaderSize) {
        size_t at = HBLogFile::kHeaderSize;
        size_t end = at;
        while (at + HBLogRecord::kHeaderSize <= log.size()) {
            const size_t length = size_t(log[at + 12]) << 8 | log[at + 13];
            if (at + HBLogRecord::kHeaderSize + length > log.size()) break;
            at += HBLogRecord::kHeaderSize + length;
            if (at > 6000) break;
            end = at;
        }
        Seed("engine_log_record", "log", Slice(log, 0, end));
    }
    Bytes records(HBLogFile::kHeaderSize, 0);
    const HBLogRecord store(41, unistring(u"/srv/files/"), unistring(u"db/containers/"), unistring(u"img/"),
                            unistring(u"photo.jpg"), HBLogRecord::kTypeRemoteStore);
    const HBLogRecord eof(HBLogRecord::kTypePagedEOF, 12, 42);
    for (const HBLogRecord* record : {&store, &eof}) {
        Bytes stored(record->GetStoredSize());
        record->ToDisk(stored.data());
        records.insert(records.end(), stored.begin(), stored.end());
    }
    Seed("engine_log_record", "container-and-eof", records);

    // The tracer's configuration, with keys in their text form.
    std::string config = "# traced operations\n[put]\n" + KeyOf("v1").InternalKeyToText() + "\n[delete]\n" +
                         KeyOf("customers").InternalKeyToText() + "\n\r\n[copy]\n" +
                         KeyOf("v2").InternalKeyToText() + "  # copies\n";
    Seed("engine_tracer_config", "config", config);

    // A cache file's keychain password: Base64 of its UTF-16 units.
    const std::u16string password = u"correct horse battery staple";
    std::string base64;
    int length = 0;
    (void)ConversionUtils::ConvertToBase64(reinterpret_cast<const unsigned char*>(password.data()),
                                           static_cast<int>(password.size() * 2), base64, length);
    Seed("engine_keychain_password", "base64", base64);
}

void SupportSeeds()
{
    // Bit lists: one chunk, and three chunks with numbers to flip behind them.
    {
        BitList list;
        for (unsigned n : {5u, 8191u, 100u})
            list.Add(n);
        int length = 0;
        std::unique_ptr<unsigned char[]> stored(list.Serialize(length));
        Seed("bit_list", "one-chunk", Bytes(stored.get(), stored.get() + length));
        for (unsigned n : {8192u, 70000u, 4000000000u})
            list.Add(n);
        stored.reset(list.Serialize(length));
        Bytes bytes(stored.get(), stored.get() + length);
        for (uint8_t b : {0x05, 0x00, 0x00, 0x00, 0x01, 0x20, 0x00, 0x00})
            bytes.push_back(b);
        Seed("bit_list", "three-chunks-and-flips", bytes);
    }
    // A Bloom filter of the stored size holding a few names.
    {
        BloomFilter filter(BloomFilter::kStoredBits);
        for (const std::u16string& text : {std::u16string(u"Smith"), std::u16string(u"Müller"), std::u16string(u"山田")})
            filter.Add(text.data(), static_cast<unsigned>(text.size()));
        int length = 0;
        std::unique_ptr<unsigned char[]> stored(filter.Serialize(length));
        Seed("bloom_filter", "names", Bytes(stored.get(), stored.get() + length));
    }
    // The ORB's configuration file, and the same read with other characters.
    Seed("property_reader", "orb",
         std::string("# ORB settings\ntraceFile = \"/tmp/vireo orb.log\"\ntraceLevel=10 # verbose\r\n"
                     "  endPoint\t=  giop:tcp::2814  \n=no key\nkey only\ngiopMaxMsgSize = '2097152'\n"));
    Seed("property_reader", "other-characters", std::string("\x80:;'\x03") + "name: 'a value' ; comment\nx:y\n");
    // A font map table as a file stores it.
    {
        FontMapTable table;
        table.SetRow(1, unistring(u"Helvetica"), unistring(u"Helvetica"));
        table.SetRow(2, unistring(u"HiraMinProN-W3"), unistring(u"ヒラギノ明朝 ProN"));
        table.SetRow(9, unistring(u"DejaVuSans-Bold"), unistring(u"DejaVu Sans"));
        StringSwapStream out;
        out.SetDeleteWhenReleased(false);
        table.Write(out);
        Seed("font_map", "table", out.str());
    }
    // A swap stream of texts and numbers, as stored, encrypted with the target's key.
    std::string plain;
    {
        StringSwapStream out;
        out.SetDeleteWhenReleased(false);
        out.Put(unistring(u"Customer name"));
        out.Put(std::string("plain bytes"));
        out.Put(uint32_t(0x01020304));
        out.Put(unistring(u"Ελληνικά and 日本語 text, long enough to span a few windows of compressed units"));
        plain = out.str();
    }
    Seed("scsu_decode", "swap-texts", std::string(1, '\0') + plain);
    {
        unistring text(u"Mixed scripts: Ελληνικά, Русский, 日本語, 한국어 and ASCII.");
        SCSUCompressFromUnistring encoder(text);
        std::ostringstream bytes;
        encoder.CompressNextBytes2Stream(bytes);
        Seed("scsu_decode", "compressed", bytes.str());
    }
    const char kKey[] = "a key of the system, 32 bytes!!!";
    for (int type : {1, 2}) {
        ByteBuffer source(plain.data(), static_cast<unsigned>(plain.size()), 0);
        const int keyLength = type == 1 ? 16 : 32;
        EncryptSwapIStream in(&source, false, static_cast<char>(type), kKey, keyLength,
                              static_cast<unsigned>(plain.size() + 16));
        in.SetDeleteWhenReleased(false);
        const std::string cipher((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Byte 0: kind and key length as the target reads them; bytes 1-2: the expected size;
        // byte 3: the plan of seeks and reads.
        std::string seed;
        seed.push_back(static_cast<char>(type == 1 ? 0x00 : 0x03));
        seed.push_back(static_cast<char>(plain.size() >> 8));
        seed.push_back(static_cast<char>(plain.size()));
        seed.push_back(static_cast<char>(0x1B));
        Seed("swap_decrypt", "aes" + std::to_string(type == 1 ? 128 : 256), seed + cipher);
    }
    // Stored locales and styled texts.
    for (int32_t type : {3, 25, 31}) {
        StringSwapStream out;
        out.SetDeleteWhenReleased(false);
        Locale(static_cast<Locale::Type>(type)).Write(out);
        Seed("locale", "type" + std::to_string(type), out.str());
    }
    {
        Text text(unistring(u"A styled note: Ελληνικά and 日本語."));
        const std::u16string more = u" Appended in another run.";
        (void)text.Insert(CharacterStyle(), more.data(), text.GetLength(), static_cast<unsigned>(more.size()));
        StringSwapStream out;
        out.SetDeleteWhenReleased(false);
        text.PutTo(out);
        Seed("text_record", "note", out.str());
    }
    // Cache files: mode, name line, checksum line, then the file's bytes.
    {
        const std::string content = plain;
        CRCContext context;
        context.Update(content.data(), content.size());
        CRC crc;
        context.Finalize(crc);
        std::string digest;
        (void)crc.ConvertDataToBase16String().ConvertToStdString(digest);
        Seed("disk_cache", "checked", std::string("\x00", 1) + "thumb_1.png\n" + digest + "\n" + content);
        Seed("disk_cache", "unchecked", std::string("\x07", 1) + "container.fch\n\n" + content);
        Seed("disk_cache", "same-as-own", std::string("\x02", 1) + "x\n\na cached object of the cache's own");
    }
}

// Polish streams of stored formulas: every node form, the opcode blocks and a deep chain.
void CalcSeeds()
{
    auto polish = [](const DBCalc& tree) {
        std::ostringstream out;
        SwapOStream stream(&out);
        tree.WriteAsPolish(stream);
        return out.str();
    };
    auto var = [](uint16_t n) { return new DBVar(n); };
    auto field = [](uint64_t f, int16_t rep) {
        return new DBFieldRefArg(HBSerialKey<5>(0xD0000001u), HBSerialKey<5>(f), rep);
    };
    auto* sum = new DBVarArgsOper(133);
    sum->AddArg(field(1, 1));
    sum->AddArg(nullptr);
    sum->AddArg(new DBConstantArg(unistring(u"text \u00e9")));
    auto* cases = new DBCase(2);
    cases->AddPair(new DBOperation(68, field(2, 2), new DBConstantArg(12, 16)), sum);
    cases->AddPair(new DBConstantArg(true), new DBGetFunction(1002));
    auto* call = new DBFunctionCall(new DBKeyArg(HBSerialKey<5>(300)), true);
    call->AddArg(var(0));
    call->AddArg(cases);
    auto* let = new DBLet();
    let->AddVar(new DBIf(var(0), new DBScopedVar(u"$$global"), nullptr));
    let->AddVar(new DBOperation(61, new DBOperation(45, var(0)), new DBConstantArg(20, 16)));
    let->SetBody(call);
    Seed("calc_polish", "let-case-call", polish(*std::unique_ptr<DBCalc>(let)));

    auto* eval = new DBEval(220, new DBConstantArg(unistring(u"1+1")));
    eval->AddArg(field(4, 3));
    auto* choose = new DBChoose(eval, 4);
    choose->AddChoice(new DBEval(221, field(5, 1)));
    choose->AddChoice(new DBOperation(228, new DBConstantArg(2, 16), new DBScopedVar(u"$v")));
    auto* plugin = new DBPluginFunction(new DBPluginOpcodeArg(DBPluginOpcode(QuadChar('B', 'a', 's', 'e'), 3)));
    plugin->AddArg(var(1));
    plugin->AddArg(nullptr);
    choose->AddChoice(plugin);
    auto* list = new DBListArg();
    list->AddItem(new DBSymbolArg(u"name", true));
    list->AddItem(new DBOperation(2900));
    choose->AddChoice(list);
    Seed("calc_polish", "choose-eval-plugin", polish(*std::unique_ptr<DBCalc>(choose)));

    auto* json = new DBVarArgsOper(2307);
    for (uint16_t i = 0; i < 4; ++i)
        json->AddArg(var(i));
    auto* blocks = new DBOperation(97, json, new DBOperation(3802, var(1), var(2), var(3)),
                                   new DBOperation(3511, var(4), var(5)), new DBOperation(3210, var(6)));
    Seed("calc_polish", "opcode-blocks", polish(*std::unique_ptr<DBCalc>(blocks)));

    DBCalc* chain = new DBConstantArg(1, 16);
    for (int i = 0; i < 300; ++i)
        chain = new DBOperation(37, chain, new DBOperation(44, var(static_cast<uint16_t>(i))));
    Seed("calc_polish", "chain", polish(*std::unique_ptr<DBCalc>(chain)));
    Seed("calc_polish", "empty-constant", Bytes{0x00});
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds <corpus folder>\n");
        return 2;
    }
    gCorpus = argv[1];
    char pattern[] = "/tmp/makeseedsXXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    const std::string folder = pattern;
    HBEngine::Startup(true, 4096, nullptr, false);
    StorageSeeds(folder);
    HBEngine::Shutdown();
    SupportSeeds();
    CalcSeeds();
    std::filesystem::remove_all(folder);
    std::printf("%d seeds written below %s\n", gWritten, gCorpus.c_str());
    return gWritten > 0 ? 0 : 1;
}
