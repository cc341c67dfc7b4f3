// DBData: the one value type of the engine: a field repetition, a calculation result, a global
// or variable, a find criterion or a value-list item. It has a declared type (DBDataType) and up
// to six representations of the same value (styled text, number, date, time, timestamp,
// container), converted lazily on demand and cached. Its state is the triple (current
// representation, text valid, primary valid) plus the declared type: the text holds the value
// when text valid is set, the declared type's form when primary valid is set, and the form the
// current representation names always; any other form may be stale and is converted before use.
//
// Stored form (DBDataStoredForm.cpp): every value but a container's data is SCSU text under its
// key K: a leaf holding the bytes when the text is simple (no unit above U+01A9, no surrogate,
// no line feed), unstyled, one byte per unit and at most 1,000 bytes; otherwise a node whose
// KBegin holds a 4-, 8- or 12-byte big-endian header (bytes, units, flags: 1 character styles,
// 2 paragraph styles, 4 simple) and whose serial children hold chunks of at most 1,000 bytes,
// with the style runs under K + KEnd + KCharacterRunKey / KParagraphRunKey. An empty value
// deletes K. A container stores its library member key as hexadecimal text, sub-keys joined by
// ".", ending with U+E000.
//
// Thread-safety: a value belongs to one thread at a time and has no lock; its cached streams are
// never shared. The temporary-value pool is the only shared state: grabbing and releasing are
// safe from any thread, and a grabbed value belongs to the caller until released.
#pragma once

#include "Vireo/DBEngine/Records/LockFreeStack.h"
#include "Vireo/DBEngine/Storage/HBKey.h"
#include "Vireo/Support/DateTime.h"
#include "Vireo/Support/Errors.h"
#include "Vireo/Support/FixPt.h"
#include "Vireo/Support/Locale.h"
#include "Vireo/Support/RefCountedObj.h"
#include "Vireo/Support/UnicodeTypes.h"

#include <cstdint>
#include <memory>

namespace Vireo {

class ByteBuffer;
class DBBinaryData;
class DBCursor;
class DBFileUser;
class HBAbstractKey;
class HBCharOStream;
class HBFile;
class HBPosition;
class HBUnicodeIStream;
class International;
class Text;
class unistring;

enum DBDataType : int32_t {
    kDBType_None = 0,
    kDBType_Text = 1,
    kDBType_Number = 2,
    kDBType_Date = 3,
    kDBType_Time = 4,
    kDBType_TimeStamp = 5,
    kDBType_Container = 6,
    // Held and converted as a number; compared as always equal.
    kDBType_Boolean = 7
};

class DBData
{
public:
    // Turns the bytes of a value into a result value (encodings, digests, ciphers).
    class Encoder
    {
    public:
        virtual ~Encoder();
        virtual Error Encode(ByteBuffer& source, DBData& target) = 0;
        // Line breaks of a text source become this character before it is turned into bytes.
        char16_t fNewline = u'\r';
        Unicode::Encoding fEncoding = Unicode::kEncoding_UTF8;
    };

    // Gives owned values back to the pool.
    struct unique_ptr_deleter {
        void operator()(DBData* value) const { ReleaseTempBuffer(value); }
    };

    // Flags of the stored text header.
    static constexpr uint32_t kStoredCharacterStyles = 1;
    static constexpr uint32_t kStoredParagraphStyles = 2;
    static constexpr uint32_t kStoredSimpleText = 4;
    // The style mask of ReadText and Load that only checks that the key exists.
    static constexpr uint32_t kPresenceOnly = 0xFF00;
    // The last character of a stored container reference.
    static constexpr char16_t kMemberKeyEnd = 0xE000;
    // Limits of a stored container reference.
    static constexpr unsigned kMaxMemberKeyGroup = 440;
    static constexpr unsigned kMaxMemberKeyBytes = 6;
    // Values kept by the temporary-value pool at most; further released values are deleted.
    static constexpr size_t kMaxPooledValues = 256;
    static constexpr unsigned kInitialPooledValues = 10;

    DBData();
    DBData(DBFileUser* fileUser, Text* text, DBDataType type);
    DBData(DBFileUser& fileUser, Text* text, DBDataType type);
    DBData(const DBData& other);
    DBData& operator=(const DBData& other);
    ~DBData();

    // ---- Conversions (lazy, cached) ----
    Text& GetAsText() const;
    const FixPt& GetAsNumber() const;
    const DateTime& GetAsDate() const;
    const DateTime& GetAsTime() const;
    const DateTime& GetAsTimeStamp() const;
    // 3 the date, 4 the time, anything else the timestamp.
    const DateTime& GetAsDateType(DBDataType type) const;
    // The container form; with makeContainer the value becomes a container value.
    DBBinaryData* GetBinaryData(bool makeContainer);
    const DBBinaryData* GetBinaryData() const;
    bool GetAsBoolean() const;
    // The text object, created empty on first call; no conversion.
    Text& GetTextObj() const;
    // The text made the current form, for editing in place; other forms are rebuilt from it.
    Text* operator->();

    // ---- Setters ----
    // Each makes the text the value, declared as type (text unless given).
    Error SetAsText(const Text& text, DBFileUser* fileUser, DBDataType type = kDBType_Text);
    Error SetAsText(const Text& text, const Locale& locale, DBDataType type = kDBType_Text);
    Error SetAsText(const char16_t* units, unsigned n, const Locale& locale, DBDataType type = kDBType_Text);
    Error SetAsText(const unistring& text, const Locale& locale, DBDataType type = kDBType_Text);
    // 2 when the bytes do not convert from the encoding.
    Error SetAsText(const char* bytes, unsigned n, Unicode::Encoding encoding, const Locale& locale,
                    DBDataType type = kDBType_Text);
    void SetTextState(const Locale& locale, DBDataType type);
    void SetTextState(DBFileUser* fileUser, DBDataType type);
    void SetTextPtr(Text* text, bool owns, DBFileUser* fileUser, DBDataType type);
    void SetAsNumber(const FixPt& number, DBDataType type = kDBType_Number);
    // form: 3 date, 4 time, anything else timestamp.
    void SetDateTime(const DateTime& value, DBDataType form, DBDataType declared);
    void Clear(DBDataType type = kDBType_None);
    void SetFileUser(DBFileUser* fileUser);
    void SetLocale(const Locale& locale);
    void ConvertData(DBDataType type);

    // ---- Tests ----
    bool IsEmpty() const;
    bool IsValid() const;
    static bool Equal(const DBData& a, const DBData& b, DBDataType type);
    static int Compare(const DBData& a, const DBData& b, DBDataType type);
    static bool ExactEqual(const DBData& a, const DBData& b, DBDataType type);
    static int ExactCompare(const DBData& a, const DBData& b, DBDataType type);
    static bool IndexEqual(const DBData& a, const DBData& b, DBDataType type);
    static int IndexCompare(const DBData& a, const Text& text, DBDataType type, const International& language);

    // ---- Temporary-value pool ----
    static void InitTempBufferPool();
    static DBData* GrabTempBuffer();
    static void ReleaseTempBuffer(DBData* value);
    static void ClearCachedTempBuffers();
    static std::unique_ptr<DBData, unique_ptr_deleter> GetTempDBData();
    // Values the pool holds now.
    static size_t CountPooledValues();

    // ---- Stored form (DBDataStoredForm.cpp) ----
    Error ReadText(const HBPosition& position, const HBAbstractKey& key, uint32_t styles);
    Error WriteText(const HBPosition& position, const HBAbstractKey& key);
    Error Load(DBFileUser* fileUser, const HBPosition& position, const HBAbstractKey& key, DBDataType type,
               uint32_t styles, const HBAbstractKey& tableKey);
    Error Save(DBFileUser* fileUser, HBPosition& position, const HBAbstractKey& key, DBDataType type,
               const HBAbstractKey& tableKey, DBCursor* cursor);
    Error FullyLoadFromStream();
    // The stored text of a library member key: each sub-key as upper-case hexadecimal, "."
    // between sub-keys, U+E000 at the end.
    static void GetMemberKeyText(const HBAbstractKey& memberKey, unistring& out);
    // Parses a stored reference (U+E000 at its end); false for anything else.
    static bool ParseMemberKeyText(const char16_t* units, unsigned n, HBAbstractKey& out);

    // ---- Translation, validation, encoders (DBDataTranslate.cpp) ----
    void Translate(DBFileUser* fileUser, DBDataType type, const Locale& locale);
    void Translate(DBFileUser* fileUser, DBDataType type, Locale::Type localeType);
    void TranslateFonts(DBFileUser* fileUser);
    static void TranslateToLocale(Text& text, const Locale& from, const Locale& to, DBDataType type);
    static Error Validate(Text& text, const Locale& locale, DBDataType type, bool strict, bool dropOtherPart);
    Error Validate(DBDataType type, bool strict, bool dropOtherPart);
    static Error ValidateDate(Text& text, DateTime& value, const Locale& locale, bool strict, bool dropOtherPart);
    static Error ValidateTime(Text& text, DateTime& value, const Locale& locale, bool strict, bool dropOtherPart);
    static Error ValidateTimeStamp(Text& text, DateTime& value, const Locale& locale, bool strict);
    Error RunEncoder(DBFileUser* fileUser, const DBData& source, Encoder& encoder);

    // ---- State ----
    DBDataType GetDeclaredType() const noexcept { return fDeclaredType; }
    DBDataType GetCurrentRepresentation() const noexcept { return fCurrent; }
    bool IsTextValid() const noexcept { return fTextValid; }
    bool IsPrimaryValid() const noexcept { return fPrimaryValid; }
    bool OwnsText() const noexcept { return fOwnsText; }
    bool HasTextObj() const noexcept { return fText != nullptr; }
    bool IsFindCriteria() const noexcept { return fFindCriteria; }
    void SetFindCriteria(bool criteria) noexcept { fFindCriteria = criteria; }
    const Locale& GetLocale() const noexcept { return fLocale; }
    DBFileUser* GetLocaleFileUser() const noexcept { return fLocaleFileUser; }
    DBFileUser* GetFontsFileUser() const noexcept { return fFontsFileUser; }
    // No unit above U+01A9, no surrogate and no line feed, as the last read or write found.
    bool GetSimpleTextHint() const noexcept { return fSimpleText; }

    // The pool's link; only the pool uses it.
    DBData*& PoolLink() noexcept { return fPoolLink; }

private:
    void ConvertToNative() const;
    void ConvertToText() const;
    void ConvertToNumber() const;
    void ConvertToDate() const;
    void ConvertToTime() const;
    void ConvertToTimeStamp() const;
    DBBinaryData* MakeContainerForm() const;
    void ResetContainerIfFilled() const;
    bool ContainerHasStreams() const;
    // The text made the current form (as operator-> does) without giving it out.
    void TakeTextAsCurrent();
    void ResetForPool();
    // Copies the form of source that form names.
    void CopyForm(const DBData& source, DBDataType form);
    static LockFreeStack<DBData>& Pool();

    DBData* fPoolLink = nullptr;
    mutable DBDataType fCurrent = kDBType_None;
    mutable DBDataType fDeclaredType = kDBType_Text;
    bool fFindCriteria = false;
    mutable bool fTextValid = false;
    mutable bool fPrimaryValid = false;
    bool fOwnsText = true;
    bool fSimpleText = false;
    mutable Text* fText = nullptr;
    mutable FixPt fNumber;
    mutable DateTime fDate;
    mutable DateTime fTime;
    mutable DateTime fTimeStamp;
    mutable DBBinaryData* fContainer = nullptr;
    DBFileUser* fFontsFileUser = nullptr;
    DBFileUser* fLocaleFileUser = nullptr;
    Locale fLocale{Locale::kType_System};
    std::unique_ptr<HBCharOStream> fOutputStream;
    RefCountedObjPtr<HBUnicodeIStream> fInputStream;
};

// A value of the temporary-value pool; it goes back to the pool when the holder goes.
using DBTempDataPtr = std::unique_ptr<DBData, DBData::unique_ptr_deleter>;

} // namespace Vireo
