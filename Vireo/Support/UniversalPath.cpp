// UniversalPath: parts, text forms, platform form, relative and absolute forms, name clean-up.

#include "Vireo/Support/UniversalPath.h"

#include <algorithm>
#include <atomic>
#include <cerrno>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "Vireo/Support/ByteBuffer.h"
#include "Vireo/Support/DateTime.h"
#include "Vireo/Support/Debug.h"
#include "Vireo/Support/Directory.h"
#include "Vireo/Support/Errors.h"
#include "Vireo/Support/File.h"
#include "Vireo/Support/SwapStream.h"
#include "Vireo/Support/Text.h"
#include "Vireo/Support/UniversalPathUnix.h"

#include "Platform/CoreFoundation/CFURL.h"

namespace Vireo {

const unistring UniversalPath::kType_File = u"file";
const unistring UniversalPath::kType_FilePlatform = u"filemac";
const unistring UniversalPath::kType_Image = u"image";
const unistring UniversalPath::kType_ImagePlatform = u"imagemac";
const unistring UniversalPath::kType_Movie = u"movie";
const unistring UniversalPath::kType_MoviePlatform = u"moviemac";
const unistring UniversalPath::kType_Size = u"size";
const unistring UniversalPath::kType_QBNet = u"qbnet";
const unistring UniversalPath::kType_Odbc = u"odbc";
const unistring UniversalPath::kType_RemoteContainer = u"remote";
const unistring UniversalPath::kType_QBD = u"qbd";

const UniversalPath kSupport_EmptyUniversalPath;
const UniversalPathList kSupport_EmptyUniversalPathList;

namespace {

constexpr char16_t kSep = UniversalPath::kCharPathSeparator;
constexpr char16_t kParent = UniversalPath::kCharParentDirectory;

enum : int {
    kErrCannotMakeRelative = 20300,
    kErrPlatformForm = 20301,
    kErrNoPlatformForm = 20302,
    kErrNoUsablePath = 20403,
    kErrCannotRemoveTarget = 20404,
    kErrNotFound = 20405,
    kErrExists = 20406,
};

// "filemac" -> "file", "imagemac" -> "image", "moviemac" -> "movie" (exact).
const unistring& GenericType(const unistring& type)
{
    if (type == UniversalPath::kType_FilePlatform)
        return UniversalPath::kType_File;
    if (type == UniversalPath::kType_ImagePlatform)
        return UniversalPath::kType_Image;
    if (type == UniversalPath::kType_MoviePlatform)
        return UniversalPath::kType_Movie;
    return type;
}

int HexValue(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

// Replaces until no occurrence is left, searching from the start each time.
void ReplaceUntilNone(unistring& text, std::u16string_view find, std::u16string_view with)
{
    size_t pos;
    while ((pos = text.find(find.data(), 0, find.size())) != unistring::npos)
        text.replace(pos, find.size(), with.data(), with.size());
}

void ReplaceChar(unistring& text, char16_t from, char16_t to)
{
    for (char16_t& c : text)
        if (c == from)
            c = to;
}

bool IsAsciiLetter(char16_t c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

// Elements after the leading separator, each with its separator (the last may lack one).
std::vector<unistring> SplitElements(const unistring& directory, size_t start)
{
    std::vector<unistring> elements;
    size_t pos = start;
    while (pos < directory.size()) {
        size_t end = directory.find(kSep, pos);
        if (end == unistring::npos) {
            elements.emplace_back(directory.substr(pos));
            break;
        }
        elements.emplace_back(directory.substr(pos, end - pos + 1));
        pos = end + 1;
    }
    return elements;
}

bool StatIsDirectory(const std::string& posix, bool& exists)
{
    struct stat status;
    int rc;
    do
        rc = stat(posix.c_str(), &status);
    while (rc != 0 && errno == EINTR);
    exists = rc == 0;
    return rc == 0 && S_ISDIR(status.st_mode);
}

std::atomic<uint32_t> sCopyCounter{0};

} // namespace

// ---- FilePlatformSpec ----

FilePlatformSpec& FilePlatformSpec::operator=(const char* text)
{
    if (text == nullptr) {
        Clear();
    } else {
        fText = text;
        fHas = true;
    }
    return *this;
}

FilePlatformSpec& FilePlatformSpec::operator=(const unistring& text)
{
    const size_t capacity = std::min<size_t>(5 * text.size() + 1, 1024);
    fText.clear();
    std::string piece;
    for (size_t i = 0; i < text.size(); ++i) {
        const size_t units = (text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size()) ? 2 : 1;
        if (!PathPlatform::ToUTF8(std::u16string_view(text).substr(i, units), piece))
            break; // a NUL or a lone surrogate ends the usable text
        if (fText.size() + piece.size() + 1 > capacity)
            break;
        fText += piece;
        i += units - 1;
    }
    fHas = true;
    return *this;
}

// ---- Parts and elements ----

unsigned UniversalPath::CountPathElements() const
{
    return static_cast<unsigned>(std::count(fDirectory.begin(), fDirectory.end(), kSep));
}

unistring UniversalPath::GetPathElement(unsigned n) const
{
    size_t start = 0;
    for (unsigned i = 0; i < n; ++i) {
        const size_t sep = fDirectory.find(kSep, start);
        if (sep == unistring::npos)
            return unistring();
        start = sep + 1;
    }
    const size_t end = fDirectory.find(kSep, start);
    if (end == unistring::npos)
        return unistring();
    return fDirectory.substr(start, end - start);
}

void UniversalPath::SetPathElement(unsigned n, const unistring& text)
{
    size_t start = 0;
    for (unsigned i = 0; i < n; ++i) {
        const size_t sep = fDirectory.find(kSep, start);
        if (sep == unistring::npos)
            return;
        start = sep + 1;
    }
    const size_t end = fDirectory.find(kSep, start);
    if (end == unistring::npos)
        return;
    fDirectory.replace(start, end - start, text);
}

void UniversalPath::SetToParent()
{
    if (!fName.empty()) {
        fName.clear();
        return;
    }
    const size_t d = fDirectory.size();
    if (d >= 3) {
        const size_t pos = fDirectory.rfind(kSep, d - 2);
        if (pos == unistring::npos)
            fDirectory.clear();
        else
            fDirectory.resize(pos + 1);
    } else if (d == 1 && fDirectory[0] != kSep) {
        fDirectory.clear();
    }
}

void UniversalPath::SetToChild(const unistring& text)
{
    if (text.empty() || fDirectory.empty())
        return;
    fDirectory += text;
    fDirectory += kSep;
}

UniversalPath UniversalPath::GetRootPath() const
{
    UniversalPath current(*this);
    for (;;) {
        UniversalPath parent(current);
        parent.SetToParent();
        if (!parent.IsValid() || (parent.fDirectory == current.fDirectory && parent.fName == current.fName))
            return current;
        current = std::move(parent);
    }
}

bool UniversalPath::IsMyChild(const UniversalPath& other) const
{
    if (!fName.empty() || !IsAbsolute() || !other.IsAbsolute())
        return false;
    if (other.fDirectory.size() > fDirectory.size() &&
        unistring(other.fDirectory.substr(0, fDirectory.size())).CaseInsensitiveEqual(fDirectory))
        return true;
    return !other.fName.empty() && other.fDirectory.CaseInsensitiveEqual(fDirectory);
}

// ---- Extensions ----

size_t UniversalPath::ExtensionLocation(const unistring& name)
{
    const size_t dot = name.rfind(u'.');
    if (dot != unistring::npos && name.size() - dot <= 13)
        return dot;
    return name.size();
}

unistring UniversalPath::GetExtension() const
{
    return fName.substr(ExtensionLocation(fName));
}

unistring UniversalPath::GetExtensionWithoutDot() const
{
    const size_t loc = ExtensionLocation(fName);
    return loc < fName.size() ? unistring(fName.substr(loc + 1)) : unistring();
}

unistring UniversalPath::GetBasename() const
{
    return fName.substr(0, ExtensionLocation(fName));
}

bool UniversalPath::HasExtension() const
{
    return ExtensionLocation(fName) != fName.size();
}

void UniversalPath::SetExtension(const unistring& ext)
{
    fName = GetBasename() + ext;
}

bool UniversalPath::RemoveExtensionIfMatch(const unistring& ext)
{
    if (!GetExtension().CaseInsensitiveEqual(ext))
        return false;
    fName.resize(ExtensionLocation(fName));
    return true;
}

Error UniversalPath::AppendToName(const unistring& text)
{
    fName.insert(ExtensionLocation(fName), text);
    FilePlatformSpec platformSpec;
    return MakePlatformSpec(platformSpec, false);
}

// ---- Comparison and validity ----

bool UniversalPath::operator==(const UniversalPath& other) const
{
    return GenericType(fType) == GenericType(other.fType) && fDirectory.CaseInsensitiveEqual(other.fDirectory) &&
           fName.CaseInsensitiveEqual(other.fName);
}

bool UniversalPath::operator<(const UniversalPath& other) const
{
    // Ordered as == sees paths, so equal paths are one key of a map.
    const int t = GenericType(fType).compare(GenericType(other.fType));
    if (t != 0)
        return t < 0;
    const int d = fDirectory.CaseInsensitiveCompare(other.fDirectory);
    if (d != 0)
        return d < 0;
    return fName.CaseInsensitiveCompare(other.fName) < 0;
}

bool UniversalPath::SameFile(const UniversalPath& other, const unistring& ext) const
{
    if (!fDirectory.CaseInsensitiveEqual(other.fDirectory))
        return false;
    UniversalPath a(*this), b(other);
    a.RemoveExtensionIfMatch(ext);
    b.RemoveExtensionIfMatch(ext);
    return a.fName.CaseInsensitiveEqual(b.fName);
}

bool UniversalPath::IsValid() const
{
    const size_t d = fDirectory.size();
    if (d == 0) {
        if (fName.empty())
            return false;
    } else if (d >= 3 && fDirectory[0] == kSep && fDirectory[1] == kSep) {
        if (CountPathElements() < 4 || fDirectory.back() != kSep)
            return false;
    } else if (d < 2 || fDirectory.back() != kSep) {
        return false;
    }
    if (fName.find(kSep) != unistring::npos || fName.find(kParent) != unistring::npos)
        return false;
    if (fType == kType_QBNet) {
        if (CountPathElements() < 2 || fDirectory.empty() || fDirectory[0] != kSep)
            return false;
        const unistring host = GetPathElement(1);
        bool other = false;
        size_t dots = 0;
        for (char16_t c : host) {
            if (c == u'.')
                ++dots;
            else if (c < u'0' || c > u'9')
                other = true;
        }
        if (!other && dots != 3)
            return false;
    }
    return true;
}

// ---- URL-light encoding and the user-entry form ----

unistring URLLightEncode(const unistring& text)
{
    unistring out;
    out.reserve(text.size());
    for (char16_t c : text) {
        if (c == u'/')
            out += u"%2F";
        else if (c == u'%')
            out += u"%25";
        else
            out += c;
    }
    return out;
}

unistring URLLightDecode(const unistring& text)
{
    unistring out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'%' && i + 2 < text.size()) {
            const int hi = HexValue(text[i + 1]), lo = HexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char16_t>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

unistring UniversalPath::GetUserEntryFormat() const
{
    unistring out = URLLightEncode(fType);
    if (!fType.empty())
        out += u':';
    for (char16_t c : URLLightEncode(fDirectory)) {
        if (c == kParent)
            out += u"..";
        else if (c == kSep)
            out += u'/';
        else
            out += c;
    }
    out += URLLightEncode(fName);
    return out;
}

bool UniversalPath::SetUserEntryFormat(const unistring& text)
{
    const size_t colon = text.find(u':');
    size_t start;
    if (colon == unistring::npos || (colon == 2 && text[0] == u'/' && IsAsciiLetter(text[1]))) {
        fType = (!text.empty() && text[0] == u'$') ? unistring() : kType_File;
        start = 0;
    } else {
        fType = URLLightDecode(text.substr(0, colon));
        start = colon + 1;
    }
    const size_t slash = text.rfind(u'/');
    unistring directory;
    if (slash != unistring::npos && slash >= start) {
        directory = URLLightDecode(text.substr(start, slash + 1 - start));
        fName = URLLightDecode(text.substr(slash + 1));
    } else {
        fName = URLLightDecode(text.substr(start));
    }
    const char16_t parentSlash[2] = {kParent, u'/'};
    ReplaceUntilNone(directory, u"../", std::u16string_view(parentSlash, 2));
    ReplaceChar(directory, u'/', kSep);
    fDirectory = std::move(directory);
    return IsValid();
}

// ---- Platform form ----

Error UniversalPath::MakePlatformSpec(FilePlatformSpec& platformSpec, bool) const
{
    if (fType != kType_File && fType != kType_FilePlatform && fType != kType_Image && fType != kType_ImagePlatform &&
        fType != kType_Movie && fType != kType_MoviePlatform)
        return Error(kErrNoPlatformForm);

    const bool absolute = IsAbsolute();
    unistring text; // for an absolute path: what follows the volume marker, starting with the volume
    for (size_t i = absolute ? 1 : 0; i < fDirectory.size(); ++i) {
        const char16_t c = fDirectory[i];
        if (c == kSep)
            text += u'/';
        else if (c == kParent)
            text += u"..";
        else
            text += c;
    }
    if (!text.empty() && text.back() != u'/')
        text += u'/';
    text += fName;

    std::string posix;
    if (absolute) {
        // Element 1 is the volume: the boot volume is "/", any other a mount point.
        const size_t slash = text.find(u'/');
        const unistring volume = text.substr(0, slash);
        const unistring rest = slash == unistring::npos ? unistring() : unistring(text.substr(slash));
        std::string restBytes;
        if (!PathPlatform::ToUTF8(rest, restBytes))
            return Error(kErrPlatformForm);
        const unistring boot = PathPlatform::GetBootVolumeName();
        std::string mount;
        if (!volume.empty() && !boot.empty() && volume.CaseInsensitiveEqual(boot))
            posix = restBytes.empty() ? std::string("/") : restBytes;
        else if (!volume.empty() && PathPlatform::VolumeMountPoint(volume, mount))
            posix = mount + restBytes;
        else
            return Error(kErrNotFound); // a volume that is not mounted here
    } else if (!PathPlatform::ToUTF8(text, posix)) {
        return Error(kErrPlatformForm);
    }
    if (posix.size() > kMaxPlatformPathBytes)
        return Error(kErrPlatformForm);
    platformSpec = posix.c_str();
    return Error();
}

void UniversalPath::TranslatePosixPath(unistring& directory, unistring& name, const unistring& posixText,
                                       bool isDirectory)
{
    directory.clear();
    name.clear();
    unistring text = posixText;
    if (!text.empty() && text[0] == u'/') {
        std::string bytes, mount;
        unistring volume;
        if (PathPlatform::ToUTF8(text, bytes) && PathPlatform::VolumeOfPath(bytes, isDirectory, mount, volume)) {
            // Read as the volume's own root: "/" + volume + what follows the mount point.
            unistring mountText;
            PathPlatform::FromUTF8(mount, mountText);
            unistring rooted(u"/");
            rooted += volume;
            rooted.append(text, mountText.size(), unistring::npos);
            text = std::move(rooted);
        } else {
            const unistring boot = PathPlatform::GetBootVolumeName();
            if (!boot.empty()) {
                directory += kSep;
                directory += boot;
            }
        }
    }
    size_t pos = 0;
    for (;;) {
        const size_t slash = text.find(u'/', pos);
        if (slash == unistring::npos)
            break;
        const unistring segment = text.substr(pos, slash - pos);
        if (segment.empty()) {
            directory += kSep;
        } else if (segment == u"..") {
            directory += kParent;
            directory += kSep;
        } else if (segment != u".") {
            directory += segment;
            directory += kSep;
        }
        pos = slash + 1;
    }
    const unistring rest = text.substr(pos);
    if (!isDirectory) {
        name = rest;
    } else if (rest == u"..") {
        directory += kParent;
        directory += kSep;
    } else if (!rest.empty() && rest != u".") {
        directory += rest;
        directory += kSep;
    }
}

Error UniversalPath::GetPlatformStrings(unistring& type, unistring& directory, unistring& name,
                                        const FilePlatformSpec& platformSpec, bool isDirectory)
{
    unistring text;
    if (!PathPlatform::FromUTF8(platformSpec.str(), text))
        return Error(kErrPlatformForm);
    type = kType_FilePlatform;
    TranslatePosixPath(directory, name, text, isDirectory);
    if (directory.size() < 2 && name.empty())
        return Error(kErrNoUsablePath);
    return Error();
}

Error UniversalPath::Set(const FilePlatformSpec& platformSpec, bool isDirectory)
{
    unistring type, directory, name;
    Error err = GetPlatformStrings(type, directory, name, platformSpec, isDirectory);
    if (!err) {
        fType = std::move(type);
        fDirectory = std::move(directory);
        fName = std::move(name);
    }
    return err;
}

Error UniversalPath::Set(const FilePlatformSpec& platformSpec)
{
    bool exists;
    const bool isDirectory = !platformSpec.IsEmpty() && StatIsDirectory(platformSpec.str(), exists);
    return Set(platformSpec, isDirectory);
}

unistring UniversalPath::GetCommandLineFormat() const
{
    FilePlatformSpec platformSpec;
    if (MakePlatformSpec(platformSpec, false))
        return unistring();
    unistring text;
    if (!PathPlatform::FromUTF8(platformSpec.str(), text))
        return unistring();
    if (fName.empty() && !text.empty() && text.back() != u'/')
        text += u'/';
    return text;
}

std::string UniversalPath::GetOSCommandLineFormat() const
{
    std::string out;
    PathPlatform::ToUTF8(GetCommandLineFormat(), out);
    return out;
}

bool UniversalPath::SetCommandLineFormat(const unistring& text)
{
    std::string bytes;
    if (!PathPlatform::ToUTF8(text, bytes) || bytes.size() > kMaxPlatformPathBytes)
        return false;
    return !Set(FilePlatformSpec(bytes.c_str()));
}

void UniversalPath::SetCommandLineFormat(const unistring& text, bool isDirectory)
{
    fType = kType_FilePlatform;
    TranslatePosixPath(fDirectory, fName, text, isDirectory);
}

bool UniversalPath::SetOSCommandLineFormat(const std::string& text)
{
    if (text.find('\0') != std::string::npos)
        return false;
    return !Set(FilePlatformSpec(text.c_str()));
}

std::string UniversalPath::GetAsURL() const
{
    const std::string posix = GetOSCommandLineFormat();
    if (posix.empty() || posix[0] != '/')
        return std::string();
    static const char kHex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (unsigned char c : posix) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '-' ||
            c == '.' || c == '_' || c == '~') {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += kHex[c >> 4];
            url += kHex[c & 15];
        }
    }
    return url;
}

bool UniversalPath::SetFromURL(const std::string& url)
{
    static const std::string kScheme = "file://";
    if (url.size() <= kScheme.size() || url.compare(0, kScheme.size(), kScheme) != 0)
        return false;
    std::string rest = url.substr(kScheme.size());
    if (rest.compare(0, 9, "localhost") == 0)
        rest.erase(0, 9);
    if (rest.empty() || rest[0] != '/')
        return false;
    std::string bytes;
    for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '%' && i + 2 < rest.size()) {
            const int hi = HexValue(static_cast<unsigned char>(rest[i + 1]));
            const int lo = HexValue(static_cast<unsigned char>(rest[i + 2]));
            if (hi >= 0 && lo >= 0) {
                bytes += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        bytes += rest[i];
    }
    unistring text;
    if (!PathPlatform::FromUTF8(bytes, text))
        return false;
    return SetCommandLineFormat(text);
}

bool UniversalPath::SetFromURL(CFURLRef url)
{
    if (url == nullptr) return false;
    CFStringRef path = CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle);
    if (path == nullptr) return false;
    const unistring text(path);
    CFRelease(path);
    return !text.empty() && SetCommandLineFormat(text);
}

CFURLRef UniversalPath::CopyAsURL(bool isDirectory) const
{
    const unistring text = GetCommandLineFormat();
    if (text.empty()) return nullptr;
    CFStringRef path = text.ConvertToCFString();
    if (path == nullptr) return nullptr;
    CFURLRef url = CFURLCreateWithFileSystemPath(kCFAllocatorDefault, path, kCFURLPOSIXPathStyle, isDirectory);
    CFRelease(path);
    return url;
}

std::string UniversalPath::GetAsRelativeURL() const
{
    if (fType.compare(0, 4, u"file") != 0 || IsAbsolute())
        return std::string();
    std::string out, piece;
    for (const unistring& element : SplitElements(fDirectory, 0)) {
        unistring bare = element;
        if (!bare.empty() && bare.back() == kSep)
            bare.pop_back();
        if (bare == std::u16string(1, kParent)) {
            out += "../";
            continue;
        }
        bare.ConvertToUTF8URL(piece);
        out += piece;
        out += '/';
    }
    fName.ConvertToUTF8URL(piece);
    out += piece;
    return out;
}

// ---- Relative and absolute ----

Error UniversalPath::SetRelativeTo(const UniversalPath& base)
{
    if (!IsAbsolute() || !base.IsAbsolute())
        return Error(kErrCannotMakeRelative);
    const std::vector<unistring> mine = SplitElements(fDirectory, 1);
    const std::vector<unistring> theirs = SplitElements(base.fDirectory, 1);
    size_t i = 0;
    while (i < mine.size() && i < theirs.size() && mine[i] == theirs[i])
        ++i;
    if (i == 0 && !mine.empty() && !theirs.empty())
        return Error(); // another volume: stays absolute
    unistring directory;
    const size_t parents = i < theirs.size() ? theirs.size() - i : 0;
    for (size_t k = 0; k < parents; ++k) {
        directory += kParent;
        directory += kSep;
    }
    for (size_t k = i; k < mine.size(); ++k)
        directory += mine[k];
    fDirectory = std::move(directory);

    const size_t n = fType.size();
    if (n > 3) {
        auto endsWith = [&](std::u16string_view tail) {
            return n >= tail.size() && fType.compare(n - tail.size(), tail.size(), tail.data(), tail.size()) == 0;
        };
        if (endsWith(u"mac") || endsWith(u"win"))
            fType.resize(n - 3);
        else if (endsWith(u"net"))
            fType = kType_File;
        else if (n >= 6 && endsWith(u"cloud"))
            fType = kType_File;
        else if (n >= 8 && endsWith(u"unix"))
            fType.resize(n - 4);
    }
    return Error();
}

Error UniversalPath::SetAbsoluteFrom(const UniversalPath& base)
{
    if (IsAbsolute() || base.fDirectory.empty() || !base.IsAbsolute())
        return Error(kErrCannotMakeRelative);
    if (!fDirectory.empty() && fDirectory[0] == kParent) {
        UniversalPath b(u"", base.fDirectory, u"");
        unistring rest = fDirectory;
        while (!rest.empty() && rest[0] == kParent) {
            rest.erase(0, rest.size() >= 2 && rest[1] == kSep ? 2 : 1);
            b.SetToParent();
        }
        fDirectory = b.fDirectory + rest;
    } else {
        fDirectory = base.fDirectory + fDirectory;
    }
    if (base.fType == kType_QBNet)
        fType = kType_QBNet;
    return Error();
}

// ---- Disk operations ----

bool UniversalPath::Exists(bool& isDirectory) const
{
    if (fDirectory.empty())
        return false;
    isDirectory = false;
    UniversalPath folder(*this);
    if (!fName.empty()) {
        folder.SetToChild(fName);
        folder.fName.clear();
    }
    if (Directory(folder).Exists()) {
        isDirectory = true;
        return true;
    }
    return File::Exists(*this);
}

Error UniversalPath::Delete() const
{
    FilePlatformSpec platformSpec;
    if (!MakePlatformSpec(platformSpec, false)) {
        // A link is removed itself; its target, folder or not, is left alone.
        std::string posix = platformSpec.str();
        while (posix.size() > 1 && posix.back() == '/')
            posix.pop_back();
        struct stat status;
        if (lstat(posix.c_str(), &status) == 0 && S_ISLNK(status.st_mode))
            return unlink(posix.c_str()) == 0 ? Error() : ConvertUnixError(errno, 0);
    }
    bool isDirectory = false;
    if (!Exists(isDirectory))
        return Error();
    if (isDirectory) {
        UniversalPath folder(*this);
        if (!fName.empty()) {
            folder.SetToChild(fName);
            folder.fName.clear();
        }
        return Directory(folder).DeleteAll();
    }
    File file(*this);
    return file.Delete();
}

namespace {

// The name a path gives the item it names: its name, or for a folder path its last element.
unistring ItemName(const UniversalPath& path)
{
    if (!path.GetName().empty())
        return path.GetName();
    const unsigned n = path.CountPathElements();
    return n == 0 ? unistring() : path.GetPathElement(n - 1);
}

Error PlatformMoveTo(const UniversalPath& source, const Directory& directory, const unistring& name)
{
    FilePlatformSpec from, to;
    Error err = source.MakePlatformSpec(from, false);
    if (err)
        return err;
    err = directory.MakeUniversalPath(name).MakePlatformSpec(to, false);
    if (err)
        return err;
    std::string fromText = from.str();
    while (fromText.size() > 1 && fromText.back() == '/')
        fromText.pop_back();
    if (rename(fromText.c_str(), to.c_str()) != 0)
        return ConvertUnixError(errno, 0);
    return Error();
}

} // namespace

Error UniversalPath::MoveTo(const Directory& directory) const
{
    const unistring name = ItemName(*this);
    if (directory.Exists()) {
        const UniversalPath target = directory.MakeUniversalPath(name);
        bool targetIsDirectory = false, sourceIsDirectory = false;
        if (target.Exists(targetIsDirectory)) {
            Exists(sourceIsDirectory);
            // A file over a file is replaced by the rename itself, atomically.
            if (targetIsDirectory || sourceIsDirectory) {
                if (target.Delete())
                    return Error(kErrCannotRemoveTarget);
            }
        }
        return PlatformMoveTo(*this, directory, name);
    }
    Error err = directory.Create();
    if (err) {
        std::string where;
        PathPlatform::ToUTF8(directory.GetPath().GetCommandLineFormat(), where);
        gDebugger.PrintLine(Debug::kFiles, "UniversalPath::MoveTo() failed to create directory " + where +
                                               ", error = " + std::to_string(err.GetCode()));
        return err;
    }
    return PlatformMoveTo(*this, directory, name);
}

Error UniversalPath::CopyTo(const UniversalPath& destination, bool replace) const
{
    bool isDirectory = false;
    auto failed = [](const Error& err) {
        gDebugger.PrintLine(Debug::kFiles, "UniversalPath::CopyTo() failed, error = " + std::to_string(err.GetCode()));
        return err;
    };
    if (destination.Exists(isDirectory)) {
        if (!replace)
            return failed(Error(kErrExists));
        if (isDirectory) {
            Error err = destination.Delete();
            if (err)
                return failed(err);
        } else {
            // Replace a file atomically: copy beside it, make it durable, rename over it.
            UniversalPath temp(destination);
            unistring suffix = u".QBCOPY";
            unistring number;
            unistring::NumToString(number, static_cast<long long>(getpid()));
            suffix += number + u"_";
            unistring::NumToString(number, sCopyCounter.fetch_add(1) + 1);
            suffix += number;
            // Not derived from the destination's name, which may already be as long as names go.
            temp.SetName(suffix + u".tmp");
            File source(*this), copy(temp);
            Error err = source.Copy(copy, File::kDefaultCopyBufferSize);
            if (!err)
                err = copy.Open(File::kPermission_ReadWriteUnlocked);
            if (!err) {
                err = copy.Flush();
                Error closeErr = copy.Close();
                if (!err)
                    err = closeErr;
            }
            FilePlatformSpec from, to;
            if (!err)
                err = temp.MakePlatformSpec(from, false);
            if (!err)
                err = destination.MakePlatformSpec(to, false);
            if (!err && rename(from.c_str(), to.c_str()) != 0)
                err = ConvertUnixError(errno, 0);
            if (err) {
                File(temp).Delete();
                return err;
            }
            return Error();
        }
    }
    File source(*this), copy(destination);
    return source.Copy(copy, File::kDefaultCopyBufferSize);
}

Error UniversalPath::FreeSpaceOnVol(int64_t& bytes) const
{
    FilePlatformSpec platformSpec;
    Error err = MakePlatformSpec(platformSpec, false);
    if (err)
        return err;
    struct statvfs info;
    int rc;
    do
        rc = statvfs(platformSpec.c_str(), &info);
    while (rc != 0 && errno == EINTR);
    if (rc != 0 && errno == ENOENT) {
        UniversalPath parent(*this);
        parent.SetToParent();
        FilePlatformSpec parentSpec;
        if (!parent.MakePlatformSpec(parentSpec, false)) {
            do
                rc = statvfs(parentSpec.c_str(), &info);
            while (rc != 0 && errno == EINTR);
        } else {
            errno = ENOENT;
        }
    }
    if (rc != 0)
        return ConvertUnixError(errno);
    bytes = static_cast<int64_t>(info.f_bavail) * static_cast<int64_t>(info.f_frsize);
    return Error();
}

// ---- Backup sets ----

bool UniversalPath::IsBackupTimestamp(const unistring& text)
{
    if (text.size() != 15 || text.find(u'_') != 10 || text[4] != u'-' || text[7] != u'-')
        return false;
    auto number = [&](size_t from, size_t count, int& value) {
        value = 0;
        for (size_t i = from; i < from + count; ++i) {
            if (text[i] < u'0' || text[i] > u'9')
                return false;
            value = value * 10 + (text[i] - u'0');
        }
        return true;
    };
    int year, month, day, hour, minute;
    if (!number(0, 4, year) || !number(5, 2, month) || !number(8, 2, day) || !number(11, 2, hour) ||
        !number(13, 2, minute))
        return false;
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1 || year > 4000 || month < 1 || month > 12 || hour > 23 || minute > 59 || day < 1)
        return false;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

bool UniversalPath::GetBackupNameAndTimestamp(unistring& name, unistring& timestamp)
{
    timestamp.clear();
    if (name.size() <= 14)
        return false;
    const size_t last = name.rfind(u'_');
    if (last == unistring::npos || last == 0)
        return false;
    const size_t before = name.rfind(u'_', last - 1);
    if (before == unistring::npos) {
        timestamp = name;
        name.clear();
    } else {
        timestamp = name.substr(before + 1);
        name.resize(before);
    }
    return IsBackupTimestamp(timestamp);
}

void UniversalPath::GetBackupPaths(const unistring& prefix, std::map<unistring, UniversalPath>& sets) const
{
    sets.clear();
    Directory folder(*this);
    if (!fName.empty()) {
        UniversalPath p(*this);
        p.SetToChild(fName);
        p.fName.clear();
        folder = Directory(p);
    }
    if (!folder.Exists())
        return;
    UniversalPathList list;
    folder.EnumerateContents(list, ForEachFileFunctor::kFoldersOnly);
    for (const UniversalPath& entry : list) {
        const unistring n = ItemName(entry);
        unistring stamp;
        if (prefix.empty()) {
            stamp = n;
        } else {
            if (n.size() <= prefix.size() || n.compare(0, prefix.size(), prefix) != 0 || n[prefix.size()] != u'_')
                continue;
            stamp = n.substr(prefix.size() + 1);
        }
        if (IsBackupTimestamp(stamp))
            sets.emplace(stamp, entry); // the first listed stays
    }
}

bool UniversalPath::GetDateTimeFromBackupTimestamp(const unistring& text, DateTime& dateTime)
{
    // Read from the validated digits: the same value the raw locale's parser gives the text
    // "YYYY-MM-DD HH:MM:00".
    if (!IsBackupTimestamp(text)) {
        dateTime.Invalidate();
        return false;
    }
    auto number = [&](size_t from, size_t count) {
        int value = 0;
        for (size_t i = from; i < from + count; ++i)
            value = value * 10 + (text[i] - u'0');
        return value;
    };
    dateTime = DateTime();
    dateTime.SetDate(static_cast<short>(number(5, 2)), static_cast<short>(number(8, 2)),
                     static_cast<short>(number(0, 4)));
    dateTime.SetTime(number(11, 2), number(13, 2), 0, 0, false);
    dateTime.utcOffset = static_cast<int16_t>(DateTime::GetUTCOffset());
    return dateTime.IsValidTimeStamp();
}

bool UniversalPath::GetDateTimeAndBackupNameFromDirectory(unistring& name, DateTime& dateTime)
{
    dateTime.Invalidate();
    unistring stamp;
    unistring rest = name;
    if (rest.size() <= 14)
        return false;
    GetBackupNameAndTimestamp(rest, stamp);
    if (stamp.empty())
        return false;
    name = rest;
    return GetDateTimeFromBackupTimestamp(stamp, dateTime);
}

void UniversalPath::GetBackupPaths(const unistring& prefix, std::map<DateTime, UniversalPath>& sets) const
{
    sets.clear();
    std::map<unistring, UniversalPath> byText;
    GetBackupPaths(prefix, byText);
    for (const auto& [stamp, path] : byText) {
        DateTime when;
        if (GetDateTimeFromBackupTimestamp(stamp, when))
            sets.emplace(when, path);
    }
}

// ---- Names ----

bool UniversalPath::PlatformCheckName(const unistring& name)
{
    if (name.empty() || name == u"." || name == u"..")
        return false;
    if (name.find(u'/') != unistring::npos || name.find(kSep) != unistring::npos ||
        name.find(kParent) != unistring::npos)
        return false;
    std::string bytes;
    return PathPlatform::ToUTF8(name, bytes) && bytes.size() <= PlatformGetMaximumFilenameLength();
}

uint16_t UniversalPath::PlatformGetMaximumFilenameLength()
{
    return 255;
}

bool UniversalPath::IsMacAbsolutePath(const unistring& text)
{
    return text.size() > 1 && text[0] == u'/';
}

bool UniversalPath::IsWindowsAbsolutePath(const unistring& text)
{
    return text.size() > 2 && text[1] == u':' && (text[2] == u'/' || text[2] == u'\\');
}

bool UniversalPath::IsWindowsUNCPath(const unistring& text)
{
    return text.size() > 2 && text[0] == u'\\' && text[1] == u'\\';
}

bool UniversalPath::IsUnsupportedWindowsPathSegment(const unistring& text)
{
    auto upper = [](char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; };
    auto equals = [&](size_t count, const char16_t* word) {
        for (size_t i = 0; i < count; ++i)
            if (upper(text[i]) != word[i])
                return false;
        return true;
    };
    if (text.size() == 3)
        return equals(3, u"CON") || equals(3, u"PRN") || equals(3, u"AUX") || equals(3, u"NUL");
    if (text.size() == 4 && text[3] >= u'0' && text[3] <= u'9')
        return equals(3, u"COM") || equals(3, u"LPT");
    return false;
}

void UniversalPath::CommonCleanup(unistring& text)
{
    for (char16_t& c : text)
        if (c == u'*' || c == u'?' || c == u'<' || c == u'>' || c == u'|' || c == u'"')
            c = u'_';
}

void UniversalPath::CleanupFileName(unistring& text)
{
    if (IsUnsupportedWindowsPathSegment(text.substr(0, text.find(u'.'))))
        text.insert(text.begin(), u'_');
    for (char16_t& c : text) {
        if (c == u'/')
            c = u'-';
        else if (c == u'\\')
            c = u'_';
        else if (c == u':')
            c = u'.';
    }
    CommonCleanup(text);
}

void UniversalPath::StripNonPrintingChars(unistring& text)
{
    unistring out;
    out.reserve(text.size());
    for (char16_t c : text) {
        if (c == u'\n')
            continue;
        out += c == u'\r' ? u' ' : c;
    }
    text = std::move(out);
}

void UniversalPath::CleanupRelativePath(unistring& text)
{
    ReplaceChar(text, u'.', u'_');
    for (size_t i = 0; i + 1 < text.size(); ++i)
        if (text[i] == u':')
            text[i] = u'_';
    CommonCleanup(text);
    StripNonPrintingChars(text);
    ReplaceChar(text, u'\\', u'/');
    ReplaceUntilNone(text, u" /", u"/");
    ReplaceUntilNone(text, u"/ ", u"/");
    ReplaceUntilNone(text, u"//", u"/");
    unistring out;
    size_t pos = 0;
    for (;;) {
        const size_t slash = text.find(u'/', pos);
        if (slash == unistring::npos) {
            out += text.substr(pos);
            break;
        }
        const unistring segment = text.substr(pos, slash - pos);
        if (IsUnsupportedWindowsPathSegment(segment))
            out += u'_';
        out += segment;
        out += u'/';
        pos = slash + 1;
    }
    text = std::move(out);
}

unistring UniversalPath::ConvertAbsolutePathToRelativePath(const unistring& text)
{
    unistring out = text;
    if (!out.empty()) {
        if (out.size() > 1 && out[1] == u':')
            out.erase(1, 1);
        else if (out.compare(0, 2, u"\\\\") == 0)
            out.erase(0, 2);
        else if (out[0] == u'\\' || out[0] == u'/')
            out.erase(0, 1);
    }
    ReplaceChar(out, u'\\', u'/');
    CommonCleanup(out);
    return out;
}

// ---- Lists ----

void UniversalPathListToUnistring(const UniversalPathList& list, unistring& text, const unistring& delimiter)
{
    text.clear();
    for (size_t i = 0; i < list.size(); ++i) {
        if (i != 0)
            text += delimiter;
        text += list[i].GetUserEntryFormat();
    }
}

bool UnistringToUniversalPathList(const unistring& text, UniversalPathList& list, const unistring& delimiter)
{
    list.clear();
    bool allValid = true;
    auto add = [&](const unistring& segment) {
        if (segment.empty())
            return;
        UniversalPath path;
        if (!path.SetUserEntryFormat(segment))
            allValid = false;
        list.push_back(std::move(path));
    };
    if (delimiter.empty()) {
        add(text); // no delimiter: the whole text is one path
        return allValid;
    }
    size_t pos = 0;
    for (;;) {
        const size_t at = text.find(delimiter, pos);
        if (at == unistring::npos) {
            add(text.substr(pos));
            break;
        }
        add(text.substr(pos, at - pos));
        pos = at + delimiter.size();
    }
    return allValid;
}

bool TextToUniversalPathList(const Text& text, UniversalPathList& list, const unistring& delimiter)
{
    unistring characters;
    text.GetBuffer().Get(characters, 0, text.GetLength());
    return UnistringToUniversalPathList(characters, list, delimiter);
}

void MakeDupFileName(UniversalPath& path, const unistring& text)
{
    const unistring extension = path.GetExtension();
    const unistring base = text.empty() ? path.GetBasename() : text;
    unistring candidate = base + extension;
    for (unsigned n = 2; n < 100000; ++n) {
        UniversalPath probe(path);
        probe.SetName(candidate);
        bool isDirectory = false;
        if (!probe.Exists(isDirectory))
            break;
        unistring number;
        unistring::NumToString(number, n);
        candidate = base + u" " + number + extension;
    }
    path.SetName(candidate);
}

void UniversalPathListToStream(const UniversalPathList& list, SwapOStream& stream)
{
    stream.Put(static_cast<uint32_t>(list.size()));
    for (const UniversalPath& path : list) {
        stream.Put(path.GetType());
        stream.Put(path.GetDirectory());
        stream.Put(path.GetName());
    }
}

void StreamToUniversalPathList(SwapIStream& stream, UniversalPathList& list)
{
    list.clear();
    uint32_t count = 0;
    stream.Get(count);
    // The count is not trusted for allocation: paths are added only as they are read whole.
    for (uint32_t i = 0; i < count && !stream.StreamFailed(); ++i) {
        unistring type, directory, name;
        stream.Get(type);
        stream.Get(directory);
        stream.Get(name);
        if (stream.StreamFailed())
            break;
        list.emplace_back(type, directory, name);
    }
}

void UniversalPathListToByteBuffer(const UniversalPathList& list, ByteBuffer& buffer)
{
    StringSwapStream stream;
    UniversalPathListToStream(list, stream);
    const std::string bytes = stream.str();
    buffer = ByteBuffer(bytes.data(), static_cast<unsigned>(bytes.size()), 0);
}

void ByteBufferToUniversalPathList(const ByteBuffer& buffer, UniversalPathList& list)
{
    list.clear();
    std::string bytes(buffer.GetDataSize(), '\0');
    if (!bytes.empty() && buffer.Get(bytes.data(), 0, static_cast<unsigned>(bytes.size())))
        return;
    BufferSwapIStream stream(bytes.data(), static_cast<unsigned>(bytes.size()), false);
    StreamToUniversalPathList(stream, list);
}

StdioPath::StdioPath(const UniversalPath& path)
{
    PathPlatform::ToUTF8(path.GetCommandLineFormat(), fText);
}

} // namespace Vireo
