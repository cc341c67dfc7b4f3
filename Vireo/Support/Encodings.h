// The numbered 8-bit encodings and their conversion to and from UTF-16: the table of platform
// encodings behind each number, the IANA names, and the converters that never fail on content
// (undecodable bytes become U+FFFD, unrepresentable characters a space byte).
//
// Thread-safety: everything here may be called from any thread once unistring::SetupEncodingTable
// has run at support start-up; the table is written only there.
#pragma once

#include "Platform/CoreFoundation/CFString.h"
#include "Vireo/Support/UnicodeTypes.h"

namespace Vireo {

// The platform encoding of each encoding number; entry 0 is the system's own 8-bit encoding.
// An encoding the platform cannot convert is replaced by entry 0 at start-up.
extern CFStringEncoding sMacEncodings[Unicode::kEncoding_Count];

namespace Unicode {

// Result codes of the conversions.
constexpr int kConversionOK = 0;
constexpr int kConversionNoMemory = 2;            // the working copy could not be made
constexpr int kConversionBufferTooSmall = 20201; // also: not every byte was consumed
constexpr int kConversionNoPlatformString = -1;

// The platform encoding that an encoding number stands for (entry 0 for numbers outside 1-40).
CFStringEncoding GetPlatformEncoding(Encoding encoding);

// The IANA charset name of encodings 1-16 that have one, as a zero-terminated text; "" otherwise.
const char16_t* GetEncodingIANAName(Encoding encoding);

// The encoding of an IANA charset name, compared without regard to case; 2 for any other name.
Encoding GetEncodingFromIANAName(const char16_t* name);

// Decodes count bytes into out. *outSize is the capacity in units on entry and the units written
// on return; with a null out only the length is reported. When the bytes do not all convert, a
// shorter prefix (up to 3 bytes less) is tried, then short runs with U+FFFD for each bad byte;
// *consumed receives the bytes used. The result is in Normalization Form C whatever the
// composition asked. Returns 0, 20201 (capacity too small: nothing is written) or 2.
int ConvertToUTF16(char16_t* out, unsigned* outSize, const char* bytes, unsigned count, unsigned* consumed,
                   Encoding encoding, Composition composition = kCompositionPrecomposed);
// The same; 20201 also when not every byte was consumed.
int ConvertToUTF16(char16_t* out, unsigned* outSize, const char* bytes, unsigned count, Encoding encoding,
                   Composition composition = kCompositionPrecomposed);

// Encodes count units into out, without a byte-order mark; every character the encoding cannot
// represent becomes one space byte. *outSize is the capacity in bytes on entry and the bytes
// written on return; with a null out only the needed length is reported. Returns 0, 20201
// (capacity too small: nothing is written) or -1 (the platform string could not be made).
int ConvertFromUTF16(char* out, unsigned* outSize, const char16_t* units, unsigned count, Encoding encoding);

// A new zero-terminated 8-bit text of the units (count 0: up to their zero terminator), which the
// caller frees with delete[]; null when the conversion fails.
char* GetCString(const char16_t* units, unsigned count, Encoding encoding);

} // namespace Unicode
} // namespace Vireo
