// Moving values between files and locales, validating entered text against a field type, and
// handing a value's bytes to an encoder; see DBData.h.
#include "Vireo/DBEngine/Records/DBBinaryData.h"
#include "Vireo/DBEngine/Records/DBData.h"
#include "Vireo/DBEngine/Records/DBDataHooks.h"
#include "Vireo/DBEngine/Controller/DBFileUser.h"
#include "Vireo/Support/ByteBuffer.h"
#include "Vireo/Support/Text.h"
#include "Vireo/Support/TextServices.h"

#include <zlib.h>

#include <cstring>
#include <string>

namespace Vireo {

namespace {

constexpr int kErrorDate = 500;
constexpr int kErrorTime = 501;
constexpr int kErrorNumber = 502;
// The largest inflated container stream handed to an encoder.
constexpr size_t kMaxInflated = 256u << 20;

// Cleans a typed number, date or time text; a change is reported as a replacement of the whole
// text.
void CleanText(Text& text, bool isNumber)
{
    TextBuffer cleaned(text.GetBuffer());
    const unsigned before = text.GetLength();
    if (!TextServices::NumberDateTimeCleaner(cleaned, isNumber, 0, TextBuffer::kNoPosition)) return;
    const unsigned after = cleaned.GetLength();
    text.Replace_Begin(0, before, after);
    text.Set(cleaned, 0, after);
    text.Replace_End(0, before, after);
}

// How many time elements (hours, minutes, seconds) the text entered: the date-time parse records
// only the kind of time, so the elements are counted in the text's time part: the token holding
// the time separator, or a lone hour.
int CountTimeElements(const Text& text, const DateTime& parsed, const Locale& locale)
{
    if (parsed.timeStyle == DateTime::kTimeNone) return 0;
    const char16_t separator = locale.GetInternational().GetTimeSeparator();
    unistring units;
    text.GetBuffer().Get(units, 0, text.GetLength());
    int best = 0;
    int inToken = 0;
    for (size_t i = 0; i <= units.size(); ++i) {
        const char16_t c = i < units.size() ? units[i] : u' ';
        if (TextServices::IsWhitespace(c)) {
            if (inToken > best) best = inToken;
            inToken = 0;
        } else if (c == u':' || c == separator) {
            inToken = inToken == 0 ? 2 : inToken + 1;
        }
    }
    if (best == 0) return 1;
    return best > 3 ? 3 : best;
}

// The date alone of a parsed value.
void DateOnly(DateTime& value)
{
    value.SetTime(0, 0, 0, 0, false);
    value.timeStyle = DateTime::kTimeNone;
}

// The time alone of a parsed value.
void TimeOnly(DateTime& value)
{
    value.SetDate(0, 0, 0, false);
    value.hasDate = 0;
}

bool Inflate(const std::string& in, std::string& out)
{
    z_stream z{};
    // 32 + 15: gzip or zlib headers, the largest window.
    if (inflateInit2(&z, 47) != Z_OK) return false;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    char block[65536];
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(block);
        z.avail_out = sizeof block;
        rc = inflate(&z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) break;
        out.append(block, sizeof block - z.avail_out);
        if (out.size() > kMaxInflated) {
            rc = Z_MEM_ERROR;
            break;
        }
        if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0) break;
    }
    inflateEnd(&z);
    return rc == Z_STREAM_END;
}

Error EncodeBytes(const std::string& bytes, DBData& target, DBData::Encoder& encoder)
{
    ByteBuffer buffer(bytes.data(), static_cast<unsigned>(bytes.size()), 0);
    return encoder.Encode(buffer, target);
}

Error EncodeMasterStream(const DBBinaryData& container, DBData& target, DBData::Encoder& encoder)
{
    const QuadChar master = container.GetMasterType();
    const std::string* bytes = container.GetData(container.GetIndex(master));
    if (bytes == nullptr) return Error(10);
    if (master == QuadChar('Z', 'L', 'I', 'B')) {
        std::string inflated;
        if (!Inflate(*bytes, inflated)) return Error(10);
        return EncodeBytes(inflated, target, encoder);
    }
    return EncodeBytes(*bytes, target, encoder);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Translation

void DBData::Translate(DBFileUser* fileUser, DBDataType type, const Locale& locale)
{
    if (fileUser == nullptr || fileUser != fLocaleFileUser) {
        const bool container = type == kDBType_Container || fCurrent == kDBType_Container;
        if (!container && fTextValid && !(type == kDBType_Text && fCurrent == kDBType_Text)) {
            if (fFindCriteria && fLocale != locale) {
                TakeTextAsCurrent();
                DBDataHooks::Get().TranslateFindCriteria(*fText, fLocale, locale, type);
                fCurrent = kDBType_Text;
                fDeclaredType = type;
            } else if (!fLocale.Equivalent(locale)) {
                switch (type) {
                case kDBType_Number:
                case kDBType_Boolean:
                    TakeTextAsCurrent();
                    FixPt::Translate(*fText, fLocale, locale);
                    fPrimaryValid = false;
                    break;
                case kDBType_Date: {
                    TakeTextAsCurrent();
                    const int state = fDate.Set(*fText, fLocale);
                    if (state != DateTime::kStatusInvalid && fDate.HasDate()) {
                        fDate.dateSeparator = 0;
                        fDate.GetText(*fText, locale);
                    }
                    fPrimaryValid = true;
                    break;
                }
                case kDBType_Time:
                    TakeTextAsCurrent();
                    fTime.Set(*fText, fLocale);
                    if (fTime.timeStyle != DateTime::kTimeNone) fTime.GetText(*fText, locale);
                    fPrimaryValid = true;
                    break;
                case kDBType_TimeStamp:
                    TakeTextAsCurrent();
                    if (fTimeStamp.Set(*fText, fLocale) != DateTime::kStatusInvalid) fTimeStamp.GetText(*fText, locale);
                    fPrimaryValid = true;
                    break;
                default:
                    break;
                }
                fCurrent = kDBType_Text;
                fDeclaredType = type;
            }
        }
        fLocale = locale;
        fLocaleFileUser = fileUser;
    }
    if (fileUser != nullptr) TranslateFonts(fileUser);
}

void DBData::Translate(DBFileUser* fileUser, DBDataType type, Locale::Type localeType)
{
    Translate(fileUser, type, fileUser != nullptr ? DBFileUser::GetLocale(fileUser) : Locale(localeType));
}

void DBData::TranslateFonts(DBFileUser* fileUser)
{
    if (fileUser == fFontsFileUser) return;
    if (fFontsFileUser != nullptr && fText != nullptr)
        DBDataHooks::Get().TranslateFonts(*fText, fFontsFileUser, fileUser);
    fFontsFileUser = fileUser;
}

void DBData::TranslateToLocale(Text& text, const Locale& from, const Locale& to, DBDataType type)
{
    switch (type) {
    case kDBType_Number:
    case kDBType_Boolean:
        FixPt::Translate(text, from, to);
        break;
    case kDBType_Date:
    case kDBType_Time:
    case kDBType_TimeStamp: {
        const Text source(text);
        DateTime::Translate(source, text, from, to);
        break;
    }
    default:
        break;
    }
}

// ---------------------------------------------------------------------------------------------
// Validation

Error DBData::ValidateDate(Text& text, DateTime& value, const Locale& locale, bool strict, bool dropOtherPart)
{
    const bool timePart = CountTimeElements(text, value, locale) > 0;
    switch (value.GetStatus()) {
    case DateTime::kStatusValid:
        if (!timePart) return Error();
        if (!dropOtherPart || !value.HasDate()) return Error(kErrorDate);
        DateOnly(value);
        value.GetText(text, locale);
        return Error();
    case DateTime::kStatusInterpreted:
        if (strict || !value.HasDate() || (timePart && !dropOtherPart)) return Error(kErrorDate);
        DateOnly(value);
        value.GetText(text, locale);
        return Error();
    default:
        return text.GetLength() == 0 ? Error() : Error(kErrorDate);
    }
}

Error DBData::ValidateTime(Text& text, DateTime& value, const Locale& locale, bool strict, bool dropOtherPart)
{
    const int elements = CountTimeElements(text, value, locale);
    switch (value.GetStatus()) {
    case DateTime::kStatusValid:
    case DateTime::kStatusInterpreted:
        if (value.HasDate()) {
            if (!dropOtherPart || elements == 0) return Error(kErrorTime);
            TimeOnly(value);
            value.GetText(text, locale);
            return Error();
        }
        return !strict || elements == 3 ? Error() : Error(kErrorTime);
    default:
        return text.GetLength() == 0 ? Error() : Error(kErrorTime);
    }
}

Error DBData::ValidateTimeStamp(Text& text, DateTime& value, const Locale& locale, bool strict)
{
    if (value.GetStatus() == DateTime::kStatusNeverSet && text.GetLength() == 0) return Error();
    if (!value.HasDate()) return Error(kErrorDate);
    if (CountTimeElements(text, value, locale) < 3) return Error(kErrorTime);
    switch (value.GetStatus()) {
    case DateTime::kStatusInvalid:
        return Error(kErrorTime);
    case DateTime::kStatusInterpreted:
        if (strict) return Error(kErrorDate);
        value.GetText(text, locale);
        return Error();
    default:
        return Error();
    }
}

Error DBData::Validate(Text& text, const Locale& locale, DBDataType type, bool strict, bool dropOtherPart)
{
    switch (type) {
    case kDBType_Number: {
        CleanText(text, true);
        FixPt number(FixPt::kDefaultPrecision);
        const FixPt::ParsingResults state = number.Set(text, locale);
        if (state == FixPt::kValidNumber || (state == FixPt::kPartialNumber && !strict)) return Error();
        return Error(kErrorNumber);
    }
    case kDBType_Date:
    case kDBType_Time:
    case kDBType_TimeStamp: {
        CleanText(text, false);
        DateTime value;
        value.Set(text, locale);
        if (type == kDBType_Date) return ValidateDate(text, value, locale, strict, dropOtherPart);
        if (type == kDBType_Time) return ValidateTime(text, value, locale, strict, dropOtherPart);
        return ValidateTimeStamp(text, value, locale, strict);
    }
    default:
        return Error();
    }
}

Error DBData::Validate(DBDataType type, bool strict, bool dropOtherPart)
{
    if (fCurrent != type) {
        TakeTextAsCurrent();
        return Validate(*fText, fLocale, type, strict, dropOtherPart);
    }
    switch (type) {
    case kDBType_Number: {
        if (fTextValid) {
            TakeTextAsCurrent();
            CleanText(*fText, true);
        }
        const FixPt::ParsingResults state = GetAsNumber().GetStatus();
        if (state == FixPt::kValidNumber || (state == FixPt::kPartialNumber && !strict)) return Error();
        return Error(kErrorNumber);
    }
    case kDBType_Date:
    case kDBType_Time:
    case kDBType_TimeStamp: {
        TakeTextAsCurrent();
        CleanText(*fText, false);
        DateTime& value = type == kDBType_Date ? fDate : (type == kDBType_Time ? fTime : fTimeStamp);
        value.Set(*fText, fLocale);
        // The text stays the current form: the checks may rewrite it.
        if (type == kDBType_Date) return ValidateDate(*fText, value, fLocale, strict, dropOtherPart);
        if (type == kDBType_Time) return ValidateTime(*fText, value, fLocale, strict, dropOtherPart);
        return ValidateTimeStamp(*fText, value, fLocale, strict);
    }
    default:
        return Error();
    }
}

// ---------------------------------------------------------------------------------------------
// Encoders

Error DBData::RunEncoder(DBFileUser* fileUser, const DBData& source, Encoder& encoder)
{
    if (source.fDeclaredType == kDBType_Container && source.ContainerHasStreams() &&
        source.fContainer->IsExportable())
        return EncodeMasterStream(*source.fContainer, *this, encoder);
    if (source.IsEmpty()) return Error();
    const Text& text = source.GetAsText();
    unistring units;
    text.GetBuffer().Get(units, 0, text.GetLength());
    if (source.fDeclaredType == kDBType_Container && DBDataHooks::Get().IsFileReferenceValid(units)) {
        DBBinaryData loaded;
        const DBFileUser* base = source.fLocaleFileUser != nullptr ? source.fLocaleFileUser : fileUser;
        const Error e = DBDataHooks::Get().LoadFileReference(units, base, loaded);
        if (e) return e;
        return EncodeMasterStream(loaded, *this, encoder);
    }
    units.ReplaceAllNewLines(encoder.fNewline);
    std::string bytes;
    if (!units.ConvertToStdString(bytes, encoder.fEncoding)) return Error(17);
    const size_t zero = bytes.find('\0');
    if (zero != std::string::npos) bytes.resize(zero);
    return EncodeBytes(bytes, *this, encoder);
}

} // namespace Vireo
