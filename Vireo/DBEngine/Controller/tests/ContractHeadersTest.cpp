// The shared headers of files, file users, sessions, locks, record transactions and catalogs:
// every one compiles on its own terms, the numbers callers and stored or transmitted forms rely
// on keep their values, and the lock tables agree with the conflict lists they were written from.
#include "Vireo/DBEngine/Controller/DBFile.h"
#include "Vireo/DBEngine/Controller/DBFileUser.h"
#include "Vireo/DBEngine/Schema/DBCatalog.h"
#include "Vireo/DBEngine/Session/DBAuthenticationInfo.h"
#include "Vireo/DBEngine/Session/DBLock.h"
#include "Vireo/DBEngine/Session/DBLockError.h"
#include "Vireo/DBEngine/Session/DBLockMgr.h"
#include "Vireo/DBEngine/Session/DBLockUser.h"
#include "Vireo/DBEngine/Session/DBMesgAddr.h"
#include "Vireo/DBEngine/Session/DBSession.h"
#include "Vireo/DBEngine/Session/DBTransaction.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <type_traits>

using namespace Vireo;

// Lock types as callers name them by number: 4 a table's record list, 6 shared read, 9 a record
// or catalog bundle, 10 exclusive, 11 exclusive table update, 12 the waiting companion of 9.
static_assert(kDBLockIX == 4 && kDBLockR == 6 && kDBLockW == 9 && kDBLockX == 10 && kDBLockXR == 11 &&
              kDBLockRR == 12 && kDBLockN == 5 && kDBLockIN == 1);
static_assert(kDBLockHeldType == 100 && kDBLockTypeCount == 13);
static_assert(kDBLockErrNotHeld == 8000 && kDBLockErrPending == 8001 && kDBLockErrRefused == 8002 &&
              kDBLockErrConflict == 8003 && kDBLockErrBadUpgrade == 8006 && kDBLockErrOldGuestRecord == 307);
static_assert(kWaitForever == 0xFFFFFFFFu && kDBLockNoWait == 0);
static_assert(kDBLockGranted == 2 && kDBLockIsNotify == 3 && kDBLockCanceled == 6);
static_assert(IsIntentionLockType(kDBLockIX) && !IsIntentionLockType(kDBLockN) &&
              IsNotifyLockType(kDBLockN) && IsNoWaitLockType(kDBLockRR) && !IsNoWaitLockType(kDBLockX));
// The asymmetries the lock model is known by.
static_assert(sLockCompat[kDBLockR][kDBLockIW] == 1 && sLockCompat[kDBLockIW][kDBLockR] == 0);
static_assert(sLockConversion[kDBLockR][kDBLockW] == kDBLockW); // W already covers R: 8006
static_assert(sLockConversion[kDBLockW][kDBLockR] == kDBLockW); // R to W is an upgrade
static_assert(kDBLockParentLocks[kDBLockW] == kDBLockIW && kDBLockParentLocks[kDBLockRR] == kDBLockIN);

// The marshalled session address is 4 bytes; ids of the engine never 0 (checked by their owners).
static_assert(DBMesgAddr::kMarshalledSize == 4);

// Sessions, transactions and file users.
static_assert(DBSession::kCreateNewFile == 0 && DBSession::kCreateOpenedFile == 1 &&
              DBSession::kCreateJoinedFile == 2);
static_assert(DBSession::kErrJobPending == 7100 && DBSession::kErrTempDiskFull == 809);
static_assert(DBSession::kHostPermitted == 1 && DBSession::kHostRefused == 2);
static_assert(DBTransaction::kRowAdded == 1 && DBTransaction::kRowModified == 2 &&
              DBTransaction::kRowDeleted == 3);
static_assert(DBTransaction::kDefaultAccessFlags == 48 && DBTransaction::kErrRowNotHeld == 101);
static_assert(DBFileUser::kPrefNoCatalogMods == 0x2000 && DBFileUser::kErrGuestsConnected == 823 &&
              DBFileUser::kErrStillShared == 13 && DBFileUser::kErrNotShareable == -1);
static_assert(DBFile::kKindHosted == 3 && DBFile::kKindLocalOld == 4 && DBFile::kKindLocal == 5);
static_assert(DBAuthenticationInfo::kAuthNone == 0 && DBAuthenticationInfo::kAuthNamePassword == 3 &&
              DBAuthenticationInfo::kAuthOAuth == 4);

// Catalogs.
static_assert(DBCatalogCommon::kAccessDirect == 2 && DBCatalogCommon::kAccessPrivate == 3);
static_assert(DBCatalog::kOrderKey == 1 && DBCatalog::kOrderCustom == 4);
static_assert(DBCatalog::kCatalogWhole == 1 && DBCatalog::kCatalogIgnoreNoMods == 0x20);
static_assert(DBCatalog::kErrCheckedOut == 309 && DBCatalog::kErrCatalogNotOpen == 8000);

// Hierarchy and ownership that callers rely on.
static_assert(std::is_base_of_v<HBFile, DBFile>);
static_assert(std::is_base_of_v<ExtendedError, DBLockError>);
static_assert(std::is_base_of_v<RefCountedObj, DBLockPathObj>);
static_assert(std::is_base_of_v<DBCatalogCommon, DBCatalog> && std::is_base_of_v<RefCountedObj, DBCatalog>);
static_assert(std::is_base_of_v<DBCatalogCommon, DBCatalogMember>);
static_assert(std::is_base_of_v<DBCatalog, DBSchemaCatalog> &&
              std::is_base_of_v<DBCatalogMember, DBSchemaMember>);
static_assert(std::is_abstract_v<DBCatalog> && std::is_abstract_v<DBCatalogCommon>);
static_assert(std::has_virtual_destructor_v<DBSession> && std::has_virtual_destructor_v<DBFileUser> &&
              std::has_virtual_destructor_v<DBLock> && std::has_virtual_destructor_v<DBTransaction>);
static_assert(!std::is_copy_constructible_v<DBSession> && !std::is_copy_constructible_v<DBFileUser> &&
              !std::is_copy_constructible_v<DBLockMgr> && !std::is_copy_constructible_v<DBTransaction>);
// File users are made only through DBFileUser::Create.
static_assert(!std::is_constructible_v<DBFileUser, DBSession&, DBFile*, HBFile*>);

namespace {

// clang-format off
// The conflicts of each requested type, as listed beside the display names.
const std::set<unsigned> kConflicts[kDBLockTypeCount] = {
    {},
    {},
    {kDBLockX, kDBLockXR},
    {kDBLockR, kDBLockRIW, kDBLockRIX, kDBLockW, kDBLockX, kDBLockXR, kDBLockRR},
    {kDBLockR, kDBLockRIW, kDBLockRIX, kDBLockW, kDBLockX, kDBLockXR, kDBLockRR},
    {},
    {kDBLockIX, kDBLockRIX, kDBLockX, kDBLockXR},
    {kDBLockIW, kDBLockIX, kDBLockR, kDBLockRIW, kDBLockRIX, kDBLockW, kDBLockX, kDBLockXR, kDBLockRR},
    {kDBLockIW, kDBLockIX, kDBLockR, kDBLockRIW, kDBLockRIX, kDBLockW, kDBLockX, kDBLockXR, kDBLockRR},
    {kDBLockIW, kDBLockIX, kDBLockRIW, kDBLockRIX, kDBLockW, kDBLockX, kDBLockXR, kDBLockRR},
    {kDBLockIR, kDBLockIW, kDBLockIX, kDBLockR, kDBLockRIW, kDBLockRIX, kDBLockW, kDBLockX, kDBLockXR, kDBLockRR},
    {kDBLockIR, kDBLockIW, kDBLockIX, kDBLockR, kDBLockRIW, kDBLockRIX, kDBLockW, kDBLockX, kDBLockXR, kDBLockRR},
    {kDBLockRR},
};
// clang-format on

uint32_t Fold(std::initializer_list<uint32_t> types)
{
    uint32_t group = kDBLockNone;
    for (uint32_t type : types)
        group = static_cast<uint32_t>(sLockConversion[type][group]);
    return group;
}

} // namespace

TEST(ContractLockTables, CompatibilityMatchesTheConflictLists)
{
    for (unsigned requested = 0; requested < kDBLockTypeCount; ++requested) {
        for (unsigned held = 0; held < kDBLockTypeCount; ++held) {
            EXPECT_EQ(sLockCompat[requested][held], kConflicts[requested].count(held) ? 0 : 1)
                << LockTypeNames[requested] << " asked beside " << LockTypeNames[held];
        }
    }
}

TEST(ContractLockTables, NotificationTypesNeverConflict)
{
    for (unsigned other = 0; other < kDBLockTypeCount; ++other) {
        for (uint32_t notify : {uint32_t(kDBLockIN), uint32_t(kDBLockN)}) {
            EXPECT_EQ(sLockCompat[notify][other], 1);
            EXPECT_EQ(sLockCompat[other][notify], 1);
        }
    }
}

TEST(ContractLockTables, GroupsFoldToTheStrongerType)
{
    struct Case
    {
        std::initializer_list<uint32_t> types;
        uint32_t group;
    };
    const Case cases[] = {
        {{}, kDBLockNone},
        {{kDBLockN}, kDBLockN},
        {{kDBLockN, kDBLockIR}, kDBLockIR},
        {{kDBLockR, kDBLockIW}, kDBLockRIW},
        {{kDBLockIW, kDBLockR}, kDBLockRIW},
        {{kDBLockR, kDBLockIX}, kDBLockRIX},
        {{kDBLockW, kDBLockIX}, kDBLockX},
        {{kDBLockRR, kDBLockX}, kDBLockXR},
        {{kDBLockXR, kDBLockIN}, kDBLockXR},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Fold(c.types), c.group);
    // Every type folded with itself stays itself, and the empty type changes nothing.
    for (uint32_t type = 0; type < kDBLockTypeCount; ++type) {
        EXPECT_EQ(Fold({type, type}), type);
        EXPECT_EQ(static_cast<uint32_t>(sLockConversion[kDBLockNone][type]), type);
    }
}

TEST(ContractLockTables, ParentsAreIntentionOrNotifyTypes)
{
    for (uint32_t type = 1; type < kDBLockTypeCount; ++type) {
        const uint32_t parent = kDBLockParentLocks[type];
        EXPECT_TRUE(IsIntentionLockType(parent)) << LockTypeNames[type];
        // Intention types are their own parents.
        if (IsIntentionLockType(type)) {
            EXPECT_EQ(parent, type);
        }
    }
}

TEST(ContractLockTables, DisplayNamesKeepTheirWidth)
{
    EXPECT_EQ(std::strlen(LockTypeNames[0]), 10u);
    for (unsigned type = 1; type < kDBLockTypeCount; ++type)
        EXPECT_EQ(std::strlen(LockTypeNames[type]), 3u);
    EXPECT_STREQ(LockStatusNames[kDBLockIsNotify], "Is Notify");
}
