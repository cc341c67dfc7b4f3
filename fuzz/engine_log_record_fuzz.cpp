// Fuzz target for redo-log records: any bytes as a log (the records after the header, or from the
// first byte), each record read from the stored form. A record must be refused when it claims
// more data than is there, and one that is read must write back to the very bytes it came from,
// keep its fields through the order swap, and name container files only through valid texts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "Vireo/DBEngine/Storage/HBLogFile.h"

#include "fuzz/fuzz_check.h"

using namespace Vireo;

namespace {

void ReadRecords(const uint8_t* data, size_t size, size_t at)
{
    std::vector<uint8_t> back(HBLogRecord::kHeaderSize + HBLogRecord::kMaxDataLength);
    while (at < size) {
        std::unique_ptr<HBLogRecord> record = HBLogRecord::FromDisk(data + at, size - at);
        if (!record) break;
        const uint32_t stored = record->GetStoredSize();
        FUZZ_CHECK(stored >= HBLogRecord::kHeaderSize && stored <= size - at);
        FUZZ_CHECK(record->GetDataLength() <= HBLogRecord::kMaxDataLength);
        record->ToDisk(back.data());
        FUZZ_CHECK(std::memcmp(back.data(), data + at, stored) == 0);

        const uint64_t scn = record->GetSCN();
        const uint16_t type = record->GetType();
        HBLogRecord::DiskFmtSwap(*record);
        FUZZ_CHECK(record->IsInDiskFormat() && record->GetSCN() == scn && record->GetType() == type);
        FUZZ_CHECK(record->GetStoredSize() == stored);

        unistring texts[HBLogRecord::kTextCount];
        if (record->GetRemoteContainerFileInfo(texts)) {
            FUZZ_CHECK(type == HBLogRecord::kTypeRemoteStore || type == HBLogRecord::kTypeRemoteDelete);
            if (HBLogFile::IsPlainFileName(texts[4])) {
                FUZZ_CHECK(texts[4].find(u'/') == unistring::npos && texts[4].find(u"..") == unistring::npos);
            }
        }
        HBLogRecord::DiskFmtSwap(*record);
        FUZZ_CHECK(!record->IsInDiskFormat() && record->GetSCN() == scn);
        at += stored;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20)) return 0;
    ReadRecords(data, size, 0);
    ReadRecords(data, size, HBLogFile::kHeaderSize);
    (void)HBLogRecord::FromDisk(nullptr, size);
    return 0;
}
