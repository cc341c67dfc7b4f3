// DBFileReference: a database file's reference to another file (a database file, local or on a
// host, or an ODBC data source): an ordered list of paths to try, and for an ODBC source how to
// log in. This unit holds what a reference does with its stored bytes and its paths: the path
// list's stored form and its repair, the filtering of paths by the session's file-reference mode,
// the resolution of a path list to a file user of the same session, and the symmetric scrambling
// of stored login calculations.
//
// Stored path list: count (32-bit big-endian), then per path its type, directory part and file
// name, each an SCSU text ended by a 0 byte. Reading stops at the first damaged entry and keeps
// the paths read before it; the count is never trusted for allocation.
//
// The scrambler keys a PBKDF2-HMAC-SHA1 stream with a fixed seven-letter text and the file's
// modified count (password) and a fixed seven-character text with the stream's key (salt). The
// two texts are settings of the process (SetScramblerTexts) with the defaults files were written
// with; a file is read with the texts it was written with.
//
// Thread-safety: the functions work on their arguments; the scrambler texts are set before files
// are opened.
#pragma once

#include "Vireo/DBEngine/Storage/HBKey.h"
#include "Vireo/Support/Errors.h"
#include "Vireo/Support/UniversalPath.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Vireo {

class DBFileUser;
class HBPosition;

class DBFileReference
{
public:
    static const unistring kPathType_Local_Windows;   // "filewin"
    static const unistring kPathType_Local_Macintosh; // "filemac"
    static const unistring kPathType_Local_Unix;      // "fileunix"

    // Session file-reference modes.
    static constexpr int32_t kModeLocalOnly = 1;    // no path on a host
    static constexpr int32_t kModeNoAbsolute = 2;   // no absolute local path
    static constexpr int32_t kModeOpenOnly = 3;     // only files open already
    // Not resolved; the reference is missing or its file user disconnected.
    static constexpr int kErrNotResolved = 100;
    static constexpr int kErrReferenceMissing = 114;

    static bool IsOdbcReference(const UniversalPath& path);

    // The path list at key below position (empty when absent); false when the stored bytes were
    // damaged (the paths read before the damage are kept).
    static bool ReadUniversalPathList(UniversalPathList& paths, const HBPosition& position, const HBAbstractKey& key);
    static void WriteUniversalPathList(const UniversalPathList& paths, HBPosition& position, const HBAbstractKey& key);
    // Keeps the entries read whole and valid as paths; rewrites the list when any was dropped or
    // the bytes were damaged. True when it rewrote.
    static bool RecoverUniversalPathList(HBPosition& position, const HBAbstractKey& key);
    // The same over the stored bytes: the kept paths, and whether anything was dropped.
    static bool ParseUniversalPathList(const std::string& bytes, UniversalPathList& paths, bool keepValidOnly,
                                       bool& dropped);

    // The paths a session in mode may open: mode 1 drops paths on a host, mode 2 absolute local
    // paths, mode 3 every path unless the file is open already (fileFound).
    static UniversalPathList FilterPathsForMode(const UniversalPathList& paths, int32_t mode, bool fileFound);

    // Resolves the paths for referrer in its session: an ODBC list resolves to referrer itself;
    // an open file to the session's file user of it; otherwise, when interactive, the file is
    // opened as the session's mode allows. out is the session's null file user when nothing
    // resolved.
    static Error Resolve(DBFileUser& referrer, const UniversalPathList& paths, bool interactive,
                         std::shared_ptr<DBFileUser>& out);

    // Scrambles (or unscrambles: the same call) the byte stream at key from source to
    // destination, keyed by value and key (at most 7 bytes as stored).
    static Error CopyCodedStream(uint32_t value, const HBPosition& source, HBPosition& destination,
                                 const HBAbstractKey& key);
    // The scrambling of bytes itself.
    static Error CodeBytes(uint32_t value, const HBAbstractKey& key, std::string& bytes);
    // The two fixed texts: seven letters, seven characters (ASCII). False (and nothing changed)
    // for texts of other lengths.
    static bool SetScramblerTexts(const std::string& passwordText, const std::string& saltText);
};

} // namespace Vireo
