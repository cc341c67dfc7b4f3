// The permitted-host list: an HMAC-protected 0600 key/value file; see DBPermittedListManager.h.
#include "Vireo/DBEngine/Session/DBPermittedListManager.h"

#include "Platform/Security/Keychain.h"
#include "Vireo/Support/Crypto.h"
#include "Vireo/Support/Directory.h"
#include "Vireo/Support/Errors.h"
#include "Vireo/Support/Types.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Vireo {

namespace {

constexpr char kHeader[] = "VireoPermittedList 1\n";
constexpr char kHmacPrefix[] = "#hmac ";
constexpr size_t kMaxKeyBytes = 1024;

std::string Hex(const unsigned char* bytes, size_t count)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(count * 2);
    for (size_t i = 0; i < count; ++i) {
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 15]);
    }
    return out;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool FromHex(const std::string& text, std::vector<uint8_t>& out)
{
    if (text.size() % 2 != 0) return false;
    out.clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        const int hi = HexDigit(text[i]);
        const int lo = HexDigit(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    return true;
}

std::string Escape(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '%': out += "%25"; break;
        case '\t': out += "%09"; break;
        case '\r': out += "%0D"; break;
        case '\n': out += "%0A"; break;
        default: out.push_back(c); break;
        }
    }
    return out;
}

bool Unescape(const std::string& text, std::string& out)
{
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        if (text.size() - i < 3) return false;
        const int hi = HexDigit(text[i + 1]);
        const int lo = HexDigit(text[i + 2]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return true;
}

std::string Mac(const std::string& bytes, size_t length, const uint8_t* key, size_t keyLength)
{
    SHA256Context context(key, static_cast<int>(keyLength));
    context.Update(bytes.data(), static_cast<unsigned>(length));
    SHA256 result;
    context.Finalize(result);
    return Hex(result.GetBytes(), 32);
}

// Reads the whole file when it is the user's own regular file, not reached through a link.
bool ReadOwnFile(const std::string& path, size_t maxSize, std::string& out, bool& missing)
{
    missing = false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        missing = errno == ENOENT;
        return false;
    }
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
              static_cast<uint64_t>(st.st_size) <= maxSize;
    if (ok) {
        out.assign(static_cast<size_t>(st.st_size), '\0');
        size_t done = 0;
        while (done < out.size()) {
            const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        out.resize(done);
    }
    ::close(fd);
    return ok;
}

// Replaces path with bytes through a 0600 temporary file in the same folder.
bool WriteOwnFile(const std::string& path, const std::string& bytes)
{
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, 0600) == 0;
    size_t done = 0;
    while (ok && done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

void MakeFolder(const std::string& folder)
{
    // Each level made in turn; errors are left to the later open of the files.
    for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string level = folder.substr(0, slash);
        if (!level.empty()) ::mkdir(level.c_str(), 0700);
        if (slash == std::string::npos) break;
    }
}

} // namespace

DBPermittedListManager& DBPermittedListManager::TheManager()
{
    static DBPermittedListManager* const sManager = [] {
        std::string folder;
        Directory* support = Directory::GetDirectory(Directory::kApplicationSupportDirectory);
        if (support != nullptr) (void)support->GetPlatformPath(folder);
        if (folder.empty()) folder = ".";
        return new DBPermittedListManager(folder + "/Quillbase/Shared");
    }();
    return *sManager;
}

DBPermittedListManager::DBPermittedListManager(std::string folder) : fFolder(std::move(folder))
{
    MakeFolder(fFolder);
}

DBPermittedListManager::~DBPermittedListManager()
{
    if (!fKey.empty()) explicit_bzero(fKey.data(), fKey.size());
}

std::string DBPermittedListManager::NormalisedKey(const unistring& key)
{
    unistring lower(key);
    lower.Lowercase();
    std::string bytes;
    if (!lower.ConvertToStdString(bytes)) bytes.clear();
    return bytes;
}

std::string DBPermittedListManager::Serialize(const Entries& entries, const uint8_t* key, size_t keyLength)
{
    std::string out(kHeader);
    for (const auto& [name, value] : entries)
        out += Escape(name) + '\t' + Escape(value) + '\n';
    const std::string mac = Mac(out, out.size(), key, keyLength);
    out += kHmacPrefix + mac + '\n';
    return out;
}

bool DBPermittedListManager::Parse(const std::string& bytes, const uint8_t* key, size_t keyLength, Entries& out)
{
    out.clear();
    const size_t headerLength = sizeof(kHeader) - 1;
    if (bytes.size() > kMaxFileSize || bytes.compare(0, headerLength, kHeader) != 0) return false;
    // The HMAC line is the last line; everything before it is authenticated.
    const size_t macLineLength = sizeof(kHmacPrefix) - 1 + 64 + 1;
    if (bytes.size() < headerLength + macLineLength) return false;
    const size_t macStart = bytes.size() - macLineLength;
    if (bytes.compare(macStart, sizeof(kHmacPrefix) - 1, kHmacPrefix) != 0 || bytes.back() != '\n') return false;
    if (macStart != headerLength && bytes[macStart - 1] != '\n') return false;
    const std::string stored = bytes.substr(macStart + sizeof(kHmacPrefix) - 1, 64);
    const std::string expected = Mac(bytes, macStart, key, keyLength);
    // Compared in constant time: the file is outside input.
    unsigned char diff = 0;
    for (size_t i = 0; i < 64; ++i)
        diff |= static_cast<unsigned char>(stored[i] ^ expected[i]);
    if (diff != 0) return false;

    return ParseEntries(bytes.substr(headerLength, macStart - headerLength), out);
}

bool DBPermittedListManager::ParseEntries(const std::string& lines, Entries& out)
{
    out.clear();
    Entries entries;
    size_t pos = 0;
    while (pos < lines.size()) {
        const size_t end = lines.find('\n', pos);
        if (end == std::string::npos) return false;
        const std::string line = lines.substr(pos, end - pos);
        pos = end + 1;
        const size_t tab = line.find('\t');
        if (tab == std::string::npos) return false;
        std::string name;
        std::string value;
        if (!Unescape(line.substr(0, tab), name) || !Unescape(line.substr(tab + 1), value)) return false;
        if (name.empty() || name.size() > kMaxKeyBytes) return false;
        entries[name] = value;
    }
    out.swap(entries);
    return true;
}

bool DBPermittedListManager::LoadKey()
{
    if (fKey.size() == kKeyLength) return true;
    // A keychain that holds the key wins; the in-process one is empty at start and so defers to
    // the key file.
    std::string account = std::to_string(::geteuid());
    std::string secret;
    if (::Platform::Keychain::FindGenericPassword(kKeychainService, account, secret) ==
        ::Platform::Keychain::kStatusSuccess) {
        std::vector<uint8_t> key;
        if (FromHex(secret, key) && key.size() == kKeyLength) fKey.swap(key);
        if (!key.empty()) explicit_bzero(key.data(), key.size());
    }
    ::Platform::Keychain::WipeSecret(secret);
    if (fKey.size() == kKeyLength) return true;

    const std::string path = fFolder + "/" + kKeyFileName;
    std::string bytes;
    bool missing = false;
    if (ReadOwnFile(path, kKeyLength, bytes, missing)) {
        struct stat st {};
        // A key others could read protects nothing: it is replaced, and the list it signed is
        // then read as empty.
        if (::lstat(path.c_str(), &st) == 0 && (st.st_mode & 077) == 0 && bytes.size() == kKeyLength) {
            fKey.assign(bytes.begin(), bytes.end());
            SecureClear(bytes);
            return true;
        }
        SecureClear(bytes);
        ::unlink(path.c_str());
    } else if (!missing) {
        struct stat st {};
        // Something that is not the user's own file holds the name: leave it and use no key.
        if (::lstat(path.c_str(), &st) == 0 && (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid())) return false;
    }
    unsigned char fresh[kKeyLength];
    Random_Bytes(fresh, static_cast<int>(kKeyLength));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool ok = fd >= 0;
    if (ok) {
        ok = ::write(fd, fresh, kKeyLength) == static_cast<ssize_t>(kKeyLength) && ::fsync(fd) == 0;
        ok = (::close(fd) == 0) && ok;
        if (!ok) ::unlink(path.c_str());
    }
    if (ok) fKey.assign(fresh, fresh + kKeyLength);
    explicit_bzero(fresh, sizeof(fresh));
    return ok;
}

bool DBPermittedListManager::Reload()
{
    fEntries.clear();
    if (!LoadKey()) return false;
    std::string bytes;
    bool missing = false;
    if (ReadOwnFile(fFolder + "/" + kListFileName, kMaxFileSize, bytes, missing))
        (void)Parse(bytes, fKey.data(), fKey.size(), fEntries);
    return true;
}

bool DBPermittedListManager::Save()
{
    return WriteOwnFile(fFolder + "/" + kListFileName, Serialize(fEntries, fKey.data(), fKey.size()));
}

bool DBPermittedListManager::GetValue(const unistring& key, unistring& value)
{
    std::lock_guard<std::mutex> guard(fMutex);
    if (!Reload()) return false;
    const auto found = fEntries.find(NormalisedKey(key));
    if (found == fEntries.end()) return false;
    return value.ConvertFromStdString(found->second);
}

bool DBPermittedListManager::SetValue(const unistring& key, const unistring& value)
{
    std::lock_guard<std::mutex> guard(fMutex);
    const std::string name = NormalisedKey(key);
    std::string text;
    if (name.empty() || name.size() > kMaxKeyBytes || !value.ConvertToStdString(text) || !Reload()) return false;
    fEntries[name] = text;
    return Save();
}

bool DBPermittedListManager::DeleteKey(const unistring& key)
{
    std::lock_guard<std::mutex> guard(fMutex);
    if (!Reload()) return false;
    if (fEntries.erase(NormalisedKey(key)) == 0) return false;
    return Save();
}

} // namespace Vireo
