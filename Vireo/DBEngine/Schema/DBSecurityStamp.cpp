// Date-time stamp keys of the security catalogs.
#include "Vireo/DBEngine/Schema/DBSecurityStamp.h"

#include "Vireo/DBEngine/Query/DBSortIndexKey.h"
#include "Vireo/DBEngine/Storage/HBKey.h"

#include <string>

namespace Vireo {

DateTime DefaultSecurityStamp()
{
    DateTime stamp;
    stamp.SetDate(1, 1, 1024);
    stamp.SetTime(0, 0, 0, 0);
    return stamp;
}

void MakeSecurityStampKey(const DateTime& value, HBAbstractKey& key)
{
    // A stamp is an ascending date-time index key: one encoder keeps the two forms the same.
    DBDateTimeKey stamp;
    stamp.Set(value, false);
    key = stamp;
}

bool ReadSecurityStampKey(const HBAbstractKey& key, DateTime& value)
{
    const unsigned char* raw = key.Bytes();
    const unsigned length = raw[0];
    if (length < 6 || raw[1] + 1u != length) return false;
    const unsigned char* sub = raw + 2;
    const unsigned subLength = raw[1];
    const int year = ((sub[0] << 6) & 0x1FFF) | (sub[1] >> 2);
    const int month = ((sub[1] << 2) & 0x0F) | (sub[2] >> 6);
    const int day = sub[2] & 0x3F;
    const unsigned h = (static_cast<unsigned>(sub[3]) << 8) | sub[4];
    if ((h & 0x8000) == 0) return false;
    const unsigned integerDigits = h & 0x7FFF;
    std::string digits;
    for (unsigned i = 5; i < subLength; ++i) {
        const unsigned hi = sub[i] >> 4, lo = sub[i] & 0xF;
        if (hi == 0 || hi > 10) return false;
        digits += static_cast<char>('0' + hi - 1);
        if (lo != 0) {
            if (lo > 10) return false;
            digits += static_cast<char>('0' + lo - 1);
        }
    }
    if (integerDigits > digits.size() || integerDigits > 12) return false;
    long long whole = 0;
    for (unsigned i = 0; i < integerDigits; ++i) whole = whole * 10 + (digits[i] - '0');
    std::string fraction = digits.substr(integerDigits);
    if (fraction.size() > 6) return false;
    while (fraction.size() < 6) fraction += '0';
    DateTime result;
    result.SetDate(static_cast<short>(month), static_cast<short>(day), static_cast<short>(year));
    result.SetTime(whole / 3600, static_cast<int>((whole / 60) % 60), static_cast<int>(whole % 60), std::stoi(fraction));
    value = result;
    return true;
}

} // namespace Vireo
