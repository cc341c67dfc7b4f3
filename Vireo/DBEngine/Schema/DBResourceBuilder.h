// DBResourceBuilder: makes a string resource file (the database file DBResource reads) from its
// text source, so that the file is always generated and never edited by hand.
//
// Text source (UTF-8, one entry a line):
//   # a comment; blank lines are skipped
//   table 129                 the table of the entries that follow
//   1052 Deleting records     string 1052, part 1
//   1052.2 A second part      string 1052, part 2
// The text starts after the one space that follows the number. Escapes in texts: \\ \n \r \t,
// \p for the parameter marker U+007F, \uXXXX for any UTF-16 unit. An entry given twice, a number
// out of range (tables and parts 32-bit, strings below 2^64 - 1), an unknown escape or a line
// that is not valid UTF-8 makes the whole source fail with error 2 and the line's number.
//
// The file is written under a temporary name beside the destination, read back and checked, and
// only then renamed over the destination: a failed build leaves any earlier file as it was.
//
// Thread-safety: stateless; the storage engine must be running.
#pragma once

#include "Vireo/Support/Errors.h"
#include "Vireo/Support/Unicode.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Vireo {

class HBPosition;
class UniversalPath;

struct DBResourceEntry
{
    uint32_t fTable = 0;
    uint64_t fNumber = 0;
    uint32_t fPart = 1;
    unistring fText;
};

class DBResourceBuilder
{
public:
    // Error 2 and the 1-based line on a malformed source; entries in source order.
    static Error ParseSource(const std::string& source, std::vector<DBResourceEntry>& entries,
                             unsigned& badLine);
    // Writes one text at its key path below the file root.
    static Error PutResourceString(HBPosition& root, const DBResourceEntry& entry);
    static Error WriteResourceFile(const std::vector<DBResourceEntry>& entries,
                                   const UniversalPath& destination);
    static Error BuildResourceFile(const std::string& source, const UniversalPath& destination,
                                   unsigned& badLine);
};

} // namespace Vireo
