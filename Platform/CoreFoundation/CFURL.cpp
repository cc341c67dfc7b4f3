#include "Platform/CoreFoundation/CFURL.h"

#include <string>
#include <vector>

struct __CFURL : __CFType {
    std::u16string path; // POSIX path; folders end with "/"
    bool isDirectory = false;
};

namespace {

std::u16string CopyCharacters(CFStringRef text)
{
    const CFIndex length = CFStringGetLength(text);
    std::u16string out(static_cast<size_t>(length), u'\0');
    if (length > 0)
        CFStringGetCharacters(text, CFRangeMake(0, length), reinterpret_cast<UniChar*>(out.data()));
    return out;
}

} // namespace

CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef, CFStringRef filePath, CFURLPathStyle style,
                                       Boolean isDirectory)
{
    if (filePath == nullptr || style != kCFURLPOSIXPathStyle) return nullptr;
    std::u16string path = CopyCharacters(filePath);
    if (path.empty()) return nullptr;
    auto* url = new __CFURL;
    url->isDirectory = isDirectory != 0;
    if (url->isDirectory && path.back() != u'/') path.push_back(u'/');
    url->path = std::move(path);
    return url;
}

CFStringRef CFURLCopyFileSystemPath(CFURLRef url, CFURLPathStyle style)
{
    if (url == nullptr || style != kCFURLPOSIXPathStyle) return nullptr;
    std::u16string path = url->path;
    while (path.size() > 1 && path.back() == u'/')
        path.pop_back();
    return CFStringCreateWithCharacters(kCFAllocatorDefault, reinterpret_cast<const UniChar*>(path.data()),
                                        static_cast<CFIndex>(path.size()));
}

Boolean CFURLHasDirectoryPath(CFURLRef url)
{
    return url != nullptr && url->isDirectory;
}
