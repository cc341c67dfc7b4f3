// The date-time stamps of accounts (last password change, with the disabled and must-change
// flags in the microseconds) and of authorised-file entries, stored as one-sub-key date-time keys
// in the index key form: length bytes, the 24-bit date code 0x800000 | year<<10 | month<<6 | day
// (0x800000 alone without a date), then the seconds since midnight with their microseconds as a
// number key's sub-key (H = 0x8000 | integer digit count, then digit nibbles v+1, high first).
//
// Thread-safety: plain functions over caller-owned values.
#pragma once

#include "Vireo/Support/DateTime.h"

namespace Vireo {

class HBAbstractKey;

// The stamp read when none is stored: 1 January 1024, 00:00:00, no flags.
DateTime DefaultSecurityStamp();
// Writes the ascending date-time key of value (at most 16 bytes: key needs room for them).
void MakeSecurityStampKey(const DateTime& value, HBAbstractKey& key);
// Reads a key made by MakeSecurityStampKey; false for a malformed key (value untouched).
bool ReadSecurityStampKey(const HBAbstractKey& key, DateTime& value);

} // namespace Vireo
