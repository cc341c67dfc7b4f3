// DBFieldDef: the kinds, option bits and stored records of a field definition. DBField (the
// catalog member) derives from it, so every name here also reads as DBField::Name.
//
// Stored records under a field's node (all multi-byte numbers big-endian):
//   KType     FieldDefinition, 26 bytes: type, data type, access cache (byte 2, memory only),
//             entry variable, index language (4), options (4), validation (4), serial increment
//             (4), maximum data length (4), maximum repetitions (2)
//   KEntry    AuxFieldDefinition, 13 bytes: value list key buffer (6), furigana source field key
//             buffer (6), furigana conversion kind (1)
//   KSummary  SummaryDef, 30 bytes: kind, flags, summarized DBFieldSpec (14), auxiliary spec (14)
//   KLookup   LookupDef, 22 bytes: no-match kind, copy-empty flag, source DBFieldSpec (14), start
//             table occurrence key buffer (6)
// A record of any other size reads as absent: the defaults apply.
//
// Thread-safety: plain values; one object belongs to one thread at a time.
#pragma once

#include "Vireo/DBEngine/Records/DBData.h"
#include "Vireo/DBEngine/Schema/DBFieldSpec.h"
#include "Vireo/DBEngine/Storage/HBSerialKey.h"

#include <cstddef>
#include <cstdint>

namespace Vireo {

struct DBFieldDef
{
    enum FieldType : uint8_t {
        kFieldType_Undefined = 0,
        kFieldType_Normal = 1,
        kFieldType_Calculation = 2,
        kFieldType_Summary = 3,
    };

    // Auto-entered values of option bit 0 (byte 3 of the definition).
    enum EntryVariable : uint8_t {
        kEntry_CreationDate = 0,
        kEntry_CreationTime = 1,
        kEntry_CreationTimeStamp = 2,
        kEntry_CreatorName = 3,
        kEntry_CreatorAccountName = 4,
        kEntry_ModificationDate = 5,
        kEntry_ModificationTime = 6,
        kEntry_ModificationTimeStamp = 7,
        kEntry_ModifierName = 8,
        kEntry_ModifierAccountName = 9,
    };

    // Bits of the options word (offset 8).
    enum Options : uint32_t {
        kAutoEnterVariable = 1u << 0,
        kAutoEnterSerialOnCreate = 1u << 1,
        kAutoEnterData = 1u << 2,
        kAutoEnterCalc = 1u << 3,
        kAutoEnterLastVisited = 1u << 4,
        kEvaluateWhenEmpty = 1u << 5,
        kAutoEnterFurigana = 1u << 6,
        kCalcReplacesValue = 1u << 7,
        kProhibitModification = 1u << 8,
        kAutoEnterSerialOnCommit = 1u << 9,
        kAutoEnterLookup = 1u << 10,
        kReadOnly = 1u << 11,
        kExternalStorage = 1u << 12,
        kExternalStorageKind = 1u << 13,
        kGlobalStorage = 1u << 16,
        kUnstored = 1u << 17,
        kDependsOnOtherFile = 1u << 18,
        kPureCalculation = 1u << 19,
        kTransient = 1u << 21,
        kSupplemental = 1u << 24,
        kIndexFlavor3 = 1u << 27,
        kIndexFlavor2 = 1u << 28,
        kIndexFlavor1 = 1u << 29,
        kNoAutoIndex = 1u << 30,
        kIndexFlavor0 = 1u << 31,
        kIndexBits = kIndexFlavor0 | kIndexFlavor1 | kIndexFlavor2 | kIndexFlavor3,
    };

    // Bits of the validation word (offset 12).
    enum ValidationOptions : uint32_t {
        kValidateCalc = 1u << 0,
        kValidateStrict = 1u << 2,
        kValidateNotEmpty = 1u << 3,
        kValidateUnique = 1u << 4,
        kValidateExisting = 1u << 5,
        kValidateRange = 1u << 6,
        kValidateMessage = 1u << 7,
        kValidateValueList = 1u << 8,
        kValidateMaxLength = 1u << 9,
        kValidateAlways = 1u << 10,
        kValidateNumber = 1u << 12,
        kValidateDate = 1u << 13,
        kValidateTime = 1u << 14,
    };

    enum IndexChoice : int { kIndex_None = 0, kIndex_Minimal = 1, kIndex_All = 2 };

    // Furigana conversion kinds (byte 12 of the auxiliary record).
    enum YomiganaInput : int {
        kYomigana_Hiragana = 0,
        kYomigana_HiraganaFullWidth = 1,
        kYomigana_KatakanaFullWidth = 2,
        kYomigana_RomanFullWidth = 3,
        kYomigana_KatakanaHalfWidth = 4,
        kYomigana_RomanHalfWidth = 5,
    };

    enum CalculationSelector : int {
        kCalc_Field = 0,
        kCalc_AutoEnter = 1,
        kCalc_Validation = 2,
        kCalc_Storage = 3,
    };

    // Field access levels (byte 2 of the in-memory definition caches the privilege set's).
    enum AccessLevel : int { kAccess_Unknown = 0, kAccess_None = 1, kAccess_ReadOnly = 2, kAccess_Modify = 3 };

    // The 26-byte definition record under KType.
    struct FieldDefinition
    {
        static constexpr size_t kSize = 26;
        uint8_t fieldType = kFieldType_Undefined;
        uint8_t dataType = kDBType_None;
        // In memory: the cached access level; written as held, never read back.
        uint8_t access = 0;
        uint8_t entryVariable = 0;
        int32_t indexLanguage = 0;
        uint32_t options = 0;
        uint32_t validation = 0;
        uint32_t serialIncrement = 1;
        uint32_t maxDataLength = 0;
        uint16_t maxRepetitions = 1;

        void Encode(unsigned char out[kSize]) const noexcept;
        // False (and the defaults, access byte 1) unless exactly kSize bytes are given.
        bool Decode(const unsigned char* bytes, size_t length) noexcept;
        bool operator==(const FieldDefinition&) const = default;
    };

    // The 13-byte auxiliary record under KEntry.
    struct AuxFieldDefinition
    {
        static constexpr size_t kSize = 13;
        HBSerialKey<5> valueList;
        HBSerialKey<5> furiganaSource;
        uint8_t yomigana = 0;

        AuxFieldDefinition() noexcept;
        void Encode(unsigned char out[kSize]) const noexcept;
        bool Decode(const unsigned char* bytes, size_t length) noexcept;
        bool operator==(const AuxFieldDefinition& other) const noexcept
        {
            return valueList == other.valueList && furiganaSource == other.furiganaSource && yomigana == other.yomigana;
        }
    };

    // The 30-byte summary definition under KSummary.
    struct SummaryDef
    {
        static constexpr size_t kSize = 30;
        enum Kind : uint8_t {
            kNone = 0,
            kTotal = 1,
            kAverage = 2,
            kCount = 3,
            kMinimum = 4,
            kMaximum = 5,
            kStdDeviation = 6,
            kFraction = 7,
            kList = 9,
        };
        enum Flags : uint8_t {
            kKindOption = 1u << 0,
            kByRepetition = 1u << 1,
            kRunning = 1u << 2,
            kRestartByGroup = 1u << 4,
        };
        uint8_t kind = kNone;
        uint8_t flags = 0;
        DBFieldSpec summarized;
        DBFieldSpec auxiliary;

        void Encode(unsigned char out[kSize]) const noexcept;
        bool Decode(const unsigned char* bytes, size_t length) noexcept;
        bool operator==(const SummaryDef& other) const noexcept
        {
            return kind == other.kind && flags == other.flags && summarized == other.summarized &&
                   auxiliary == other.auxiliary;
        }
        bool NeedsAuxField() const noexcept
        {
            return (flags & kRestartByGroup) != 0 || ((flags & kKindOption) != 0 && (kind == kAverage || kind == kFraction));
        }
    };

    // The 22-byte lookup definition under KLookup.
    struct LookupDef
    {
        static constexpr size_t kSize = 22;
        enum LookupType : uint8_t { kCopyNothing = 0, kCopyLower = 1, kCopyHigher = 2, kUseText = 3 };
        uint8_t noMatch = kCopyNothing;
        uint8_t copyEmpty = 0;
        DBFieldSpec source;
        HBSerialKey<5> start;

        LookupDef() noexcept;
        void Encode(unsigned char out[kSize]) const noexcept;
        bool Decode(const unsigned char* bytes, size_t length) noexcept;
        bool operator==(const LookupDef& other) const noexcept
        {
            return noMatch == other.noMatch && copyEmpty == other.copyEmpty && source == other.source &&
                   start == other.start;
        }
    };

    // Deferred operations of a field (KIndex / KDeferred / F), performed by the table updater.
    enum DeferredOps : uint32_t {
        kDeferDeleteData = 0x1,
        kDeferDeleteGlobal = 0x2,
        kDeferDeleteRepetitions = 0x4,
        kDeferLibraryRefs = 0x8,
        kDeferBuildIndex = 0x10,
        kDeferDeleteIndex = 0x20,
        kDeferReevaluate = 0x40,
        kDeferUpdateDependencies = 0x80,
        kDeferDeleted = 0x100,
        kDeferRenamed = 0x200,
        kDeferRevalidateDates = 0x400,
        kDeferRevalidateTimeStamps = 0x800,
        kDeferFewerRepetitions = 0x1000,
        // The operations that need the table lock: they touch every record.
        kDeferNeedsTableLock = 0xC7D,
    };

    static constexpr uint16_t kMaxRepetitionsLimit = 32000;
};

} // namespace Vireo
