// Privilege sets and table access on bare stores: the built-in sets byte for byte, the access
// record's packing and defaults, the fallbacks of table and field access, application quads, the
// guarded changes (217, 8401, 8402, 8403, 12) and the integrity marks.
#include "SecurityTestFixture.h"

#include <string>

namespace Vireo::SecurityTest {
namespace {

class PrivilegesTest : public SecurityFixture
{
protected:
    // The stored bytes at a path below a set's member node in the database file.
    std::string Stored(const HBAbstractKey& set, std::initializer_list<const HBAbstractKey*> below)
    {
        HBKey<255> path(KPrivileges);
        path.Append(KItems);
        path.Append(set);
        for (const HBAbstractKey* part : below) path.Append(*part);
        HBPosition root(fDatabase);
        std::string bytes;
        if (root.GetValue(path, bytes) != HBPosition::kValue) return "absent";
        std::string hex;
        char buffer[4];
        for (unsigned char c : bytes) {
            std::snprintf(buffer, sizeof buffer, "%02X", c);
            hex += buffer;
        }
        return hex;
    }
};

TEST_F(PrivilegesTest, BuiltInSetsAreExactlyAsTabled)
{
    const HBKey<4> options(static_cast<unsigned char>(10)), lifetime(static_cast<unsigned char>(12)),
        minimum(static_cast<unsigned char>(13)), app(static_cast<unsigned char>(9));
    struct Row
    {
        const HBAbstractKey* key;
        const char16_t* name;
        const char* access;
        const char* options;
        uint16_t effective;
        const char* layouts;
        const char* scripts;
        const char* lists;
    };
    const Row rows[] = {
        {&KIndex, u"[Full Access]", "5503", "9FFF", 0xFFFF, "DF", "D7", "D7"},
        {&KType, u"[Data Entry Only]", "5503", "0304", 0x6304, "DE", "D6", "D6"},
        {&KCatalog, u"[Read-Only Access]", "1003", "0304", 0x6304, "DE", "D6", "D6"},
    };
    EXPECT_EQ(fSets->GetMemberCount(), 3u);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.access + std::string(" ") + row.options + " " + row.layouts);
        EXPECT_EQ(Stored(*row.key, {&KType}), row.access);
        EXPECT_EQ(Stored(*row.key, {&options}), row.options);
        EXPECT_EQ(Stored(*row.key, {&lifetime}), "0000");
        EXPECT_EQ(Stored(*row.key, {&minimum}), "0000");
        EXPECT_EQ(Stored(*row.key, {&app, &KLayoutDefs}), row.layouts);
        EXPECT_EQ(Stored(*row.key, {&app, &KScriptDefs}), row.scripts);
        EXPECT_EQ(Stored(*row.key, {&app, &KValueLists}), row.lists);
        DBPrivileges set(*fSets, *row.key);
        EXPECT_EQ(set.GetNameNonLocalized(), unistring(row.name));
        EXPECT_EQ(set.GetName(), unistring(row.name)); // the shipped engine strings
        EXPECT_EQ(set.GetFileOptions(), row.effective);
        DBAccess access;
        set.GetDefaultTableAccess(access);
        EXPECT_EQ(access.GetDefaultFieldAccess(), kAccessModifiable);
        CRC computed, stored;
        set.ComputeCRC(computed);
        ASSERT_FALSE(set.GetCRC(stored));
        EXPECT_TRUE(computed == stored);
    }
    EXPECT_FALSE(fSets->HasBeenTampered());
}

TEST_F(PrivilegesTest, AccessRecordPackingAndDefaults)
{
    struct Case
    {
        DBAccess::RowLevel create, view, edit, remove;
        DBAccessLevel field;
        unsigned char byte0, byte1;
    };
    const Case cases[] = {
        {DBAccess::kRowNo, DBAccess::kRowNo, DBAccess::kRowNo, DBAccess::kRowNo, kAccessNone, 0x00, 0x01},
        {DBAccess::kRowYes, DBAccess::kRowYes, DBAccess::kRowYes, DBAccess::kRowYes, kAccessModifiable, 0x55, 0x03},
        {DBAccess::kRowLimited, DBAccess::kRowNo, DBAccess::kRowYes, DBAccess::kRowLimited, kAccessViewOnly, 0x86, 0x02},
        {DBAccess::kRowNo, DBAccess::kRowLimited, DBAccess::kRowNo, DBAccess::kRowYes, kAccessUnknown, 0x21, 0x00},
    };
    for (const Case& c : cases) {
        DBAccess access;
        access.SetLevel(DBAccess::kCreate, c.create);
        access.SetLevel(DBAccess::kView, c.view);
        access.SetLevel(DBAccess::kEdit, c.edit);
        access.SetLevel(DBAccess::kDelete, c.remove);
        access.SetDefaultFieldAccess(c.field);
        unsigned char bytes[2];
        access.Pack(bytes);
        EXPECT_EQ(bytes[0], c.byte0);
        EXPECT_EQ(bytes[1], c.byte1);
        DBAccess back;
        back.Unpack(bytes);
        for (int s = 0; s < 4; ++s)
            EXPECT_EQ(back.GetLevel(static_cast<DBAccess::Selector>(s)), access.GetLevel(static_cast<DBAccess::Selector>(s)));
        EXPECT_EQ(back.GetDefaultFieldAccess(), c.field);
    }
    // Bits 7-2 of byte 1 are kept as found.
    DBAccess kept;
    const unsigned char found[2] = {0x55, 0xA6};
    kept.Unpack(found);
    EXPECT_EQ(kept.GetDefaultFieldAccess(), kAccessViewOnly);
    kept.SetDefaultFieldAccess(kAccessModifiable);
    unsigned char again[2];
    kept.Pack(again);
    EXPECT_EQ(again[1], 0xA7);

    // A fresh object, and a custom set with nothing stored: no rights, field access 1.
    DBAccess fresh;
    EXPECT_FALSE(fresh.HasAnyAccess());
    EXPECT_EQ(fresh.GetDefaultFieldAccess(), kAccessNone);
    const HBKey<16> custom = AddSet(u"Empty");
    DBPrivileges set(*fSets, custom);
    DBAccess access;
    set.GetTableAccess(HBSerialKey<5>(130), access);
    EXPECT_FALSE(access.HasAnyAccess());
    EXPECT_EQ(set.GetFieldAccess(HBSerialKey<5>(130), HBSerialKey<5>(1)), kAccessNone);
    EXPECT_EQ(set.GetFileOptions(), 0x6000);
    EXPECT_EQ(Stored(custom, {&KType}), "absent");
}

TEST_F(PrivilegesTest, TableAndFieldAccessFallBack)
{
    const HBSerialKey<5> sales(129), staff(130), field1(1), field2(2);
    const HBKey<16> key = AddSet(u"Clerks", [&](DBPrivileges& set) {
        DBAccess defaults;
        defaults.SetLevel(DBAccess::kView, DBAccess::kRowLimited);
        defaults.SetCalculation(DBAccess::kView, u"odd");
        defaults.SetDefaultFieldAccess(kAccessViewOnly);
        set.SetDefaultTableAccess(defaults);
        DBAccess own;
        own.SetLevel(DBAccess::kCreate, DBAccess::kRowYes);
        own.SetLevel(DBAccess::kView, DBAccess::kRowYes);
        own.SetLevel(DBAccess::kEdit, DBAccess::kRowLimited); // no calculation: no edit
        own.SetDefaultFieldAccess(kAccessModifiable);
        set.SetTableAccess(sales, own);
        set.SetFieldAccess(sales, field2, kAccessNone);
    });
    DBPrivileges set(*fSets, key);
    DBAccess salesAccess, staffAccess;
    set.GetTableAccess(sales, salesAccess);
    EXPECT_EQ(salesAccess.GetLevel(DBAccess::kCreate), DBAccess::kRowYes);
    EXPECT_EQ(salesAccess.GetLevel(DBAccess::kEdit), DBAccess::kRowNo);
    set.GetTableAccess(staff, staffAccess);
    // A table without its own node takes the default, with its calculation.
    EXPECT_EQ(staffAccess.GetLevel(DBAccess::kView), DBAccess::kRowLimited);
    EXPECT_EQ(staffAccess.GetCalculation(DBAccess::kView), u"odd");
    EXPECT_EQ(set.GetFieldAccess(sales, field1), kAccessModifiable);
    EXPECT_EQ(set.GetFieldAccess(sales, field2), kAccessNone);
    EXPECT_EQ(set.GetFieldAccess(staff, field1), kAccessViewOnly);
    // Occurrence keys read as no access, temporary tables as full access.
    DBAccess occurrence;
    set.GetTableAccess(HBSerialKey<5>(kFirstTableAliasKey + 1), occurrence);
    EXPECT_FALSE(occurrence.HasAnyAccess());
    EXPECT_TRUE(set.CalculationUsesField(sales, field1) == false);
    HBKey<255> table;
    ASSERT_TRUE(set.GetNextTableKey(table));
    EXPECT_EQ(table, sales);
    EXPECT_FALSE(set.GetNextTableKey(table));
    HBKey<255> field;
    ASSERT_TRUE(set.GetNextField(sales, field));
    EXPECT_EQ(field, field2);
    EXPECT_FALSE(set.AllFieldAccessDefaulted());
    EXPECT_FALSE(set.AllTableAccessDefaulted());
}

TEST_F(PrivilegesTest, ApplicationQuadsOfKindsAndMembers)
{
    using Q = DBPrivileges::AccessQuad;
    EXPECT_EQ(Q::Make(1, 1, 1, 3).Pack(), 0xD5);
    EXPECT_EQ(Q::Unpack(0x1B).q[0], 3);
    EXPECT_EQ(Q::Unpack(0x1B).q[1], 2);
    EXPECT_EQ(Q::Unpack(0x1B).q[2], 1);
    EXPECT_EQ(Q::Unpack(0x1B).q[3], 0);
    const HBSerialKey<5> layout(7), other(8);
    HBKey<255> member(KLayoutDefs);
    member.Append(layout);
    const HBKey<16> key = AddSet(u"Layouts", [&](DBPrivileges& set) {
        set.SetApplicationAccess(KLayoutDefs, Q::Make(2, 3, 1, 3));
        set.SetApplicationAccess(member, Q::Make(1, 1, 1, 3));
    });
    DBPrivileges set(*fSets, key);
    EXPECT_TRUE(set.GetApplicationAccess(KLayoutDefs, layout) == Q::Make(1, 1, 1, 3));
    // A member without its own quad takes the kind's.
    EXPECT_TRUE(set.GetApplicationAccess(KLayoutDefs, other) == Q::Make(2, 3, 1, 3));
    // A kind with nothing stored takes the default (1, 1, 1, 3).
    EXPECT_TRUE(set.GetApplicationAccess(KScriptDefs, other) == Q::Make(1, 1, 1, 3));
}

TEST_F(PrivilegesTest, GuardedChanges)
{
    // 217: built-in sets cannot be opened for change.
    for (const HBAbstractKey* builtIn : {&static_cast<const HBAbstractKey&>(KIndex),
                                         &static_cast<const HBAbstractKey&>(KType),
                                         &static_cast<const HBAbstractKey&>(KCatalog)}) {
        DBPrivileges set(*fSets, *builtIn);
        EXPECT_EQ(set.Open(false).GetCode(), DBPrivileges::kErrBuiltInSet);
    }
    // 8402: [Full Access] cannot be duplicated; the others can.
    {
        DBPrivileges full(*fSets, KIndex), copy(*fSets, HBKey<3>(KUnknown));
        EXPECT_EQ(copy.Duplicate(full).GetCode(), DBPrivileges::kErrCannotDuplicate);
        DBPrivileges readOnly(*fSets, KCatalog), copy2(*fSets, HBKey<3>(KUnknown));
        ASSERT_FALSE(copy2.Duplicate(readOnly));
        EXPECT_FALSE(copy2.SetName(u"Read-only copy"));
        EXPECT_FALSE(copy2.Commit(true, nullptr));
    }
    // 8403: an allowed creation option must come with modifiable access to its kind.
    struct Tie
    {
        uint16_t bit;
        const HBAbstractKey* kind;
    };
    for (const Tie& tie : {Tie{DBPrivileges::kOptionLayouts, &KLayoutDefs}, Tie{DBPrivileges::kOptionScripts, &KScriptDefs},
                           Tie{DBPrivileges::kOptionValueLists, &KValueLists}}) {
        DBPrivileges set(*fSets, HBKey<3>(KUnknown));
        ASSERT_FALSE(set.Create(nullptr));
        EXPECT_FALSE(set.SetName(u"Makers " + unistring(std::to_string(tie.bit), Unicode::kEncoding_UTF8)));
        set.SetFileOptions(tie.bit);
        set.SetApplicationAccess(*tie.kind, DBPrivileges::AccessQuad::Make(2, 1, 1, 3));
        EXPECT_EQ(set.Commit(false, nullptr).GetCode(), DBPrivileges::kErrOptionConflict);
        set.SetApplicationAccess(*tie.kind, DBPrivileges::AccessQuad::Make(3, 1, 1, 3));
        EXPECT_FALSE(set.Commit(true, nullptr));
    }
    // 12 and 8200: names are unique and without outer spaces.
    const HBKey<16> first = AddSet(u"First");
    AddSet(u"Second");
    {
        DBPrivileges set(*fSets, first);
        ASSERT_FALSE(set.Open(false));
        EXPECT_EQ(set.SetName(u"second").GetCode(), DBCatalogMember::kErrNameTaken);
        EXPECT_EQ(set.ValidateName(u"Third ").GetCode(), DBCatalogMember::kErrNameSpaces);
        set.Abort();
    }
    // 8401: a set an account names cannot be deleted; once unused it can.
    const HBKey<16> account = AddAccount(u"Kim", u"pw", first);
    {
        DBPrivileges set(*fSets, first);
        EXPECT_EQ(set.Delete(nullptr).GetCode(), DBPrivileges::kErrSetInUse);
    }
    EditAccount(account, [&](DBUserAccount& a) { a.SetPrivilegesKey(KCatalog); });
    {
        DBPrivileges set(*fSets, first);
        EXPECT_FALSE(set.Delete(nullptr));
    }
    EXPECT_FALSE(fSets->MemberExists(first));
}

TEST_F(PrivilegesTest, AChangedByteMarksTheCatalogTampered)
{
    const HBKey<16> key = AddSet(u"Marked", [](DBPrivileges& set) { set.SetPasswordLifetime(30); });
    EXPECT_FALSE(fSets->HasBeenTampered());
    // Someone edits the lifetime in the file without the engine.
    HBKey<255> path(KPrivileges);
    path.Append(KItems);
    path.Append(key);
    path.Append(HBKey<4>(static_cast<unsigned char>(12)));
    {
        HBPosition root(fDatabase);
        const unsigned char days[2] = {0x7F, 0xFF};
        root.Put(path, days, 2);
    }
    NewTempFile();
    fSets = std::make_unique<DBPrivilegesCatalog>(Stores());
    EXPECT_TRUE(fSets->HasBeenTampered());
    // An empty catalog counts as tampered too.
    DBCatalog::Stores empty;
    empty.fDatabase = &MakeFile("empty.vdb");
    empty.fTemporary = &MakeFile("empty-temp.vdb");
    DBPrivilegesCatalog none(empty);
    EXPECT_TRUE(none.HasBeenTampered());
}

} // namespace
} // namespace Vireo::SecurityTest
