#include "Vireo/Support/UniFileStream.h"

#include <cstring>

#include "Vireo/Support/Encodings.h"
#include "Vireo/Support/Errors.h"
#include "Vireo/Support/File.h"

namespace Vireo {

namespace {

using Traits = std::char_traits<char16_t>;

bool IsHigh(char16_t u)
{
    return u >= 0xD800 && u <= 0xDBFF;
}
bool IsLow(char16_t u)
{
    return u >= 0xDC00 && u <= 0xDFFF;
}

void AppendUTF8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// One character (one unit, or a surrogate pair) in an 8-bit encoding; what the encoding cannot
// hold, and a lone surrogate, becomes a space.
void AppendConverted(std::string& out, const char16_t* units, unsigned count, Unicode::Encoding encoding)
{
    if (encoding == Unicode::kEncoding_UTF8) {
        if (count == 2)
            AppendUTF8(out, 0x10000 + ((char32_t(units[0]) - 0xD800) << 10) + (char32_t(units[1]) - 0xDC00));
        else if (IsHigh(units[0]) || IsLow(units[0]))
            out.push_back(' ');
        else
            AppendUTF8(out, units[0]);
        return;
    }
    if (count == 1 && (IsHigh(units[0]) || IsLow(units[0]))) {
        out.push_back(' ');
        return;
    }
    char bytes[32];
    unsigned size = sizeof bytes;
    if (Unicode::ConvertFromUTF16(bytes, &size, units, count, encoding) != Unicode::kConversionOK ||
        size == 0)
        out.push_back(' ');
    else
        out.append(bytes, size);
}

} // namespace

// ---- unifilestreambuffer

unifilestreambuffer::~unifilestreambuffer()
{
    LetGo();
}

void unifilestreambuffer::ResetPutArea()
{
    if (fBuffered)
        setp(fWork, fWork + kWorkUnits);
    else
        setp(nullptr, nullptr);
}

void unifilestreambuffer::LetGo()
{
    if (fFile == nullptr) return;
    if (fLastWrite) {
        EncodeCollected(Traits::eof());
        FlushPendingHigh();
    }
    sync();
    if (!fWasOpen && fFile->IsOpen()) fFile->Close();
    fFile = nullptr;
    fBytes.clear();
    fPendingHigh = 0;
    setp(nullptr, nullptr);
    setg(nullptr, nullptr, nullptr);
}

bool unifilestreambuffer::usefile(File* file, std::ios_base::openmode mode, Unicode::Encoding encoding,
                                  bool unlocked)
{
    // What the previous file still holds is written in its own encoding first.
    LetGo();
    fEncoding = encoding;
    if (file == nullptr) return true;
    fFile = file;
    fFailed = false;
    fPosition = 0;
    const bool output = (mode & std::ios_base::out) != 0;
    if (file->IsOpen()) {
        fWasOpen = true;
    } else {
        fWasOpen = false;
        const File::Permission permission = !output    ? File::kPermission_Read
                                            : unlocked ? File::kPermission_ReadWriteUnlocked
                                                       : File::kPermission_ReadWrite;
        if (file->Open(permission).GetCode() != 0) return false; // stays attached, unopened
    }
    if (!output) {
        fLastWrite = false;
        setp(nullptr, nullptr);
        setg(fWork, fWork, fWork);
        return true;
    }
    uint64_t length = 0;
    if (file->PlatformGetEOF(&length).GetCode() != 0) return false;
    fLastWrite = true;
    setg(nullptr, nullptr, nullptr);
    ResetPutArea();
    if (length >= 2) {
        fPosition = length;
        if (encoding == Unicode::kEncoding_UTF8) {
            // An existing UTF-16 file is continued in UTF-16.
            unsigned char head[2] = {};
            uint64_t got = 0;
            file->Read(head, 2, 0, got);
            if (got == 2 && head[0] == 0xFF && head[1] == 0xFE) fEncoding = Unicode::kEncoding_UTF16Host;
        }
    } else if (length == 1) {
        fPosition = 1;
    } else if (encoding == Unicode::kEncoding_UTF16Host) {
        const char16_t mark = 0xFEFF;
        fBytes.append(reinterpret_cast<const char*>(&mark), 2);
        fPosition = 2;
    } else if (encoding == Unicode::kEncoding_UTF8) {
        fBytes.append("\xEF\xBB\xBF", 3);
        fPosition = 3;
    }
    return WriteBytes();
}

void unifilestreambuffer::EncodeUnits(const char16_t* units, size_t count)
{
    const size_t before = fBytes.size();
    if (fEncoding == Unicode::kEncoding_UTF16Host) {
        fBytes.append(reinterpret_cast<const char*>(units), count * sizeof(char16_t));
    } else {
        for (size_t i = 0; i < count; ++i) {
            const char16_t u = units[i];
            if (fPendingHigh != 0) {
                const char16_t high = fPendingHigh;
                fPendingHigh = 0;
                if (IsLow(u)) {
                    const char16_t pair[2] = {high, u};
                    AppendConverted(fBytes, pair, 2, fEncoding);
                    continue;
                }
                AppendConverted(fBytes, &high, 1, fEncoding);
            }
            if (IsHigh(u))
                fPendingHigh = u;
            else
                AppendConverted(fBytes, &u, 1, fEncoding);
        }
    }
    fPosition += fBytes.size() - before;
}

void unifilestreambuffer::FlushPendingHigh()
{
    if (fPendingHigh == 0) return;
    const size_t before = fBytes.size();
    AppendConverted(fBytes, &fPendingHigh, 1, fEncoding);
    fPosition += fBytes.size() - before;
    fPendingHigh = 0;
}

bool unifilestreambuffer::EncodeCollected(int_type extra)
{
    if (pbase() != nullptr && pptr() > pbase()) EncodeUnits(pbase(), static_cast<size_t>(pptr() - pbase()));
    if (!Traits::eq_int_type(extra, Traits::eof())) {
        const char16_t unit = Traits::to_char_type(extra);
        EncodeUnits(&unit, 1);
    }
    ResetPutArea();
    return true;
}

bool unifilestreambuffer::WriteBytes()
{
    if (fBytes.empty()) return !fFailed;
    if (fFile == nullptr) {
        fBytes.clear();
        return false;
    }
    const uint64_t offset = fPosition - fBytes.size();
    uint64_t written = 0;
    Error err = fFile->Write(fBytes.data(), fBytes.size(), offset, written);
    if (err.GetCode() != 0 || written != fBytes.size()) fFailed = true;
    fBytes.clear();
    return !fFailed;
}

bool unifilestreambuffer::SwitchToWrite()
{
    // Units read ahead but not consumed are given back to the file.
    if (gptr() != nullptr) fPosition -= 2 * static_cast<uint64_t>(egptr() - gptr());
    setg(nullptr, nullptr, nullptr);
    fLastWrite = true;
    ResetPutArea();
    return true;
}

bool unifilestreambuffer::SwitchToRead()
{
    EncodeCollected(Traits::eof());
    FlushPendingHigh();
    const bool ok = WriteBytes();
    setp(nullptr, nullptr);
    fLastWrite = false;
    setg(fWork, fWork, fWork);
    return ok;
}

unifilestreambuffer::int_type unifilestreambuffer::overflow(int_type c)
{
    if (fFile == nullptr || fFailed) return Traits::eof();
    if (!fLastWrite) SwitchToWrite();
    EncodeCollected(c);
    if ((!fBuffered || fBytes.size() >= kWriteBufferSize) && !WriteBytes()) return Traits::eof();
    return Traits::eq_int_type(c, Traits::eof()) ? Traits::not_eof(c) : c;
}

int unifilestreambuffer::sync()
{
    if (fFile == nullptr) return -1;
    if (fLastWrite) {
        EncodeCollected(Traits::eof());
        if (!WriteBytes()) return -1;
        if (fFile->Flush().GetCode() != 0) return -1;
    }
    return 0;
}

unifilestreambuffer::int_type unifilestreambuffer::underflow()
{
    if (fFile == nullptr) return Traits::eof();
    if (fLastWrite && !SwitchToRead()) return Traits::eof();
    if (gptr() != nullptr && gptr() < egptr()) return Traits::to_int_type(*gptr());
    if (fEncoding != Unicode::kEncoding_UTF16Host) return Traits::eof();
    char16_t unit = 0;
    uint64_t got = 0;
    fFile->Read(&unit, 2, fPosition, got);
    if (got < 2) return Traits::eof();
    char16_t* end = egptr() != nullptr ? egptr() : fWork;
    if (end == fWork + kWorkUnits) {
        // Keep the last few units for putting back.
        std::memmove(fWork, fWork + kWorkUnits - kPutBackKeep, kPutBackKeep * sizeof(char16_t));
        end = fWork + kPutBackKeep;
    }
    *end = unit;
    setg(fWork, end, end + 1);
    fPosition += 2;
    return Traits::to_int_type(unit);
}

unifilestreambuffer::int_type unifilestreambuffer::pbackfail(int_type c)
{
    if (fLastWrite || eback() == nullptr || gptr() <= eback()) return Traits::eof();
    gbump(-1);
    if (Traits::eq_int_type(c, Traits::eof())) return Traits::not_eof(c);
    *gptr() = Traits::to_char_type(c);
    return c;
}

std::streamsize unifilestreambuffer::showmanyc()
{
    if (fLastWrite || gptr() == nullptr) return 0;
    return egptr() - gptr();
}

unifilestreambuffer::pos_type unifilestreambuffer::seekoff(off_type off, std::ios_base::seekdir dir,
                                                           std::ios_base::openmode)
{
    const pos_type failed(off_type(-1));
    if (fFile == nullptr || fEncoding != Unicode::kEncoding_UTF16Host) return failed;
    uint64_t current;
    if (fLastWrite) {
        EncodeCollected(Traits::eof());
        FlushPendingHigh();
        if (!WriteBytes()) return failed;
        current = fPosition;
    } else {
        current = fPosition - (gptr() != nullptr ? 2 * static_cast<uint64_t>(egptr() - gptr()) : 0);
    }
    int64_t base = 0;
    if (dir == std::ios_base::cur) {
        base = static_cast<int64_t>(current);
    } else if (dir == std::ios_base::end) {
        uint64_t length = 0;
        if (fFile->PlatformGetEOF(&length).GetCode() != 0) return failed;
        base = static_cast<int64_t>(length);
    }
    const int64_t target = base + static_cast<int64_t>(off);
    if (target < 0) return failed;
    fPosition = static_cast<uint64_t>(target);
    if (fLastWrite)
        ResetPutArea();
    else
        setg(fWork, fWork, fWork);
    return pos_type(off_type(target));
}

unifilestreambuffer::pos_type unifilestreambuffer::seekpos(pos_type pos, std::ios_base::openmode which)
{
    return seekoff(off_type(pos), std::ios_base::beg, which);
}

std::basic_streambuf<char16_t>* unifilestreambuffer::setbuf(char16_t*, std::streamsize n)
{
    if (fLastWrite) EncodeCollected(Traits::eof());
    fBuffered = n != 0;
    if (fLastWrite) ResetPutArea();
    return this;
}

// ---- unifileostream

unifileostream::unifileostream() : std::basic_ostream<char16_t>(nullptr), fBuffer(new unifilestreambuffer)
{
    std::basic_ios<char16_t>::rdbuf(fBuffer);
}

unifileostream::~unifileostream()
{
    std::basic_ios<char16_t>::rdbuf(nullptr);
    delete fBuffer;
}

unifileostream& unifileostream::operator<<(char16_t unit)
{
    put(unit);
    return *this;
}

unifileostream& unifileostream::operator<<(const std::u16string& text)
{
    write(text.data(), static_cast<std::streamsize>(text.size()));
    return *this;
}

unifileostream& unifileostream::operator<<(const char16_t* text)
{
    if (text != nullptr) write(text, static_cast<std::streamsize>(std::char_traits<char16_t>::length(text)));
    return *this;
}

} // namespace Vireo
