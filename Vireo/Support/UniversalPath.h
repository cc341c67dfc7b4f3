// UniversalPath: the platform-neutral name of a file, a folder, a hosted database, a referenced
// image or movie, or an ODBC source: a type keyword, a directory of elements each ended by
// kCharPathSeparator, and a file name, all UTF-16. It has a user-entry text form, a stored form
// (lists of paths in swap streams) and a platform form (a UTF-8 POSIX path, made only when a file
// is touched; see UniversalPathUnix for how volumes map onto mount points).
//
// Thread-safety: a path is a plain value used by one thread at a time; copies may go to other
// threads freely. The keyword constants are read-only after static initialisation.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Vireo/Support/Unicode.h"

typedef const struct __CFURL* CFURLRef;

namespace Vireo {

class Text;

class Error;
class Directory;
class SwapOStream;
class SwapIStream;
class ByteBuffer;
class DateTime;

// The platform form of a path: one owned, NUL-terminated UTF-8 POSIX path, or none.
class FilePlatformSpec {
public:
    FilePlatformSpec() = default;
    explicit FilePlatformSpec(const char* text) { *this = text; }
    FilePlatformSpec(const FilePlatformSpec& other) = default;
    FilePlatformSpec& operator=(const FilePlatformSpec& other) = default;

    // Copies the C string whole; null clears.
    FilePlatformSpec& operator=(const char* text);
    // Converts to UTF-8 into at most min(5 * length + 1, 1024) bytes with the NUL; the rest is cut
    // at a character boundary.
    FilePlatformSpec& operator=(const unistring& text);

    bool IsEmpty() const { return !fHas; }
    // The path, or "" when there is none.
    const char* c_str() const { return fText.c_str(); }
    const std::string& str() const { return fText; }
    void Clear()
    {
        fText.clear();
        fHas = false;
    }

private:
    std::string fText;
    bool fHas = false;
};

class UniversalPath {
public:
    static constexpr char16_t kCharPathSeparator = 0xE000;
    static constexpr char16_t kCharParentDirectory = 0xE001;
    // The longest platform path in bytes, without the NUL.
    static constexpr unsigned kMaxPlatformPathBytes = 1023;

    static const unistring kType_File;            // "file"
    static const unistring kType_FilePlatform;    // "filemac": kept as stored in database files
    static const unistring kType_Image;           // "image"
    static const unistring kType_ImagePlatform;   // "imagemac"
    static const unistring kType_Movie;           // "movie"
    static const unistring kType_MoviePlatform;   // "moviemac"
    static const unistring kType_Size;            // "size"
    static const unistring kType_QBNet;           // "qbnet"
    static const unistring kType_Odbc;            // "odbc"
    static const unistring kType_RemoteContainer; // "remote"
    static const unistring kType_QBD;             // "qbd"

    UniversalPath() = default;
    UniversalPath(const unistring& type, const unistring& directory, const unistring& name)
        : fType(type), fDirectory(directory), fName(name)
    {
    }
    UniversalPath(const UniversalPath&) = default;
    UniversalPath(UniversalPath&&) noexcept = default;
    UniversalPath& operator=(const UniversalPath&) = default;
    UniversalPath& operator=(UniversalPath&&) noexcept = default;

    const unistring& GetType() const { return fType; }
    const unistring& GetDirectory() const { return fDirectory; }
    const unistring& GetName() const { return fName; }
    void SetType(const unistring& type) { fType = type; }
    void SetDirectory(const unistring& directory) { fDirectory = directory; }
    void SetName(const unistring& name) { fName = name; }
    bool IsEmpty() const { return fType.empty() && fDirectory.empty() && fName.empty(); }
    // A path made from a folder keeps the whole folder in its directory part.
    bool isFolder() const { return fName.empty() && !fDirectory.empty(); }
    bool IsAbsolute() const { return !fDirectory.empty() && fDirectory[0] == kCharPathSeparator; }

    // Parts and elements.
    unsigned CountPathElements() const;
    unistring GetPathElement(unsigned n) const;
    void SetPathElement(unsigned n, const unistring& text);
    void SetToParent();
    void SetToChild(const unistring& text);
    UniversalPath GetRootPath() const;
    bool IsMyChild(const UniversalPath& other) const;

    // Extensions: the last "." among the last 13 characters of the name.
    static size_t ExtensionLocation(const unistring& name);
    unistring GetExtension() const;
    unistring GetExtensionWithoutDot() const;
    unistring GetBasename() const;
    bool HasExtension() const;
    void SetExtension(const unistring& ext);
    bool RemoveExtensionIfMatch(const unistring& ext);
    Error AppendToName(const unistring& text);

    // Types are compared by their generic keyword, directories and names ignoring case.
    bool operator==(const UniversalPath& other) const;
    bool operator!=(const UniversalPath& other) const { return !(*this == other); }
    // A strict order (exact, field by field) for ordered maps.
    bool operator<(const UniversalPath& other) const;
    bool SameFile(const UniversalPath& other, const unistring& ext) const;

    bool IsValid() const;

    // User-entry text form, for example «filemac:/HD/Users/kim/Sales.qbd12».
    unistring GetUserEntryFormat() const;
    bool SetUserEntryFormat(const unistring& text);

    // POSIX forms.
    unistring GetCommandLineFormat() const;
    std::string GetOSCommandLineFormat() const;
    bool SetCommandLineFormat(const unistring& text);
    // Reads a POSIX path without asking the file system what it names.
    void SetCommandLineFormat(const unistring& text, bool isDirectory);
    void SetCommandLineFormat(CFStringRef text, bool isDirectory) { SetCommandLineFormat(unistring(text), isDirectory); }
    bool SetOSCommandLineFormat(const std::string& text);
    // A "file://" URL (percent-encoded UTF-8) of the POSIX form; empty when there is none.
    std::string GetAsURL() const;
    bool SetFromURL(const std::string& url);
    // CoreFoundation file URLs of the POSIX form: false for a null URL or one without a path;
    // the caller releases the URL made, which is null when the path has no POSIX form.
    bool SetFromURL(CFURLRef url);
    CFURLRef CopyAsURL(bool isDirectory) const;
    CFURLRef CopyAsURL() const { return CopyAsURL(isFolder()); }
    std::string GetAsRelativeURL() const;

    // Platform form. The flag is kept for callers and has no effect here.
    Error MakePlatformSpec(FilePlatformSpec& platformSpec, bool forCreate = false) const;
    Error Set(const FilePlatformSpec& platformSpec);
    Error Set(const FilePlatformSpec& platformSpec, bool isDirectory);
    static Error GetPlatformStrings(unistring& type, unistring& directory, unistring& name,
                                    const FilePlatformSpec& platformSpec, bool isDirectory);
    static void TranslatePosixPath(unistring& directory, unistring& name, const unistring& posixText,
                                   bool isDirectory);

    // Relative and absolute forms.
    Error SetRelativeTo(const UniversalPath& base);
    Error SetAbsoluteFrom(const UniversalPath& base);

    // Operations on the disk.
    bool Exists(bool& isDirectory) const;
    Error Delete() const;
    Error MoveTo(const Directory& directory) const;
    Error CopyTo(const UniversalPath& destination, bool replace) const;
    Error FreeSpaceOnVol(int64_t& bytes) const;
    // Backup sets of this folder: "prefix_YYYY-MM-DD_HHMM" subfolders keyed by their timestamp
    // text, which orders chronologically once validated.
    void GetBackupPaths(const unistring& prefix, std::map<unistring, UniversalPath>& sets) const;
    void GetBackupPaths(const unistring& prefix, std::map<DateTime, UniversalPath>& sets) const;
    // A YYYY-MM-DD_HHMM timestamp as local time; false (and the value invalid) when it is none.
    static bool GetDateTimeFromBackupTimestamp(const unistring& text, DateTime& dateTime);
    // Splits a backup folder name into its backup name and timestamp.
    static bool GetDateTimeAndBackupNameFromDirectory(unistring& name, DateTime& dateTime);
    // Whether text is a valid YYYY-MM-DD_HHMM backup timestamp.
    static bool IsBackupTimestamp(const unistring& text);
    // Splits a backup folder name into the backup name and its timestamp; false when it is none.
    static bool GetBackupNameAndTimestamp(unistring& name, unistring& timestamp);

    // Name checks of this platform.
    static bool PlatformCheckName(const unistring& name);
    static uint16_t PlatformGetMaximumFilenameLength();

    // Static text functions.
    static bool IsMacAbsolutePath(const unistring& text);
    static bool IsWindowsAbsolutePath(const unistring& text);
    static bool IsWindowsUNCPath(const unistring& text);
    static bool IsUnsupportedWindowsPathSegment(const unistring& text);
    static void CleanupFileName(unistring& text);
    static void CommonCleanup(unistring& text);
    static void CleanupRelativePath(unistring& text);
    static void StripNonPrintingChars(unistring& text);
    static unistring ConvertAbsolutePathToRelativePath(const unistring& text);

private:
    unistring fType;
    unistring fDirectory;
    unistring fName;
};

using UniversalPathList = std::vector<UniversalPath>;

extern const UniversalPath kSupport_EmptyUniversalPath;
extern const UniversalPathList kSupport_EmptyUniversalPathList;

// "/" becomes "%2F" and "%" becomes "%25"; the decoder turns "%hh" into one code unit.
unistring URLLightEncode(const unistring& text);
unistring URLLightDecode(const unistring& text);

// Stored forms of a list of paths: a big-endian count, then type, directory and name of each as
// swap-stream texts.
void UniversalPathListToStream(const UniversalPathList& list, SwapOStream& stream);
void StreamToUniversalPathList(SwapIStream& stream, UniversalPathList& list);
void UniversalPathListToByteBuffer(const UniversalPathList& list, ByteBuffer& buffer);
void ByteBufferToUniversalPathList(const ByteBuffer& buffer, UniversalPathList& list);

// User-entry forms joined by a delimiter.
void UniversalPathListToUnistring(const UniversalPathList& list, unistring& text, const unistring& delimiter);
bool UnistringToUniversalPathList(const unistring& text, UniversalPathList& list, const unistring& delimiter);
// The same on the plain characters of a styled text.
bool TextToUniversalPathList(const Text& text, UniversalPathList& list, const unistring& delimiter);

// Gives the path a name that nothing in its folder uses yet: text, then " 2", " 3"... before
// the extension.
void MakeDupFileName(UniversalPath& path, const unistring& text);

// The UTF-8 POSIX path of a path, for calls that take a const char* path.
class StdioPath {
public:
    explicit StdioPath(const UniversalPath& path);
    const char* c_str() const { return fText.c_str(); }
    const std::string& str() const { return fText; }

private:
    std::string fText;
};

} // namespace Vireo
