// Field definitions: the stored records read from bytes written out from their layouts, option
// normalisation, the indexing choice, deferred operations, the SQL column set-up, and a table with
// a field of every type and option stored, reopened and read back equal.
#include "FieldTestFixture.h"

#include "Vireo/DBEngine/Schema/DBKeys.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

namespace Vireo::FieldTest {
namespace {

using Def = DBFieldDef;
using Bytes = std::vector<unsigned char>;

uint32_t Bits(std::initializer_list<unsigned> bits)
{
    uint32_t word = 0;
    for (unsigned b : bits) word |= 1u << b;
    return word;
}

// ---------------------------------------------------------------------------------------------
// Stored records from golden bytes

TEST(DBFieldRecords, DefinitionRecordReadsFromItsLayout)
{
    const Bytes golden = {
        0x01,                   // normal
        0x02,                   // number
        0x07,                   // access byte as held: never read
        0x03,                   // entry variable: creating user's name
        0x00, 0x00, 0x00, 0x1F, // index language 31
        0x80, 0x20, 0x00, 0x03, // options 31, 21 (transient), 1, 0
        0x00, 0x00, 0x14, 0x08, // validation 12, 10, 3
        0x00, 0x00, 0x00, 0x05, // serial increment 5
        0x00, 0x00, 0x01, 0x00, // maximum data length 256
        0x7D, 0x00,             // 32,000 repetitions
    };
    Def::FieldDefinition def;
    ASSERT_TRUE(def.Decode(golden.data(), golden.size()));
    EXPECT_EQ(def.fieldType, Def::kFieldType_Normal);
    EXPECT_EQ(def.dataType, kDBType_Number);
    EXPECT_EQ(def.access, 0) << "the access byte is memory only";
    EXPECT_EQ(def.entryVariable, Def::kEntry_CreatorName);
    EXPECT_EQ(def.indexLanguage, 31);
    EXPECT_EQ(def.options, Bits({31, 1, 0})) << "the transient bit is cleared on every read";
    EXPECT_EQ(def.validation, Bits({12, 10, 3}));
    EXPECT_EQ(def.serialIncrement, 5u);
    EXPECT_EQ(def.maxDataLength, 256u);
    EXPECT_EQ(def.maxRepetitions, 32000);
    unsigned char again[26];
    def.Encode(again);
    Bytes expected = golden;
    expected[2] = 0x00;
    expected[9] = 0x00;
    EXPECT_EQ(Bytes(again, again + 26), expected);

    // Records of another size read as absent: the defaults with the access byte 1.
    for (size_t size : {0u, 25u, 27u}) {
        Bytes wrong(size, 0xAB);
        Def::FieldDefinition d;
        EXPECT_FALSE(d.Decode(wrong.data(), wrong.size()));
        EXPECT_EQ(d.fieldType, 0);
        EXPECT_EQ(d.dataType, 0);
        EXPECT_EQ(d.access, 1);
        EXPECT_EQ(d.options, 0u);
        EXPECT_EQ(d.serialIncrement, 1u);
        EXPECT_EQ(d.maxRepetitions, 1);
    }
}

TEST(DBFieldRecords, AuxiliarySummaryAndLookupRecordsReadFromTheirLayouts)
{
    // Value list 130 (80 02), furigana source 5, kind 4 (half-width katakana).
    const Bytes aux = {0x03, 0x02, 0x80, 0x02, 0x00, 0x00, 0x02, 0x01, 0x05, 0x00, 0x00, 0x00, 0x04};
    Def::AuxFieldDefinition a;
    ASSERT_TRUE(a.Decode(aux.data(), aux.size()));
    EXPECT_EQ(a.valueList, HBSerialKey<5>(130));
    EXPECT_EQ(a.furiganaSource, HBSerialKey<5>(5));
    EXPECT_EQ(a.yomigana, 4);
    unsigned char out[30];
    a.Encode(out);
    EXPECT_EQ(Bytes(out, out + 13), aux);

    // Average (2), weighted (flag bit 0) and restarted per group (bit 4); summarized field 131 of
    // the same table, repetition 1; auxiliary field 132 through occurrence 1,065,088, repetition 3.
    const Bytes summary = {0x02, 0x11,
                           0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0x03, 0x02, 0x80, 0x03, 0x00, 0x00, 0x00, 0x01,
                           0x04, 0x03, 0xD0, 0x00, 0x00, 0x00, 0x03, 0x02, 0x80, 0x04, 0x00, 0x00, 0x00, 0x03};
    Def::SummaryDef s;
    ASSERT_TRUE(s.Decode(summary.data(), summary.size()));
    EXPECT_EQ(s.kind, Def::SummaryDef::kAverage);
    EXPECT_TRUE(s.NeedsAuxField());
    EXPECT_EQ(s.summarized, DBFieldSpec(HBKey<2>(KUnknown), HBSerialKey<5>(131), 1));
    EXPECT_EQ(s.auxiliary, DBFieldSpec(HBSerialKey<5>(1065088), HBSerialKey<5>(132), 3));
    s.Encode(out);
    EXPECT_EQ(Bytes(out, out + 30), summary);

    // Copy the next higher value (2), copy empty values; source field 133 through occurrence
    // 1,065,089 repetition 2; starting from occurrence 1,065,090.
    const Bytes lookup = {0x02, 0x01,
                          0x04, 0x03, 0xD0, 0x00, 0x01, 0x00, 0x03, 0x02, 0x80, 0x05, 0x00, 0x00, 0x00, 0x02,
                          0x04, 0x03, 0xD0, 0x00, 0x02, 0x00};
    Def::LookupDef l;
    ASSERT_TRUE(l.Decode(lookup.data(), lookup.size()));
    EXPECT_EQ(l.noMatch, Def::LookupDef::kCopyHigher);
    EXPECT_EQ(l.copyEmpty, 1);
    EXPECT_EQ(l.source, DBFieldSpec(HBSerialKey<5>(1065089), HBSerialKey<5>(133), 2));
    EXPECT_EQ(l.start, HBSerialKey<5>(1065090));
    l.Encode(out);
    EXPECT_EQ(Bytes(out, out + 22), lookup);

    // A damaged key buffer names nothing rather than a wrong member.
    Bytes bad = lookup;
    bad[16] = 0x09;
    EXPECT_TRUE(l.Decode(bad.data(), bad.size()));
    EXPECT_EQ(l.start, HBKey<2>(KUnknown));
    // Defaults of absent records.
    Def::SummaryDef ds;
    EXPECT_EQ(ds.kind, 0);
    EXPECT_FALSE(ds.summarized.IsFieldKnown());
    Def::LookupDef dl;
    EXPECT_EQ(dl.start, HBKey<2>(KUnknown));
    EXPECT_EQ(dl.source.GetRepetition(), 1);
}

// ---------------------------------------------------------------------------------------------
// Fields in a catalog

class DBFieldTest : public FieldFixture
{
protected:
    // A field that is never stored: the setters change its definition in memory only.
    std::unique_ptr<DBField> Scratch(Def::FieldType type, DBDataType data, Locale::Type language = Locale::kType_English)
    {
        auto field = std::make_unique<DBField>(*fFields, HBSerialKey<5>(500));
        field->SetFieldType(type);
        field->SetDataType(data);
        field->SetIndexLanguage(language);
        return field;
    }
};

TEST_F(DBFieldTest, AFieldWithoutRecordHasTheDefaultDefinition)
{
    ASSERT_FALSE(fFields->Create());
    ASSERT_FALSE(fFields->Commit(true, nullptr));
    const HBSerialKey<5> key = AddField(u"bare", [](DBField&) {});
    DBField field(*fFields, key);
    const Def::FieldDefinition& def = field.GetFieldDefinition();
    EXPECT_EQ(def.fieldType, 0);
    EXPECT_EQ(def.maxRepetitions, 1);
    EXPECT_EQ(def.serialIncrement, 1u);
    EXPECT_EQ(def.access, 1);
}

TEST_F(DBFieldTest, NormalizeOptionsCases)
{
    struct Case
    {
        const char* what;
        Def::FieldType type;
        DBDataType data;
        Locale::Type language;
        bool external;
        uint8_t entry;
        uint32_t options, validation;
        uint32_t wantOptions, wantValidation;
    } cases[] = {
        {"text keeps the word and value index, not the Japanese ones", Def::kFieldType_Normal, kDBType_Text,
         Locale::kType_English, false, 0, Bits({27, 28, 29, 31, 12}), 0, Bits({29, 31}), 0},
        {"Japanese text keeps every index flavour", Def::kFieldType_Normal, kDBType_Text, Locale::kType_Japanese,
         false, 0, Bits({27, 28, 29, 31}), 0, Bits({27, 28, 29, 31}), 0},
        {"number keeps only the value index", Def::kFieldType_Normal, kDBType_Number, Locale::kType_English, false,
         0, Bits({27, 28, 29, 31, 12}), Bits({12, 10}), Bits({31}), Bits({12, 10})},
        {"date: no serial, no number or time check", Def::kFieldType_Normal, kDBType_Date, Locale::kType_English,
         false, 0, Bits({1, 29, 31}), Bits({12, 13, 14}), Bits({31}), Bits({13})},
        {"timestamp as date", Def::kFieldType_Normal, kDBType_TimeStamp, Locale::kType_English, false, 0,
         Bits({1, 28, 31}), Bits({12, 13, 14}), Bits({31}), Bits({13})},
        {"time: no number or date check", Def::kFieldType_Normal, kDBType_Time, Locale::kType_English, false, 0,
         Bits({1, 27, 31}), Bits({12, 13, 14}), Bits({31}), Bits({14})},
        {"container drops value checks, auto-entry and index", Def::kFieldType_Normal, kDBType_Container,
         Locale::kType_English, false, 0, Bits({0, 1, 2, 6, 12, 27, 28, 29, 30, 31}),
         Bits({3, 4, 5, 6, 8, 12, 13, 14}), Bits({12}), Bits({3})},
        {"a calculated container cannot store outside", Def::kFieldType_Calculation, kDBType_Container,
         Locale::kType_English, false, 0, Bits({12, 5}), 0, Bits({5}), 0},
        {"a custom message alone goes", Def::kFieldType_Normal, kDBType_Text, Locale::kType_English, false, 0, 0,
         Bits({7, 10}), 0, Bits({10})},
        {"a custom message stays with a check", Def::kFieldType_Normal, kDBType_Text, Locale::kType_English, false,
         0, 0, Bits({7, 3}), 0, Bits({7, 3})},
        {"summary keeps its mask and no validation", Def::kFieldType_Summary, kDBType_Number, Locale::kType_English,
         false, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0x06FCF2A0u & ~Bits({12}), 0},
        {"summary of an external table is supplemental and foreign", Def::kFieldType_Summary, kDBType_Number,
         Locale::kType_English, true, 0, 0, 0, 0x01040000u, 0},
        {"calculation keeps its mask, global drops index and unstored", Def::kFieldType_Calculation,
         kDBType_Number, Locale::kType_English, false, 0, 0xFFFFFFFFu, 0xFFu,
         0xFEFFF2A0u & ~Bits({12, 27, 28, 29, 31, 17}), 0},
        {"calculation of an external table", Def::kFieldType_Calculation, kDBType_Text, Locale::kType_English, true,
         0, Bits({31}), 0, 0x01060000u, 0},
        {"normal field: no unstored, supplemental, read-only; evaluate-empty only with a calculation",
         Def::kFieldType_Normal, kDBType_Text, Locale::kType_English, false, 0, Bits({5, 11, 17, 24}), 0, 0, 0},
        {"evaluate-empty stays with the auto-enter calculation", Def::kFieldType_Normal, kDBType_Text,
         Locale::kType_English, false, 0, Bits({3, 5}), 0, Bits({3, 5}), 0},
        {"shadow column: foreign, read-only kept, no index", Def::kFieldType_Normal, kDBType_Text,
         Locale::kType_English, true, 0, Bits({11, 31, 29}), 0, Bits({11, 18}), 0},
        {"a creation time on a date field is refused with its lock", Def::kFieldType_Normal, kDBType_Date,
         Locale::kType_English, false, Def::kEntry_CreationTime, Bits({0, 8}), 0, 0, 0},
        {"a creation date on a date field stays", Def::kFieldType_Normal, kDBType_Date, Locale::kType_English,
         false, Def::kEntry_CreationDate, Bits({0, 8}), 0, Bits({0, 8}), 0},
        {"global loses index flavours", Def::kFieldType_Normal, kDBType_Text, Locale::kType_English, false, 0,
         Bits({16, 29, 31}), 0, Bits({16}), 0},
    };
    for (const Case& c : cases) {
        MakeCatalog(c.external);
        auto field = Scratch(c.type, c.data, c.language);
        field->SetEntryVariable(static_cast<Def::EntryVariable>(c.entry));
        field->SetOptions(c.options);
        field->SetValidationOptions(c.validation);
        const bool changed = field->NormalizeOptions();
        EXPECT_EQ(field->GetOptions(), c.wantOptions) << c.what;
        EXPECT_EQ(field->GetValidationOptions(), c.wantValidation) << c.what;
        EXPECT_EQ(changed, c.options != c.wantOptions || c.validation != c.wantValidation) << c.what;
        EXPECT_FALSE(field->NormalizeOptions()) << c.what << ": a second pass changes nothing";
    }
}

TEST_F(DBFieldTest, IndexingChoiceCases)
{
    const uint32_t all = Bits({27, 28, 29, 31});
    struct Case
    {
        DBDataType data;
        Locale::Type language;
        uint32_t options;
        Def::IndexChoice want;
    } cases[] = {
        {kDBType_Text, Locale::kType_English, 0, Def::kIndex_None},
        {kDBType_Text, Locale::kType_English, Bits({30}), Def::kIndex_None},
        {kDBType_Text, Locale::kType_English, Bits({31}), Def::kIndex_Minimal},
        {kDBType_Text, Locale::kType_English, Bits({29}), Def::kIndex_Minimal},
        {kDBType_Text, Locale::kType_English, Bits({29, 31}), Def::kIndex_All},
        {kDBType_Text, Locale::kType_Japanese, Bits({29, 31}), Def::kIndex_Minimal},
        {kDBType_Text, Locale::kType_Japanese, all, Def::kIndex_All},
        {kDBType_Number, Locale::kType_English, Bits({31}), Def::kIndex_All},
        {kDBType_Date, Locale::kType_English, Bits({31}), Def::kIndex_All},
        {kDBType_Number, Locale::kType_English, Bits({29}), Def::kIndex_Minimal},
    };
    for (const Case& c : cases) {
        auto field = Scratch(Def::kFieldType_Normal, c.data, c.language);
        field->SetOptions(c.options);
        EXPECT_EQ(field->GetIndexingChoice(), c.want) << c.data << " " << c.language << " " << std::hex << c.options;
    }
    // Choosing: 1 sets the value index, 2 all four flavours; other option bits (also the one that
    // forbids automatic indexing) stay.
    auto number = Scratch(Def::kFieldType_Normal, kDBType_Number);
    number->SetOptions(Bits({30, 3}));
    number->SetIndexingChoice(Def::kIndex_All);
    EXPECT_EQ(number->GetOptions(), all | Bits({30, 3}));
    EXPECT_EQ(number->GetIndexingChoice(), Def::kIndex_All);
    number->SetIndexingChoice(Def::kIndex_Minimal);
    EXPECT_EQ(number->GetOptions(), Bits({31, 30, 3}));
    number->SetIndexingChoice(Def::kIndex_None);
    EXPECT_EQ(number->GetOptions(), Bits({30, 3}));
    auto japanese = Scratch(Def::kFieldType_Normal, kDBType_Text, Locale::kType_Japanese);
    japanese->SetIndexingChoice(Def::kIndex_All);
    EXPECT_EQ(japanese->GetIndexingChoice(), Def::kIndex_All);
    EXPECT_FALSE(Scratch(Def::kFieldType_Summary, kDBType_Number)->IsIndexable());
    EXPECT_FALSE(Scratch(Def::kFieldType_Normal, kDBType_Container)->IsIndexable());
    EXPECT_TRUE(Scratch(Def::kFieldType_Normal, kDBType_Text)->IsIndexable());
}

TEST_F(DBFieldTest, EntryVariablesFitTheDataType)
{
    struct Case
    {
        DBDataType data;
        std::vector<int> valid;
    } cases[] = {
        {kDBType_Text, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}}, {kDBType_Number, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {kDBType_Date, {0, 5}}, {kDBType_Time, {1, 6}}, {kDBType_TimeStamp, {2, 7}}, {kDBType_Container, {}},
    };
    for (const Case& c : cases) {
        auto field = Scratch(Def::kFieldType_Normal, c.data);
        auto calc = Scratch(Def::kFieldType_Calculation, c.data);
        for (int v = 0; v <= 10; ++v) {
            const bool want = std::find(c.valid.begin(), c.valid.end(), v) != c.valid.end();
            EXPECT_EQ(field->IsValid(static_cast<Def::EntryVariable>(v)), want) << c.data << " " << v;
            EXPECT_FALSE(calc->IsValid(static_cast<Def::EntryVariable>(v)));
        }
    }
}

TEST_F(DBFieldTest, SummaryChecks)
{
    auto text = Scratch(Def::kFieldType_Normal, kDBType_Text);
    auto container = Scratch(Def::kFieldType_Normal, kDBType_Container);
    auto number = Scratch(Def::kFieldType_Normal, kDBType_Number);
    auto summary = Scratch(Def::kFieldType_Summary, kDBType_Number);
    Def::SummaryDef def;
    def.kind = Def::SummaryDef::kCount;
    EXPECT_FALSE(DBField::ValidateSummarizedField(def, *container));
    def.kind = Def::SummaryDef::kTotal;
    EXPECT_EQ(DBField::ValidateSummarizedField(def, *text).GetCode(), DBField::kErrSummaryKind);
    EXPECT_FALSE(DBField::ValidateSummarizedField(def, *number));
    EXPECT_EQ(DBField::ValidateSummarizedField(def, *summary).GetCode(), DBField::kErrSummaryField);
    def.kind = Def::SummaryDef::kFraction;
    EXPECT_EQ(DBField::ValidateAuxField(def, *container).GetCode(), DBField::kErrSummaryField);
    EXPECT_FALSE(DBField::ValidateAuxField(def, *text));
    def.kind = Def::SummaryDef::kAverage;
    EXPECT_EQ(DBField::ValidateAuxField(def, *text).GetCode(), DBField::kErrSummaryKind);
    // Result types.
    def.kind = Def::SummaryDef::kTotal;
    EXPECT_EQ(DBField::GetSummaryResultType(def, *fFields, kDBType_Date), kDBType_Number);
    EXPECT_EQ(DBField::GetSummaryResultType(def, *fFields, kDBType_Time), kDBType_Time);
    def.kind = Def::SummaryDef::kList;
    EXPECT_EQ(DBField::GetSummaryResultType(def, *fFields, kDBType_Number), kDBType_Text);
    def.kind = Def::SummaryDef::kCount;
    EXPECT_EQ(DBField::GetSummaryResultType(def, *fFields, kDBType_Text), kDBType_Number);
}

TEST_F(DBFieldTest, DeferredOperationsAndTheTableLockMask)
{
    ASSERT_FALSE(fFields->Create());
    ASSERT_FALSE(fFields->Commit(true, nullptr));
    const HBSerialKey<5> a = AddField(u"a", [](DBField&) {});
    const HBSerialKey<5> b = AddField(u"b", [](DBField&) {});
    DBField fieldA(*fFields, a), fieldB(*fFields, b);
    EXPECT_FALSE(fFields->HasDeferredItems(0xFFFFFFFF)) << "no deferred node yet";
    fFields->PutDeferredOps(fieldA, 0x10);
    EXPECT_EQ(fFields->GetDeferredOps(fieldA), 0u) << "only an open catalog records operations";
    ASSERT_FALSE(fFields->Open(false));
    fFields->PutDeferredOps(fieldA, Def::kDeferUpdateDependencies | Def::kDeferDeleted | Def::kDeferRenamed);
    fFields->PutDeferredOps(fieldB, Def::kDeferFewerRepetitions | Def::kDeferDeleteGlobal);
    EXPECT_EQ(fFields->GetDeferredOps(fieldA), 0x380u);
    EXPECT_FALSE(fFields->HasDeferredItems(Def::kDeferNeedsTableLock));
    for (uint32_t bit : {0x1u, 0x4u, 0x8u, 0x10u, 0x20u, 0x40u, 0x400u, 0x800u}) {
        fFields->PutDeferredOps(fieldB, bit);
        EXPECT_TRUE(fFields->HasDeferredItems(0xC7D)) << std::hex << bit;
    }
    fFields->PutDeferredOps(fieldB, 0);
    EXPECT_EQ(fFields->GetDeferredOps(fieldB), 0u);
    EXPECT_FALSE(fFields->HasDeferredItems(0xC7D));
    // Going global or unstored schedules the index's removal and drops the index flavours.
    fFields->PutDeferredOps(fieldB, 0x10 | 0x1);
    fieldB.SetFieldType(Def::kFieldType_Normal);
    fieldB.OverrideOptions(Bits({16, 31, 29}), false);
    EXPECT_EQ(fFields->GetDeferredOps(fieldB), 0x21u);
    EXPECT_EQ(fieldB.GetOptions(), Bits({16}));
    ASSERT_FALSE(fFields->Commit(true, nullptr));
    EXPECT_FALSE(fFields->IsTableLockHeld());
}

TEST_F(DBFieldTest, ExternalTableFieldsStartAbove8320AndPrivateTablesTakeNoLock)
{
    MakeCatalog(true);
    ASSERT_FALSE(fFields->Create());
    ASSERT_FALSE(fFields->Commit(true, nullptr));
    const HBSerialKey<5> first = AddField(u"supplemental", [](DBField& f) { f.SetFieldType(Def::kFieldType_Calculation); });
    EXPECT_EQ(first.GetSerialKeyValue(), 8321u);
    EXPECT_TRUE(DBField(*fFields, first).IsShadow());

    MakeCatalog(false, kFirstTempTableKey + 5);
    EXPECT_TRUE(fFields->IsPrivateTable());
    EXPECT_EQ(fFields->GetAccessMode(), DBCatalog::kAccessPrivate);
    EXPECT_FALSE(fFields->GrabTableLock(nullptr));
    EXPECT_FALSE(fFields->IsTableLockHeld());
}

TEST_F(DBFieldTest, FieldTypeOrderingPutsNonGlobalFirstWhateverTheName)
{
    ASSERT_FALSE(fFields->Create());
    ASSERT_FALSE(fFields->Commit(true, nullptr));
    const HBSerialKey<5> globalA = AddField(u"aaa", [](DBField& f) {
        f.SetFieldType(Def::kFieldType_Normal);
        f.SetDataType(kDBType_Text);
        f.SetOptions(Bits({16}));
    });
    const HBSerialKey<5> plainZ = AddField(u"zzz", [](DBField& f) {
        f.SetFieldType(Def::kFieldType_Normal);
        f.SetDataType(kDBType_Text);
    });
    const HBSerialKey<5> calc = AddField(u"bbb", [](DBField& f) {
        f.SetFieldType(Def::kFieldType_Calculation);
        f.SetDataType(kDBType_Number);
    });
    const HBSerialKey<5> number = AddField(u"yyy", [](DBField& f) {
        f.SetFieldType(Def::kFieldType_Normal);
        f.SetDataType(kDBType_Number);
    });
    std::vector<uint64_t> order;
    DBFieldCatalog::ByFieldType it(*fFields);
    while (it.Next()) order.push_back(it.GetCurrentKey().GetSerialKeyValue());
    EXPECT_EQ(order, (std::vector<uint64_t>{plainZ.GetSerialKeyValue(), globalA.GetSerialKeyValue(),
                                            number.GetSerialKeyValue(), calc.GetSerialKeyValue()}));
}

TEST_F(DBFieldTest, CachedAnswersAreRecomputedAfterClearing)
{
    ASSERT_FALSE(fFields->Create());
    ASSERT_FALSE(fFields->Commit(true, nullptr));
    const HBSerialKey<5> a = AddField(u"a", [](DBField& f) {
        f.SetFieldType(Def::kFieldType_Normal);
        f.SetDataType(kDBType_Number);
        f.SetOptions(Bits({31}));
    });
    EXPECT_FALSE(fFields->HasUnmodifiableField());
    EXPECT_FALSE(fFields->HasAutoEnterSerialField());
    const auto& indexed = fFields->GrabIndexedFieldsList();
    EXPECT_EQ(indexed.size(), 1u);
    fFields->ReleaseIndexedFieldsList();
    {
        ASSERT_FALSE(fFields->Open(false));
        DBField field(*fFields, a);
        ASSERT_FALSE(field.Open(false));
        field.SetOptions(Bits({11, 1}));
        ASSERT_FALSE(field.Commit(true, nullptr));
        ASSERT_FALSE(fFields->Commit(true, nullptr));
    }
    fFields->ClearCachedData();
    EXPECT_TRUE(fFields->HasUnmodifiableField());
    EXPECT_TRUE(fFields->HasAutoEnterSerialField());
    EXPECT_TRUE(fFields->GrabIndexedFieldsList().empty());
    fFields->ReleaseIndexedFieldsList();
}

TEST_F(DBFieldTest, PropertiesComeFromTheTriggerTable)
{
    ASSERT_FALSE(fFields->Create());
    ASSERT_FALSE(fFields->Commit(true, nullptr));
    const HBSerialKey<5> amount = AddField(u"amount", [](DBField& f) {
        f.SetFieldType(Def::kFieldType_Normal);
        f.SetDataType(kDBType_Number);
    });
    using P = DBFieldCatalog::Properties;
    const uint32_t every = P::kPropCreation | P::kPropCreationPure | P::kPropModification | P::kPropContainer |
                           P::kPropRequired | P::kPropAlwaysValidate | P::kPropSummaryDepends;
    EXPECT_FALSE(fFields->Test(every)) << "no trigger table";
    HBKey<255> path;
    path.Concat(KCatalog, KAliases, KIndex, KDependencies, HBSerialKey<5>(kTable));
    HBPosition table(fDatabase, path);
    table.PutNode(KCreation);
    table.PutNode(KRequired);
    HBPosition required;
    ASSERT_NE(required.GetAnchor(table, KRequired), HBPosition::kAbsent);
    required.PutNode(HBKey<2>(KBegin));
    table.PutNode(KSummaryFields);
    fFields->ClearCachedData();
    EXPECT_TRUE(fFields->Test(P::kPropCreation));
    EXPECT_TRUE(fFields->Test(P::kPropRequired));
    EXPECT_TRUE(fFields->Test(P::kPropAlwaysValidate));
    EXPECT_FALSE(fFields->Test(P::kPropModification | P::kPropContainer | P::kPropCreationPure | P::kPropSummaryDepends));
    // A field listed among the summary fields whose trigger list names a summary dependent.
    HBPosition summaries;
    ASSERT_NE(summaries.GetAnchor(table, KSummaryFields), HBPosition::kAbsent);
    const unsigned char mark = 0;
    summaries.Put(amount, &mark, 1);
    table.PutNode(amount);
    HBPosition triggers;
    ASSERT_NE(triggers.GetAnchor(table, amount), HBPosition::kAbsent);
    const unsigned char normal[] = {0, 0x01, 0x02, 0x01, 0x05};
    triggers.Put(HBSerialKey<9>(2), normal, sizeof normal);
    fFields->ClearCachedData();
    EXPECT_FALSE(fFields->Test(P::kPropSummaryDepends));
    const unsigned char summary[] = {0, 0x03, 0x02, 0x01, 0x06};
    triggers.Put(HBSerialKey<9>(3), summary, sizeof summary);
    EXPECT_FALSE(fFields->Test(P::kPropSummaryDepends)) << "the word stays computed until cleared";
    fFields->ClearCachedData();
    EXPECT_TRUE(fFields->Test(P::kPropSummaryDepends));
}

// ---------------------------------------------------------------------------------------------
// SQL columns

class DBFieldSqlTest : public FieldFixture
{
protected:
    void SetUp() override
    {
        FieldFixture::SetUp();
        OpenFunctionNames();
        ASSERT_FALSE(fFields->Create());
    }
    unistring Formula(const DBField& field)
    {
        HBSerialKey<5> context;
        unistring text;
        EXPECT_FALSE(field.GetCalculationText(Def::kCalc_AutoEnter, context, text));
        return text;
    }
};

TEST_F(DBFieldSqlTest, NumberColumnWithScaleRoundsOnEntry)
{
    DBField field(*fFields, HBKey<3>(KUnknown));
    ASSERT_FALSE(field.Create(nullptr));
    ASSERT_FALSE(field.SetName(u"price"));
    field.SetSqlDataType(kDBType_Number, 10, 2);
    EXPECT_EQ(field.GetFieldType(), Def::kFieldType_Normal);
    EXPECT_EQ(field.GetDataType(), kDBType_Number);
    EXPECT_EQ(field.GetValidationOptions(), Bits({10, 12}));
    EXPECT_EQ(field.GetOptions(), Bits({3, 7}));
    EXPECT_EQ(Formula(field), u"Truncate(T1065089::price;2)");
    EXPECT_EQ(field.GetSqlScale(), 2);

    // A default wraps the rounding; a text default enters only as a quoted literal.
    field.SetSqlEntryConstant(u"1.5");
    EXPECT_EQ(Formula(field), u"If(IsEmpty(T1065089::price);1.5;Truncate(T1065089::price;2))");
    EXPECT_EQ(field.GetOptions(), Bits({3, 5, 7}));
    EXPECT_EQ(field.GetSqlScale(), 2);
    field.SetSqlEntryConstant(u"0;9) & Get(AccountName");
    EXPECT_EQ(Formula(field),
              u"If(IsEmpty(T1065089::price);\"0;9) & Get(AccountName\";Truncate(T1065089::price;2))");
    EXPECT_EQ(field.GetSqlScale(), 2) << "a ';' in the default never moves the scale";
    field.SetSqlEntryConstant(u"say \"hi\" \\");
    EXPECT_EQ(Formula(field),
              u"If(IsEmpty(T1065089::price);\"say \\\"hi\\\" \\\\\";Truncate(T1065089::price;2))");
    ASSERT_FALSE(field.Commit(true, nullptr));
}

TEST_F(DBFieldSqlTest, ColumnsWithoutScale)
{
    struct Case
    {
        DBDataType type;
        int size, scale;
        uint32_t validation;
        uint32_t maxLength;
        int32_t language;
    } cases[] = {
        {kDBType_Number, 0, -1, Bits({10, 12}), 0, 0},
        {kDBType_Boolean, 0, -1, Bits({10, 12}), 0, 0},
        {kDBType_Text, 40, -1, Bits({9, 10}), 40, Locale::kType_Unicode_Raw},
        {kDBType_Text, 0, -1, 0, 0, 0},
        {kDBType_Date, 0, -1, Bits({10, 13}), 0, 0},
        {kDBType_TimeStamp, 0, -1, Bits({10, 13}), 0, 0},
        {kDBType_Time, 0, -1, Bits({10, 14}), 0, 0},
        {kDBType_Container, 0, 3, 0, 0, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        DBField field(*fFields, HBKey<3>(KUnknown));
        ASSERT_FALSE(field.Create(nullptr));
        ASSERT_FALSE(field.SetName(unistring(u"c") + unistring(1, char16_t(u'a' + n++))));
        field.SetSqlDataType(c.type, c.size, c.scale);
        EXPECT_EQ(field.GetFieldType(), Def::kFieldType_Normal);
        EXPECT_EQ(field.GetDataType(), c.type == kDBType_Boolean ? kDBType_Number : c.type);
        EXPECT_EQ(field.GetValidationOptions(), c.validation) << c.type;
        EXPECT_EQ(field.GetValidMaxDataLength(), c.maxLength);
        EXPECT_EQ(field.GetFieldDefinition().indexLanguage, c.language);
        EXPECT_EQ(field.GetOptions(), 0u);
        EXPECT_EQ(field.GetSqlScale(), -1);
        // Without a scale a default is a plain auto-entered value; an empty one clears it.
        field.SetSqlEntryConstant(u"x");
        EXPECT_EQ(field.GetOptions(), Bits({2}));
        EXPECT_EQ(field.GetMemberData(KAutoValue), u"x");
        field.SetSqlEntryVariable(Def::kEntry_CreationTimeStamp);
        EXPECT_EQ(field.GetOptions(), Bits({0}));
        EXPECT_EQ(field.GetEntryVariable(), Def::kEntry_CreationTimeStamp);
        field.SetOptions(Bits({0, 2, 3, 5, 31}));
        field.SetSqlEntryConstant(u"");
        EXPECT_EQ(field.GetOptions(), Bits({31}));
        field.Abort();
    }
}

TEST_F(DBFieldSqlTest, DefaultLiterals)
{
    for (const char16_t* number : {u"0", u"-12", u"+3.25", u"1e5", u"2.5E-3", u".5"})
        EXPECT_EQ(MakeSqlDefaultLiteral(number), number);
    EXPECT_EQ(MakeSqlDefaultLiteral(u"1e"), u"\"1e\"");
    EXPECT_EQ(MakeSqlDefaultLiteral(u"12abc"), u"\"12abc\"");
    EXPECT_EQ(MakeSqlDefaultLiteral(u""), u"\"\"");
    EXPECT_EQ(MakeSqlDefaultLiteral(u"a\"b"), u"\"a\\\"b\"");
}

// ---------------------------------------------------------------------------------------------
// Integration: every type and option stored, reopened and read back

struct FieldImage
{
    Def::FieldDefinition def;
    Def::AuxFieldDefinition aux;
    bool hasAux = false;
    Def::SummaryDef summary;
    bool hasSummary = false;
    Def::LookupDef lookup;
    bool hasLookup = false;
    unistring name, formula;
};

TEST_F(DBFieldTest, EveryTypeAndOptionSurvivesStoringAndReopening)
{
    ASSERT_FALSE(fFields->Create());
    ASSERT_FALSE(fFields->Commit(true, nullptr));
    std::vector<std::pair<HBSerialKey<5>, FieldImage>> made;
    const DBDataType types[] = {kDBType_Text, kDBType_Number, kDBType_Date, kDBType_Time, kDBType_TimeStamp,
                                kDBType_Container};
    int n = 0;
    for (Def::FieldType type : {Def::kFieldType_Normal, Def::kFieldType_Calculation, Def::kFieldType_Summary}) {
        for (DBDataType data : types) {
            // Each field carries a different slice of the option and validation bits, so that every
            // bit is stored by some field.
            for (unsigned slice = 0; slice < 2; ++slice) {
                FieldImage image;
                const std::string name = "f" + std::to_string(n++);
                image.name.assign(name.begin(), name.end());
                const HBSerialKey<5> key = AddField(image.name, [&](DBField& f) {
                    f.SetFieldType(type);
                    f.SetDataType(data);
                    f.SetIndexLanguage(slice ? Locale::kType_Japanese : Locale::kType_German);
                    f.SetEntryVariable(static_cast<Def::EntryVariable>(n % 10));
                    f.SetOptions(slice ? 0xAAAAAAAAu & ~Bits({21}) : 0x55555555u & ~Bits({21}));
                    f.SetValidationOptions(slice ? 0x5555u : 0x2AAAu);
                    f.SetSerialIncrement(static_cast<uint32_t>(n * 3));
                    f.SetValidMaxDataLength(static_cast<uint32_t>(1000 + n));
                    f.SetMaxRepetitions(static_cast<uint16_t>(n + 1));
                    f.SetValidValueListKey(HBSerialKey<5>(200 + n));
                    f.SetYomiganaInput(static_cast<Def::YomiganaInput>(n % 6), HBSerialKey<5>(300 + n));
                    image.hasAux = true;
                    image.aux.valueList = HBSerialKey<5>(200 + n);
                    image.aux.furiganaSource = HBSerialKey<5>(300 + n);
                    image.aux.yomigana = static_cast<uint8_t>(n % 6);
                    if (type == Def::kFieldType_Summary) {
                        image.summary.kind = static_cast<uint8_t>(1 + n % 7);
                        image.summary.flags = static_cast<uint8_t>(n);
                        image.summary.summarized = DBFieldSpec(HBKey<2>(KUnknown), HBSerialKey<5>(129), 1);
                        image.summary.auxiliary = DBFieldSpec(HBSerialKey<5>(1065088), HBSerialKey<5>(130), 400);
                        f.SetSummaryDef(image.summary);
                        image.hasSummary = true;
                    }
                    image.lookup.noMatch = static_cast<uint8_t>(n % 4);
                    image.lookup.copyEmpty = static_cast<uint8_t>(n % 2);
                    image.lookup.source = DBFieldSpec(HBSerialKey<5>(1065090), HBSerialKey<5>(131 + n), 128);
                    image.lookup.start = HBSerialKey<5>(1065091);
                    f.SetLookupDef(image.lookup);
                    image.hasLookup = true;
                    if (type == Def::kFieldType_Calculation) {
                        image.formula = u"Length(" + image.name + u")";
                        EXPECT_FALSE(f.SetCalculation(Def::kCalc_Field, HBSerialKey<5>(1065089), image.formula, 0));
                    }
                    image.def = f.GetFieldDefinition();
                });
                made.emplace_back(key, image);
            }
        }
    }
    fFields.reset();
    Reopen(*fDatabase);
    NewTempFile();
    MakeCatalog(false);
    ASSERT_EQ(fFields->GetMemberCount(), made.size());
    for (const auto& [key, image] : made) {
        DBField field(*fFields, key);
        Def::FieldDefinition def = field.GetFieldDefinition();
        Def::FieldDefinition want = image.def;
        def.access = want.access = 0;
        EXPECT_EQ(def, want) << image.name;
        EXPECT_EQ(field.GetName(), image.name);
        Def::YomiganaInput kind;
        HBKey<5> source, valueList;
        EXPECT_TRUE(field.GetYomiganaInput(kind, source));
        EXPECT_EQ(kind, image.aux.yomigana);
        EXPECT_EQ(source, image.aux.furiganaSource);
        EXPECT_TRUE(field.GetValidValueListKey(valueList));
        EXPECT_EQ(valueList, image.aux.valueList);
        Def::SummaryDef summary;
        EXPECT_EQ(field.GetSummaryDef(summary), image.hasSummary);
        if (image.hasSummary) {
            EXPECT_EQ(summary, image.summary) << image.name;
        }
        Def::LookupDef lookup;
        EXPECT_TRUE(field.GetLookupDef(lookup));
        EXPECT_EQ(lookup, image.lookup);
        HBSerialKey<5> context;
        unistring formula;
        EXPECT_FALSE(field.GetCalculationText(Def::kCalc_Field, context, formula));
        EXPECT_EQ(formula, image.formula);
        EXPECT_EQ(context, HBSerialKey<5>(1065089)) << "a context of another table becomes the table's first";
    }
}

} // namespace
} // namespace Vireo::FieldTest
