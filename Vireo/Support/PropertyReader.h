// PropertyReader: reads configuration files of key and value lines into a map of 8-bit strings.
// The caller chooses the separator, comment and quote characters and the set of white-space
// characters; lines without a separator or with an empty key are skipped silently. Entries
// already in the map stay unless a line names the same key; the last line naming a key wins.
//
// Thread-safety: no shared state; concurrent calls are safe when they do not share one map.
#pragma once

#include <cstddef>
#include <map>
#include <string>

#include "Vireo/Support/Errors.h"

namespace Vireo {

class UniversalPath;

class PropertyReader
{
public:
    using PropertyMap = std::map<std::string, std::string>;

    // Longer lines are skipped whole, so that a hostile file cannot make one huge entry.
    static constexpr std::size_t kMaxLineLength = 1048576;

    // 0 when the file was opened (even if no line gave an entry); else the error of opening it,
    // 20401 or 20402; -1 when reading ended by an exception (entries stored before it stay).
    static Error ReadPropertyFile(const UniversalPath& path, PropertyMap& properties, char separator,
                                  char comment, char quote, const std::string& whiteSpace);
    // Parses one line; stores its entry when it holds one.
    static void ParsePropertyString(const std::string& line, PropertyMap& properties, char separator,
                                    char comment, char quote, const std::string& whiteSpace);
};

} // namespace Vireo
