// The schema key vocabulary, built once while the library loads; see DBKeys.h.
#include "Vireo/DBEngine/Schema/DBKeys.h"

#include "Vireo/DBEngine/Storage/HBSerialKey.h"

namespace Vireo {

namespace {

// Before the library's ordinary static objects, so that any of them may use the vocabulary.
#define VIREO_VOCABULARY __attribute__((init_priority(120)))

HBVocabularyKey OneByteKey(unsigned char value)
{
    return HBVocabularyKey(value);
}

HBVocabularyKey TwoByteKey(uint16_t value)
{
    return HBVocabularyKey(HBInt16Key(value));
}

HBVocabularyPath TwoStepPath(const HBAbstractKey& first, const HBAbstractKey& second)
{
    HBVocabularyPath path;
    path.Concat(first, second);
    return path;
}

} // namespace

// One- and two-byte sub-keys first, then the paths made of them, in the order of their steps.
// File-root nodes and catalog paths (KLocalToFile: the file reference naming the file itself).
VIREO_VOCABULARY const HBVocabularyKey KLocalToFile = OneByteKey(0x00);
VIREO_VOCABULARY const HBVocabularyKey KCatalog = OneByteKey(0x03);
VIREO_VOCABULARY const HBVocabularyKey KTables = OneByteKey(0x10);
VIREO_VOCABULARY const HBVocabularyKey KAliases = OneByteKey(0x11);
VIREO_VOCABULARY const HBVocabularyKey KRelations = OneByteKey(0xFB);
VIREO_VOCABULARY const HBVocabularyKey KLayoutDefs = OneByteKey(0x04);
VIREO_VOCABULARY const HBVocabularyKey KThemeDefs = OneByteKey(0x06);
VIREO_VOCABULARY const HBVocabularyKey KGlobal = OneByteKey(0x08);
VIREO_VOCABULARY const HBVocabularyKey KGlobalFunctions = OneByteKey(0x10);
VIREO_VOCABULARY const HBVocabularyKey KScriptDefs = OneByteKey(0x11);
VIREO_VOCABULARY const HBVocabularyKey KAccess = OneByteKey(0x17);
VIREO_VOCABULARY const HBVocabularyKey KFontList = OneByteKey(0x19);
VIREO_VOCABULARY const HBVocabularyKey KLibrary = OneByteKey(0x1F);
VIREO_VOCABULARY const HBVocabularyKey KFileReferences = OneByteKey(0x20);
VIREO_VOCABULARY const HBVocabularyKey KValueLists = OneByteKey(0x21);
VIREO_VOCABULARY const HBVocabularyKey KBaseDirectories = OneByteKey(0x26);
VIREO_VOCABULARY const HBVocabularyKey KCustomMenuSets = OneByteKey(0x40);
VIREO_VOCABULARY const HBVocabularyKey KCustomMenus = OneByteKey(0x41);
VIREO_VOCABULARY const HBVocabularyKey KClientUserData = OneByteKey(0x5D);
VIREO_VOCABULARY const HBVocabularyKey KClientUserDataRequests = OneByteKey(0x5E);
VIREO_VOCABULARY const HBVocabularyKey KSavedFinds = OneByteKey(0x11);
VIREO_VOCABULARY const HBVocabularyKey KStandardMenuSet = OneByteKey(0x01);

// Catalog and table nodes.
VIREO_VOCABULARY const HBVocabularyKey KIndex = OneByteKey(0x01);
VIREO_VOCABULARY const HBVocabularyKey KItems = OneByteKey(0x05);
VIREO_VOCABULARY const HBVocabularyKey KModified = OneByteKey(0xFE);
VIREO_VOCABULARY const HBVocabularyKey KList = OneByteKey(0x07);
VIREO_VOCABULARY const HBVocabularyKey KNameList = OneByteKey(0x01);
VIREO_VOCABULARY const HBVocabularyKey KCustomList = OneByteKey(0x03);
VIREO_VOCABULARY const HBVocabularyKey KTypeList = OneByteKey(0x06);
VIREO_VOCABULARY const HBVocabularyKey KCount = OneByteKey(0x04);
VIREO_VOCABULARY const HBVocabularyKey KCachedCount = OneByteKey(0x0F);
VIREO_VOCABULARY const HBVocabularyKey KCachedCountIgnoreFolders = OneByteKey(0x13);
VIREO_VOCABULARY const HBVocabularyKey KCachedCountValid = OneByteKey(0x14);
VIREO_VOCABULARY const HBVocabularyKey KLastViewOrdering = OneByteKey(0x20);
VIREO_VOCABULARY const HBVocabularyKey KCatalogFlags = OneByteKey(0xF2);
VIREO_VOCABULARY const HBVocabularyKey KModCount = OneByteKey(0xFC);
VIREO_VOCABULARY const HBVocabularyKey KMasterList = OneByteKey(0x0D);
VIREO_VOCABULARY const HBVocabularyKey KDefaults = OneByteKey(0x18);

// Member data.
VIREO_VOCABULARY const HBVocabularyKey KName = OneByteKey(0x10);
VIREO_VOCABULARY const HBVocabularyKey KType = OneByteKey(0x02);
VIREO_VOCABULARY const HBVocabularyKey KDescription = OneByteKey(0x03);
VIREO_VOCABULARY const HBVocabularyKey KMemberFlags = OneByteKey(0xF0);
VIREO_VOCABULARY const HBVocabularyKey KFlags = OneByteKey(0xF0);
VIREO_VOCABULARY const HBVocabularyKey KPrivateMemberFlags = OneByteKey(0xF1);
VIREO_VOCABULARY const HBVocabularyKey KTags = OneByteKey(0xDA);
VIREO_VOCABULARY const HBVocabularyKey KStatus = OneByteKey(0x02);
VIREO_VOCABULARY const HBVocabularyKey KVersion = OneByteKey(0x05);
VIREO_VOCABULARY const HBVocabularyKey KShadowTables = OneByteKey(0x78);
VIREO_VOCABULARY const HBVocabularyKey KRefCount = OneByteKey(0x12);
VIREO_VOCABULARY const HBVocabularyKey KGlyphList = OneByteKey(0x06);
VIREO_VOCABULARY const HBVocabularyKey KArity = OneByteKey(0x20);
VIREO_VOCABULARY const HBVocabularyKey KFunction = OneByteKey(0x23);
VIREO_VOCABULARY const HBVocabularyKey KAvailable = OneByteKey(0x24);
VIREO_VOCABULARY const HBVocabularyKey KGlobalClientVars = OneByteKey(0x7E);
VIREO_VOCABULARY const HBVocabularyKey KScopedClientVars = OneByteKey(0x7F);
VIREO_VOCABULARY const HBVocabularyKey KOrigThumbImg = OneByteKey(0x1A);
VIREO_VOCABULARY const HBVocabularyKey KThumbNails = TwoByteKey(0x1818);
VIREO_VOCABULARY const HBVocabularyKey KLargeIcon = OneByteKey(0x01);
VIREO_VOCABULARY const HBVocabularyKey KSmallIcon = OneByteKey(0x02);
VIREO_VOCABULARY const HBVocabularyKey KMiniIcon = OneByteKey(0x03);

// Field definitions, formulas and summaries.
VIREO_VOCABULARY const HBVocabularyKey KAlias = OneByteKey(0x04);
VIREO_VOCABULARY const HBVocabularyKey KFormula = OneByteKey(0x05);
VIREO_VOCABULARY const HBVocabularyKey KPolish = OneByteKey(0x06);
VIREO_VOCABULARY const HBVocabularyKey KEntry = OneByteKey(0x07);
VIREO_VOCABULARY const HBVocabularyKey KLookup = OneByteKey(0x08);
VIREO_VOCABULARY const HBVocabularyKey KLookupValue = OneByteKey(0x0B);
VIREO_VOCABULARY const HBVocabularyKey KSerialValue = OneByteKey(0x0C);
VIREO_VOCABULARY const HBVocabularyKey KAutoValue = OneByteKey(0x0D);
VIREO_VOCABULARY const HBVocabularyKey KMessage = OneByteKey(0x18);
VIREO_VOCABULARY const HBVocabularyKey KValidateFormula = OneByteKey(0x19);
VIREO_VOCABULARY const HBVocabularyKey KMinValue = OneByteKey(0x21);
VIREO_VOCABULARY const HBVocabularyKey KMaxValue = OneByteKey(0x22);
VIREO_VOCABULARY const HBVocabularyKey KStorageFormula = OneByteKey(0x27);
VIREO_VOCABULARY const HBVocabularyKey KDataModCount = OneByteKey(0xFB);
VIREO_VOCABULARY const HBVocabularyKey KSummary = OneByteKey(0x09);
VIREO_VOCABULARY const HBVocabularyKey KAutoSummary = TwoByteKey(0xFF00);
VIREO_VOCABULARY const HBVocabularyKey KSum = OneByteKey(0x03);
VIREO_VOCABULARY const HBVocabularyKey KMin = OneByteKey(0x01);
VIREO_VOCABULARY const HBVocabularyKey KMax = OneByteKey(0x02);
VIREO_VOCABULARY const HBVocabularyKey KUnique = OneByteKey(0x03);
VIREO_VOCABULARY const HBVocabularyKey KDeferred = OneByteKey(0xFD);
VIREO_VOCABULARY const HBVocabularyKey KIncarnationID = OneByteKey(0xFD);

// Dependency lists.
VIREO_VOCABULARY const HBVocabularyKey KDependencies = OneByteKey(0x0E);
VIREO_VOCABULARY const HBVocabularyKey KRelationDepend = OneByteKey(0x00);
VIREO_VOCABULARY const HBVocabularyKey KCreation = TwoByteKey(0xFF00);
VIREO_VOCABULARY const HBVocabularyKey KCreationPure = TwoByteKey(0xFF01);
VIREO_VOCABULARY const HBVocabularyKey KModification = TwoByteKey(0xFF02);
VIREO_VOCABULARY const HBVocabularyKey KDependencyVersion = TwoByteKey(0xFF03);
VIREO_VOCABULARY const HBVocabularyKey KDirect = TwoByteKey(0xFFF0);
VIREO_VOCABULARY const HBVocabularyKey KValidation = TwoByteKey(0xFFF1);
VIREO_VOCABULARY const HBVocabularyKey KContainer = TwoByteKey(0xFFFA);
VIREO_VOCABULARY const HBVocabularyKey KSummaryFields = TwoByteKey(0xFFFB);
VIREO_VOCABULARY const HBVocabularyKey KRequired = TwoByteKey(0xFFFC);
VIREO_VOCABULARY const HBVocabularyKey KPure = TwoByteKey(0xFFFE);

// Records, record sets and relationships.
VIREO_VOCABULARY const HBVocabularyKey KAll = OneByteKey(0xFF);
VIREO_VOCABULARY const HBVocabularyKey KSorted = OneByteKey(0x08);
VIREO_VOCABULARY const HBVocabularyKey KSortOrder = OneByteKey(0x0A);
VIREO_VOCABULARY const HBVocabularyKey KJoinResults = OneByteKey(0x0F);
VIREO_VOCABULARY const HBVocabularyKey KJoinPreds = OneByteKey(0x03);
VIREO_VOCABULARY const HBVocabularyKey KFilter = OneByteKey(0x25);
VIREO_VOCABULARY const HBVocabularyKey KValue = OneByteKey(0x01);
VIREO_VOCABULARY const HBVocabularyKey KnAdded = OneByteKey(0x56);
VIREO_VOCABULARY const HBVocabularyKey KnDeleted = OneByteKey(0x57);
VIREO_VOCABULARY const HBVocabularyKey KOne = OneByteKey(0x01);
VIREO_VOCABULARY const HBVocabularyKey KRequests = OneByteKey(0x06);

// Stored query programs.
VIREO_VOCABULARY const HBVocabularyKey KInstructions = OneByteKey(0x01);
VIREO_VOCABULARY const HBVocabularyKey KUpload = OneByteKey(0x02);
VIREO_VOCABULARY const HBVocabularyKey KDownload = OneByteKey(0x03);
VIREO_VOCABULARY const HBVocabularyKey KOpcode = OneByteKey(0x00);
VIREO_VOCABULARY const HBVocabularyKey KSrc = OneByteKey(0x01);
VIREO_VOCABULARY const HBVocabularyKey KDest = OneByteKey(0x02);
VIREO_VOCABULARY const HBVocabularyKey KDelList = OneByteKey(0x03);
VIREO_VOCABULARY const HBVocabularyKey KFileId = OneByteKey(0x04);
VIREO_VOCABULARY const HBVocabularyKey KTableKey = OneByteKey(0x05);
VIREO_VOCABULARY const HBVocabularyKey KProjList = OneByteKey(0x06);
VIREO_VOCABULARY const HBVocabularyKey KFileIsGlobalAccess = OneByteKey(0x07);
VIREO_VOCABULARY const HBVocabularyKey KLookupHigher = OneByteKey(0x08);
VIREO_VOCABULARY const HBVocabularyKey KFieldKey = OneByteKey(0x09);
VIREO_VOCABULARY const HBVocabularyKey KOperand1 = OneByteKey(0x0A);
VIREO_VOCABULARY const HBVocabularyKey KOperand2 = OneByteKey(0x0B);
VIREO_VOCABULARY const HBVocabularyKey KOperand3 = OneByteKey(0x0C);
VIREO_VOCABULARY const HBVocabularyKey KResult1 = OneByteKey(0x0D);
VIREO_VOCABULARY const HBVocabularyKey KResult2 = OneByteKey(0x0E);
VIREO_VOCABULARY const HBVocabularyKey KExcludeRows = OneByteKey(0x10);
VIREO_VOCABULARY const HBVocabularyKey KPrefixKey = OneByteKey(0x13);
VIREO_VOCABULARY const HBVocabularyKey KRowLimit = OneByteKey(0x14);
VIREO_VOCABULARY const HBVocabularyKey KFalse = OneByteKey(0x00);
VIREO_VOCABULARY const HBVocabularyKey KTrue = OneByteKey(0x01);

// File, session and client state.
VIREO_VOCABULARY const HBVocabularyKey KFormat = OneByteKey(0x0D);
VIREO_VOCABULARY const HBVocabularyKey KLangOption = OneByteKey(0x0E);
VIREO_VOCABULARY const HBVocabularyKey KFileStats = OneByteKey(0x08);
VIREO_VOCABULARY const HBVocabularyKey KSSpellOptions = OneByteKey(0x0B);
VIREO_VOCABULARY const HBVocabularyKey KProfileExtended = OneByteKey(0x85);
VIREO_VOCABULARY const HBVocabularyKey KHostedTag = OneByteKey(0x99);
VIREO_VOCABULARY const HBVocabularyKey KHibernation = OneByteKey(0xF3);
VIREO_VOCABULARY const HBVocabularyKey KNotifications = OneByteKey(0xF2);
VIREO_VOCABULARY const HBVocabularyKey KState = OneByteKey(0x06);

// External SQL data sources and file references.
VIREO_VOCABULARY const HBVocabularyKey KODBCFlags = OneByteKey(0x72);
VIREO_VOCABULARY const HBVocabularyKey KUserNameCalc = OneByteKey(0x73);
VIREO_VOCABULARY const HBVocabularyKey KPasswordCalc = OneByteKey(0x74);
VIREO_VOCABULARY const HBVocabularyKey KSchemaName = OneByteKey(0x76);
VIREO_VOCABULARY const HBVocabularyKey KSsoSpn = OneByteKey(0x79);
VIREO_VOCABULARY const HBVocabularyKey KPathString = OneByteKey(0x82);

// Client-side options and layout, theme and script data.
VIREO_VOCABULARY const HBVocabularyKey KImportOrder = OneByteKey(0x84);
VIREO_VOCABULARY const HBVocabularyKey KExportOrder = OneByteKey(0x85);
VIREO_VOCABULARY const HBVocabularyKey KProfile = OneByteKey(0x86);
VIREO_VOCABULARY const HBVocabularyKey KPageFormat = OneByteKey(0x87);
VIREO_VOCABULARY const HBVocabularyKey KPrintSettings = OneByteKey(0x88);
VIREO_VOCABULARY const HBVocabularyKey KCFConditions = OneByteKey(0x8A);
VIREO_VOCABULARY const HBVocabularyKey KTabOrder = OneByteKey(0x15);
VIREO_VOCABULARY const HBVocabularyKey KGuides = OneByteKey(0x16);
VIREO_VOCABULARY const HBVocabularyKey KLayoutStyleDefs = OneByteKey(0x21);
VIREO_VOCABULARY const HBVocabularyKey KGlobalGuides = OneByteKey(0x28);
VIREO_VOCABULARY const HBVocabularyKey KMetadataDefs = OneByteKey(0x17);
VIREO_VOCABULARY const HBVocabularyKey KScriptTriggers = OneByteKey(0x30);

// Reserved.
VIREO_VOCABULARY const HBVocabularyKey KParameter = OneByteKey(0x31);
VIREO_VOCABULARY const HBVocabularyKey KCatalogName = OneByteKey(0x75);
VIREO_VOCABULARY const HBVocabularyKey KTableName = OneByteKey(0x77);
VIREO_VOCABULARY const HBVocabularyKey KBlob = OneByteKey(0x83);
VIREO_VOCABULARY const HBVocabularyKey KMailOptions = OneByteKey(0x89);
VIREO_VOCABULARY const HBVocabularyKey KExternalOptions = OneByteKey(0x8B);
VIREO_VOCABULARY const HBVocabularyKey KFileFilterSpec = OneByteKey(0x8C);
VIREO_VOCABULARY const HBVocabularyKey KHideCondition = OneByteKey(0x8D);
VIREO_VOCABULARY const HBVocabularyKey KActiveObjectCalc = OneByteKey(0x8E);
VIREO_VOCABULARY const HBVocabularyKey KStatistics = OneByteKey(0x02);
VIREO_VOCABULARY const HBVocabularyKey KWord = OneByteKey(0x02);
VIREO_VOCABULARY const HBVocabularyKey KHistogram = OneByteKey(0x50);
VIREO_VOCABULARY const HBVocabularyKey KnTuples = OneByteKey(0x55);
VIREO_VOCABULARY const HBVocabularyKey KnEmpty = OneByteKey(0x58);
VIREO_VOCABULARY const HBVocabularyKey KnInvalid = OneByteKey(0x59);
VIREO_VOCABULARY const HBVocabularyKey KOffset = OneByteKey(0x02);
VIREO_VOCABULARY const HBVocabularyKey KRowKey = OneByteKey(0x03);
VIREO_VOCABULARY const HBVocabularyKey KSecondaryRowKey = OneByteKey(0x04);
VIREO_VOCABULARY const HBVocabularyKey KPrimaryData = OneByteKey(0x05);
VIREO_VOCABULARY const HBVocabularyKey KSecondaryData = OneByteKey(0x06);
VIREO_VOCABULARY const HBVocabularyKey KExternal = OneByteKey(0x14);
VIREO_VOCABULARY const HBVocabularyKey KThumbnailSettings = OneByteKey(0x01);
VIREO_VOCABULARY const HBVocabularyKey KGenerateThumbnails = OneByteKey(0x01);
VIREO_VOCABULARY const HBVocabularyKey KTemporaryCache = OneByteKey(0x02);
VIREO_VOCABULARY const HBVocabularyKey KDiskCacheSize = OneByteKey(0x03);
VIREO_VOCABULARY const HBVocabularyKey KMemoryCacheSize = OneByteKey(0x04);
VIREO_VOCABULARY const HBVocabularyKey KModPath = OneByteKey(0x11);
VIREO_VOCABULARY const HBVocabularyKey KLocaleType = OneByteKey(0x12);
VIREO_VOCABULARY const HBVocabularyKey KMessageQueues = OneByteKey(0xF1);
VIREO_VOCABULARY const HBVocabularyKey KCompatibility = OneByteKey(0x13);
VIREO_VOCABULARY const HBVocabularyKey KLabelCalc = OneByteKey(0x02);
VIREO_VOCABULARY const HBVocabularyKey KPlaceholderText = OneByteKey(0x06);
VIREO_VOCABULARY const HBVocabularyKey KStyleDefs = OneByteKey(0x16);
VIREO_VOCABULARY const HBVocabularyKey KBaseThemeName = OneByteKey(0x18);
VIREO_VOCABULARY const HBVocabularyKey KBaseThemeVersion = OneByteKey(0x19);
VIREO_VOCABULARY const HBVocabularyKey KInputMasks = OneByteKey(0x22);
VIREO_VOCABULARY const HBVocabularyKey KParamList = OneByteKey(0x21);
VIREO_VOCABULARY const HBVocabularyKey KRidList = OneByteKey(0xA5);
VIREO_VOCABULARY const HBVocabularyKey KRidList2 = OneByteKey(0xA6);
VIREO_VOCABULARY const HBVocabularyKey KRidList3 = OneByteKey(0xA7);

VIREO_VOCABULARY const HBVocabularyPath KUserAccounts = TwoStepPath(KAccess, OneByteKey(0x01));
VIREO_VOCABULARY const HBVocabularyPath KPrivileges = TwoStepPath(KAccess, OneByteKey(0x02));
VIREO_VOCABULARY const HBVocabularyPath KPrivilegeExtensions = TwoStepPath(KAccess, OneByteKey(0x03));
VIREO_VOCABULARY const HBVocabularyPath KAuthFiles = TwoStepPath(KAccess, OneByteKey(0x04));

VIREO_VOCABULARY const HBVocabularyPath KTableCatalog = TwoStepPath(KCatalog, KTables);
VIREO_VOCABULARY const HBVocabularyPath KTableAliasCatalog = TwoStepPath(KCatalog, KAliases);
VIREO_VOCABULARY const HBVocabularyPath KRelationCatalog = TwoStepPath(KCatalog, KRelations);

VIREO_VOCABULARY const HBVocabularyKey KVQLRowID = TwoByteKey(0x0000);
VIREO_VOCABULARY const HBVocabularyKey KVQLRowModID = TwoByteKey(0x0001);

bool GetFirstSerialCodeByte(const HBAbstractKey& key, unsigned char& first)
{
    if (!key.IsValidSerialKey()) return false;
    first = key.Bytes()[2];
    return true;
}

namespace {

bool FirstCodeByteIn(const HBAbstractKey& key, unsigned char low, unsigned char high)
{
    unsigned char first = 0;
    return GetFirstSerialCodeByte(key, first) && first >= low && first <= high;
}

} // namespace

bool IsBaseTableKey(const HBAbstractKey& key)
{
    return FirstCodeByteIn(key, 0x80, 0xCF);
}

bool IsTableAliasKey(const HBAbstractKey& key)
{
    return FirstCodeByteIn(key, 0xD0, 0xDF);
}

bool IsTempTableKey(const HBAbstractKey& key)
{
    return FirstCodeByteIn(key, 0xE0, 0xEF);
}

} // namespace Vireo
