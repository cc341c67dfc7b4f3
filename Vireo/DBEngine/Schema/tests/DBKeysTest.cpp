// The schema key vocabulary against its stored bytes, written out from the file format's tables
// (not from the code that builds the constants), and the key order and serial ranges they rely on.
#include "Vireo/DBEngine/Schema/DBKeys.h"
#include "Vireo/DBEngine/Storage/HBSerialKey.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

using namespace Vireo;

namespace {

using Bytes = std::vector<unsigned char>;

struct VocabularyCase
{
    const char* fName;
    const HBAbstractKey& fKey;
    Bytes fBytes;
};

// Every name with its stored bytes.
const VocabularyCase kVocabulary[] = {
    {"KLocalToFile", KLocalToFile, {0x02, 0x01, 0x00}},
    {"KCatalog", KCatalog, {0x02, 0x01, 0x03}},
    {"KTables", KTables, {0x02, 0x01, 0x10}},
    {"KAliases", KAliases, {0x02, 0x01, 0x11}},
    {"KRelations", KRelations, {0x02, 0x01, 0xFB}},
    {"KTableCatalog", KTableCatalog, {0x04, 0x01, 0x03, 0x01, 0x10}},
    {"KTableAliasCatalog", KTableAliasCatalog, {0x04, 0x01, 0x03, 0x01, 0x11}},
    {"KRelationCatalog", KRelationCatalog, {0x04, 0x01, 0x03, 0x01, 0xFB}},
    {"KLayoutDefs", KLayoutDefs, {0x02, 0x01, 0x04}},
    {"KThemeDefs", KThemeDefs, {0x02, 0x01, 0x06}},
    {"KGlobal", KGlobal, {0x02, 0x01, 0x08}},
    {"KGlobalFunctions", KGlobalFunctions, {0x02, 0x01, 0x10}},
    {"KScriptDefs", KScriptDefs, {0x02, 0x01, 0x11}},
    {"KAccess", KAccess, {0x02, 0x01, 0x17}},
    {"KUserAccounts", KUserAccounts, {0x04, 0x01, 0x17, 0x01, 0x01}},
    {"KPrivileges", KPrivileges, {0x04, 0x01, 0x17, 0x01, 0x02}},
    {"KPrivilegeExtensions", KPrivilegeExtensions, {0x04, 0x01, 0x17, 0x01, 0x03}},
    {"KAuthFiles", KAuthFiles, {0x04, 0x01, 0x17, 0x01, 0x04}},
    {"KFontList", KFontList, {0x02, 0x01, 0x19}},
    {"KLibrary", KLibrary, {0x02, 0x01, 0x1F}},
    {"KFileReferences", KFileReferences, {0x02, 0x01, 0x20}},
    {"KValueLists", KValueLists, {0x02, 0x01, 0x21}},
    {"KBaseDirectories", KBaseDirectories, {0x02, 0x01, 0x26}},
    {"KCustomMenuSets", KCustomMenuSets, {0x02, 0x01, 0x40}},
    {"KCustomMenus", KCustomMenus, {0x02, 0x01, 0x41}},
    {"KClientUserData", KClientUserData, {0x02, 0x01, 0x5D}},
    {"KClientUserDataRequests", KClientUserDataRequests, {0x02, 0x01, 0x5E}},
    {"KSavedFinds", KSavedFinds, {0x02, 0x01, 0x11}},
    {"KStandardMenuSet", KStandardMenuSet, {0x02, 0x01, 0x01}},
    {"KIndex", KIndex, {0x02, 0x01, 0x01}},
    {"KItems", KItems, {0x02, 0x01, 0x05}},
    {"KModified", KModified, {0x02, 0x01, 0xFE}},
    {"KList", KList, {0x02, 0x01, 0x07}},
    {"KNameList", KNameList, {0x02, 0x01, 0x01}},
    {"KCustomList", KCustomList, {0x02, 0x01, 0x03}},
    {"KTypeList", KTypeList, {0x02, 0x01, 0x06}},
    {"KCount", KCount, {0x02, 0x01, 0x04}},
    {"KCachedCount", KCachedCount, {0x02, 0x01, 0x0F}},
    {"KCachedCountIgnoreFolders", KCachedCountIgnoreFolders, {0x02, 0x01, 0x13}},
    {"KCachedCountValid", KCachedCountValid, {0x02, 0x01, 0x14}},
    {"KLastViewOrdering", KLastViewOrdering, {0x02, 0x01, 0x20}},
    {"KCatalogFlags", KCatalogFlags, {0x02, 0x01, 0xF2}},
    {"KModCount", KModCount, {0x02, 0x01, 0xFC}},
    {"KMasterList", KMasterList, {0x02, 0x01, 0x0D}},
    {"KDefaults", KDefaults, {0x02, 0x01, 0x18}},
    {"KName", KName, {0x02, 0x01, 0x10}},
    {"KType", KType, {0x02, 0x01, 0x02}},
    {"KDescription", KDescription, {0x02, 0x01, 0x03}},
    {"KMemberFlags", KMemberFlags, {0x02, 0x01, 0xF0}},
    {"KFlags", KFlags, {0x02, 0x01, 0xF0}},
    {"KPrivateMemberFlags", KPrivateMemberFlags, {0x02, 0x01, 0xF1}},
    {"KTags", KTags, {0x02, 0x01, 0xDA}},
    {"KStatus", KStatus, {0x02, 0x01, 0x02}},
    {"KVersion", KVersion, {0x02, 0x01, 0x05}},
    {"KShadowTables", KShadowTables, {0x02, 0x01, 0x78}},
    {"KRefCount", KRefCount, {0x02, 0x01, 0x12}},
    {"KGlyphList", KGlyphList, {0x02, 0x01, 0x06}},
    {"KArity", KArity, {0x02, 0x01, 0x20}},
    {"KFunction", KFunction, {0x02, 0x01, 0x23}},
    {"KAvailable", KAvailable, {0x02, 0x01, 0x24}},
    {"KGlobalClientVars", KGlobalClientVars, {0x02, 0x01, 0x7E}},
    {"KScopedClientVars", KScopedClientVars, {0x02, 0x01, 0x7F}},
    {"KOrigThumbImg", KOrigThumbImg, {0x02, 0x01, 0x1A}},
    {"KThumbNails", KThumbNails, {0x03, 0x02, 0x18, 0x18}},
    {"KLargeIcon", KLargeIcon, {0x02, 0x01, 0x01}},
    {"KSmallIcon", KSmallIcon, {0x02, 0x01, 0x02}},
    {"KMiniIcon", KMiniIcon, {0x02, 0x01, 0x03}},
    {"KAlias", KAlias, {0x02, 0x01, 0x04}},
    {"KFormula", KFormula, {0x02, 0x01, 0x05}},
    {"KPolish", KPolish, {0x02, 0x01, 0x06}},
    {"KEntry", KEntry, {0x02, 0x01, 0x07}},
    {"KLookup", KLookup, {0x02, 0x01, 0x08}},
    {"KLookupValue", KLookupValue, {0x02, 0x01, 0x0B}},
    {"KSerialValue", KSerialValue, {0x02, 0x01, 0x0C}},
    {"KAutoValue", KAutoValue, {0x02, 0x01, 0x0D}},
    {"KMessage", KMessage, {0x02, 0x01, 0x18}},
    {"KValidateFormula", KValidateFormula, {0x02, 0x01, 0x19}},
    {"KMinValue", KMinValue, {0x02, 0x01, 0x21}},
    {"KMaxValue", KMaxValue, {0x02, 0x01, 0x22}},
    {"KStorageFormula", KStorageFormula, {0x02, 0x01, 0x27}},
    {"KDataModCount", KDataModCount, {0x02, 0x01, 0xFB}},
    {"KSummary", KSummary, {0x02, 0x01, 0x09}},
    {"KAutoSummary", KAutoSummary, {0x03, 0x02, 0xFF, 0x00}},
    {"KSum", KSum, {0x02, 0x01, 0x03}},
    {"KMin", KMin, {0x02, 0x01, 0x01}},
    {"KMax", KMax, {0x02, 0x01, 0x02}},
    {"KUnique", KUnique, {0x02, 0x01, 0x03}},
    {"KDeferred", KDeferred, {0x02, 0x01, 0xFD}},
    {"KIncarnationID", KIncarnationID, {0x02, 0x01, 0xFD}},
    {"KDependencies", KDependencies, {0x02, 0x01, 0x0E}},
    {"KRelationDepend", KRelationDepend, {0x02, 0x01, 0x00}},
    {"KCreation", KCreation, {0x03, 0x02, 0xFF, 0x00}},
    {"KCreationPure", KCreationPure, {0x03, 0x02, 0xFF, 0x01}},
    {"KModification", KModification, {0x03, 0x02, 0xFF, 0x02}},
    {"KDependencyVersion", KDependencyVersion, {0x03, 0x02, 0xFF, 0x03}},
    {"KDirect", KDirect, {0x03, 0x02, 0xFF, 0xF0}},
    {"KValidation", KValidation, {0x03, 0x02, 0xFF, 0xF1}},
    {"KContainer", KContainer, {0x03, 0x02, 0xFF, 0xFA}},
    {"KSummaryFields", KSummaryFields, {0x03, 0x02, 0xFF, 0xFB}},
    {"KRequired", KRequired, {0x03, 0x02, 0xFF, 0xFC}},
    {"KPure", KPure, {0x03, 0x02, 0xFF, 0xFE}},
    {"KAll", KAll, {0x02, 0x01, 0xFF}},
    {"KSorted", KSorted, {0x02, 0x01, 0x08}},
    {"KSortOrder", KSortOrder, {0x02, 0x01, 0x0A}},
    {"KJoinResults", KJoinResults, {0x02, 0x01, 0x0F}},
    {"KJoinPreds", KJoinPreds, {0x02, 0x01, 0x03}},
    {"KFilter", KFilter, {0x02, 0x01, 0x25}},
    {"KValue", KValue, {0x02, 0x01, 0x01}},
    {"KnAdded", KnAdded, {0x02, 0x01, 0x56}},
    {"KnDeleted", KnDeleted, {0x02, 0x01, 0x57}},
    {"KOne", KOne, {0x02, 0x01, 0x01}},
    {"KRequests", KRequests, {0x02, 0x01, 0x06}},
    {"KInstructions", KInstructions, {0x02, 0x01, 0x01}},
    {"KUpload", KUpload, {0x02, 0x01, 0x02}},
    {"KDownload", KDownload, {0x02, 0x01, 0x03}},
    {"KOpcode", KOpcode, {0x02, 0x01, 0x00}},
    {"KSrc", KSrc, {0x02, 0x01, 0x01}},
    {"KDest", KDest, {0x02, 0x01, 0x02}},
    {"KDelList", KDelList, {0x02, 0x01, 0x03}},
    {"KFileId", KFileId, {0x02, 0x01, 0x04}},
    {"KTableKey", KTableKey, {0x02, 0x01, 0x05}},
    {"KProjList", KProjList, {0x02, 0x01, 0x06}},
    {"KFileIsGlobalAccess", KFileIsGlobalAccess, {0x02, 0x01, 0x07}},
    {"KLookupHigher", KLookupHigher, {0x02, 0x01, 0x08}},
    {"KFieldKey", KFieldKey, {0x02, 0x01, 0x09}},
    {"KOperand1", KOperand1, {0x02, 0x01, 0x0A}},
    {"KOperand2", KOperand2, {0x02, 0x01, 0x0B}},
    {"KOperand3", KOperand3, {0x02, 0x01, 0x0C}},
    {"KResult1", KResult1, {0x02, 0x01, 0x0D}},
    {"KResult2", KResult2, {0x02, 0x01, 0x0E}},
    {"KExcludeRows", KExcludeRows, {0x02, 0x01, 0x10}},
    {"KPrefixKey", KPrefixKey, {0x02, 0x01, 0x13}},
    {"KRowLimit", KRowLimit, {0x02, 0x01, 0x14}},
    {"KFalse", KFalse, {0x02, 0x01, 0x00}},
    {"KTrue", KTrue, {0x02, 0x01, 0x01}},
    {"KFormat", KFormat, {0x02, 0x01, 0x0D}},
    {"KLangOption", KLangOption, {0x02, 0x01, 0x0E}},
    {"KFileStats", KFileStats, {0x02, 0x01, 0x08}},
    {"KSSpellOptions", KSSpellOptions, {0x02, 0x01, 0x0B}},
    {"KProfileExtended", KProfileExtended, {0x02, 0x01, 0x85}},
    {"KHostedTag", KHostedTag, {0x02, 0x01, 0x99}},
    {"KHibernation", KHibernation, {0x02, 0x01, 0xF3}},
    {"KNotifications", KNotifications, {0x02, 0x01, 0xF2}},
    {"KState", KState, {0x02, 0x01, 0x06}},
    {"KODBCFlags", KODBCFlags, {0x02, 0x01, 0x72}},
    {"KUserNameCalc", KUserNameCalc, {0x02, 0x01, 0x73}},
    {"KPasswordCalc", KPasswordCalc, {0x02, 0x01, 0x74}},
    {"KSchemaName", KSchemaName, {0x02, 0x01, 0x76}},
    {"KSsoSpn", KSsoSpn, {0x02, 0x01, 0x79}},
    {"KPathString", KPathString, {0x02, 0x01, 0x82}},
    {"KImportOrder", KImportOrder, {0x02, 0x01, 0x84}},
    {"KExportOrder", KExportOrder, {0x02, 0x01, 0x85}},
    {"KProfile", KProfile, {0x02, 0x01, 0x86}},
    {"KPageFormat", KPageFormat, {0x02, 0x01, 0x87}},
    {"KPrintSettings", KPrintSettings, {0x02, 0x01, 0x88}},
    {"KCFConditions", KCFConditions, {0x02, 0x01, 0x8A}},
    {"KTabOrder", KTabOrder, {0x02, 0x01, 0x15}},
    {"KGuides", KGuides, {0x02, 0x01, 0x16}},
    {"KLayoutStyleDefs", KLayoutStyleDefs, {0x02, 0x01, 0x21}},
    {"KGlobalGuides", KGlobalGuides, {0x02, 0x01, 0x28}},
    {"KMetadataDefs", KMetadataDefs, {0x02, 0x01, 0x17}},
    {"KScriptTriggers", KScriptTriggers, {0x02, 0x01, 0x30}},
    {"KVQLRowID", KVQLRowID, {0x03, 0x02, 0x00, 0x00}},
    {"KVQLRowModID", KVQLRowModID, {0x03, 0x02, 0x00, 0x01}},
    {"KParameter", KParameter, {0x02, 0x01, 0x31}},
    {"KCatalogName", KCatalogName, {0x02, 0x01, 0x75}},
    {"KTableName", KTableName, {0x02, 0x01, 0x77}},
    {"KBlob", KBlob, {0x02, 0x01, 0x83}},
    {"KMailOptions", KMailOptions, {0x02, 0x01, 0x89}},
    {"KExternalOptions", KExternalOptions, {0x02, 0x01, 0x8B}},
    {"KFileFilterSpec", KFileFilterSpec, {0x02, 0x01, 0x8C}},
    {"KHideCondition", KHideCondition, {0x02, 0x01, 0x8D}},
    {"KActiveObjectCalc", KActiveObjectCalc, {0x02, 0x01, 0x8E}},
    {"KStatistics", KStatistics, {0x02, 0x01, 0x02}},
    {"KWord", KWord, {0x02, 0x01, 0x02}},
    {"KHistogram", KHistogram, {0x02, 0x01, 0x50}},
    {"KnTuples", KnTuples, {0x02, 0x01, 0x55}},
    {"KnEmpty", KnEmpty, {0x02, 0x01, 0x58}},
    {"KnInvalid", KnInvalid, {0x02, 0x01, 0x59}},
    {"KOffset", KOffset, {0x02, 0x01, 0x02}},
    {"KRowKey", KRowKey, {0x02, 0x01, 0x03}},
    {"KSecondaryRowKey", KSecondaryRowKey, {0x02, 0x01, 0x04}},
    {"KPrimaryData", KPrimaryData, {0x02, 0x01, 0x05}},
    {"KSecondaryData", KSecondaryData, {0x02, 0x01, 0x06}},
    {"KExternal", KExternal, {0x02, 0x01, 0x14}},
    {"KThumbnailSettings", KThumbnailSettings, {0x02, 0x01, 0x01}},
    {"KGenerateThumbnails", KGenerateThumbnails, {0x02, 0x01, 0x01}},
    {"KTemporaryCache", KTemporaryCache, {0x02, 0x01, 0x02}},
    {"KDiskCacheSize", KDiskCacheSize, {0x02, 0x01, 0x03}},
    {"KMemoryCacheSize", KMemoryCacheSize, {0x02, 0x01, 0x04}},
    {"KModPath", KModPath, {0x02, 0x01, 0x11}},
    {"KLocaleType", KLocaleType, {0x02, 0x01, 0x12}},
    {"KMessageQueues", KMessageQueues, {0x02, 0x01, 0xF1}},
    {"KCompatibility", KCompatibility, {0x02, 0x01, 0x13}},
    {"KLabelCalc", KLabelCalc, {0x02, 0x01, 0x02}},
    {"KPlaceholderText", KPlaceholderText, {0x02, 0x01, 0x06}},
    {"KStyleDefs", KStyleDefs, {0x02, 0x01, 0x16}},
    {"KBaseThemeName", KBaseThemeName, {0x02, 0x01, 0x18}},
    {"KBaseThemeVersion", KBaseThemeVersion, {0x02, 0x01, 0x19}},
    {"KInputMasks", KInputMasks, {0x02, 0x01, 0x22}},
    {"KParamList", KParamList, {0x02, 0x01, 0x21}},
    {"KRidList", KRidList, {0x02, 0x01, 0xA5}},
    {"KRidList2", KRidList2, {0x02, 0x01, 0xA6}},
    {"KRidList3", KRidList3, {0x02, 0x01, 0xA7}},
};

struct FixedCase
{
    const char* fName;
    const unsigned char* fKey;
    Bytes fBytes;
};

// The storage layer's fixed keys, which the vocabulary shares bytes with.
const FixedCase kFixed[] = {
    {"KNull", KNull, {0x00}},
    {"KBegin", KBegin, {0x02, 0x01, 0x00}},
    {"KUnknown", KUnknown, {0x02, 0x01, 0x00}},
    {"KSerNum", KSerNum, {0x02, 0x01, 0x00}},
    {"KEnd", KEnd, {0x02, 0x01, 0xFF}},
    {"KTemp", KTemp, {0x03, 0x02, 0xFF, 0x00}},
    {"KBeginH", KBeginH, {0x00, 0x01}},
    {"KEndH", KEndH, {0x00, 0xFF}},
};

Bytes KeyBytes(const unsigned char* raw)
{
    return Bytes(raw, raw + KeySize(raw));
}

std::string Hex(const Bytes& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned char b : bytes) {
        if (!text.empty()) text += ' ';
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

HBKey<255> Serial(uint64_t value)
{
    HBKey<255> key;
    key.SetSerialKeyValue(value);
    return key;
}

} // namespace

TEST(DBKeysTest, EveryConstantHoldsItsStoredBytes)
{
    std::set<std::string> names;
    for (const VocabularyCase& c : kVocabulary) {
        EXPECT_TRUE(names.insert(c.fName).second) << c.fName << " listed twice";
        EXPECT_EQ(Hex(KeyBytes(c.fKey.Bytes())), Hex(c.fBytes)) << c.fName;
        EXPECT_EQ(c.fKey.Size(), c.fBytes.size()) << c.fName;
        EXPECT_TRUE(HBAbstractKey::IsValid(c.fKey.Bytes())) << c.fName;
        // One-step keys are one sub-key; the two-step paths two.
        EXPECT_EQ(c.fKey.SubKeyCount(), c.fBytes.size() == 5 ? 2u : 1u) << c.fName;
    }
    // The boundary keys carry a marker byte beyond their counted bytes, so the expected bytes
    // say how many to read.
    for (const FixedCase& c : kFixed)
        EXPECT_EQ(Hex(Bytes(c.fKey, c.fKey + c.fBytes.size())), Hex(c.fBytes)) << c.fName;
    EXPECT_EQ(std::size(kVocabulary), 204u);
}

TEST(DBKeysTest, NamesSharingBytesAreDistinctConstantsThatCompareEqual)
{
    // Group every name by its bytes: each group compares equal within and differs without, yet
    // each name is its own object (a context-free lookup must never pick one of them).
    std::map<Bytes, std::vector<const VocabularyCase*>> groups;
    for (const VocabularyCase& c : kVocabulary)
        groups[c.fBytes].push_back(&c);
    for (const auto& [bytes, members] : groups) {
        for (const VocabularyCase* a : members) {
            for (const VocabularyCase* b : members) {
                EXPECT_EQ(a->fKey, b->fKey) << a->fName << " " << b->fName;
                if (a != b) {
                    EXPECT_NE(&a->fKey, &b->fKey) << a->fName << " " << b->fName;
                }
            }
        }
    }
    for (auto a = groups.begin(); a != groups.end(); ++a)
        for (auto b = std::next(a); b != groups.end(); ++b)
            EXPECT_NE(a->second.front()->fKey, b->second.front()->fKey)
                << a->second.front()->fName << " " << b->second.front()->fName;

    // The zero sub-key is shared by seven names across five contexts.
    for (const unsigned char* fixed : {KBegin, KSerNum, KUnknown})
        for (const HBAbstractKey* key : {&KLocalToFile, &KOpcode, &KFalse, &KRelationDepend})
            EXPECT_EQ(CompareKeys(fixed, key->Bytes()), 0);
    EXPECT_EQ(groups[(Bytes{0x02, 0x01, 0x00})].size(), 4u);
    for (const HBAbstractKey* key : {&KCreation, &KAutoSummary})
        EXPECT_EQ(CompareKeys(KTemp, key->Bytes()), 0);
    EXPECT_EQ(KRelations, KDataModCount);
    EXPECT_EQ(groups[(Bytes{0x02, 0x01, 0x01})].size(), 12u);
}

TEST(DBKeysTest, KeyOrderOfTheVocabulary)
{
    // The storage boundary keys hold their marker beyond the counted bytes: equal to the empty key.
    EXPECT_EQ(CompareKeys(KBeginH, KNull), 0);
    EXPECT_EQ(CompareKeys(KEndH, KNull), 0);
    EXPECT_EQ(CompareKeys(KBeginH, KEndH), 0);

    // A two-step path sorts as a descendant of its first step.
    EXPECT_GT(KTableCatalog.Compare(KCatalog), 0);
    EXPECT_LT(KTableCatalog.Compare(KLayoutDefs), 0);
    EXPECT_LT(KTableCatalog, KTableAliasCatalog);
    EXPECT_LT(KTableAliasCatalog, KRelationCatalog);
    EXPECT_GT(KUserAccounts.Compare(KAccess), 0);
    EXPECT_LT(KAuthFiles.Compare(KFontList), 0);

    // Every one-byte key lies in [KBegin, KEnd]; two-byte keys sort by their first byte first.
    for (const VocabularyCase& c : kVocabulary) {
        EXPECT_GE(CompareKeys(c.fKey.Bytes(), KBegin), 0) << c.fName;
        if (c.fBytes.size() == 3) {
            EXPECT_LE(CompareKeys(c.fKey.Bytes(), KEnd), 0) << c.fName;
        }
    }
    EXPECT_GT(CompareKeys(KTemp, KEnd), 0) << "FF 00 extends FF";
    EXPECT_LT(KVQLRowID, KVQLRowModID);
    EXPECT_GT(KVQLRowID.Compare(HBKey<4>(KBegin)), 0) << "00 00 extends 00";
    EXPECT_LT(KCreation, KCreationPure);
    EXPECT_LT(KRequired, KPure);
}

TEST(DBKeysTest, PathsAreBuiltByConcatenation)
{
    // A table occurrence member in the committed members of its catalog, and its name.
    HBKey<255> member;
    member.Concat(KTableAliasCatalog, KItems, Serial(1065089), KName);
    EXPECT_EQ(Hex(KeyBytes(member.Bytes())), "0C 01 03 01 11 01 05 03 D0 00 01 01 10");
    // A record of a base table.
    HBKey<255> record;
    record.Concat(Serial(129), KItems, Serial(7));
    EXPECT_EQ(Hex(KeyBytes(record.Bytes())), "07 02 80 01 01 05 01 07");
    // The constants stay unchanged by use: copies are independent values.
    HBKey<4> copy(KItems);
    copy.IncrementRawKey();
    EXPECT_EQ(Hex(KeyBytes(KItems.Bytes())), "02 01 05");
}

TEST(DBKeysTest, SerialRangesAreToldApartByTheFirstCodeByte)
{
    enum Kind { kNone, kBase, kAlias, kTemp };
    struct Case
    {
        uint64_t fSerial;
        unsigned char fFirstByte;
        Kind fKind;
    };
    const Case cases[] = {
        {0, 0x00, kNone},
        {127, 0x7F, kNone},
        {kFirstTableKey, 0x80, kBase},
        {129, 0x80, kBase},
        {16511, 0xBF, kBase},
        {16512, 0xC0, kBase},
        {kLastTableKey, 0xCF, kBase},
        {kFirstTableAliasKey, 0xD0, kAlias},
        {1065089, 0xD0, kAlias},
        {kLastTableAliasKey, 0xDF, kAlias},
        {kFirstTempTableKey, 0xE0, kTemp},
        {kLastTempTableKey, 0xEF, kTemp},
        {kLastTempTableKey + 1, 0xF0, kNone},
    };
    for (const Case& c : cases) {
        const HBKey<255> key = Serial(c.fSerial);
        unsigned char first = 0;
        ASSERT_TRUE(GetFirstSerialCodeByte(key, first)) << c.fSerial;
        EXPECT_EQ(first, c.fFirstByte) << c.fSerial;
        EXPECT_EQ(IsBaseTableKey(key), c.fKind == kBase) << c.fSerial;
        EXPECT_EQ(IsTableAliasKey(key), c.fKind == kAlias) << c.fSerial;
        EXPECT_EQ(IsTempTableKey(key), c.fKind == kTemp) << c.fSerial;
    }
    // The byte test agrees with the numeric ranges across every class boundary.
    for (uint64_t v = 0; v < 300000000; v = v < 1000 ? v + 1 : v * 3 / 2 + 7) {
        const HBKey<255> key = Serial(v);
        EXPECT_EQ(IsBaseTableKey(key), v >= kFirstTableKey && v <= kLastTableKey) << v;
        EXPECT_EQ(IsTableAliasKey(key), v >= kFirstTableAliasKey && v <= kLastTableAliasKey) << v;
        EXPECT_EQ(IsTempTableKey(key), v >= kFirstTempTableKey && v <= kLastTempTableKey) << v;
    }
    // Keys that are not well-formed serial keys belong to no range.
    const Bytes bad[] = {{0x00},
                         {0x03, 0x01, 0x80, 0x00},
                         {0x02, 0x02, 0xD0},
                         {0x04, 0x03, 0x80, 0x00, 0x00},
                         {0x06, 0x02, 0x80, 0x00, 0x02, 0x80, 0x00}};
    for (const Bytes& raw : bad) {
        const HBKey<255> key(raw.data());
        unsigned char first = 0;
        EXPECT_FALSE(GetFirstSerialCodeByte(key, first)) << Hex(raw);
        EXPECT_FALSE(IsBaseTableKey(key) || IsTableAliasKey(key) || IsTempTableKey(key)) << Hex(raw);
    }
}
