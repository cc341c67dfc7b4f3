// DBResource: the engine's string resources. Every text shown to people is looked up by table,
// string number and part in one read-only resource database, "QBStrs.dls", opened once when the
// engine starts (beside the program: the localized resources folder, then the application
// folder). Without that file the engine runs without texts: lookups give empty texts and counts
// of 0, never an error. DBResourceCacher keeps texts that are asked for again and again.
//
// Stored form (a database file of the storage engine): the text of string n, part p of table t
// is a text value at the key path serial(t) / KItems / serial(n + 1) / serial(p), each step a
// serial key; t and p are 32-bit, n 64-bit counted from 0. Parts of a text are numbered from 1.
//
// Parameters: U+007F followed by the parameter's number in decimal (no leading zeros) marks where
// a parameter goes. Substitution is one pass from left to right: the digits after U+007F are
// read as one number, so the marker of parameter 1 never matches inside that of parameter 10,
// and inserted parameter texts are never searched again, so a parameter holding a marker is
// inserted as it is. A digit cannot directly follow a marker in a text; a marker whose number
// names no given parameter (or has a leading zero) is left as it is.
//
// Thread-safety: all static members and every cacher are guarded by one process-wide lock, held
// for a whole lookup (its read and its insertion in a cache). A reference returned by a cacher
// stays valid until CloseResource (for the default cacher) or the cacher's destruction.
#pragma once

#include "Vireo/DBEngine/Storage/HBKey.h"
#include "Vireo/Support/Unicode.h"

#include <cstdint>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

namespace Vireo {

class HBFile;
class HBPosition;
class UniversalPath;

class DBResourceCacher
{
public:
    DBResourceCacher() = default;
    DBResourceCacher(const DBResourceCacher&) = delete;
    DBResourceCacher& operator=(const DBResourceCacher&) = delete;

    // The cached text, read from the resource file on the first request; empty texts are cached
    // too.
    const unistring& GetResourceString(uint32_t table, uint64_t number, uint32_t part)
    {
        return GetCachedString(table, number, part);
    }
    const unistring& GetCachedString(uint32_t table, uint64_t number, uint32_t part);
    size_t Count() const;

private:
    friend class DBResource;
    const unistring& GetCachedStringLocked(uint32_t table, uint64_t number, uint32_t part);

    // The whole lookup identifies a text: folding it into one 32-bit number would let lookups
    // outside small ranges share an entry and give each other's texts.
    using CacheKey = std::tuple<uint32_t, uint64_t, uint32_t>;
    std::map<CacheKey, unistring> fCache;
};

class DBResource
{
public:
    static const unistring kResourceFileName; // "QBStrs.dls"
    static constexpr char16_t kParamMarker = u'\x7F';

    // Opens the resource file from the standard folders and creates the default cache (also when
    // no file could be opened); true when the file is open. A second call while a file is open
    // keeps that file.
    static bool OpenResource();
    // The same from one path: what OpenResource does for each folder it tries.
    static bool OpenResourceFile(const UniversalPath& path);
    // Deletes the default cache and closes the file; true when a file was open and closed
    // cleanly.
    static bool CloseResource();
    static bool IsResourceOpen();

    // The text under the key path of (table, number, part); empty when it, or the file, is
    // missing.
    static unistring GetResourceString(uint32_t table, uint64_t number, uint32_t part);
    // The number of strings of a table (one per string number, whatever parts it has).
    static uint64_t GetStringCount(uint32_t table);
    // A text of the default cache (an empty text when no cache exists).
    static const unistring& GetCachedResourceString(uint32_t table, uint64_t number, uint32_t part);

    // Substitutes one parameter for every marker of its number.
    static void SetParamText(unistring& text, const unistring& param, uint16_t number);
    // Substitutes the list as parameters 0, 1, 2, ... in one pass.
    static void SetParamText(unistring& text, const std::vector<unistring>& params);
    // The looked-up text with one parameter, or the list, substituted.
    static unistring SetParamText(uint32_t table, uint64_t number, uint32_t part, const unistring& param,
                                  uint16_t paramNumber);
    static unistring SetParamText(uint32_t table, uint64_t number, uint32_t part,
                                  const std::vector<unistring>& params);

    // The key path of a text relative to the file root; false (path empty) when the string
    // number has no successor (2^64 - 1).
    static bool MakeStringKeyPath(uint32_t table, uint64_t number, uint32_t part, HBAbstractKey& path);
    // The path of a table's strings node (serial(table) / KItems).
    static void MakeTableKeyPath(uint32_t table, HBAbstractKey& path);
    // Room for the longest key path: three 9-byte serial codes and KItems, with length bytes.
    static constexpr unsigned kMaxKeyPath = 1 + 3 * 10 + 2;

private:
    friend class DBResourceCacher;

    // Both run under the resource lock.
    static unistring LookUp(uint32_t table, uint64_t number, uint32_t part);
    static bool OpenLocked(const UniversalPath& path);

    static std::unique_ptr<HBFile> sResourceFile;
    static std::unique_ptr<HBPosition> sResourceRootPosition;
    static std::unique_ptr<DBResourceCacher> sDefaultResourceCacher;
};

} // namespace Vireo
