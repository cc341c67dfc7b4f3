// DBPermittedListManager: the process-wide list of hosts the user has permitted (for instance
// despite a certificate problem), kept in "permittedlist.txt" in the folder "Quillbase/Shared" of
// the application-support folder. Keys are host names or addresses compared without regard to
// case (stored lower-cased); a value records what the user permitted, as a number in text form.
//
// Stored form (UTF-8 text, lines ended by a line feed): the line "VireoPermittedList 1", one line
// per entry with the key, a tab and the value (the bytes '%', tab, CR and LF written as %25, %09,
// %0D, %0A), then the line "#hmac " followed by 64 hexadecimal digits: HMAC-SHA256 of every byte
// before that line. The file is created 0600 and replaced whole through a renamed temporary file.
// The HMAC key (32 random bytes) comes from the keychain item "Quillbase Permitted List" when a
// keychain holds one, else from the 0600 file "permittedlist.key" beside the list, created from
// the system's random generator on first use. A list that fails its HMAC, is not the user's own
// regular file, or does not parse is treated as empty and replaced by the next write.
//
// Thread-safety: every operation is serialised by the manager's mutex; TheManager makes the one
// instance exactly once, also when several threads ask at the same time.
#pragma once

#include "Vireo/Support/Unicode.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace Vireo {

class DBPermittedListManager
{
public:
    static constexpr const char kListFileName[] = "permittedlist.txt";
    static constexpr const char kKeyFileName[] = "permittedlist.key";
    static constexpr const char kKeychainService[] = "Quillbase Permitted List";
    static constexpr size_t kKeyLength = 32;
    // Lists larger than this are not read.
    static constexpr size_t kMaxFileSize = 1u << 20;

    using Entries = std::map<std::string, std::string>;

    // The instance on the application-support folder, its folders made when missing.
    static DBPermittedListManager& TheManager();
    // A manager on the list in folder (made 0700 when missing).
    explicit DBPermittedListManager(std::string folder);
    ~DBPermittedListManager();
    DBPermittedListManager(const DBPermittedListManager&) = delete;
    DBPermittedListManager& operator=(const DBPermittedListManager&) = delete;

    // Each reloads the list from its file first; false without a usable key or file.
    bool GetValue(const unistring& key, unistring& value);
    bool SetValue(const unistring& key, const unistring& value);
    bool DeleteKey(const unistring& key);

    // The stored form of entries, authenticated with key.
    static std::string Serialize(const Entries& entries, const uint8_t* key, size_t keyLength);
    // Reads a stored form: false (out emptied) unless it parses and its HMAC under key matches.
    static bool Parse(const std::string& bytes, const uint8_t* key, size_t keyLength, Entries& out);
    // The entry lines between the header and the HMAC line: false (out emptied) when one does
    // not parse.
    static bool ParseEntries(const std::string& lines, Entries& out);

    const std::string& GetFolder() const noexcept { return fFolder; }

private:
    bool LoadKey();
    bool Reload();
    bool Save();
    static std::string NormalisedKey(const unistring& key);

    std::mutex fMutex;
    std::string fFolder;
    std::vector<uint8_t> fKey;
    Entries fEntries;
};

} // namespace Vireo
