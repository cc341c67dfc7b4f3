#include "Vireo/DBEngine/Storage/HBEncryption.h"

#include "Vireo/DBEngine/Storage/HBFile.h"
#include "Vireo/Support/File.h"
#include "Vireo/Support/UniversalPath.h"

#include <cstring>

namespace Vireo {

namespace {

constexpr int kErrNotDatabase = 807;
constexpr size_t kLayoutByte = 19;
constexpr uint8_t kLayoutPlain = '7';
constexpr uint8_t kLayoutEncrypted = 'e';
constexpr size_t kRecordOffset = 48;
constexpr size_t kHeadSize = kRecordOffset + kHBEncryptionRecordSize;

// Reads the first header block; without the magic of the current layout the file is not ours.
Error ReadHead(const UniversalPath& path, uint8_t (&head)[kHeadSize])
{
    File file(path);
    Error error = file.Open(File::kPermission_ReadUnlocked);
    if (error) return error;
    uint64_t got = 0;
    error = file.Read(head, sizeof head, 0, got);
    file.Close();
    if (got != sizeof head) return Error(kErrNotDatabase);
    if (error) return error;
    if (std::memcmp(head, kSmallBlkHeader1, sizeof kSmallBlkHeader1) != 0) return Error(kErrNotDatabase);
    if (head[kLayoutByte] != kLayoutPlain && head[kLayoutByte] != kLayoutEncrypted)
        return Error(kErrNotDatabase);
    return Error();
}

} // namespace

Error HBEncryptionInfoFileReader::ReadInfo(const UniversalPath& path, HBEncryptionInfo& info)
{
    uint8_t head[kHeadSize];
    Error error = ReadHead(path, head);
    if (error) return error;
    if (head[kLayoutByte] != kLayoutEncrypted) {
        info = HBEncryptionInfo();
        return Error();
    }
    uint8_t record[kHBEncryptionRecordSize];
    std::memcpy(record, head + kRecordOffset, sizeof record);
    return info.FromDiskFormat(record);
}

uint8_t HBEncryptionInfoFileReader::GetEncryptionType(const UniversalPath& path)
{
    HBEncryptionInfo info;
    if (ReadInfo(path, info)) return kTypeUnreadable;
    return info.GetKind();
}

uint8_t HBEncryptionInfoFileReader::GetEncryptionType(const UniversalPath* path)
{
    return path == nullptr ? kTypeUnreadable : GetEncryptionType(*path);
}

Error HBEncryptionInfoFileReader::GetHint(const UniversalPath& path, unistring& hint)
{
    hint.clear();
    HBEncryptionInfo info;
    Error error = ReadInfo(path, info);
    if (!error) hint = info.GetHint();
    return error;
}

Error HBEncryptionInfoFileReader::GetSharedID(const UniversalPath& path, unistring& sharedId)
{
    sharedId.clear();
    HBEncryptionInfo info;
    Error error = ReadInfo(path, info);
    if (!error) sharedId = info.GetSharedId();
    return error;
}

} // namespace Vireo
