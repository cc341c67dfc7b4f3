// QuadChar: the four-character type code naming container data streams, file types known by
// extension or MIME type, layout object kinds and MP4 atoms; the first character comes first in
// memory and in stored forms, so the big-endian reading is the classic constant ("JPEG" is
// 0x4A504547). Also the code groups, the pairing of embedded and remote types, the mappings
// to and from file extensions and MIME types, and SecureClear for 8-bit secrets.
//
// Thread-safety: codes are plain values; the named constants are constant-initialised and the
// three code sets are filled during static initialisation, so every operation may be called
// from any thread.
#pragma once

#include <compare>
#include <cstdint>
#include <set>
#include <string>

#include "Vireo/Support/Unicode.h"

namespace Vireo {

class QuadChar
{
public:
    constexpr QuadChar() noexcept : fBytes{0, 0, 0, 0} {}
    constexpr QuadChar(char a, char b, char c, char d) noexcept
        : fBytes{static_cast<unsigned char>(a), static_cast<unsigned char>(b), static_cast<unsigned char>(c),
                 static_cast<unsigned char>(d)}
    {
    }
    // From the big-endian reading: 0x4A504547 is "JPEG".
    static constexpr QuadChar FromValue(uint32_t value) noexcept
    {
        return QuadChar(static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                        static_cast<char>(value >> 8), static_cast<char>(value));
    }
    // From four stored bytes, first character first.
    static constexpr QuadChar FromBytes(const unsigned char* bytes) noexcept
    {
        return QuadChar(static_cast<char>(bytes[0]), static_cast<char>(bytes[1]), static_cast<char>(bytes[2]),
                        static_cast<char>(bytes[3]));
    }

    constexpr uint32_t GetValue() const noexcept
    {
        return static_cast<uint32_t>(fBytes[0]) << 24 | static_cast<uint32_t>(fBytes[1]) << 16 |
               static_cast<uint32_t>(fBytes[2]) << 8 | fBytes[3];
    }
    constexpr unsigned char GetByte(int i) const noexcept { return fBytes[i]; }
    void WriteBytes(unsigned char* out) const noexcept
    {
        for (int i = 0; i < 4; ++i)
            out[i] = fBytes[i];
    }

    constexpr bool operator==(const QuadChar& other) const noexcept { return GetValue() == other.GetValue(); }
    // Ordered by the big-endian reading, bytes unsigned.
    constexpr std::strong_ordering operator<=>(const QuadChar& other) const noexcept
    {
        return GetValue() <=> other.GetValue();
    }

    bool IsFileType() const;
    bool IsImageType() const;
    bool IsCoreImageType() const;
    bool IsImageTypeSupportedOnMac() const;
    bool IsImageTypeSupportedOnWindows() const;
    bool IsNativelySupportedImageType() const;
    bool IsNativelySupportedImageOrPDF() const;
    bool IsGlyphType() const;
    bool IsVideoType() const;
    bool IsAudioType() const;
    bool IsInteractiveType() const;
    bool IsRemotableType() const;
    bool IsRemoteType() const;
    bool IsSupportingType() const;
    bool IsReservedType() const;
    bool IsExcludedFromCRC() const;
    bool IsExportableType() const;

    // The remote form of an embedded type, kType_None for every other code.
    QuadChar GetRemoteQuad() const;
    // The embedded type of a remote form, kType_None for every other code.
    QuadChar GetEmbeddedQuad() const;
    // The extension written for the type, with its full stop; empty when it has none.
    unistring GetFileExtension() const;
    // Rank for choosing a container's main stream: -1 never, 0 at once, else the smallest.
    int32_t GetPriority() const;
    // Four units, each one byte widened without sign.
    unistring GetQuadAsText() const;

    // The type of a file-name extension (with or without its full stop, any case). Unknown
    // extensions give kType_FILE when fileIfUnknown, else a code built from the extension.
    static QuadChar GetTypeFromFileExtension(const unistring& extension, bool fileIfUnknown);
    static QuadChar GetTypeFromMime(const unistring& mime);

    static const QuadChar kType_None;
    static const QuadChar kType_FILE;
    static const QuadChar kType_file;
    static const QuadChar kType_ZLIB;
    static const QuadChar kType_zlib;
    static const QuadChar kType_FLDR;
    static const QuadChar kType_fldr;
    static const QuadChar kType_JPEG;
    static const QuadChar kType_jpeg;
    static const QuadChar kType_PNG;
    static const QuadChar kType_png;
    static const QuadChar kType_GIFf;
    static const QuadChar kType_gifF;
    static const QuadChar kType_BMP;
    static const QuadChar kType_bmp;
    static const QuadChar kType_TIFF;
    static const QuadChar kType_tiff;
    static const QuadChar kType_PICT;
    static const QuadChar kType_pict;
    static const QuadChar kType_QIF;
    static const QuadChar kType_qif;
    static const QuadChar kType_SGI;
    static const QuadChar kType_sgi;
    static const QuadChar kType_TGA;
    static const QuadChar kType_tga;
    static const QuadChar kType_JP2;
    static const QuadChar kType_jp2;
    static const QuadChar kType_MACP;
    static const QuadChar kType_macp;
    static const QuadChar kType_PSD;
    static const QuadChar kType_psd;
    static const QuadChar kType_FPX;
    static const QuadChar kType_fpx;
    static const QuadChar kType_META;
    static const QuadChar kType_meta;
    static const QuadChar kType_EPS;
    static const QuadChar kType_eps;
    static const QuadChar kType_EPSF;
    static const QuadChar kType_epsf;
    static const QuadChar kType_MOV;
    static const QuadChar kType_mov;
    static const QuadChar kType_WMV;
    static const QuadChar kType_wmv;
    static const QuadChar kType_MPEG;
    static const QuadChar kType_mpeg;
    static const QuadChar kType_MP4;
    static const QuadChar kType_mp4;
    static const QuadChar kType_AVI;
    static const QuadChar kType_avi;
    static const QuadChar kType_M4V;
    static const QuadChar kType_m4v;
    static const QuadChar kType_MP3;
    static const QuadChar kType_mp3;
    static const QuadChar kType_WAV;
    static const QuadChar kType_wav;
    static const QuadChar kType_AU;
    static const QuadChar kType_au;
    static const QuadChar kType_AIFF;
    static const QuadChar kType_aiff;
    static const QuadChar kType_M4A;
    static const QuadChar kType_m4a;
    static const QuadChar kType_WMA;
    static const QuadChar kType_wma;
    static const QuadChar kType_PDF;
    static const QuadChar kType_pdf;
    static const QuadChar kType_HTML;
    static const QuadChar kType_html;
    static const QuadChar kType_SIZE;
    static const QuadChar kType_DPI;
    static const QuadChar kType_ROT8;
    static const QuadChar kType_FRAME_COUNT;
    static const QuadChar kType_BARCODE;
    static const QuadChar kType_BARCODE_TYPE;
    static const QuadChar kType_FNAM;
    static const QuadChar kType_SIGN;
    static const QuadChar kType_FORK;
    static const QuadChar kType_snd;
    static const QuadChar kType_EMBO;
    static const QuadChar kType_XMLO;
    static const QuadChar kType_XMLO2;
    static const QuadChar kType_XMLD;
    static const QuadChar kType_METO;
    static const QuadChar kType_moov;
    static const QuadChar kType_MooV;
    static const QuadChar kType_GLYPH;
    static const QuadChar kType_DIB;
    static const QuadChar kType_EMFplus;
    static const QuadChar kType_MPG3;
    static const QuadChar kType_SVG;
    static const QuadChar kType_XLS;
    static const QuadChar kType_XLSX;
    static const QuadChar kType_XLS8;
    static const QuadChar kType_QK7;
    static const QuadChar kType_USR7;
    static const QuadChar kType_QKSL;
    static const QuadChar kType_QK12;
    static const QuadChar kType_QBDSL;
    static const QuadChar kType_QBUSR;
    static const QuadChar kType_CSV;
    static const QuadChar kType_TAB;
    static const QuadChar kType_TSV;
    static const QuadChar kType_MER;
    static const QuadChar kType_TEXT;
    static const QuadChar kType_APPL;
    static const QuadChar kType_REMO;
    static const QuadChar kType_ENCR;
    static const QuadChar kType_DEFER;
    static const QuadChar kType_MAIN;
    static const QuadChar kType_main;
    static const QuadChar kType_VQLConst;
    static const QuadChar kObjType_Webviewer;
    static const QuadChar kObjType_Chart;
    static const QuadChar kType_Unknown;
    static const QuadChar kAtom_ftyp;
    static const QuadChar kAtom_moov;
    static const QuadChar kAtom_mvhd;
    static const QuadChar kAtom_mdat;
    static const QuadChar kAtom_udta;
    static const QuadChar kAtom_meta;
    static const QuadChar kAtom_ilst;
    static const QuadChar kAtom_data;
    static const QuadChar kAtom_Title;
    static const QuadChar kAtom_Artist;
    static const QuadChar kAtom_Album;
    static const QuadChar kAtom_Year;
    static const QuadChar kAtom_Track;
    static const QuadChar kAtom_TrackCount;
    static const QuadChar kAtom_GenreText;
    static const QuadChar kAtom_GenreCode;
    static const QuadChar kAtom_Composer;
    static const QuadChar kAtom_CoverArt;

    static const std::set<QuadChar> sNativelySupportedImageTypes;
    static const std::set<QuadChar> sVideoTypes;
    static const std::set<QuadChar> sAudioTypes;

private:
    unsigned char fBytes[4];
};

constexpr QuadChar QuadChar::kType_None = QuadChar();
constexpr QuadChar QuadChar::kType_FILE = QuadChar('F', 'I', 'L', 'E');
constexpr QuadChar QuadChar::kType_file = QuadChar('f', 'i', 'l', 'e');
constexpr QuadChar QuadChar::kType_ZLIB = QuadChar('Z', 'L', 'I', 'B');
constexpr QuadChar QuadChar::kType_zlib = QuadChar('z', 'l', 'i', 'b');
constexpr QuadChar QuadChar::kType_FLDR = QuadChar('F', 'L', 'D', 'R');
constexpr QuadChar QuadChar::kType_fldr = QuadChar('f', 'l', 'd', 'r');
constexpr QuadChar QuadChar::kType_JPEG = QuadChar('J', 'P', 'E', 'G');
constexpr QuadChar QuadChar::kType_jpeg = QuadChar('j', 'p', 'e', 'g');
constexpr QuadChar QuadChar::kType_PNG = QuadChar('P', 'N', 'G', 'f');
constexpr QuadChar QuadChar::kType_png = QuadChar('p', 'n', 'g', 'F');
constexpr QuadChar QuadChar::kType_GIFf = QuadChar('G', 'I', 'F', 'f');
constexpr QuadChar QuadChar::kType_gifF = QuadChar('g', 'i', 'f', 'F');
constexpr QuadChar QuadChar::kType_BMP = QuadChar('B', 'M', 'P', 'f');
constexpr QuadChar QuadChar::kType_bmp = QuadChar('b', 'm', 'p', 'F');
constexpr QuadChar QuadChar::kType_TIFF = QuadChar('T', 'I', 'F', 'F');
constexpr QuadChar QuadChar::kType_tiff = QuadChar('t', 'i', 'f', 'f');
constexpr QuadChar QuadChar::kType_PICT = QuadChar('P', 'I', 'C', 'T');
constexpr QuadChar QuadChar::kType_pict = QuadChar('p', 'i', 'c', 't');
constexpr QuadChar QuadChar::kType_QIF = QuadChar('q', 't', 'i', 'f');
constexpr QuadChar QuadChar::kType_qif = QuadChar('Q', 'T', 'I', 'F');
constexpr QuadChar QuadChar::kType_SGI = QuadChar('.', 'S', 'G', 'I');
constexpr QuadChar QuadChar::kType_sgi = QuadChar('.', 's', 'g', 'i');
constexpr QuadChar QuadChar::kType_TGA = QuadChar('T', 'P', 'I', 'C');
constexpr QuadChar QuadChar::kType_tga = QuadChar('t', 'p', 'i', 'c');
constexpr QuadChar QuadChar::kType_JP2 = QuadChar('J', 'P', '2', ' ');
constexpr QuadChar QuadChar::kType_jp2 = QuadChar('j', 'p', '2', ' ');
constexpr QuadChar QuadChar::kType_MACP = QuadChar('P', 'N', 'T', 'G');
constexpr QuadChar QuadChar::kType_macp = QuadChar('p', 'n', 't', 'g');
constexpr QuadChar QuadChar::kType_PSD = QuadChar('8', 'B', 'P', 'S');
constexpr QuadChar QuadChar::kType_psd = QuadChar('8', 'b', 'p', 's');
constexpr QuadChar QuadChar::kType_FPX = QuadChar('F', 'P', 'i', 'x');
constexpr QuadChar QuadChar::kType_fpx = QuadChar('f', 'p', 'I', 'X');
constexpr QuadChar QuadChar::kType_META = QuadChar('M', 'E', 'T', 'A');
constexpr QuadChar QuadChar::kType_meta = QuadChar('m', 'e', 't', 'a');
constexpr QuadChar QuadChar::kType_EPS = QuadChar('E', 'P', 'S', ' ');
constexpr QuadChar QuadChar::kType_eps = QuadChar('e', 'p', 's', ' ');
constexpr QuadChar QuadChar::kType_EPSF = QuadChar('E', 'P', 'S', 'F');
constexpr QuadChar QuadChar::kType_epsf = QuadChar('e', 'p', 's', 'f');
constexpr QuadChar QuadChar::kType_MOV = QuadChar('M', 'O', 'V', ' ');
constexpr QuadChar QuadChar::kType_mov = QuadChar('m', 'o', 'v', ' ');
constexpr QuadChar QuadChar::kType_WMV = QuadChar('W', 'M', 'V', ' ');
constexpr QuadChar QuadChar::kType_wmv = QuadChar('w', 'm', 'v', ' ');
constexpr QuadChar QuadChar::kType_MPEG = QuadChar('M', 'P', 'E', 'G');
constexpr QuadChar QuadChar::kType_mpeg = QuadChar('m', 'p', 'e', 'g');
constexpr QuadChar QuadChar::kType_MP4 = QuadChar('M', 'P', 'G', '4');
constexpr QuadChar QuadChar::kType_mp4 = QuadChar('m', 'p', 'g', '4');
constexpr QuadChar QuadChar::kType_AVI = QuadChar('A', 'V', 'I', ' ');
constexpr QuadChar QuadChar::kType_avi = QuadChar('a', 'v', 'i', ' ');
constexpr QuadChar QuadChar::kType_M4V = QuadChar('M', '4', 'V', ' ');
constexpr QuadChar QuadChar::kType_m4v = QuadChar('m', '4', 'v', ' ');
constexpr QuadChar QuadChar::kType_MP3 = QuadChar('M', 'P', '3', ' ');
constexpr QuadChar QuadChar::kType_mp3 = QuadChar('m', 'p', '3', ' ');
constexpr QuadChar QuadChar::kType_WAV = QuadChar('W', 'A', 'V', ' ');
constexpr QuadChar QuadChar::kType_wav = QuadChar('w', 'a', 'v', ' ');
constexpr QuadChar QuadChar::kType_AU = QuadChar('A', 'U', ' ', ' ');
constexpr QuadChar QuadChar::kType_au = QuadChar('a', 'u', ' ', ' ');
constexpr QuadChar QuadChar::kType_AIFF = QuadChar('A', 'I', 'F', 'F');
constexpr QuadChar QuadChar::kType_aiff = QuadChar('a', 'i', 'f', 'f');
constexpr QuadChar QuadChar::kType_M4A = QuadChar('M', '4', 'A', ' ');
constexpr QuadChar QuadChar::kType_m4a = QuadChar('m', '4', 'a', ' ');
constexpr QuadChar QuadChar::kType_WMA = QuadChar('W', 'M', 'A', ' ');
constexpr QuadChar QuadChar::kType_wma = QuadChar('w', 'm', 'a', ' ');
constexpr QuadChar QuadChar::kType_PDF = QuadChar('P', 'D', 'F', ' ');
constexpr QuadChar QuadChar::kType_pdf = QuadChar('p', 'd', 'f', ' ');
constexpr QuadChar QuadChar::kType_HTML = QuadChar('H', 'T', 'M', 'L');
constexpr QuadChar QuadChar::kType_html = QuadChar('h', 't', 'm', 'l');
constexpr QuadChar QuadChar::kType_SIZE = QuadChar('S', 'I', 'Z', 'E');
constexpr QuadChar QuadChar::kType_DPI = QuadChar('D', 'P', 'I', '_');
constexpr QuadChar QuadChar::kType_ROT8 = QuadChar('R', 'O', 'T', '8');
constexpr QuadChar QuadChar::kType_FRAME_COUNT = QuadChar('F', 'R', 'M', '#');
constexpr QuadChar QuadChar::kType_BARCODE = QuadChar('B', 'A', 'R', '#');
constexpr QuadChar QuadChar::kType_BARCODE_TYPE = QuadChar('B', 'A', 'R', 'T');
constexpr QuadChar QuadChar::kType_FNAM = QuadChar('F', 'N', 'A', 'M');
constexpr QuadChar QuadChar::kType_SIGN = QuadChar('S', 'I', 'G', 'N');
constexpr QuadChar QuadChar::kType_FORK = QuadChar('F', 'O', 'R', 'K');
constexpr QuadChar QuadChar::kType_snd = QuadChar('s', 'n', 'd', ' ');
constexpr QuadChar QuadChar::kType_EMBO = QuadChar('E', 'M', 'B', 'O');
constexpr QuadChar QuadChar::kType_XMLO = QuadChar('X', 'M', 'L', 'O');
constexpr QuadChar QuadChar::kType_XMLO2 = QuadChar('X', 'M', 'L', '2');
constexpr QuadChar QuadChar::kType_XMLD = QuadChar('X', 'M', 'L', 'D');
constexpr QuadChar QuadChar::kType_METO = QuadChar('M', 'E', 'T', 'O');
constexpr QuadChar QuadChar::kType_moov = QuadChar('m', 'o', 'o', 'v');
constexpr QuadChar QuadChar::kType_MooV = QuadChar('M', 'o', 'o', 'V');
constexpr QuadChar QuadChar::kType_GLYPH = QuadChar('G', 'L', 'P', 'H');
constexpr QuadChar QuadChar::kType_DIB = QuadChar('D', 'I', 'B', ' ');
constexpr QuadChar QuadChar::kType_EMFplus = QuadChar('E', 'M', 'F', '+');
constexpr QuadChar QuadChar::kType_MPG3 = QuadChar('M', 'P', 'G', '3');
constexpr QuadChar QuadChar::kType_SVG = QuadChar('S', 'V', 'G', ' ');
constexpr QuadChar QuadChar::kType_XLS = QuadChar('X', 'L', 'S', ' ');
constexpr QuadChar QuadChar::kType_XLSX = QuadChar('X', 'L', 'S', 'X');
constexpr QuadChar QuadChar::kType_XLS8 = QuadChar('X', 'L', 'S', '8');
constexpr QuadChar QuadChar::kType_QK7 = QuadChar('Q', 'K', '7', ' ');
constexpr QuadChar QuadChar::kType_USR7 = QuadChar('U', 'S', 'R', '7');
constexpr QuadChar QuadChar::kType_QKSL = QuadChar('Q', 'K', 'S', 'L');
constexpr QuadChar QuadChar::kType_QK12 = QuadChar('Q', 'K', '1', '2');
constexpr QuadChar QuadChar::kType_QBDSL = QuadChar('Q', 'B', 'S', 'L');
constexpr QuadChar QuadChar::kType_QBUSR = QuadChar('Q', 'B', 'U', 'R');
constexpr QuadChar QuadChar::kType_CSV = QuadChar('C', 'S', 'V', ' ');
constexpr QuadChar QuadChar::kType_TAB = QuadChar('T', 'A', 'B', ' ');
constexpr QuadChar QuadChar::kType_TSV = QuadChar('T', 'S', 'V', ' ');
constexpr QuadChar QuadChar::kType_MER = QuadChar('M', 'E', 'R', 'G');
constexpr QuadChar QuadChar::kType_TEXT = QuadChar('T', 'E', 'X', 'T');
constexpr QuadChar QuadChar::kType_APPL = QuadChar('A', 'P', 'P', 'L');
constexpr QuadChar QuadChar::kType_REMO = QuadChar('R', 'E', 'M', 'O');
constexpr QuadChar QuadChar::kType_ENCR = QuadChar('E', 'N', 'C', 'R');
constexpr QuadChar QuadChar::kType_DEFER = QuadChar('T', 'E', 'M', 'P');
constexpr QuadChar QuadChar::kType_MAIN = QuadChar('M', 'A', 'I', 'N');
constexpr QuadChar QuadChar::kType_main = QuadChar('m', 'a', 'i', 'n');
constexpr QuadChar QuadChar::kType_VQLConst = QuadChar('V', 'Q', 'L', 'x');
constexpr QuadChar QuadChar::kObjType_Webviewer = QuadChar('W', 'E', 'B', 'V');
constexpr QuadChar QuadChar::kObjType_Chart = QuadChar('C', 'H', 'R', 'T');
constexpr QuadChar QuadChar::kType_Unknown = QuadChar('U', 'k', 'n', 'o');
constexpr QuadChar QuadChar::kAtom_ftyp = QuadChar('f', 't', 'y', 'p');
constexpr QuadChar QuadChar::kAtom_moov = QuadChar('m', 'o', 'o', 'v');
constexpr QuadChar QuadChar::kAtom_mvhd = QuadChar('m', 'v', 'h', 'd');
constexpr QuadChar QuadChar::kAtom_mdat = QuadChar('m', 'd', 'a', 't');
constexpr QuadChar QuadChar::kAtom_udta = QuadChar('u', 'd', 't', 'a');
constexpr QuadChar QuadChar::kAtom_meta = QuadChar('m', 'e', 't', 'a');
constexpr QuadChar QuadChar::kAtom_ilst = QuadChar('i', 'l', 's', 't');
constexpr QuadChar QuadChar::kAtom_data = QuadChar('d', 'a', 't', 'a');
constexpr QuadChar QuadChar::kAtom_Title = QuadChar('@', 'n', 'a', 'm');
constexpr QuadChar QuadChar::kAtom_Artist = QuadChar('@', 'A', 'R', 'T');
constexpr QuadChar QuadChar::kAtom_Album = QuadChar('@', 'a', 'l', 'b');
constexpr QuadChar QuadChar::kAtom_Year = QuadChar('@', 'd', 'a', 'y');
constexpr QuadChar QuadChar::kAtom_Track = QuadChar('t', 'r', 'k', 'n');
constexpr QuadChar QuadChar::kAtom_TrackCount = QuadChar('t', 'r', 'k', 'c');
constexpr QuadChar QuadChar::kAtom_GenreText = QuadChar('@', 'g', 'e', 'n');
constexpr QuadChar QuadChar::kAtom_GenreCode = QuadChar('g', 'n', 'r', 'e');
constexpr QuadChar QuadChar::kAtom_Composer = QuadChar('@', 'w', 'r', 't');
constexpr QuadChar QuadChar::kAtom_CoverArt = QuadChar('c', 'o', 'v', 'r');

// Overwrites the string's whole buffer, up to its capacity, with zeros and leaves it empty with
// the buffer kept, so that a secret does not outlive its use in freed memory.
void SecureClear(std::string& text) noexcept;

} // namespace Vireo
