// Fuzz target for disk-cache entries read back: the input chooses a key (sub-path and name), an
// expected checksum, a persistence and bytes that stand in a cache file, either found on disk by a
// fresh cache or written over the file of an entry the cache made itself. A key must never lead
// outside its category folder; a file found on disk must come back byte for byte or with a clear
// error; a file changed behind the cache must never be served.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "Vireo/Support/ByteBuffer.h"
#include "Vireo/Support/Crypto.h"
#include "Vireo/Support/DiskCache.h"

#include "fuzz/fuzz_check.h"

using namespace Vireo;

namespace {

unistring U(const std::string& text)
{
    return unistring(text, Unicode::kEncoding_UTF8);
}

std::string Digest(const std::string& data)
{
    CRCContext context;
    context.Update(data.data(), data.size());
    CRC crc;
    context.Finalize(crc);
    std::string out;
    (void)crc.ConvertDataToBase16String().ConvertToStdString(out);
    return out;
}

struct Root {
    std::string path;
    Root()
    {
        // Memory-backed when the machine has it: every add syncs its file.
        std::string pattern = std::filesystem::is_directory("/dev/shm") ? "/dev/shm/diskcachefuzzXXXXXX" : "/tmp/diskcachefuzzXXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) return;
        path = pattern;
        gSharedCachePath = U(path + "/");
    }
    ~Root()
    {
        if (!path.empty()) std::filesystem::remove_all(path);
    }
};

// The item's bytes, or nothing when there is no item.
bool ItemBytes(CacheItem* item, std::string& out)
{
    if (item == nullptr) return false;
    ByteBuffer* buffer = item->GetBuffer();
    out.assign(buffer->GetDataSize(), '\0');
    FUZZ_CHECK(!buffer->Get(out.data(), 0, static_cast<unsigned>(out.size())));
    delete item;
    return true;
}

void WriteFile(const std::string& posix, const std::string& bytes)
{
    std::ofstream out(posix, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Root root;
    if (root.path.empty() || size < 1 || size > (1u << 16)) return 0;
    const uint8_t mode = data[0];
    std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    // Up to the first line feed: the name (after the last "|", a sub-path before it); up to
    // the second: the expected checksum; then the file's bytes.
    std::string keyLine;
    std::string checksumLine;
    if (size_t nl = rest.find('\n'); nl != std::string::npos && nl <= 64) {
        keyLine = rest.substr(0, nl);
        rest.erase(0, nl + 1);
        if (size_t nl2 = rest.find('\n'); nl2 != std::string::npos && nl2 <= 40) {
            checksumLine = rest.substr(0, nl2);
            rest.erase(0, nl2 + 1);
        }
    }
    const std::string categoryText = root.path + "/cat/";
    const unistring category = U(categoryText);

    // The key: refused, or inside the category folder.
    const size_t bar = keyLine.rfind('|');
    const unistring subPath = bar == std::string::npos ? unistring() : U(keyLine.substr(0, bar));
    const unistring name = U(bar == std::string::npos ? keyLine : keyLine.substr(bar + 1));
    const unistring joined = DiskCache::ValidateAndConcatenatePaths(category, subPath, name);
    if (!joined.empty()) {
        FUZZ_CHECK(joined.compare(0, category.size(), category) == 0);
        FUZZ_CHECK(joined.find(u"/../") == unistring::npos && joined.find(u'\0') == unistring::npos);
    }

    // The file's own name: the fuzzed one when it is a plain portable name, else a fixed one.
    bool plainName = !keyLine.empty() && keyLine != "." && keyLine != ".." && keyLine.size() <= 40;
    for (char c : keyLine)
        plainName = plainName && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                  c == '.' || c == '_' || c == '-');
    const std::string fileName = plainName ? keyLine : std::string("entry");
    const unistring sub = U("sub/");
    const std::string posix = categoryText + "sub/" + fileName;
    std::filesystem::remove_all(categoryText);
    std::filesystem::create_directories(categoryText + "sub");

    const unistring expected = U(checksumLine);
    const std::string rightDigest = Digest(rest);
    {
        // A file found on disk by a fresh cache: served whole, or refused for a wrong checksum.
        WriteFile(posix, rest);
        DiskCache cache(1 << 20, DiskCache::kUnlimited, 0);
        CacheItem* item = nullptr;
        const CacheItemLoadRequest request = (mode & 1) ? kCacheLoad_DontKeepInMemory : kCacheLoad_Normal;
        Error error = cache.GetObject(category, sub, U(fileName), expected, request, &item);
        std::string got;
        if (ItemBytes(item, got)) {
            FUZZ_CHECK(!error);
            FUZZ_CHECK(got == rest);
            FUZZ_CHECK(expected.empty() || expected == U(rightDigest));
        } else {
            FUZZ_CHECK(error.GetCode() != 0);
        }
        (void)cache.CheckObjectFileData(category, sub, U(fileName), expected);
        unsigned fileSize = 0;
        (void)cache.GetObjectFileSize(category, sub, U(fileName), fileSize);
    }
    {
        // An entry of the cache's own whose file is then replaced: served only while unchanged.
        std::filesystem::remove_all(categoryText);
        DiskCache cache(1 << 20, DiskCache::kUnlimited, 0);
        const std::string original = "a cached object of the cache's own";
        ByteBuffer buffer(original.data(), static_cast<unsigned>(original.size()), 0);
        const CacheItemPersistence persistence = (mode & 2) ? kCacheItem_OnDisk : kCacheItem_PermanentFile;
        CacheItem* made = nullptr;
        if (!cache.AddObjectCopy(&buffer, category, sub, U("own"), persistence, kCacheLoad_DontKeepInMemory, &made)) {
            delete made;
            WriteFile(categoryText + "sub/own", rest);
            CacheItem* item = nullptr;
            Error error = cache.GetObject(category, sub, U("own"), (mode & 4) ? U(Digest(original)) : unistring(),
                                          kCacheLoad_Normal, &item);
            std::string got;
            if (ItemBytes(item, got)) {
                FUZZ_CHECK(got == original && rest == original);
            } else if (rest != original) {
                FUZZ_CHECK(error.GetCode() != 0);
            }
        }
    }
    return 0;
}
