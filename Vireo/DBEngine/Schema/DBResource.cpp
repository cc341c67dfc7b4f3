// The engine's string resources and their caches; see DBResource.h.
#include "Vireo/DBEngine/Schema/DBResource.h"

#include "Vireo/DBEngine/Schema/DBKeys.h"
#include "Vireo/DBEngine/Storage/HBFile.h"
#include "Vireo/DBEngine/Storage/HBPosition.h"
#include "Vireo/DBEngine/Storage/HBSerialKey.h"
#include "Vireo/Support/ByteBuffer.h"
#include "Vireo/Support/Directory.h"
#include "Vireo/Support/Errors.h"
#include "Vireo/Support/Mutex.h"
#include "Vireo/Support/UniversalPath.h"

#include <mutex>

namespace Vireo {

const unistring DBResource::kResourceFileName(u"QBStrs.dls");
std::unique_ptr<HBFile> DBResource::sResourceFile;
std::unique_ptr<HBPosition> DBResource::sResourceRootPosition;
std::unique_ptr<DBResourceCacher> DBResource::sDefaultResourceCacher;

namespace {

// Guards the file, its root position and every cache. Lookups read pages while holding it, so
// it is a sleeping lock; it is never destroyed, so lookups during the process's exit still work.
LongWaitMutex& ResourceLock()
{
    static NeverDestroyed<LongWaitMutex> sLock;
    return sLock.fValue;
}

const unistring& EmptyText()
{
    static const NeverDestroyed<unistring> sEmpty;
    return sEmpty.fValue;
}

bool IsDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

// One pass over text: every marker (U+007F and the digits after it, all of them) is offered to
// param, which answers the text to insert or null to keep the marker. Inserted texts are copied
// to the output and never looked at again.
template <class ParamFor> void Substitute(unistring& text, ParamFor param)
{
    if (text.find(DBResource::kParamMarker) == unistring::npos) return;
    unistring out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const char16_t c = text[i];
        if (c != DBResource::kParamMarker) {
            out.push_back(c);
            ++i;
            continue;
        }
        size_t end = i + 1;
        while (end < text.size() && IsDigit(text[end]))
            ++end;
        const unistring* value = end > i + 1 ? param(text.data() + i + 1, end - i - 1) : nullptr;
        if (value != nullptr)
            out.append(*value);
        else
            out.append(text, i, end - i);
        i = end;
    }
    text = std::move(out);
}

// The number written by digits, when they are its decimal form without leading zeros and it
// fits 64 bits.
bool ParseParamNumber(const char16_t* digits, size_t count, uint64_t& number)
{
    if (count == 0 || count > 20 || (count > 1 && digits[0] == u'0')) return false;
    uint64_t value = 0;
    for (size_t k = 0; k < count; ++k) {
        const uint64_t digit = static_cast<uint64_t>(digits[k] - u'0');
        if (value > (UINT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
    }
    number = value;
    return true;
}

} // namespace

// ---- Key paths ----

void DBResource::MakeTableKeyPath(uint32_t table, HBAbstractKey& path)
{
    path.Clear();
    if (path.Capacity() < 1 + 6 + 2) return;
    path.Concat(HBSerialKey<10>(table), KItems);
}

bool DBResource::MakeStringKeyPath(uint32_t table, uint64_t number, uint32_t part, HBAbstractKey& path)
{
    path.Clear();
    // String n is stored under serial n + 1; the last 64-bit number has no such key.
    if (number == UINT64_MAX) return false;
    const HBSerialKey<10> tableKey(table);
    const HBSerialKey<10> numberKey(number + 1);
    const HBSerialKey<10> partKey(part);
    const unsigned length = tableKey.Length() + KItems.Length() + numberKey.Length() + partKey.Length();
    if (length > path.Capacity()) return false;
    path.Concat(tableKey, KItems, numberKey, partKey);
    return path.Length() == length;
}

// ---- Opening and closing ----

bool DBResource::OpenLocked(const UniversalPath& path)
{
    auto file = std::make_unique<HBFile>(path);
    if (file->Open(File::kPermission_Read)) return false;
    auto root = std::make_unique<HBPosition>(file.get());
    if (!root->IsValid(true)) {
        file->Close();
        return false;
    }
    sResourceFile = std::move(file);
    sResourceRootPosition = std::move(root);
    return true;
}

bool DBResource::OpenResource()
{
    std::lock_guard<LongWaitMutex> guard(ResourceLock());
    if (!sDefaultResourceCacher) sDefaultResourceCacher = std::make_unique<DBResourceCacher>();
    if (sResourceFile) return true;
    for (Directory::DirectoryType type : {Directory::kLocalizedDirectory, Directory::kApplicationDirectory}) {
        const Directory* folder = Directory::GetDirectory(type);
        if (folder != nullptr && OpenLocked(folder->MakeUniversalPath(kResourceFileName))) return true;
    }
    return false;
}

bool DBResource::OpenResourceFile(const UniversalPath& path)
{
    std::lock_guard<LongWaitMutex> guard(ResourceLock());
    if (!sDefaultResourceCacher) sDefaultResourceCacher = std::make_unique<DBResourceCacher>();
    if (sResourceFile) return true;
    return OpenLocked(path);
}

bool DBResource::CloseResource()
{
    std::lock_guard<LongWaitMutex> guard(ResourceLock());
    sDefaultResourceCacher.reset();
    // The position goes before its file.
    sResourceRootPosition.reset();
    if (!sResourceFile) return false;
    const bool clean = !sResourceFile->Close();
    sResourceFile.reset();
    return clean;
}

bool DBResource::IsResourceOpen()
{
    std::lock_guard<LongWaitMutex> guard(ResourceLock());
    return sResourceFile != nullptr;
}

// ---- Lookups ----

unistring DBResource::LookUp(uint32_t table, uint64_t number, uint32_t part)
{
    unistring text;
    if (!sResourceRootPosition) return text;
    HBKey<kMaxKeyPath> path;
    if (!MakeStringKeyPath(table, number, part, path)) return text;
    sResourceRootPosition->Get(path, text);
    return text;
}

unistring DBResource::GetResourceString(uint32_t table, uint64_t number, uint32_t part)
{
    std::lock_guard<LongWaitMutex> guard(ResourceLock());
    return LookUp(table, number, part);
}

uint64_t DBResource::GetStringCount(uint32_t table)
{
    std::lock_guard<LongWaitMutex> guard(ResourceLock());
    if (!sResourceRootPosition) return 0;
    HBKey<kMaxKeyPath> path;
    MakeTableKeyPath(table, path);
    HBPosition strings;
    if (strings.GetAnchor(*sResourceRootPosition, path) == 0) return 0;
    uint64_t count = 0;
    strings.GetBegin();
    HBKey<255> key;
    NullBlobProxy nothing;
    while (strings.GetNext(key, nothing) != HBPosition::kAbsent)
        ++count;
    return count;
}

const unistring& DBResource::GetCachedResourceString(uint32_t table, uint64_t number, uint32_t part)
{
    std::lock_guard<LongWaitMutex> guard(ResourceLock());
    if (!sDefaultResourceCacher) return EmptyText();
    return sDefaultResourceCacher->GetCachedStringLocked(table, number, part);
}

const unistring& DBResourceCacher::GetCachedString(uint32_t table, uint64_t number, uint32_t part)
{
    std::lock_guard<LongWaitMutex> guard(ResourceLock());
    return GetCachedStringLocked(table, number, part);
}

const unistring& DBResourceCacher::GetCachedStringLocked(uint32_t table, uint64_t number, uint32_t part)
{
    const CacheKey key(table, number, part);
    auto found = fCache.find(key);
    if (found == fCache.end()) found = fCache.emplace(key, DBResource::LookUp(table, number, part)).first;
    return found->second;
}

size_t DBResourceCacher::Count() const
{
    std::lock_guard<LongWaitMutex> guard(ResourceLock());
    return fCache.size();
}

// ---- Parameters ----

void DBResource::SetParamText(unistring& text, const unistring& param, uint16_t number)
{
    Substitute(text, [&](const char16_t* digits, size_t count) -> const unistring* {
        uint64_t n = 0;
        return ParseParamNumber(digits, count, n) && n == number ? &param : nullptr;
    });
}

void DBResource::SetParamText(unistring& text, const std::vector<unistring>& params)
{
    Substitute(text, [&](const char16_t* digits, size_t count) -> const unistring* {
        uint64_t n = 0;
        return ParseParamNumber(digits, count, n) && n < params.size() ? &params[n] : nullptr;
    });
}

unistring DBResource::SetParamText(uint32_t table, uint64_t number, uint32_t part, const unistring& param,
                                   uint16_t paramNumber)
{
    unistring text = GetResourceString(table, number, part);
    SetParamText(text, param, paramNumber);
    return text;
}

unistring DBResource::SetParamText(uint32_t table, uint64_t number, uint32_t part,
                                   const std::vector<unistring>& params)
{
    unistring text = GetResourceString(table, number, part);
    SetParamText(text, params);
    return text;
}

} // namespace Vireo
