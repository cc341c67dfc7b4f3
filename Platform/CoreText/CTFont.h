// CTFont: our stand-in for the font services of CoreText, over fontconfig. It finds an installed
// font by name (a PostScript name, a full name or a family name; any other name gets the
// platform's default font, as CoreText does) and lists the installed faces with their names,
// files and languages. A CTFontRef is a CF object of the CoreFoundation stand-in: CFRelease it.
//
// Thread-safety: every call may be made from any thread; fontconfig is used under one process-wide
// lock. A CTFontRef is immutable once made.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Platform/CoreFoundation/CFBase.h"
#include "Platform/CoreFoundation/CFString.h"

typedef const struct __CTFont* CTFontRef;

struct CGAffineTransform
{
    double a, b, c, d, tx, ty;
};

typedef uint32_t CTFontOptions;
enum : CTFontOptions {
    kCTFontOptionsDefault = 0,
    kCTFontOptionsPreventAutoActivation = 1u << 0,
    kCTFontOptionsPreferSystemFont = 1u << 2
};

// A font of the named face; null only for a null name, when no font at all is installed, or when
// storage runs out. A size of 0 or less stands for 12 points; the matrix is kept, not applied.
CTFontRef CTFontCreateWithNameAndOptions(CFStringRef name, double size, const CGAffineTransform* matrix,
                                         CTFontOptions options);
CTFontRef CTFontCreateWithName(CFStringRef name, double size, const CGAffineTransform* matrix);

// New strings the caller releases; null for a null font. A name the face lacks is empty.
CFStringRef CTFontCopyPostScriptName(CTFontRef font);
CFStringRef CTFontCopyFamilyName(CTFontRef font);
CFStringRef CTFontCopyFullName(CTFontRef font);
CFStringRef CTFontCopyStyleName(CTFontRef font);

double CTFontGetSize(CTFontRef font);
// The identity transform when the font was made without one.
CGAffineTransform CTFontGetMatrix(CTFontRef font);

// One installed face as fontconfig describes it; names are UTF-16, the first (default-language)
// name of each kind.
struct CTFontFaceDescription
{
    std::u16string postScriptName;
    std::u16string familyName;
    std::u16string styleName;
    std::u16string fullName;
    std::string filePath;
    int fileIndex = 0;
    int weight = 80; // fontconfig weight: 80 regular, 200 bold
    int slant = 0;   // 0 roman, 100 italic, 110 oblique
    int width = 100; // 100 normal, 75 condensed, 125 expanded
    bool monospaced = false;
    std::vector<std::string> languages; // RFC 3066 tags the face covers
};

// The face the font stands for, as in the list below.
CTFontFaceDescription CTFontCopyFaceDescription(CTFontRef font);

// Every installed scalable face with a PostScript name, ordered by family, style and PostScript
// name; faces without a PostScript name are left out.
std::vector<CTFontFaceDescription> CTFontCopyAvailableFaces();

// The interface font: fontconfig's "system-ui" face (its nearest match when no font claims that
// name). The language is not consulted. Null as CTFontCreateWithName gives it.
typedef uint32_t CTFontUIFontType;
enum : CTFontUIFontType { kCTFontUIFontSystem = 2 };
CTFontRef CTFontCreateUIFontForLanguage(CTFontUIFontType uiType, double size, CFStringRef language);
