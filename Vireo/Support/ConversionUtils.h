// Base64 text (RFC 4648) to and from bytes.
//
// Thread-safety: plain functions without shared state.
#pragma once

#include "Vireo/Support/Errors.h"

#include <string>

namespace Vireo::ConversionUtils {

// Appends the Base64 text of the bytes to output (standard alphabet with "=" padding, or the
// URL-safe alphabet without padding) and sets outputLength to output's new total length.
// Nothing to encode clears output. Errors: 2 out of memory, 14 a negative or too great length.
Error ConvertToBase64(const unsigned char* bytes, int length, std::string& output, int& outputLength,
                      bool urlSafe = false);

// Decodes whole groups of four characters of either alphabet ("+" or "-", "/" or "_"), with
// "=" padding only at the end. Returns a block from malloc that the caller frees, and the
// decoded size; null with size 0 for text that is not such groups or not Base64.
unsigned char* ConvertFromBase64(const char* text, int length, int& decodedSize);

} // namespace Vireo::ConversionUtils
