// Document preferences: defaults, the bounds-checked reader of the stored record and its writer.
#include "Vireo/DBEngine/Controller/DocumentPrefs.h"

#include "Vireo/DBEngine/Schema/DBKeys.h"
#include "Vireo/DBEngine/Storage/HBPosition.h"

#include <cstring>
#include <string>

namespace Vireo {

namespace {

// A reader that turns bad once it would pass the end, and then reads nothing more.
class RecordReader
{
public:
    RecordReader(const uint8_t* bytes, size_t size) : fBytes(bytes), fSize(bytes != nullptr ? size : 0) {}

    bool Good() const noexcept { return fGood; }
    bool AtEnd() const noexcept { return fOffset >= fSize; }

    bool Take(void* out, size_t count)
    {
        if (!fGood || count > fSize - fOffset) {
            fGood = false;
            return false;
        }
        std::memcpy(out, fBytes + fOffset, count);
        fOffset += count;
        return true;
    }
    uint32_t U32()
    {
        uint8_t b[4] = {};
        Take(b, 4);
        return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    }
    uint16_t U16()
    {
        uint8_t b[2] = {};
        Take(b, 2);
        return static_cast<uint16_t>(b[0] << 8 | b[1]);
    }
    uint8_t U8()
    {
        uint8_t b = 0;
        Take(&b, 1);
        return b;
    }
    // A key: its length byte, then that many bytes; longer than the holder or not a valid key
    // is damage.
    void Key(DocumentPrefs::ScriptKey& key)
    {
        unsigned char raw[1 + DocumentPrefs::kMaxKeyLength] = {};
        raw[0] = U8();
        if (!fGood) return;
        if (raw[0] > DocumentPrefs::kMaxKeyLength || !Take(raw + 1, raw[0]) || !HBAbstractKey::IsValid(raw)) {
            fGood = false;
            return;
        }
        key = raw;
    }

private:
    const uint8_t* fBytes;
    size_t fSize;
    size_t fOffset = 0;
    bool fGood = true;
};

void PutU32(std::vector<uint8_t>& out, uint32_t value)
{
    out.push_back(static_cast<uint8_t>(value >> 24));
    out.push_back(static_cast<uint8_t>(value >> 16));
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

void PutU16(std::vector<uint8_t>& out, uint16_t value)
{
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

void PutKey(std::vector<uint8_t>& out, const HBAbstractKey& key)
{
    // A key longer than the record allows is written as the null key, never cut.
    const unsigned length = key.Length() <= DocumentPrefs::kMaxKeyLength ? key.Length() : 0;
    out.push_back(static_cast<uint8_t>(length));
    out.insert(out.end(), key.Bytes() + 1, key.Bytes() + 1 + length);
}

} // namespace

void DocumentPrefs::Initialize()
{
    fOptions = kDefaultOptions;
    fFieldListSort = 1;
    fFieldListAscending = true;
    fFirstWindowOpenScript = KNull;
    fLastWindowCloseScript = KNull;
    fOpenLayout = KIndex;
    fPrintChoice = 1;
    fRelationshipPrintChoice = 0;
    fThumbnailOptions = 1;
    fOptionValue1 = kDefaultOptionValue1;
    fWindowOpenScript = KNull;
    fWindowCloseScript = KNull;
    fMediaChangeScript = KNull;
    fCustomLayoutWidth = 0;
    fCustomLayoutHeight = 0;
    fThumbnailSetting = kDefaultThumbnailSetting;
    fOptionValue3 = 1;
}

bool DocumentPrefs::ReadRecord(const uint8_t* bytes, size_t size)
{
    RecordReader in(bytes, size);
    if (bytes == nullptr || size == 0) {
        Initialize();
        return false;
    }
    // The leading part is read into a copy so that a damaged one leaves nothing half-read.
    DocumentPrefs read(*this);
    read.fOptions = in.U32();
    read.fFieldListSort = in.U8();
    read.fFieldListAscending = in.U8() != 0;
    in.Key(read.fFirstWindowOpenScript);
    in.Key(read.fLastWindowCloseScript);
    in.Key(read.fOpenLayout);
    read.fPrintChoice = in.U16();
    read.fRelationshipPrintChoice = in.U16();
    if (!in.Good()) {
        Initialize();
        return false;
    }
    *this = read;

    const uint16_t thumbnailOptions = in.U16();
    const uint32_t optionValue1 = in.U32();
    if (in.Good()) {
        fThumbnailOptions = thumbnailOptions;
        fOptionValue1 = optionValue1;
    } else {
        fThumbnailOptions = 1;
        fOptionValue1 = kDefaultOptionValue1;
    }

    // The script keys and custom dimensions fall back to null and 0 when the record ends before
    // them; the two last items keep what the object held.
    {
        ScriptKey open, close;
        const bool present = in.Good() && !in.AtEnd();
        if (present) {
            in.Key(open);
            in.Key(close);
        }
        fWindowOpenScript = present && in.Good() ? static_cast<const HBAbstractKey&>(open).Bytes() : KNull;
        fWindowCloseScript = present && in.Good() ? static_cast<const HBAbstractKey&>(close).Bytes() : KNull;
    }
    {
        const bool present = in.Good() && !in.AtEnd();
        const int16_t width = present ? static_cast<int16_t>(in.U16()) : 0;
        const int16_t height = present ? static_cast<int16_t>(in.U16()) : 0;
        fCustomLayoutWidth = present && in.Good() ? width : 0;
        fCustomLayoutHeight = present && in.Good() ? height : 0;
    }
    {
        ScriptKey media;
        const bool present = in.Good() && !in.AtEnd();
        if (present) in.Key(media);
        fMediaChangeScript = present && in.Good() ? static_cast<const HBAbstractKey&>(media).Bytes() : KNull;
    }
    if (in.Good() && !in.AtEnd()) {
        const uint16_t setting = in.U16();
        fThumbnailSetting = in.Good() ? setting : kDefaultThumbnailSetting;
    }
    if (in.Good() && !in.AtEnd()) {
        const uint16_t value = in.U16();
        fOptionValue3 = in.Good() ? value : 1;
    }
    return true;
}

std::vector<uint8_t> DocumentPrefs::WriteRecord() const
{
    std::vector<uint8_t> out;
    out.reserve(kMaxRecordSize);
    PutU32(out, fOptions);
    out.push_back(static_cast<uint8_t>(fFieldListSort));
    out.push_back(fFieldListAscending ? 1 : 0);
    PutKey(out, fFirstWindowOpenScript);
    PutKey(out, fLastWindowCloseScript);
    PutKey(out, fOpenLayout);
    PutU16(out, fPrintChoice);
    PutU16(out, fRelationshipPrintChoice);
    PutU16(out, fThumbnailOptions);
    PutU32(out, fOptionValue1);
    PutKey(out, fWindowOpenScript);
    PutKey(out, fWindowCloseScript);
    PutU16(out, static_cast<uint16_t>(fCustomLayoutWidth));
    PutU16(out, static_cast<uint16_t>(fCustomLayoutHeight));
    PutKey(out, fMediaChangeScript);
    PutU16(out, fThumbnailSetting);
    PutU16(out, fOptionValue3);
    return out;
}

bool DocumentPrefs::Read(const HBPosition& position, const HBAbstractKey& key)
{
    HBPosition reader(position);
    std::string bytes;
    if (reader.GetValue(key, bytes) == HBPosition::kAbsent || bytes.empty()) {
        Initialize();
        return false;
    }
    return ReadRecord(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

void DocumentPrefs::Write(HBPosition& position, const HBAbstractKey& key) const
{
    const std::vector<uint8_t> bytes = WriteRecord();
    position.Put(key, bytes.data(), static_cast<unsigned>(bytes.size()));
}

bool DocumentPrefs::operator==(const DocumentPrefs& other) const
{
    return WriteRecord() == other.WriteRecord();
}

} // namespace Vireo
