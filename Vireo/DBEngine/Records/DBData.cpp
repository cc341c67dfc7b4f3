// Field values: construction, lazy conversions, setters, tests, comparisons and the pool of
// temporary values; see DBData.h. The stored form is in DBDataStoredForm.cpp, translation,
// validation and encoders in DBDataTranslate.cpp.
#include "Vireo/DBEngine/Records/DBData.h"

#include "Vireo/DBEngine/Records/DBBinaryData.h"
#include "Vireo/DBEngine/Records/DBDataHooks.h"
#include "Vireo/DBEngine/Controller/DBFileUser.h"
#include "Vireo/DBEngine/Storage/HBValueStream.h"
#include "Vireo/Support/Text.h"
#include "Vireo/Support/TextIterator.h"
#include "Vireo/Support/TextServices.h"

namespace Vireo {

namespace {

// The index entry of a value without an index value: 02 01 01.
const unsigned char kNullEntry[3] = {0x02, 0x01, 0x01};

int Sign(const FixPt& a, const FixPt& b)
{
    if (a == b) return 0;
    return a < b ? -1 : 1;
}

int Sign(long long a, long long b)
{
    if (a == b) return 0;
    return a < b ? -1 : 1;
}

} // namespace

DBData::Encoder::~Encoder() = default;

// ---------------------------------------------------------------------------------------------
// Construction

DBData::DBData() = default;

DBData::DBData(DBFileUser* fileUser, Text* text, DBDataType type)
    : fDeclaredType(type), fFontsFileUser(fileUser), fLocaleFileUser(fileUser),
      fLocale(DBFileUser::GetLocale(fileUser))
{
    if (text != nullptr) {
        fText = text;
        fOwnsText = false;
        fTextValid = true;
        fCurrent = kDBType_Text;
        fPrimaryValid = type == kDBType_Text;
    }
}

DBData::DBData(DBFileUser& fileUser, Text* text, DBDataType type) : DBData(&fileUser, text, type) {}

DBData::DBData(const DBData& other)
    : fCurrent(other.fCurrent), fDeclaredType(other.fDeclaredType), fFindCriteria(other.fFindCriteria),
      fTextValid(other.fTextValid), fPrimaryValid(other.fPrimaryValid), fSimpleText(other.fSimpleText),
      fNumber(other.fNumber), fDate(other.fDate), fTime(other.fTime), fTimeStamp(other.fTimeStamp),
      fFontsFileUser(other.fFontsFileUser), fLocaleFileUser(other.fLocaleFileUser), fLocale(other.fLocale)
{
    if (other.fText != nullptr) fText = new Text(*other.fText);
    if (other.fContainer != nullptr) fContainer = new DBBinaryData(*other.fContainer);
}

DBData::~DBData()
{
    fOutputStream.reset();
    if (fOwnsText) delete fText;
    fInputStream.Set(nullptr);
    delete fContainer;
}

void DBData::CopyForm(const DBData& source, DBDataType form)
{
    switch (form) {
    case kDBType_Number:
    case kDBType_Boolean:
        fNumber = source.fNumber;
        break;
    case kDBType_Date:
        fDate = source.fDate;
        break;
    case kDBType_Time:
        fTime = source.fTime;
        break;
    case kDBType_TimeStamp:
        fTimeStamp = source.fTimeStamp;
        break;
    case kDBType_Container:
        if (source.fContainer != nullptr) {
            if (fContainer != nullptr)
                *fContainer = *source.fContainer;
            else
                fContainer = new DBBinaryData(*source.fContainer);
        } else if (fContainer != nullptr) {
            fContainer->Reset();
        }
        break;
    default:
        break;
    }
}

DBData& DBData::operator=(const DBData& other)
{
    if (this == &other) return *this;
    Clear(kDBType_None);
    fTextValid = other.fTextValid;
    if (other.fTextValid && other.fText != nullptr) GetTextObj().Set(*other.fText);
    CopyForm(other, other.fCurrent);
    if (other.fPrimaryValid && other.fDeclaredType != other.fCurrent) CopyForm(other, other.fDeclaredType);
    fFontsFileUser = other.fFontsFileUser;
    fLocaleFileUser = other.fLocaleFileUser;
    fLocale = other.fLocale;
    fCurrent = other.fCurrent;
    fDeclaredType = other.fDeclaredType;
    fFindCriteria = other.fFindCriteria;
    fPrimaryValid = other.fPrimaryValid;
    fSimpleText = other.fSimpleText;
    return *this;
}

// ---------------------------------------------------------------------------------------------
// Conversions

Text& DBData::GetTextObj() const
{
    if (fText == nullptr) {
        fText = new Text();
        const_cast<DBData*>(this)->fOwnsText = true;
    }
    return *fText;
}

Text& DBData::GetAsText() const
{
    if (!fTextValid) {
        ConvertToNative();
        ConvertToText();
    }
    return GetTextObj();
}

const FixPt& DBData::GetAsNumber() const
{
    if (fCurrent != kDBType_Number) {
        ConvertToNative();
        ConvertToNumber();
    }
    return fNumber;
}

const DateTime& DBData::GetAsDate() const
{
    if (fCurrent != kDBType_Date) {
        ConvertToNative();
        ConvertToDate();
    }
    return fDate;
}

const DateTime& DBData::GetAsTime() const
{
    if (fCurrent != kDBType_Time) {
        ConvertToNative();
        ConvertToTime();
    }
    return fTime;
}

const DateTime& DBData::GetAsTimeStamp() const
{
    if (fCurrent != kDBType_TimeStamp) {
        ConvertToNative();
        ConvertToTimeStamp();
    }
    return fTimeStamp;
}

const DateTime& DBData::GetAsDateType(DBDataType type) const
{
    if (type == kDBType_Date) return GetAsDate();
    if (type == kDBType_Time) return GetAsTime();
    return GetAsTimeStamp();
}

DBBinaryData* DBData::MakeContainerForm() const
{
    if (fDeclaredType == kDBType_Container && fPrimaryValid) fCurrent = kDBType_Container;
    if (fCurrent != kDBType_Container) {
        if (fContainer != nullptr)
            fContainer->Reset();
        else
            fContainer = new DBBinaryData();
        fCurrent = kDBType_Container;
    } else if (fContainer == nullptr) {
        fContainer = new DBBinaryData();
    }
    return fContainer;
}

DBBinaryData* DBData::GetBinaryData(bool makeContainer)
{
    DBBinaryData* container = MakeContainerForm();
    if (makeContainer) {
        fDeclaredType = kDBType_Container;
        fTextValid = false;
        fPrimaryValid = true;
    }
    return container;
}

const DBBinaryData* DBData::GetBinaryData() const
{
    return MakeContainerForm();
}

bool DBData::GetAsBoolean() const
{
    if (IsEmpty()) return false;
    if (fDeclaredType == kDBType_Container) return true;
    return !GetAsNumber().IsZero();
}

Text* DBData::operator->()
{
    TakeTextAsCurrent();
    return fText;
}

void DBData::TakeTextAsCurrent()
{
    GetAsText();
    fCurrent = kDBType_Text;
    fPrimaryValid = fDeclaredType == kDBType_Text;
}

void DBData::ConvertToNative() const
{
    if (!fPrimaryValid) {
        switch (fDeclaredType) {
        case kDBType_Text:
            ConvertToText();
            break;
        case kDBType_Number:
        case kDBType_Boolean:
            ConvertToNumber();
            break;
        case kDBType_Date:
            ConvertToDate();
            break;
        case kDBType_Time:
            ConvertToTime();
            break;
        case kDBType_TimeStamp:
            ConvertToTimeStamp();
            break;
        case kDBType_Container:
            MakeContainerForm();
            break;
        default:
            break;
        }
        fPrimaryValid = true;
    }
    fCurrent = fDeclaredType;
}

void DBData::ConvertToText() const
{
    Text& text = GetTextObj();
    switch (fCurrent) {
    case kDBType_Text:
        break;
    case kDBType_Number:
    case kDBType_Boolean:
        fNumber.GetText(text, fLocale);
        break;
    case kDBType_Date:
        fDate.GetText(text, fLocale);
        break;
    case kDBType_Time:
        fTime.GetText(text, fLocale);
        break;
    case kDBType_TimeStamp:
        fTimeStamp.GetText(text, fLocale);
        break;
    case kDBType_Container:
        // A container that is neither a library reference nor filled keeps its own text (a
        // file reference, for example).
        if (fContainer != nullptr &&
            (fContainer->HasStreams() || HBKey<3>(KUnknown) != fContainer->GetMemberKey()))
            fContainer->ConvertToText(text);
        break;
    default:
        text.Reset(nullptr);
        fCurrent = kDBType_Text;
        break;
    }
    fTextValid = true;
}

void DBData::ConvertToNumber() const
{
    switch (fCurrent) {
    case kDBType_Text:
        fNumber.Set(GetTextObj(), fLocale);
        break;
    case kDBType_Number:
    case kDBType_Boolean:
        break;
    case kDBType_Date:
        if (fDate.IsEmpty())
            fNumber.SetEmpty();
        else
            fNumber = fDate.GetDaysSinceEpoch();
        break;
    case kDBType_Time:
        if (fTime.IsEmpty())
            fNumber.SetEmpty();
        else
            fNumber = fTime.GetSecsSinceMidnight();
        break;
    case kDBType_TimeStamp:
        if (fTimeStamp.IsEmpty()) {
            fNumber.SetEmpty();
        } else if (!fTimeStamp.IsValidTimeStamp()) {
            fNumber.Zero();
            fNumber.SetStatus(FixPt::kErrorValue);
        } else {
            fNumber = fTimeStamp.GetSecondsSinceEpoch();
        }
        break;
    case kDBType_Container:
        if (ContainerHasStreams())
            fNumber.Zero();
        else
            fNumber.SetEmpty();
        break;
    default:
        fNumber.SetEmpty();
        break;
    }
    fCurrent = kDBType_Number;
}

void DBData::ConvertToDate() const
{
    switch (fCurrent) {
    case kDBType_Text:
        fDate.Set(GetTextObj(), fLocale);
        break;
    case kDBType_Number:
    case kDBType_Boolean:
        if (fNumber.IsEmpty())
            fDate = DateTime();
        else
            fDate.SetDaysSinceEpoch(fNumber.AsLongLong());
        break;
    case kDBType_Date:
        break;
    case kDBType_Time:
        if (fTime.IsEmpty()) {
            fDate = DateTime();
        } else {
            FixPt days;
            fTime.GetSecondsSinceEpoch().Divide(86400u, days);
            fDate.SetDaysSinceEpoch(days.AsLongLong());
        }
        break;
    case kDBType_TimeStamp:
        fDate = fTimeStamp;
        break;
    default:
        fDate = DateTime();
        break;
    }
    fDate.SetTime(0, 0, 0, 0, false);
    fDate.timeStyle = DateTime::kTimeNone;
    fCurrent = kDBType_Date;
}

void DBData::ConvertToTime() const
{
    switch (fCurrent) {
    case kDBType_Text:
        fTime.Set(GetTextObj(), fLocale);
        break;
    case kDBType_Number:
    case kDBType_Boolean:
        if (fNumber.IsEmpty())
            fTime = DateTime();
        else
            fTime.SetSecsSinceMidnight(fNumber);
        break;
    case kDBType_Date:
        if (fDate.IsEmpty())
            fTime = DateTime();
        else
            fTime.SetSecsSinceMidnight(fDate.GetSecondsSinceEpoch());
        break;
    case kDBType_Time:
        break;
    case kDBType_TimeStamp:
        fTime = fTimeStamp;
        break;
    default:
        fTime = DateTime();
        break;
    }
    fTime.SetDate(0, 0, 0, false);
    fTime.hasDate = 0;
    fCurrent = kDBType_Time;
}

void DBData::ConvertToTimeStamp() const
{
    switch (fCurrent) {
    case kDBType_Text: {
        const int state = fTimeStamp.Set(GetTextObj(), fLocale);
        if (state == DateTime::kStatusNeverSet || state == DateTime::kStatusInvalid) break;
        if (!fTimeStamp.HasDate()) fTimeStamp.SetDate(1, 1, 1, false);
        // A date alone stands for its midnight.
        fTimeStamp.timeStyle = DateTime::kTimeOfDay;
        break;
    }
    case kDBType_Number:
    case kDBType_Boolean:
        if (fNumber.IsEmpty())
            fTimeStamp = DateTime();
        else
            fTimeStamp.SetSecondsSinceEpoch(fNumber);
        break;
    case kDBType_Date:
        fTimeStamp = fDate;
        if (!fTimeStamp.IsEmpty()) fTimeStamp.timeStyle = DateTime::kTimeOfDay;
        break;
    case kDBType_Time:
        if (fTime.IsNegative()) {
            fTimeStamp = DateTime();
            fTimeStamp.Invalidate();
        } else {
            fTimeStamp = fTime;
            if (!fTimeStamp.HasDate() && !fTime.IsEmpty()) {
                fTimeStamp.SetDate(1, 1, 1, false);
                fTimeStamp.isEmpty = fTime.isEmpty;
                fTimeStamp.NormalizeAsDate();
            }
        }
        break;
    case kDBType_TimeStamp:
        break;
    default:
        fTimeStamp = DateTime();
        break;
    }
    fCurrent = kDBType_TimeStamp;
}

bool DBData::ContainerHasStreams() const
{
    return fContainer != nullptr && fContainer->HasStreams();
}

void DBData::ResetContainerIfFilled() const
{
    if (fContainer != nullptr && fContainer->CountStreams() > 0) fContainer->Reset();
}

// ---------------------------------------------------------------------------------------------
// Setters

Error DBData::SetAsText(const Text& text, DBFileUser* fileUser, DBDataType type)
{
    Error e = GetTextObj().Set(text);
    if (!e) SetTextState(fileUser, type);
    return e;
}

Error DBData::SetAsText(const Text& text, const Locale& locale, DBDataType type)
{
    Error e = GetTextObj().Set(text);
    if (!e) SetTextState(locale, type);
    return e;
}

Error DBData::SetAsText(const char16_t* units, unsigned n, const Locale& locale, DBDataType type)
{
    Error e = GetTextObj().Set(units, n);
    if (!e) SetTextState(locale, type);
    return e;
}

Error DBData::SetAsText(const unistring& text, const Locale& locale, DBDataType type)
{
    return SetAsText(text.data(), static_cast<unsigned>(text.size()), locale, type);
}

Error DBData::SetAsText(const char* bytes, unsigned n, Unicode::Encoding encoding, const Locale& locale,
                        DBDataType type)
{
    GetTextObj().ResetAllStyleBuffers();
    unistring units;
    if (n > 0 && !units.ConvertFromNonUnichars(bytes, n, encoding)) return Error(2);
    return SetAsText(units, locale, type);
}

void DBData::SetTextState(const Locale& locale, DBDataType type)
{
    GetTextObj();
    fLocale = locale;
    fFontsFileUser = fLocaleFileUser = nullptr;
    fTextValid = true;
    fPrimaryValid = type == kDBType_Text;
    fCurrent = kDBType_Text;
    fDeclaredType = type;
    ResetContainerIfFilled();
}

void DBData::SetTextState(DBFileUser* fileUser, DBDataType type)
{
    SetTextState(DBFileUser::GetLocale(fileUser), type);
    fFontsFileUser = fLocaleFileUser = fileUser;
}

void DBData::SetTextPtr(Text* text, bool owns, DBFileUser* fileUser, DBDataType type)
{
    if (text != fText) {
        if (fOwnsText) delete fText;
        fText = text;
    }
    fOwnsText = text == nullptr ? true : owns;
    SetTextState(fileUser, type);
}

void DBData::SetAsNumber(const FixPt& number, DBDataType type)
{
    Clear(type);
    fNumber = number;
    fPrimaryValid = type == kDBType_Number;
    fCurrent = kDBType_Number;
    fTextValid = false;
}

void DBData::SetDateTime(const DateTime& value, DBDataType form, DBDataType declared)
{
    if (form != kDBType_Date && form != kDBType_Time) form = kDBType_TimeStamp;
    Clear(declared);
    fPrimaryValid = declared == form;
    fCurrent = form;
    fTextValid = false;
    if (form == kDBType_Time)
        fTime = value;
    else if (form == kDBType_Date)
        fDate = value;
    else
        fTimeStamp = value;
}

void DBData::Clear(DBDataType type)
{
    fCurrent = kDBType_None;
    if (type != kDBType_None) fDeclaredType = type;
    if (fText != nullptr) {
        fText->Reset(nullptr);
        fTextValid = true;
        fPrimaryValid = fDeclaredType == kDBType_Text;
    } else {
        fTextValid = false;
        fPrimaryValid = false;
    }
    ResetContainerIfFilled();
}

void DBData::SetFileUser(DBFileUser* fileUser)
{
    if (fileUser == nullptr) return;
    fFontsFileUser = fLocaleFileUser = fileUser;
    fLocale = DBFileUser::GetLocale(fileUser);
}

void DBData::SetLocale(const Locale& locale)
{
    fLocale = locale;
    fFontsFileUser = fLocaleFileUser = nullptr;
}

void DBData::ConvertData(DBDataType type)
{
    if (fPrimaryValid && fDeclaredType == type) return;
    switch (type) {
    case kDBType_Text:
        GetAsText();
        break;
    case kDBType_Number:
    case kDBType_Boolean:
        // A boolean is held as a number: its number form is filled, so that it never reads a
        // stale one.
        GetAsNumber();
        if (fDeclaredType != kDBType_Text) fTextValid = false;
        break;
    case kDBType_Date:
        GetAsDate();
        fTextValid = false;
        break;
    case kDBType_Time:
        GetAsTime();
        fTextValid = false;
        break;
    case kDBType_TimeStamp:
        GetAsTimeStamp();
        fTextValid = false;
        break;
    case kDBType_Container:
        GetAsText();
        GetBinaryData(true);
        fTextValid = true;
        break;
    default:
        break;
    }
    fDeclaredType = type;
    fPrimaryValid = true;
}

// ---------------------------------------------------------------------------------------------
// Tests

bool DBData::IsEmpty() const
{
    if (fTextValid && fText != nullptr) {
        if (fText->GetLength() > 0) return false;
        if (fCurrent != kDBType_Container) return true;
        return !ContainerHasStreams();
    }
    switch (fCurrent) {
    case kDBType_Text:
        return fText == nullptr || fText->GetLength() == 0;
    case kDBType_Number:
    case kDBType_Boolean:
        return fNumber.IsEmpty();
    case kDBType_Date:
        return fDate.IsEmpty();
    case kDBType_Time:
        return fTime.IsEmpty();
    case kDBType_TimeStamp:
        return fTimeStamp.IsEmpty();
    default:
        break;
    }
    if (fDeclaredType == kDBType_None) return true;
    if (fDeclaredType == kDBType_Container) return !ContainerHasStreams();
    return GetAsText().GetLength() == 0;
}

bool DBData::IsValid() const
{
    ConvertToNative();
    switch (fDeclaredType) {
    case kDBType_None:
        return false;
    case kDBType_Number:
    case kDBType_Boolean:
        return fNumber.GetStatus() != FixPt::kNoNumber;
    case kDBType_Date:
        return fDate.IsValidDate();
    case kDBType_Time:
        return fTime.IsValidTime();
    case kDBType_TimeStamp:
        return fTimeStamp.IsValidTimeStamp();
    default:
        return true;
    }
}

namespace {

bool TextEqualByLocale(const DBData& a, const DBData& b)
{
    const TextBuffer& left = a.GetAsText().GetBuffer();
    const TextBuffer& right = b.GetAsText().GetBuffer();
    unsigned matched = 0;
    if (left.GetLength() == 0 || right.GetLength() == 0) return left.GetLength() == right.GetLength();
    return TextServices::IsMatchWithLocale(left, right, 0, matched, a.GetLocale(), false) &&
           matched == left.GetLength();
}

int TextOrderByLocale(const DBData& a, const DBData& b)
{
    return TextServices::SortCompare(a.GetAsText().GetBuffer(), b.GetAsText().GetBuffer(),
                                     a.GetLocale().GetInternational(), 1);
}

bool TextIdentical(const DBData& a, const DBData& b)
{
    return TextServices::Equal(a.GetAsText().GetBuffer(), b.GetAsText().GetBuffer());
}

int TextCodeUnitOrder(const DBData& a, const DBData& b)
{
    if (TextIdentical(a, b)) return 0;
    return TextServices::Less(a.GetAsText().GetBuffer(), b.GetAsText().GetBuffer()) ? -1 : 1;
}

bool SameContainerDigest(const DBData& a, const DBData& b)
{
    CRC left, right;
    a.GetBinaryData()->GetCRC(left);
    b.GetBinaryData()->GetCRC(right);
    return left == right;
}

} // namespace

bool DBData::Equal(const DBData& a, const DBData& b, DBDataType type)
{
    switch (type) {
    case kDBType_Text:
        return TextEqualByLocale(a, b);
    case kDBType_Number:
        return a.GetAsNumber() == b.GetAsNumber();
    case kDBType_Date:
        return a.GetAsDate() == b.GetAsDate();
    case kDBType_Time:
        return a.GetAsTime() == b.GetAsTime();
    case kDBType_TimeStamp:
        return a.GetAsTimeStamp() == b.GetAsTimeStamp();
    case kDBType_Container:
        return TextEqualByLocale(a, b) && SameContainerDigest(a, b);
    default:
        return true;
    }
}

int DBData::Compare(const DBData& a, const DBData& b, DBDataType type)
{
    switch (type) {
    case kDBType_Text:
        return TextOrderByLocale(a, b);
    case kDBType_Number:
        return Sign(a.GetAsNumber(), b.GetAsNumber());
    case kDBType_Date:
        return Sign(a.GetAsDate().GetDaysSinceEpoch(), b.GetAsDate().GetDaysSinceEpoch());
    case kDBType_Time:
        return Sign(a.GetAsTime().GetSecsSinceMidnight(), b.GetAsTime().GetSecsSinceMidnight());
    case kDBType_TimeStamp:
        return Sign(a.GetAsTimeStamp().GetSecondsSinceEpoch(), b.GetAsTimeStamp().GetSecondsSinceEpoch());
    case kDBType_Container: {
        const int order = TextOrderByLocale(a, b);
        if (order != 0) return order;
        return DBBinaryData::Compare(*a.GetBinaryData(), *b.GetBinaryData());
    }
    default:
        return 0;
    }
}

bool DBData::ExactEqual(const DBData& a, const DBData& b, DBDataType type)
{
    switch (type) {
    case kDBType_Text:
        return TextIdentical(a, b);
    case kDBType_Container:
        return TextIdentical(a, b) && SameContainerDigest(a, b);
    default:
        return Equal(a, b, type);
    }
}

int DBData::ExactCompare(const DBData& a, const DBData& b, DBDataType type)
{
    switch (type) {
    case kDBType_Text:
        return TextCodeUnitOrder(a, b);
    case kDBType_Number:
        return Compare(a, b, type);
    case kDBType_Date: {
        const DateTime& left = a.GetAsDate();
        const DateTime& right = b.GetAsDate();
        if (left == right) return 0;
        return left.GetDaysSinceEpoch() < right.GetDaysSinceEpoch() ? -1 : 1;
    }
    case kDBType_Time: {
        const DateTime& left = a.GetAsTime();
        const DateTime& right = b.GetAsTime();
        if (left == right) return 0;
        return left.GetSecsSinceMidnight() < right.GetSecsSinceMidnight() ? -1 : 1;
    }
    case kDBType_TimeStamp: {
        const DateTime& left = a.GetAsTimeStamp();
        const DateTime& right = b.GetAsTimeStamp();
        if (left == right) return 0;
        return left.GetSecondsSinceEpoch() < right.GetSecondsSinceEpoch() ? -1 : 1;
    }
    case kDBType_Container: {
        const int order = TextCodeUnitOrder(a, b);
        if (order != 0) return order;
        return DBBinaryData::Compare(*a.GetBinaryData(), *b.GetBinaryData());
    }
    default:
        return 0;
    }
}

bool DBData::IndexEqual(const DBData& a, const DBData& b, DBDataType type)
{
    if (type != kDBType_Text) return Equal(a, b, type);
    return IndexCompare(a, b.GetAsText(), kDBType_Text, a.GetLocale().GetInternational()) == 0;
}

int DBData::IndexCompare(const DBData& a, const Text& text, DBDataType type, const International& language)
{
    HBKey<255> left(kNullEntry);
    HBKey<255> right(kNullEntry);
    TextIterator iterator(a.GetAsText(), language);
    if (iterator.GetNextValue()) DBDataHooks::Get().MakeSortIndexKey(left, iterator, type, language);
    iterator.Reset(text);
    if (iterator.GetNextValue()) DBDataHooks::Get().MakeSortIndexKey(right, iterator, type, language);
    const int c = left.Compare(right);
    return c == 0 ? 0 : (c < 0 ? -1 : 1);
}

// ---------------------------------------------------------------------------------------------
// Temporary-value pool

LockFreeStack<DBData>& DBData::Pool()
{
    // Never destroyed: values may still be released while the process exits.
    static LockFreeStack<DBData>* sTempBufferCache = new LockFreeStack<DBData>(true, kMaxPooledValues);
    return *sTempBufferCache;
}

void DBData::InitTempBufferPool()
{
    for (unsigned i = 0; i < kInitialPooledValues; ++i) {
        DBData* value = new DBData();
        if (!Pool().AtomicAddItem(value)) {
            delete value;
            break;
        }
    }
}

DBData* DBData::GrabTempBuffer()
{
    DBData* value = Pool().AtomicRemoveAnyItem();
    return value != nullptr ? value : new DBData();
}

void DBData::ResetForPool()
{
    if (!fOwnsText) {
        fText = nullptr;
        fOwnsText = true;
    }
    Clear(kDBType_None);
    fCurrent = kDBType_None;
    fDeclaredType = kDBType_Text;
    fLocale.SetLocaleToSystem();
    fFontsFileUser = fLocaleFileUser = nullptr;
    fNumber.SetEmpty();
    fNumber.SetPrecision(FixPt::kDefaultPrecision);
    fFindCriteria = false;
    fSimpleText = false;
    // A pooled value must hold no position: its file may close while the value waits.
    fOutputStream.reset();
    fInputStream.Set(nullptr);
}

void DBData::ReleaseTempBuffer(DBData* value)
{
    if (value == nullptr) return;
    value->ResetForPool();
    if (!Pool().AtomicAddItem(value)) delete value;
}

void DBData::ClearCachedTempBuffers()
{
    Pool().SetOwnsItems(true);
    Pool().AtomicDeleteAll();
}

DBTempDataPtr DBData::GetTempDBData()
{
    return DBTempDataPtr(GrabTempBuffer());
}

size_t DBData::CountPooledValues()
{
    return Pool().GetCount();
}

} // namespace Vireo
