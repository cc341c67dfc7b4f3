#include "Vireo/Support/Types.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string.h>

namespace Vireo {

namespace {

using Q = QuadChar;

// Embedded types with their remote forms, the extension written and the extensions read.
struct PairRow
{
    QuadChar embedded;
    QuadChar remote;
    const char* written;
    const char* read[5];
};

const PairRow kPairs[] = {
    {Q::kType_FILE, Q::kType_file, "", {}},
    {Q::kType_ZLIB, Q::kType_zlib, ".gz", {".gz"}},
    {Q::kType_FLDR, Q::kType_fldr, ".xar", {}},
    {Q::kType_JPEG, Q::kType_jpeg, ".jpg", {".jpg", ".jpeg", ".JFIF", ".jpe"}},
    {Q::kType_PNG, Q::kType_png, ".png", {".png"}},
    {Q::kType_GIFf, Q::kType_gifF, ".gif", {".gif"}},
    {Q::kType_BMP, Q::kType_bmp, ".bmp", {".bmp", ".dib"}},
    {Q::kType_TIFF, Q::kType_tiff, ".tif", {".tif", ".tiff"}},
    {Q::kType_PICT, Q::kType_pict, ".pct", {".pct", ".pict"}},
    {Q::kType_QIF, Q::kType_qif, ".qif", {".qif", ".qti", ".qtif"}},
    {Q::kType_SGI, Q::kType_sgi, ".sgi", {".sgi"}},
    {Q::kType_TGA, Q::kType_tga, ".tga", {".tga"}},
    {Q::kType_JP2, Q::kType_jp2, ".jp2", {".jp2"}},
    {Q::kType_MACP, Q::kType_macp, ".mac", {".mac"}},
    {Q::kType_PSD, Q::kType_psd, ".psd", {".psd"}},
    {Q::kType_FPX, Q::kType_fpx, ".fpx", {".fpx", ".fpix"}},
    {Q::kType_META, Q::kType_meta, ".wmf", {".wmf", ".emf"}},
    {Q::kType_EPS, Q::kType_eps, ".eps", {".eps"}},
    {Q::kType_EPSF, Q::kType_epsf, ".epsf", {".epsf"}},
    {Q::kType_MOV, Q::kType_mov, ".mov", {".mov", ".qt"}},
    {Q::kType_WMV, Q::kType_wmv, ".wmv", {".wmv"}},
    {Q::kType_MPEG, Q::kType_mpeg, ".mpg", {".mpg", ".mpeg"}},
    {Q::kType_MP4, Q::kType_mp4, ".mp4", {".mp4"}},
    {Q::kType_AVI, Q::kType_avi, ".avi", {".avi"}},
    {Q::kType_M4V, Q::kType_m4v, ".m4v", {".m4v"}},
    {Q::kType_MP3, Q::kType_mp3, ".mp3", {".mp3"}},
    {Q::kType_WAV, Q::kType_wav, ".wav", {".wav", ".wave"}},
    {Q::kType_AU, Q::kType_au, ".au", {".au"}},
    {Q::kType_AIFF, Q::kType_aiff, ".aif", {".aif", ".aiff"}},
    {Q::kType_M4A, Q::kType_m4a, ".m4a", {".m4a"}},
    {Q::kType_WMA, Q::kType_wma, ".wma", {".wma"}},
    {Q::kType_PDF, Q::kType_pdf, ".pdf", {".pdf"}},
    {Q::kType_HTML, Q::kType_html, ".htm", {".htm", ".html"}},
};

// Other codes with an extension written or read.
struct ExtensionRow
{
    QuadChar code;
    const char* written;
    const char* read[5];
};

const ExtensionRow kOtherExtensions[] = {
    {Q::kType_METO, ".wmf", {}},
    {Q::kType_SVG, ".svg", {".svg"}},
    {Q::kType_XLS, "", {".xls"}},
    {Q::kType_XLSX, "", {".xlsx"}},
    {Q::kType_QK7, "", {".qk7"}},
    {Q::kType_USR7, "", {".usr"}},
    {Q::kType_QKSL, "", {".qksl"}},
    {Q::kType_QK12, ".qbd12", {".qbd12"}},
    {Q::kType_QBDSL, ".qbdsl", {".qbdsl"}},
    {Q::kType_QBUSR, ".qbdur", {".qbdur"}},
    {Q::kType_CSV, "", {".csv"}},
    {Q::kType_TAB, "", {".tab"}},
    {Q::kType_TSV, ".tsv", {".tsv"}},
    {Q::kType_MER, ".mer", {".mer"}},
    {Q::kType_TEXT, "", {".txt", ".log", ".json", ".xml"}},
};

struct MimeRow
{
    const char* name;
    QuadChar code;
};

const MimeRow kMimeTypes[] = {
    {"application/pdf", Q::kType_PDF},
    {"application/postscript", Q::kType_EPS},
    {"audio/mp4", Q::kType_MP4},
    {"video/mp4", Q::kType_MP4},
    {"audio/mpeg", Q::kType_MP3},
    {"video/mpeg", Q::kType_MPEG},
    {"video/x-m4v", Q::kType_M4V},
    {"audio/basic", Q::kType_AU},
    {"audio/x-ms-wma", Q::kType_WMA},
    {"audio/vnd.wave", Q::kType_WAV},
    {"audio/x-aiff", Q::kType_AIFF},
    {"image/gif", Q::kType_GIFf},
    {"image/bmp", Q::kType_BMP},
    {"image/pjpeg", Q::kType_JPEG},
    {"image/jpeg", Q::kType_JPEG},
    {"image/png", Q::kType_PNG},
    {"image/svg+xml", Q::kType_SVG},
    {"image/tiff", Q::kType_TIFF},
    {"image/x-pict", Q::kType_PICT},
    {"image/x-macpaint", Q::kType_MACP},
    {"image/vnd.adobe.photoshop", Q::kType_PSD},
    {"image/vnd.fpx", Q::kType_FPX},
    {"text/html", Q::kType_HTML},
    {"video/quicktime", Q::kType_MOV},
    {"video/x-ms-wmv", Q::kType_WMV},
    {"video/x-msvideo", Q::kType_AVI},
};

// The members of the three sets in their listed order; the tests read these arrays so that
// they answer correctly even from another unit's static initialisation.
const QuadChar kNativeImages[] = {Q::kType_JP2,  Q::kType_PSD, Q::kType_FPX,  Q::kType_QIF,
                                  Q::kType_SGI,  Q::kType_TGA, Q::kType_MACP, Q::kType_JPEG,
                                  Q::kType_GIFf, Q::kType_PNG, Q::kType_BMP,  Q::kType_TIFF};
const QuadChar kVideos[] = {Q::kType_MOV, Q::kType_WMV, Q::kType_MPEG,
                            Q::kType_MP4, Q::kType_AVI, Q::kType_M4V};
const QuadChar kAudios[] = {Q::kType_MP3,  Q::kType_WAV, Q::kType_AU,
                            Q::kType_AIFF, Q::kType_M4A, Q::kType_WMA};

bool In(const QuadChar& q, std::initializer_list<QuadChar> codes)
{
    return std::find(codes.begin(), codes.end(), q) != codes.end();
}

template <size_t N> bool In(const QuadChar& q, const QuadChar (&codes)[N])
{
    return std::find(codes, codes + N, q) != codes + N;
}

unistring Ascii(const char* text)
{
    unistring out;
    for (; *text != 0; ++text)
        out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*text)));
    return out;
}

} // namespace

const std::set<QuadChar> QuadChar::sNativelySupportedImageTypes(std::begin(kNativeImages),
                                                                std::end(kNativeImages));
const std::set<QuadChar> QuadChar::sVideoTypes(std::begin(kVideos), std::end(kVideos));
const std::set<QuadChar> QuadChar::sAudioTypes(std::begin(kAudios), std::end(kAudios));

bool QuadChar::IsFileType() const
{
    return In(*this, {kType_FILE, kType_ZLIB});
}

bool QuadChar::IsImageType() const
{
    return In(*this, {kType_JPEG, kType_GIFf, kType_PICT, kType_PNG, kType_BMP, kType_DIB, kType_TIFF,
                      kType_META, kType_EPS, kType_EPSF, kType_JP2, kType_PDF, kType_PSD, kType_FPX,
                      kType_QIF, kType_SGI, kType_TGA, kType_MACP, kType_SVG});
}

bool QuadChar::IsCoreImageType() const
{
    return In(*this, {kType_JPEG, kType_GIFf, kType_PNG, kType_BMP, kType_TIFF});
}

bool QuadChar::IsImageTypeSupportedOnMac() const
{
    return IsCoreImageType() || In(*this, {kType_TGA, kType_SGI, kType_QIF, kType_FPX, kType_PSD, kType_JP2,
                                           kType_PDF, kType_MACP});
}

bool QuadChar::IsImageTypeSupportedOnWindows() const
{
    return IsCoreImageType();
}

bool QuadChar::IsNativelySupportedImageType() const
{
    return In(*this, kNativeImages);
}

bool QuadChar::IsNativelySupportedImageOrPDF() const
{
    return *this == kType_PDF || IsNativelySupportedImageType();
}

bool QuadChar::IsGlyphType() const
{
    return In(*this, {kType_SVG, kType_PNG});
}

bool QuadChar::IsVideoType() const
{
    return In(*this, kVideos);
}

bool QuadChar::IsAudioType() const
{
    return In(*this, kAudios);
}

bool QuadChar::IsInteractiveType() const
{
    return IsVideoType() || IsAudioType() || *this == kType_HTML || *this == kType_PDF;
}

bool QuadChar::IsRemotableType() const
{
    return std::any_of(std::begin(kPairs), std::end(kPairs),
                       [this](const PairRow& r) { return r.embedded == *this; });
}

bool QuadChar::IsRemoteType() const
{
    return std::any_of(std::begin(kPairs), std::end(kPairs),
                       [this](const PairRow& r) { return r.remote == *this; });
}

bool QuadChar::IsSupportingType() const
{
    return In(*this, {kType_SIGN, kType_FNAM, kType_FORK, kType_FRAME_COUNT, kType_ROT8, kType_DPI,
                      kType_SIZE, kType_REMO, kType_ENCR, kType_GLYPH});
}

bool QuadChar::IsReservedType() const
{
    return In(*this, {kType_REMO, kType_ENCR, kType_main, kType_SIGN}) || IsRemoteType();
}

bool QuadChar::IsExcludedFromCRC() const
{
    return In(*this, {kType_ENCR, kType_GLYPH}) || IsRemoteType();
}

bool QuadChar::IsExportableType() const
{
    return !In(*this, {kType_EMBO, kType_snd, kType_XMLO, kType_XMLO2});
}

QuadChar QuadChar::GetRemoteQuad() const
{
    for (const PairRow& r : kPairs)
        if (r.embedded == *this) return r.remote;
    return kType_None;
}

QuadChar QuadChar::GetEmbeddedQuad() const
{
    for (const PairRow& r : kPairs)
        if (r.remote == *this) return r.embedded;
    return kType_None;
}

unistring QuadChar::GetFileExtension() const
{
    for (const PairRow& r : kPairs)
        if (r.embedded == *this) return Ascii(r.written);
    for (const ExtensionRow& r : kOtherExtensions)
        if (r.code == *this) return Ascii(r.written);
    return unistring();
}

int32_t QuadChar::GetPriority() const
{
    if (IsSupportingType() || IsRemoteType()) return -1;
    if (In(*this, {kType_BMP, kType_PDF})) return 1;
    if (In(*this, {kType_TIFF, kType_META})) return 2;
    if (*this == kType_GIFf) return 3;
    if (*this == kType_PNG) return 4;
    if (In(*this, {kType_PICT, kType_DIB})) return 5;
    if (*this == kType_JPEG) return 6;
    if (*this == kType_None) return 7;
    return 0;
}

unistring QuadChar::GetQuadAsText() const
{
    unistring out;
    for (unsigned char byte : fBytes)
        out.push_back(static_cast<char16_t>(byte));
    return out;
}

QuadChar QuadChar::GetTypeFromFileExtension(const unistring& extension, bool fileIfUnknown)
{
    unistring dotted(extension);
    if (!dotted.empty() && dotted[0] != u'.') dotted.insert(dotted.begin(), u'.');
    auto matches = [&dotted](const char* const* read) {
        for (int i = 0; i < 5 && read[i] != nullptr; ++i)
            if (dotted.CaseInsensitiveEqual(Ascii(read[i]))) return true;
        return false;
    };
    for (const PairRow& r : kPairs)
        if (matches(r.read)) return r.embedded;
    for (const ExtensionRow& r : kOtherExtensions)
        if (matches(r.read)) return r.code;
    if (fileIfUnknown) return kType_FILE;
    // A code made of a full stop and the first three characters, question marks for the missing.
    char built[4] = {'.', '?', '?', '?'};
    for (size_t i = 1; i < 4 && i < dotted.size(); ++i)
        built[i] = static_cast<char>(dotted[i] & 0xFF);
    return QuadChar(built[0], built[1], built[2], built[3]);
}

QuadChar QuadChar::GetTypeFromMime(const unistring& mime)
{
    for (const MimeRow& r : kMimeTypes)
        if (mime.CaseInsensitiveEqual(Ascii(r.name))) return r.code;
    const size_t slash = mime.find(u'/');
    if (slash == unistring::npos) return kType_FILE;
    const unistring kind(mime.substr(0, slash));
    if (kind.CaseInsensitiveEqual(Ascii("text"))) return kType_TEXT;
    if (kind.CaseInsensitiveEqual(Ascii("application"))) {
        unistring rest(mime.substr(slash));
        rest.Lowercase();
        if (rest.find(u"json") != unistring::npos || rest.find(u"xml") != unistring::npos) return kType_TEXT;
    }
    return kType_FILE;
}

void SecureClear(std::string& text) noexcept
{
    // Growing to the capacity never reallocates, so the whole existing buffer is wiped.
    text.resize(text.capacity());
    explicit_bzero(text.data(), text.size());
    text.clear();
}

} // namespace Vireo
