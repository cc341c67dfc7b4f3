#include "Vireo/DBEngine/Query/DBSortIndexKey.h"

#include <algorithm>
#include <string>

#include "Vireo/Support/DateTime.h"
#include "Vireo/Support/FixPt.h"
#include "Vireo/Support/Locale.h"

namespace Vireo {

namespace {

constexpr unsigned kSortBudget = 200;
constexpr unsigned kIndexBudget = 218;
// H holds d in 15 bits; no FixPt comes near, but a stored key must never wrap into the sign bit.
constexpr int kMaxIntDigitCount = 0x7FFF;

// Writes nibbles high first, complementing each byte as its low nibble is written when the
// key is complemented.
class NibbleWriter
{
public:
    NibbleWriter(unsigned char* out, bool complement) : fOut(out), fComplement(complement) {}
    void Put(unsigned v)
    {
        if (!fHigh) {
            fOut[fBytes] = static_cast<unsigned char>(v << 4);
            fHigh = true;
        } else {
            unsigned char b = static_cast<unsigned char>(fOut[fBytes] | v);
            fOut[fBytes++] = fComplement ? static_cast<unsigned char>(~b) : b;
            fHigh = false;
        }
    }
    // Ends the digits: a lone high nibble completes its byte; a complemented key that ended on a
    // byte boundary gets FF, so that a longer negative magnitude sorts first.
    unsigned Finish()
    {
        if (fHigh) {
            if (fComplement) fOut[fBytes] = static_cast<unsigned char>(~fOut[fBytes]);
            ++fBytes;
            fHigh = false;
        } else if (fComplement) {
            fOut[fBytes++] = 0xFF;
        }
        return fBytes;
    }

private:
    unsigned char* fOut;
    bool fComplement;
    bool fHigh = false;
    unsigned fBytes = 0;
};

bool IsInvertedInsideEncoder(int dataType)
{
    return dataType == kKeyTypeNumber || dataType == kKeyTypeDate || dataType == kKeyTypeTime ||
           dataType == kKeyTypeTimestamp;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Numbers

void DBFixPtKey::InternalSet(const FixPt& number, bool invert)
{
    unsigned char sub[2 + DBFixPtKey::kMaxDigits / 2 + 1];
    if (number.IsZero()) {
        sub[0] = 0x80, sub[1] = 0x00;
        Set(sub, 2);
        return;
    }
    const bool complement = number.IsNegative() != invert;
    const int d = std::min(number.DecimalDigitsLeftOfDecPt(), kMaxIntDigitCount);
    const int fract = number.DecimalDigitsRightOfDecPt();
    const uint16_t h = complement ? static_cast<uint16_t>(d ^ 0x7FFF) : static_cast<uint16_t>(0x8000 | d);
    sub[0] = static_cast<unsigned char>(h >> 8);
    sub[1] = static_cast<unsigned char>(h);

    NibbleWriter writer(sub + 2, complement);
    int stored = 0;
    for (int p = d - 1; p >= 0 && stored < kMaxDigits; --p, ++stored)
        writer.Put(number.GetDecimalDigit(p) + 1);
    for (int k = 1; k <= fract && stored < kMaxDigits; ++k, ++stored)
        writer.Put(number.GetDecimalDigit(-k) + 1);
    const unsigned bytes = writer.Finish();
    Set(sub, static_cast<int>(2 + bytes));
}

int DBFixPtKey::Get(const HBAbstractKey& key, FixPt& number)
{
    const unsigned char* b = key.Bytes();
    number = 0;
    if (CompareKeys(b, KNullEntry) == 0) return 0;
    if (b[0] < 3 || b[0] != b[1] + 1u || CompareKeys(b, KInvalidEntry) == 0) return 3;
    const uint16_t h = static_cast<uint16_t>((b[2] << 8) | b[3]);
    const bool positive = (h & 0x8000) != 0;
    const int d = positive ? (h & 0x7FFF) : ((h ^ 0x7FFF) & 0x7FFF);
    std::string digits;
    for (unsigned i = 4; i < b[0] + 1u; ++i) {
        unsigned char v = positive ? b[i] : static_cast<unsigned char>(~b[i]);
        if ((v >> 4) == 0) continue;
        digits.push_back(static_cast<char>('0' + (v >> 4) - 1));
        if ((v & 0x0F) != 0) digits.push_back(static_cast<char>('0' + (v & 0x0F) - 1));
    }
    // A key of more than 200 integer digits stored only the leading ones: the rest were zeros
    // as far as the key knows.
    if (static_cast<int>(digits.size()) < d) digits.append(static_cast<size_t>(d) - digits.size(), '0');
    std::string text;
    text.reserve(digits.size() + 3);
    if (!positive) text.push_back('-');
    if (d > 0)
        text.append(digits, 0, static_cast<size_t>(d));
    else
        text.push_back('0');
    if (static_cast<int>(digits.size()) > d) {
        text.push_back('.');
        text.append(digits, static_cast<size_t>(d), std::string::npos);
    }
    const int fractCount = std::max(0, static_cast<int>(digits.size()) - d);
    number = FixPt(std::max(FixPt::kMinPrecision, std::min(fractCount, FixPt::kMaxPrecision)));
    number.SetPlain(text);
    return 1;
}

bool MakeNumberSortIndexKey(HBAbstractKey& out, const FixPt& number, bool invert)
{
    const int status = number.GetStatus();
    if (status == FixPt::kNoNumber || status == FixPt::kErrorValue) {
        out = KInvalidEntry;
        if (invert) out.Invert();
        return true;
    }
    if (status == FixPt::kEmptyText || number.IsEmpty()) {
        out = KNullEntry;
        if (invert) out.Invert();
        return true;
    }
    DBFixPtKey key;
    key.InternalSet(number, invert);
    out = key.Bytes();
    return true;
}

// ---------------------------------------------------------------------------------------------
// Dates and times

void DBDateTimeKey::Set(const DateTime& value, bool invert)
{
    uint32_t code = 0x800000;
    if (value.year != 0)
        code += ((static_cast<uint32_t>(value.year) & 0x1FFF) << 10) + ((static_cast<uint32_t>(value.month) & 0xF) << 6) +
                (static_cast<uint32_t>(value.day) & 0x3F);
    if (invert) code = ~code & 0xFFFFFF;

    FixPt seconds;
    seconds = static_cast<long long>(value.hours) * 3600 + value.minutes * 60 + value.seconds;
    if (value.microseconds != 0) {
        FixPt micro;
        micro = static_cast<long long>(value.microseconds);
        FixPt million;
        million = 1000000;
        FixPt fraction;
        micro.Divide(million, fraction);
        seconds += fraction;
    }
    DBFixPtKey timeKey;
    timeKey.InternalSet(seconds, invert);

    unsigned char sub[256];
    sub[0] = static_cast<unsigned char>(code >> 16);
    sub[1] = static_cast<unsigned char>(code >> 8);
    sub[2] = static_cast<unsigned char>(code);
    const unsigned t = timeKey.Bytes()[1];
    std::memcpy(sub + 3, timeKey.Bytes() + 2, t);
    HBAbstractKey::Set(sub, static_cast<int>(3 + t));
}

int DBDateTimeKey::Get(const HBAbstractKey& key, DateTime& value)
{
    const unsigned char* b = key.Bytes();
    value = DateTime();
    if (CompareKeys(b, KNullEntry) == 0) {
        value.status = DateTime::kStatusNeverSet;
        return value.status;
    }
    if (b[0] < 5 || b[1] < 4 || b[0] != b[1] + 1u) {
        value.status = DateTime::kStatusInvalid;
        return value.status;
    }
    const int month = ((b[3] * 4) & 0x0F) | (b[4] / 64);
    const int day = b[4] & 0x3F;
    const int year = ((b[2] * 64) & 0x1FFF) | (b[3] / 4);
    value.SetDate(static_cast<short>(month), static_cast<short>(day), static_cast<short>(year));
    unsigned char raw[256];
    raw[0] = static_cast<unsigned char>(b[0] - 3);
    raw[1] = static_cast<unsigned char>(b[1] - 3);
    std::memcpy(raw + 2, b + 5, b[1] - 3u);
    HBKey<255> timeKey(raw);
    FixPt seconds;
    if (b[1] > 3 && DBFixPtKey::Get(timeKey, seconds) == 1) {
        FixPt whole(seconds);
        whole.Floor(true);
        const long long total = whole.AsLongLong();
        FixPt fraction;
        seconds.Subtract(whole, fraction);
        FixPt million;
        million = 1000000;
        fraction *= million;
        fraction.Round(0);
        value.SetTime(total / 3600, static_cast<int>(total / 60 % 60), static_cast<int>(total % 60),
                      static_cast<int>(fraction.AsLongLong()), false);
    }
    value.status = DateTime::kStatusValid;
    return value.status;
}

bool MakeDateTimeSortIndexKey(HBAbstractKey& out, const DateTime& input, int dataType, bool invert)
{
    if (input.IsEmpty() || input.GetStatus() == DateTime::kStatusNeverSet) {
        out = KNullEntry;
        if (invert) out.Invert();
        return true;
    }
    if (input.GetStatus() == DateTime::kStatusInvalid) {
        out = KInvalidEntry;
        if (invert) out.Invert();
        return true;
    }
    DateTime value(input);
    const bool timeOfDay = value.GetTimeStyle() != DateTime::kTimeNone;
    const bool hasDate = value.HasDate();
    bool suits = false;
    bool complete = true;
    if (dataType == kKeyTypeDate) {
        suits = hasDate && !timeOfDay;
    } else if (dataType == kKeyTypeTime) {
        suits = timeOfDay && !hasDate;
    } else {
        const bool dayTime =
            value.GetTimeStyle() == DateTime::kTimeOfDay || value.GetTimeStyle() == DateTime::kTime24Hour;
        suits = hasDate || dayTime;
        if (suits && !hasDate) {
            value.year = 1, value.month = 1, value.day = 1;
            complete = false;
        }
        if (suits && !dayTime) complete = false;
    }
    if (!suits) {
        out = KInvalidEntry;
        if (invert) out.Invert();
        return true;
    }
    if (dataType == kKeyTypeTime) value.year = 0, value.month = 0, value.day = 0;
    DBDateTimeKey key;
    key.Set(value, invert);
    out = key.Bytes();
    return complete;
}

// ---------------------------------------------------------------------------------------------
// Text

unsigned MakeKeyBudget(int type) noexcept
{
    switch (type) {
    case kMakeKeySortFromWord:
    case kMakeKeySortValue:
        return kSortBudget;
    case kMakeKeyIndexValue:
    case kMakeKeyIndexWord:
        return kIndexBudget;
    default:
        return 0;
    }
}

bool MakeTextKey(HBAbstractKey& out, const International& language, const char16_t* text, uint32_t count,
                 int keyType, int level)
{
    const unsigned budget = MakeKeyBudget(keyType);
    if (budget == 0 || count == 0 || text == nullptr) {
        out = KNullEntry;
        return true;
    }
    unsigned char sub[1 + kIndexBudget];
    sub[0] = 0x01;
    uint8_t capacity = static_cast<uint8_t>(budget);
    const bool index = keyType == kMakeKeyIndexValue || keyType == kMakeKeyIndexWord;
    const bool fitted = language.MakeKey(sub + 1, capacity, text, count, index, level);
    if (capacity == 0) {
        out = KInvalidEntry;
        return true;
    }
    out.Set(sub, 1 + capacity);
    return fitted;
}

bool MakeSortIndexKey(HBAbstractKey& out, const char16_t* text, uint32_t count, int dataType,
                      const International& language, const Locale& locale, int keyType, bool invert, int level)
{
    bool flag = true;
    switch (dataType) {
    case kKeyTypeNumber: {
        FixPt number;
        number.Set(text, count, locale);
        return MakeNumberSortIndexKey(out, number, invert);
    }
    case kKeyTypeDate:
    case kKeyTypeTime:
    case kKeyTypeTimestamp: {
        DateTime value;
        value.Set(unistring(text, count), locale);
        return MakeDateTimeSortIndexKey(out, value, dataType, invert);
    }
    case kKeyTypeText:
        flag = MakeTextKey(out, language, text, count, keyType, level);
        break;
    default:
        out = KInvalidEntry;
        break;
    }
    if (invert && !IsInvertedInsideEncoder(dataType)) out.Invert();
    return flag;
}

bool MakeSortKey(HBAbstractKey& out, const char16_t* text, uint32_t count, int dataType,
                 const International& language, const Locale& locale, int keyType, bool invert)
{
    uint32_t begin = 0;
    if (text == nullptr || count == 0 || !language.FindNextWordBegin(text, count, 0, begin)) {
        out = KNullEntry;
        if (invert) out.Invert();
        return true;
    }
    if (keyType == kMakeKeySortFromWord && dataType == kKeyTypeText)
        return MakeSortIndexKey(out, text + begin, count - begin, dataType, language, locale, keyType, invert, 0);
    return MakeSortIndexKey(out, text, count, dataType, language, locale, keyType, invert, 0);
}

void ConvertToIndexKeyFragment(HBAbstractKey& key)
{
    if (key.Length() < 1) return;
    const unsigned char* b = key.Bytes();
    const unsigned char* sub = b + 2;
    unsigned n = key.Length() >= 2 ? b[1] : 0;
    if (n > key.Length() - 1) n = key.Length() - 1;
    if (n > 0 && sub[0] == 0x01) ++sub, --n;
    unsigned kept = n;
    if (n >= 2 && sub[0] == 0 && sub[1] == 0) {
        sub += 2, n -= 2;
        kept = n;
        for (unsigned i = 0; i < n; ++i)
            if (sub[i] == 0) {
                kept = i;
                break;
            }
    } else {
        for (unsigned i = 0; i + 1 < n; i += 2)
            if (sub[i] == 0 && sub[i + 1] == 0) {
                kept = i;
                break;
            }
    }
    unsigned char copy[256];
    std::memcpy(copy, sub, kept);
    key.Set(copy, static_cast<int>(kept));
}

} // namespace Vireo
