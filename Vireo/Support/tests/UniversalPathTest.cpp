// Universal paths: text forms, elements, extensions, platform form over volumes, relative and
// absolute forms, name clean-up and path lists.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Vireo/Support/ByteBuffer.h"
#include "Vireo/Support/DateTime.h"
#include "Vireo/Support/Errors.h"
#include "Vireo/Support/SwapStream.h"
#include "Vireo/Support/Text.h"
#include "Vireo/Support/UniversalPath.h"

#include "Platform/CoreFoundation/CFURL.h"
#include "Vireo/Support/UniversalPathUnix.h"

using namespace Vireo;

namespace {

// Tests write a directory with "/" for the separator and "<" for the parent element.
unistring Dir(std::u16string_view text)
{
    unistring out;
    for (char16_t c : text)
        out += c == u'/' ? UniversalPath::kCharPathSeparator : c == u'<' ? UniversalPath::kCharParentDirectory : c;
    return out;
}

std::string Show(const unistring& text)
{
    std::string out;
    for (char16_t c : text) {
        if (c == UniversalPath::kCharPathSeparator)
            out += '/';
        else if (c == UniversalPath::kCharParentDirectory)
            out += '<';
        else if (c < 0x80)
            out += static_cast<char>(c);
        else
            out += "\\u" + std::to_string(static_cast<unsigned>(c));
    }
    return out;
}

// A fixed boot volume and mount table, so that platform forms do not depend on the machine.
class UniversalPathTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        PathPlatform::SetBootVolumeName(u"TestHD");
        PathPlatform::SetMountPointsForTesting(std::vector<std::string>{
            "/", "/proc", "/dev/shm", "/mnt/data", "/media/kim/USB Stick", "/srv/dup", "/opt/dup", "/mnt/TestHD",
            "/mnt/data/inner"});
    }
    void TearDown() override
    {
        PathPlatform::SetMountPointsForTesting(std::nullopt);
        PathPlatform::SetBootVolumeName(u"");
    }
};

} // namespace

TEST_F(UniversalPathTest, UserEntryFormParsesEveryShape)
{
    struct Case {
        std::u16string text;
        std::u16string type, directory, name;
        bool valid;
    };
    const Case cases[] = {
        {u"a.txt", u"file", u"", u"a.txt", true},
        {u"$DOCS/x.txt", u"", u"$DOCS/", u"x.txt", true},
        {u"/C:/x/y.txt", u"file", u"/C:/x/", u"y.txt", true},
        {u"filemac:/HD/a%2Fb/c.txt", u"filemac", u"/HD/a/b/", u"c.txt", true},
        {u"file:../../x/y", u"file", u"</</x/", u"y", true},
        {u"filemac:/HD/Users/kim/", u"filemac", u"/HD/Users/kim/", u"", true},
        {u"filemac:/", u"filemac", u"/", u"", false},
        {u"filemac://server/share/", u"filemac", u"//server/share/", u"", true},
        {u"filemac://server/", u"filemac", u"//server/", u"", false},
        {u"image:/HD/./x.png", u"image", u"/HD/./", u"x.png", true},
        {u"imagemac:/HD/x.png", u"imagemac", u"/HD/", u"x.png", true},
        {u"movie:clip.mov", u"movie", u"", u"clip.mov", true},
        {u"moviemac:/HD/clip.mov", u"moviemac", u"/HD/", u"clip.mov", true},
        {u"size:640,480", u"size", u"", u"640,480", true},
        {u"qbnet:/192.168.1.20/Sales", u"qbnet", u"/192.168.1.20/", u"Sales", true},
        {u"qbnet:/db.example:5003/Sales", u"qbnet", u"/db.example:5003/", u"Sales", true},
        {u"qbnet:/10.0.1/Sales", u"qbnet", u"/10.0.1/", u"Sales", false},
        {u"qbnet:Sales", u"qbnet", u"", u"Sales", false},
        {u"odbc:Accounts", u"odbc", u"", u"Accounts", true},
        {u"remote:/r/123", u"remote", u"/r/", u"123", true},
        {u"qbd:x", u"qbd", u"", u"x", true},
        {u"fileunix:/HD/x", u"fileunix", u"/HD/", u"x", true},
        {u"filewin:/C:/x", u"filewin", u"/C:/", u"x", true},
        {u"file:%", u"file", u"", u"%", true},
        {u"file:a%4", u"file", u"", u"a%4", true},
        {u"file:%41%4G", u"file", u"", u"A%4G", true},
        {u"", u"file", u"", u"", false},
        {u"file:a//b", u"file", u"a//", u"b", true},
    };
    for (const Case& c : cases) {
        UniversalPath path;
        EXPECT_EQ(path.SetUserEntryFormat(c.text), c.valid) << Show(c.text);
        EXPECT_EQ(Show(path.GetType()), Show(c.type)) << Show(c.text);
        EXPECT_EQ(Show(path.GetDirectory()), Show(Dir(c.directory))) << Show(c.text);
        EXPECT_EQ(Show(path.GetName()), Show(c.name)) << Show(c.text);
        EXPECT_EQ(path.IsValid(), c.valid) << Show(c.text);
    }
}

TEST_F(UniversalPathTest, ParentMarkersAreFoundByRepeatedSearch)
{
    UniversalPath path;
    path.SetUserEntryFormat(u"file:..../x");
    // "..../" holds one "../" at index 2; what remains is an element named "..".
    EXPECT_EQ(Show(path.GetDirectory()), "..</");
    EXPECT_EQ(Show(path.GetName()), "x");
}

TEST_F(UniversalPathTest, UserEntryFormRoundTrips)
{
    const std::u16string texts[] = {
        u"filemac:/Macintosh HD/Users/kim/Sales.qbd12", u"file:../Shared/Sales.qbd12",
        u"qbnet:/192.168.1.20/Sales", u"filemac:/Macintosh HD/Users/kim/", u"file:../../x/y",
        u"image:/HD/pics/a%25b.png", u"file:a.txt", u"filemac://server/share/x", u"size:640,480",
        u"file:/HD/\u00e9t\u00e9/\u65e5\u672c.txt", u"file:a//b"};
    for (const std::u16string& text : texts) {
        UniversalPath path;
        path.SetUserEntryFormat(text);
        EXPECT_EQ(Show(path.GetUserEntryFormat()), Show(text));
    }
    // An element holding "/" is written escaped; read back, the escape separates.
    UniversalPath slash(u"filemac", Dir(u"/HD/a") + u"/b" + Dir(u"/"), u"c");
    EXPECT_EQ(Show(slash.GetUserEntryFormat()), "filemac:/HD/a%2Fb/c");
}

TEST_F(UniversalPathTest, UrlLightEncoding)
{
    EXPECT_EQ(Show(URLLightEncode(u"a/b%c")), "a%2Fb%25c");
    const std::pair<std::u16string, std::u16string> decode[] = {
        {u"%", u"%"}, {u"%4", u"%4"}, {u"%4G", u"%4G"}, {u"%41", u"A"}, {u"%2f%2F", u"//"},
        {u"%e9", u"\u00e9"}, {u"%C3%A9", u"\u00c3\u00a9"}, {u"a%%41", u"a%A"}};
    for (const auto& [in, out] : decode)
        EXPECT_EQ(Show(URLLightDecode(in)), Show(out)) << Show(in);
}

TEST_F(UniversalPathTest, ElementsAndParents)
{
    UniversalPath path(u"filemac", Dir(u"/HD/a/b/"), u"");
    EXPECT_EQ(path.CountPathElements(), 4u);
    EXPECT_EQ(Show(path.GetPathElement(0)), "");
    EXPECT_EQ(Show(path.GetPathElement(1)), "HD");
    EXPECT_EQ(Show(path.GetPathElement(3)), "b");
    EXPECT_EQ(Show(path.GetPathElement(4)), "");
    path.SetPathElement(2, u"alpha");
    EXPECT_EQ(Show(path.GetDirectory()), "/HD/alpha/b/");
    path.SetPathElement(9, u"nothing");
    EXPECT_EQ(Show(path.GetDirectory()), "/HD/alpha/b/");

    struct Case {
        std::u16string directory, name, parent;
    };
    const Case cases[] = {
        {u"/HD/a/b/", u"", u"/HD/a/"}, {u"/HD/", u"", u"/"}, {u"/", u"", u"/"},  {u"ab", u"", u"ab"},
        {u"a/", u"", u"a/"},           {u"x", u"", u""},      {u"/HD/", u"f", u"/HD/"}, {u"a/b/", u"", u"a/"},
        {u"", u"", u""}};
    for (const Case& c : cases) {
        UniversalPath p(u"file", Dir(c.directory), c.name);
        p.SetToParent();
        EXPECT_EQ(Show(p.GetDirectory()), Show(Dir(c.parent))) << Show(c.directory);
        EXPECT_TRUE(p.GetName().empty());
    }

    UniversalPath empty(u"file", u"", u"n");
    empty.SetToChild(u"x");
    EXPECT_TRUE(empty.GetDirectory().empty());
    UniversalPath folder(u"file", Dir(u"/HD/"), u"");
    folder.SetToChild(u"");
    folder.SetToChild(u"sub");
    EXPECT_EQ(Show(folder.GetDirectory()), "/HD/sub/");

    EXPECT_EQ(Show(UniversalPath(u"file", Dir(u"/HD/a/b/"), u"x").GetRootPath().GetDirectory()), "/HD/");
    EXPECT_EQ(Show(UniversalPath(u"file", Dir(u"//srv/share/a/"), u"").GetRootPath().GetDirectory()),
              "//srv/share/");
}

TEST_F(UniversalPathTest, Children)
{
    const UniversalPath folder(u"filemac", Dir(u"/HD/Users/"), u"");
    EXPECT_TRUE(folder.IsMyChild(UniversalPath(u"file", Dir(u"/hd/users/kim/"), u"")));
    EXPECT_TRUE(folder.IsMyChild(UniversalPath(u"file", Dir(u"/HD/Users/"), u"a.txt")));
    EXPECT_FALSE(folder.IsMyChild(folder));
    EXPECT_FALSE(folder.IsMyChild(UniversalPath(u"file", Dir(u"/HD/Other/"), u"a")));
    EXPECT_FALSE(UniversalPath(u"file", Dir(u"/HD/Users/"), u"x").IsMyChild(folder));
    EXPECT_FALSE(folder.IsMyChild(UniversalPath(u"file", Dir(u"Users/kim/"), u"")));
}

TEST_F(UniversalPathTest, Extensions)
{
    struct Case {
        std::u16string name, extension, base;
    };
    const Case cases[] = {
        {u"archive.backup.2016", u".2016", u"archive.backup"},
        {u"a.verylongextension", u"", u"a.verylongextension"},
        {u".profile", u".profile", u""},
        {u"a.123456789012", u".123456789012", u"a"},
        {u"a.1234567890123", u"", u"a.1234567890123"},
        {u"noext", u"", u"noext"},
        {u"trailing.", u".", u"trailing"},
        {u"", u"", u""},
    };
    for (const Case& c : cases) {
        UniversalPath p(u"file", u"", c.name);
        EXPECT_EQ(Show(p.GetExtension()), Show(c.extension)) << Show(c.name);
        EXPECT_EQ(Show(p.GetBasename()), Show(c.base)) << Show(c.name);
        EXPECT_EQ(p.HasExtension(), !c.extension.empty()) << Show(c.name);
    }
    UniversalPath p(u"file", u"", u"Report.TXT");
    EXPECT_EQ(Show(p.GetExtensionWithoutDot()), "TXT");
    EXPECT_FALSE(p.RemoveExtensionIfMatch(u".doc"));
    EXPECT_TRUE(p.RemoveExtensionIfMatch(u".txt"));
    EXPECT_EQ(Show(p.GetName()), "Report");
    p.SetExtension(u".qbd12");
    EXPECT_EQ(Show(p.GetName()), "Report.qbd12");
    p.SetExtension(u"");
    EXPECT_EQ(Show(p.GetName()), "Report");

    UniversalPath q(u"filemac", Dir(u"/TestHD/tmp/"), u"cache.db");
    EXPECT_FALSE(q.AppendToName(u"_2"));
    EXPECT_EQ(Show(q.GetName()), "cache_2.db");
    UniversalPath remote(u"qbnet", Dir(u"/host/"), u"db");
    EXPECT_EQ(remote.AppendToName(u"_1").GetCode(), 20302);
}

TEST_F(UniversalPathTest, EqualityAndOrder)
{
    const UniversalPath a(u"filemac", Dir(u"/HD/Users/"), u"Kim.txt");
    EXPECT_EQ(a, UniversalPath(u"file", Dir(u"/hd/users/"), u"kim.TXT"));
    EXPECT_NE(a, UniversalPath(u"FILE", Dir(u"/HD/Users/"), u"Kim.txt")); // types compare exactly
    EXPECT_NE(a, UniversalPath(u"image", Dir(u"/HD/Users/"), u"Kim.txt"));
    EXPECT_EQ(UniversalPath(u"imagemac", u"", u"x"), UniversalPath(u"image", u"", u"x"));
    EXPECT_EQ(UniversalPath(u"moviemac", u"", u"x"), UniversalPath(u"movie", u"", u"x"));
    EXPECT_TRUE(a.SameFile(UniversalPath(u"qbnet", Dir(u"/hd/users/"), u"KIM"), u".txt"));
    EXPECT_FALSE(a.SameFile(UniversalPath(u"file", Dir(u"/hd/users/"), u"KIM.doc"), u".txt"));

    // The order agrees with equality: equal paths are one key.
    std::map<UniversalPath, int> keyed;
    keyed[a] = 1;
    keyed[UniversalPath(u"file", Dir(u"/hd/users/"), u"kim.TXT")] = 2;
    keyed[UniversalPath(u"file", Dir(u"/hd/users/"), u"other")] = 3;
    EXPECT_EQ(keyed.size(), 2u);
    EXPECT_EQ(keyed[a], 2);
}

TEST_F(UniversalPathTest, PlatformFormOverVolumes)
{
    struct Case {
        std::u16string userEntry;
        int error;
        std::string posix;
    };
    const Case cases[] = {
        {u"filemac:/TestHD/Users/kim/a.txt", 0, "/Users/kim/a.txt"},
        {u"filemac:/testhd/Users/", 0, "/Users/"},
        {u"filemac:/TestHD/", 0, "/"},
        {u"file:/TestHD/x", 0, "/x"},
        {u"image:/data/pics/a.png", 0, "/mnt/data/pics/a.png"},
        {u"moviemac:/inner/m.mov", 0, "/mnt/data/inner/m.mov"},
        {u"filemac:/USB Stick/", 0, "/media/kim/USB Stick/"},
        {u"filemac:/shm/x", 1, ""},       // pseudo file systems are not volumes
        {u"filemac:/dup/x", 1, ""},       // two mount points share the name
        {u"filemac:/Nowhere/x", 1, ""},   // not mounted here
        {u"filemac://server/share/x", 1, ""},
        {u"file:../x/y.txt", 0, "../x/y.txt"},
        {u"file:a.txt", 0, "a.txt"},
        {u"file:sub/", 0, "sub/"},
        {u"qbnet:/host/db", 20302, ""},
        {u"odbc:src", 20302, ""},
        {u"size:1,2", 20302, ""},
        {u"remote:/r/1", 20302, ""},
        {u"qbd:x", 20302, ""},
        {u"FILE:/TestHD/x", 20302, ""},
    };
    for (const Case& c : cases) {
        UniversalPath path;
        path.SetUserEntryFormat(c.userEntry);
        FilePlatformSpec platformSpec("untouched");
        const Error err = path.MakePlatformSpec(platformSpec, false);
        if (c.error == 1) {
            EXPECT_EQ(err.GetCode(), 20405) << Show(c.userEntry);
        } else {
            EXPECT_EQ(err.GetCode(), c.error) << Show(c.userEntry);
        }
        EXPECT_EQ(platformSpec.str(), err ? std::string("untouched") : c.posix) << Show(c.userEntry);
    }
}

TEST_F(UniversalPathTest, PosixPathsRoundTrip)
{
    struct Case {
        std::string posix;
        bool isDirectory;
        std::u16string directory, name;
        std::string back; // empty: the same text
    };
    const Case cases[] = {
        {"/Users/kim/a.txt", false, u"/TestHD/Users/kim/", u"a.txt", ""},
        {"/", true, u"/TestHD/", u"", ""},
        {"/mnt/data/a/b.txt", false, u"/data/a/", u"b.txt", ""},
        {"/mnt/data", true, u"/data/", u"", "/mnt/data/"},
        {"/mnt/data/", true, u"/data/", u"", ""},
        {"/mnt/data", false, u"/TestHD/mnt/", u"data", ""}, // a file mounted over a file is not a volume
        {"/mnt/data/inner/x", false, u"/inner/", u"x", ""},
        {"/mnt/datax/y", false, u"/TestHD/mnt/datax/", u"y", ""},
        {"/media/kim/USB Stick/f", false, u"/USB Stick/", u"f", ""},
        {"/srv/dup/x", false, u"/TestHD/srv/dup/", u"x", ""},
        {"/mnt/TestHD/x", false, u"/TestHD/mnt/TestHD/", u"x", ""},
        {"/dev/shm/x", false, u"/TestHD/dev/shm/", u"x", ""},
        {"/a//b", false, u"/TestHD/a//", u"b", ""},
        {"/a/./b", false, u"/TestHD/a/", u"b", "/a/b"},
        {"/a/../b", false, u"/TestHD/a/</", u"b", ""},
        {"/a/b/..", true, u"/TestHD/a/b/</", u"", "/a/b/../"},
        {"rel/x", false, u"rel/", u"x", ""},
        {"../x", false, u"</", u"x", ""},
        {"/Volumes/HD/x", false, u"/TestHD/Volumes/HD/", u"x", ""},
        {"/caf\xc3\xa9/\xe6\x97\xa5.txt", false, u"/TestHD/caf\u00e9/", u"\u65e5.txt", ""},
    };
    for (const Case& c : cases) {
        UniversalPath path;
        ASSERT_FALSE(path.Set(FilePlatformSpec(c.posix.c_str()), c.isDirectory)) << c.posix;
        EXPECT_EQ(Show(path.GetType()), "filemac");
        EXPECT_EQ(Show(path.GetDirectory()), Show(Dir(c.directory))) << c.posix;
        EXPECT_EQ(Show(path.GetName()), Show(c.name)) << c.posix;
        FilePlatformSpec platformSpec;
        ASSERT_FALSE(path.MakePlatformSpec(platformSpec, false)) << c.posix;
        EXPECT_EQ(platformSpec.str(), c.back.empty() ? c.posix : c.back);
        // And through the user-entry form.
        UniversalPath again;
        again.SetUserEntryFormat(path.GetUserEntryFormat());
        EXPECT_EQ(Show(again.GetDirectory()), Show(path.GetDirectory())) << c.posix;
        EXPECT_EQ(Show(again.GetName()), Show(path.GetName())) << c.posix;
    }

    UniversalPath folder;
    folder.SetCommandLineFormat(u"/Users/kim", true);
    EXPECT_EQ(Show(folder.GetCommandLineFormat()), "/Users/kim/");
    EXPECT_EQ(folder.GetOSCommandLineFormat(), "/Users/kim/");
    EXPECT_EQ(folder.GetAsURL(), "file:///Users/kim/");
    UniversalPath fromUrl;
    ASSERT_TRUE(fromUrl.SetFromURL("file:///mnt/data/a%20b/c%C3%A9"));
    EXPECT_EQ(Show(fromUrl.GetDirectory()), Show(Dir(u"/data/a b/")));
    EXPECT_EQ(Show(fromUrl.GetName()), Show(u"c\u00e9"));
    EXPECT_FALSE(fromUrl.SetFromURL("http://x/y"));

    // CoreFoundation file URLs carry the POSIX form both ways.
    CFURLRef folderURL = folder.CopyAsURL();
    ASSERT_NE(folderURL, nullptr);
    EXPECT_TRUE(CFURLHasDirectoryPath(folderURL));
    CFStringRef folderText = CFURLCopyFileSystemPath(folderURL, kCFURLPOSIXPathStyle);
    EXPECT_EQ(Show(unistring(folderText)), "/Users/kim");
    CFRelease(folderText);
    CFRelease(folderURL);
    CFURLRef fileURL = fromUrl.CopyAsURL(false);
    ASSERT_NE(fileURL, nullptr);
    UniversalPath fromCF;
    ASSERT_TRUE(fromCF.SetFromURL(fileURL));
    EXPECT_EQ(Show(fromCF.GetCommandLineFormat()), Show(fromUrl.GetCommandLineFormat()));
    CFRelease(fileURL);
    EXPECT_FALSE(fromCF.SetFromURL(static_cast<CFURLRef>(nullptr)));
    EXPECT_EQ(UniversalPath().CopyAsURL(false), nullptr);
    EXPECT_EQ(StdioPath(UniversalPath(u"file", Dir(u"/data/"), u"k.pem")).str(), "/mnt/data/k.pem");
}

TEST_F(UniversalPathTest, HostileNamesNeverReachTheFileSystemChanged)
{
    FilePlatformSpec platformSpec("untouched");
    // An embedded NUL would silently name another file.
    EXPECT_EQ(UniversalPath(u"file", Dir(u"/TestHD/"), std::u16string(u"a\0b", 3)).MakePlatformSpec(platformSpec).GetCode(),
              20301);
    EXPECT_EQ(UniversalPath(u"file", std::u16string(u"a\0/", 3), u"b").MakePlatformSpec(platformSpec).GetCode(), 20301);
    // A lone surrogate has no UTF-8 form.
    EXPECT_EQ(UniversalPath(u"file", u"", std::u16string(1, char16_t(0xD800))).MakePlatformSpec(platformSpec).GetCode(),
              20301);
    // Too long for the platform form: refused, never cut.
    EXPECT_EQ(UniversalPath(u"file", Dir(u"/TestHD/"), std::u16string(1023, u'a')).MakePlatformSpec(platformSpec).GetCode(),
              20301);
    EXPECT_EQ(platformSpec.str(), "untouched");
    EXPECT_FALSE(UniversalPath(u"file", Dir(u"/TestHD/"), std::u16string(1022, u'a')).MakePlatformSpec(platformSpec));
    EXPECT_EQ(platformSpec.str().size(), 1023u);
    EXPECT_EQ(UniversalPath(u"file", u"", std::u16string(512, u'\u00e9')).MakePlatformSpec(platformSpec).GetCode(), 20301);

    UniversalPath path;
    EXPECT_FALSE(path.SetCommandLineFormat(unistring(std::u16string(1024, u'a'))));
    EXPECT_TRUE(path.IsEmpty());
    EXPECT_EQ(path.Set(FilePlatformSpec("bad\xff utf8")).GetCode(), 20301);
    EXPECT_EQ(path.Set(FilePlatformSpec("/\xc0\xaf")).GetCode(), 20301); // overlong "/"
    EXPECT_EQ(path.Set(FilePlatformSpec(""), false).GetCode(), 20403);
    EXPECT_FALSE(path.SetOSCommandLineFormat(std::string("/a\0b", 4)));

    EXPECT_TRUE(UniversalPath::PlatformCheckName(u"report.txt"));
    for (const std::u16string& bad : {std::u16string(), std::u16string(u"."), std::u16string(u".."),
                                      std::u16string(u"a/b"), std::u16string(256, u'x'), std::u16string(u"a\0b", 3)})
        EXPECT_FALSE(UniversalPath::PlatformCheckName(bad)) << Show(bad);
    EXPECT_EQ(UniversalPath::PlatformGetMaximumFilenameLength(), 255);
}

TEST_F(UniversalPathTest, PlatformSpecFromTextIsCutToItsBuffer)
{
    FilePlatformSpec platformSpec;
    platformSpec = unistring(u"/a/\u00e9");
    EXPECT_EQ(platformSpec.str(), "/a/\xc3\xa9");
    platformSpec = unistring(std::u16string(600, u'\u00e9'));
    EXPECT_EQ(platformSpec.str().size(), 1022u); // whole characters within 1,023 bytes
    platformSpec = static_cast<const char*>(nullptr);
    EXPECT_TRUE(platformSpec.IsEmpty());
}

TEST_F(UniversalPathTest, RelativeAndAbsolute)
{
    UniversalPath path(u"filemac", Dir(u"/HD/Users/kim/Sales/"), u"a.qbd12");
    const UniversalPath base(u"filemac", Dir(u"/HD/Users/kim/Archive/"), u"ignored");
    ASSERT_FALSE(path.SetRelativeTo(base));
    EXPECT_EQ(Show(path.GetType()), "file");
    EXPECT_EQ(Show(path.GetDirectory()), "</Sales/");
    EXPECT_EQ(Show(path.GetName()), "a.qbd12");
    ASSERT_FALSE(path.SetAbsoluteFrom(base));
    EXPECT_EQ(Show(path.GetDirectory()), "/HD/Users/kim/Sales/");

    struct Case {
        std::u16string directory, base, relative;
    };
    const Case cases[] = {
        {u"/HD/a/b/", u"/HD/a/b/", u""},             // the same folder
        {u"/HD/a/", u"/HD/a/b/c/", u"</</"},         // this path runs out first
        {u"/HD/a/b/c/", u"/HD/a/", u"b/c/"},         // the base runs out first
        {u"/HD/x/y/", u"/HD/a/b/", u"</</x/y/"},     // differ after the volume
        {u"/HD/A/", u"/HD/a/", u"</A/"},             // case matters
        {u"/HD/a/", u"/Other/a/", u"/HD/a/"},        // another volume: unchanged
    };
    for (const Case& c : cases) {
        UniversalPath p(u"filemac", Dir(c.directory), u"f");
        EXPECT_FALSE(p.SetRelativeTo(UniversalPath(u"filemac", Dir(c.base), u"")));
        EXPECT_EQ(Show(p.GetDirectory()), Show(Dir(c.relative))) << Show(c.directory);
        if (!p.IsAbsolute()) {
            EXPECT_FALSE(p.SetAbsoluteFrom(UniversalPath(u"filemac", Dir(c.base), u"")));
            EXPECT_EQ(Show(p.GetDirectory()), Show(Dir(c.directory)));
        } else {
            EXPECT_EQ(Show(p.GetType()), "filemac");
        }
    }

    const std::pair<std::u16string, std::u16string> types[] = {
        {u"filemac", u"file"}, {u"filewin", u"file"}, {u"fileunix", u"file"}, {u"qbnet", u"file"},
        {u"imagemac", u"image"}, {u"moviemac", u"movie"}, {u"xcloud", u"file"}, {u"cloud", u"cloud"},
        {u"image", u"image"}, {u"mac", u"mac"}};
    for (const auto& [from, to] : types) {
        UniversalPath p(from, Dir(u"/HD/a/"), u"f");
        ASSERT_FALSE(p.SetRelativeTo(UniversalPath(u"x", Dir(u"/HD/b/"), u"")));
        EXPECT_EQ(Show(p.GetType()), Show(to)) << Show(from);
    }

    UniversalPath relative(u"file", Dir(u"a/"), u"f");
    EXPECT_EQ(relative.SetRelativeTo(base).GetCode(), 20300);
    EXPECT_EQ(Show(relative.GetDirectory()), "a/");
    UniversalPath absolute(u"file", Dir(u"/HD/"), u"f");
    EXPECT_EQ(absolute.SetAbsoluteFrom(base).GetCode(), 20300);
    EXPECT_EQ(relative.SetAbsoluteFrom(UniversalPath(u"file", Dir(u"x/"), u"")).GetCode(), 20300);
    EXPECT_EQ(relative.SetAbsoluteFrom(UniversalPath(u"file", u"", u"x")).GetCode(), 20300);

    // Surplus parents stop at the root; a hosted base lends its type.
    UniversalPath deep(u"file", Dir(u"</</</x/"), u"f");
    ASSERT_FALSE(deep.SetAbsoluteFrom(UniversalPath(u"file", Dir(u"/HD/a/"), u"")));
    EXPECT_EQ(Show(deep.GetDirectory()), "/x/");
    UniversalPath hosted(u"file", Dir(u"db/"), u"f");
    ASSERT_FALSE(hosted.SetAbsoluteFrom(UniversalPath(u"qbnet", Dir(u"/host/"), u"")));
    EXPECT_EQ(Show(hosted.GetType()), "qbnet");
    EXPECT_EQ(Show(hosted.GetDirectory()), "/host/db/");

    UniversalPath url(u"file", Dir(u"</a b/"), u"\u00e9.txt");
    EXPECT_EQ(url.GetAsRelativeURL(), "../a%20b/%C3%A9.txt");
    EXPECT_EQ(UniversalPath(u"file", Dir(u"/HD/"), u"x").GetAsRelativeURL(), "");
    EXPECT_EQ(UniversalPath(u"image", Dir(u"a/"), u"x").GetAsRelativeURL(), "");
}

TEST_F(UniversalPathTest, NameCleanUp)
{
    const std::pair<std::u16string, std::u16string> names[] = {
        {u"CON", u"_CON"}, {u"con.txt", u"_con.txt"}, {u"COM1.x", u"_COM1.x"}, {u"COM10", u"COM10"},
        {u"a/b\\c:d", u"a-b_c.d"}, {u"what?*<>|\"", u"what______"}, {u"lpt9", u"_lpt9"}};
    for (const auto& [in, out] : names) {
        unistring text = in;
        UniversalPath::CleanupFileName(text);
        EXPECT_EQ(Show(text), Show(out)) << Show(in);
    }
    const std::pair<std::u16string, std::u16string> relative[] = {
        {u"a.b/c:d:", u"a_b/c_d:"}, {u"x \\ y\r\nz", u"x/y z"}, {u"a//b///c", u"a/b/c"}, {u"CON/aux/NUL", u"_CON/_aux/NUL"},
        {u"a /  b", u"a/b"}};
    for (const auto& [in, out] : relative) {
        unistring text = in;
        UniversalPath::CleanupRelativePath(text);
        EXPECT_EQ(Show(text), Show(out)) << Show(in);
    }
    EXPECT_EQ(Show(UniversalPath::ConvertAbsolutePathToRelativePath(u"C:\\x\\y")), "C/x/y");
    EXPECT_EQ(Show(UniversalPath::ConvertAbsolutePathToRelativePath(u"\\\\srv\\share")), "srv/share");
    EXPECT_EQ(Show(UniversalPath::ConvertAbsolutePathToRelativePath(u"/a/b?")), "a/b_");
    EXPECT_TRUE(UniversalPath::IsMacAbsolutePath(u"/a"));
    EXPECT_FALSE(UniversalPath::IsMacAbsolutePath(u"/"));
    EXPECT_TRUE(UniversalPath::IsWindowsAbsolutePath(u"C:\\x"));
    EXPECT_FALSE(UniversalPath::IsWindowsAbsolutePath(u"C:"));
    EXPECT_TRUE(UniversalPath::IsWindowsUNCPath(u"\\\\s"));
    unistring lines = u"a\r\nb\nc";
    UniversalPath::StripNonPrintingChars(lines);
    EXPECT_EQ(Show(lines), "a bc");
}

TEST_F(UniversalPathTest, TextListsOfPaths)
{
    UniversalPathList list;
    EXPECT_TRUE(UnistringToUniversalPathList(u"a\r\rb\r\r\rc\r", list, u"\r"));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(Show(list[2].GetName()), "c");
    EXPECT_FALSE(UnistringToUniversalPathList(u"file:a\rqbnet:/10.0.1/x", list, u"\r"));
    EXPECT_EQ(list.size(), 2u); // an invalid path is still added
    EXPECT_TRUE(UnistringToUniversalPathList(u"", list, u"\r"));
    EXPECT_TRUE(list.empty());
    // A styled text splits on its plain characters.
    EXPECT_TRUE(TextToUniversalPathList(Text(unistring(u"a\r\rfilemac:/HD/b")), list, u"\r"));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(Show(list[1].GetName()), "b");

    unistring text;
    UniversalPathListToUnistring({UniversalPath(u"file", u"", u"a.txt"), UniversalPath(u"filemac", Dir(u"/HD/"), u"b")},
                                 text, u"\r");
    EXPECT_EQ(Show(text), "file:a.txt\rfilemac:/HD/b");
    UniversalPathListToUnistring({}, text, u"\r");
    EXPECT_TRUE(text.empty());
}

TEST_F(UniversalPathTest, BackupTimestamps)
{
    const std::pair<std::u16string, bool> stamps[] = {
        {u"2016-03-04_1230", true}, {u"2016-03-04-1230", false}, {u"2016-02-30_1200", false},
        {u"2016-02-29_2359", true}, {u"2015-02-29_1200", false}, {u"2016-13-01_1200", false},
        {u"2016-03-04_2460", false}, {u"2016-03-04_123", false}, {u"20a6-03-04_1230", false}};
    for (const auto& [text, valid] : stamps)
        EXPECT_EQ(UniversalPath::IsBackupTimestamp(text), valid) << Show(text);

    unistring name = u"Nightly_2016-03-04_1230", stamp;
    EXPECT_TRUE(UniversalPath::GetBackupNameAndTimestamp(name, stamp));
    EXPECT_EQ(Show(name), "Nightly");
    EXPECT_EQ(Show(stamp), "2016-03-04_1230");
    name = u"2016-03-04_1230";
    EXPECT_TRUE(UniversalPath::GetBackupNameAndTimestamp(name, stamp));
    EXPECT_TRUE(name.empty());
    name = u"short_1230";
    EXPECT_FALSE(UniversalPath::GetBackupNameAndTimestamp(name, stamp));
}

TEST(UniversalPathMountInfo, ParsesMountPointsWithEscapes)
{
    const char* text =
        "21 27 0:20 / /proc rw,relatime - proc proc rw\n"
        "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
        "40 27 8:1 / /media/kim/USB\\040Stick rw - vfat /dev/sdb1 rw\n"
        "41 27 8:2 / /mnt/back\\134slash rw - ext4 /dev/sdc1 rw\n"
        "broken line\n";
    const std::vector<std::string> points = PathPlatform::ParseMountInfo(text);
    ASSERT_EQ(points.size(), 4u);
    EXPECT_EQ(points[0], "/proc");
    EXPECT_EQ(points[1], "/");
    EXPECT_EQ(points[2], "/media/kim/USB Stick");
    EXPECT_EQ(points[3], "/mnt/back\\slash");
}

TEST(UniversalPathMachine, BootVolumeIsTheMachineUnlessSet)
{
    PathPlatform::SetBootVolumeName(u"");
    const unistring machine = PathPlatform::GetBootVolumeName();
    UniversalPath path;
    ASSERT_TRUE(path.SetCommandLineFormat(u"/"));
    EXPECT_EQ(Show(path.GetPathElement(1)), Show(machine));
    EXPECT_EQ(Show(path.GetCommandLineFormat()), "/");
    PathPlatform::SetBootVolumeName(u"Other Disk");
    EXPECT_EQ(Show(PathPlatform::GetBootVolumeName()), "Other Disk");
    path.SetCommandLineFormat(u"/etc/", true);
    EXPECT_EQ(Show(path.GetUserEntryFormat()), "filemac:/Other Disk/etc/");
    PathPlatform::SetBootVolumeName(u"");
    EXPECT_EQ(Show(PathPlatform::GetBootVolumeName()), Show(machine));
}

TEST(UniversalPathStoredList, StreamAndBufferForms)
{
    const UniversalPathList list = {UniversalPath(u"file", u"", u"a.txt"),
                                    UniversalPath(u"filemac", Dir(u"/HD/"), u"b"),
                                    UniversalPath(u"file", Dir(u"</x/"), u"\u65e5\u672c.qbd12")};
    StringSwapStream stream;
    UniversalPathListToStream(list, stream);
    const std::string bytes = stream.str();
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ(bytes.substr(0, 4), std::string("\0\0\0\3", 4));
    // The first text opens with its one-byte unit count.
    EXPECT_EQ(bytes[4], '\4');

    UniversalPathList back;
    StreamToUniversalPathList(stream, back);
    ASSERT_EQ(back.size(), 3u);
    for (size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(back[i].GetType(), list[i].GetType());
        EXPECT_EQ(back[i].GetDirectory(), list[i].GetDirectory());
        EXPECT_EQ(back[i].GetName(), list[i].GetName());
    }

    ByteBuffer buffer;
    UniversalPathListToByteBuffer(list, buffer);
    EXPECT_EQ(buffer.GetDataSize(), bytes.size());
    ByteBufferToUniversalPathList(buffer, back);
    EXPECT_EQ(back.size(), 3u);

    // A count of 3 with data for two paths gives those two; every cut gives only whole paths.
    UniversalPathList two(list.begin(), list.begin() + 2);
    StringSwapStream twoStream;
    UniversalPathListToStream(two, twoStream);
    std::string damaged = twoStream.str();
    damaged[3] = 3;
    for (size_t cut = 0; cut <= damaged.size(); ++cut) {
        StringSwapStream in(damaged.substr(0, cut));
        StreamToUniversalPathList(in, back);
        EXPECT_LE(back.size(), 2u);
        if (cut == damaged.size()) {
            EXPECT_EQ(back.size(), 2u);
        }
        for (size_t i = 0; i < back.size(); ++i)
            EXPECT_EQ(back[i].GetName(), two[i].GetName());
    }
    // A huge count with no data is not an allocation.
    StringSwapStream huge(std::string("\xff\xff\xff\xff", 4));
    StreamToUniversalPathList(huge, back);
    EXPECT_TRUE(back.empty());
}

TEST(UniversalPathBackups, TimestampsAsDateTimes)
{
    DateTime when;
    ASSERT_TRUE(UniversalPath::GetDateTimeFromBackupTimestamp(u"2016-03-04_1230", when));
    EXPECT_EQ(when.year, 2016);
    EXPECT_EQ(when.month, 3);
    EXPECT_EQ(when.day, 4);
    EXPECT_EQ(when.GetHour(), 12);
    EXPECT_EQ(when.GetMinute(), 30);
    EXPECT_EQ(when.GetSec(), 0);
    EXPECT_EQ(when.utcOffset, DateTime::GetUTCOffset());
    EXPECT_FALSE(UniversalPath::GetDateTimeFromBackupTimestamp(u"2016-03-04-1230", when));
    EXPECT_EQ(when.GetStatus(), DateTime::kStatusInvalid);

    unistring name = u"Nightly_2016-03-04_1230";
    ASSERT_TRUE(UniversalPath::GetDateTimeAndBackupNameFromDirectory(name, when));
    EXPECT_EQ(name, u"Nightly");
    EXPECT_EQ(when.day, 4);
    name = u"Nightly_1230";
    EXPECT_FALSE(UniversalPath::GetDateTimeAndBackupNameFromDirectory(name, when));
    EXPECT_EQ(when.GetStatus(), DateTime::kStatusInvalid);

    DateTime earlier, later;
    ASSERT_TRUE(UniversalPath::GetDateTimeFromBackupTimestamp(u"2016-03-04_2359", earlier));
    ASSERT_TRUE(UniversalPath::GetDateTimeFromBackupTimestamp(u"2016-03-05_0000", later));
    EXPECT_TRUE(earlier < later);
}
