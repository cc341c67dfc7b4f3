// The schema key vocabulary: the named constant keys from which the engine builds the key paths
// of catalogs, members, records, indexes and per-file settings. Their bytes are part of the file
// format (the client addresses a file's nodes with the same constants), so they never change.
//
// Stored forms (HBKey.h): a one-byte sub-key v is 02 01 v, a two-byte sub-key w is 03 02 followed
// by w big-endian, a two-step path of one-byte sub-keys a, b is 04 01 a 01 b. A sub-key means
// something only under its parent: many names share bytes (KIndex, KNameList, KOne, KValue,
// KTrue, ... are all 02 01 01) and key comparison cannot tell them apart, so each name is used
// only in its own context. They are separate objects on purpose; never compare a key against one
// name to decide which of its namesakes it is.
//
// The fixed keys of the storage layer (KNull, KBegin, KSerNum, KUnknown, KEnd, KTemp, KBeginH,
// KEndH) are declared in HBKey.h as raw bytes; KBegin, KSerNum and KUnknown are 02 01 00 like
// KLocalToFile, KOpcode, KFalse and KRelationDepend here.
//
// Also here: the serial ranges of base-table, table-occurrence and temporary-table keys, told
// apart by the first code byte of the key's serial code.
//
// Thread-safety: the constants are built while the engine library loads, before the library's
// other static objects, and are read-only afterwards: any thread reads them without a lock.
#pragma once

#include "Vireo/DBEngine/Storage/HBKey.h"

#include <cstdint>

namespace Vireo {

// A one- or two-byte sub-key constant (room for 4 bytes after its length byte).
using HBVocabularyKey = HBKey<4>;
// A two-step path of two one-byte sub-keys.
using HBVocabularyPath = HBKey<5>;

// ---- The file reference naming the file itself (serial 0): the base file of a local table
// occurrence and the file reference of a local table.
extern const HBVocabularyKey KLocalToFile;

// ---- File-root nodes and catalog paths.
extern const HBVocabularyKey KCatalog;
extern const HBVocabularyKey KTables;
extern const HBVocabularyKey KAliases;
extern const HBVocabularyKey KRelations;
extern const HBVocabularyPath KTableCatalog;
extern const HBVocabularyPath KTableAliasCatalog;
extern const HBVocabularyPath KRelationCatalog;
extern const HBVocabularyKey KLayoutDefs;
extern const HBVocabularyKey KThemeDefs;
extern const HBVocabularyKey KGlobal;
extern const HBVocabularyKey KGlobalFunctions;
extern const HBVocabularyKey KScriptDefs;
extern const HBVocabularyKey KAccess;
extern const HBVocabularyPath KUserAccounts;
extern const HBVocabularyPath KPrivileges;
extern const HBVocabularyPath KPrivilegeExtensions;
extern const HBVocabularyPath KAuthFiles;
extern const HBVocabularyKey KFontList;
extern const HBVocabularyKey KLibrary;
extern const HBVocabularyKey KFileReferences;
extern const HBVocabularyKey KValueLists;
extern const HBVocabularyKey KBaseDirectories;
extern const HBVocabularyKey KCustomMenuSets;
extern const HBVocabularyKey KCustomMenus;
extern const HBVocabularyKey KClientUserData;
extern const HBVocabularyKey KClientUserDataRequests;
extern const HBVocabularyKey KSavedFinds;
extern const HBVocabularyKey KStandardMenuSet;

// ---- Catalog and table nodes.
extern const HBVocabularyKey KIndex;
extern const HBVocabularyKey KItems;
extern const HBVocabularyKey KModified;
extern const HBVocabularyKey KList;
extern const HBVocabularyKey KNameList;
extern const HBVocabularyKey KCustomList;
extern const HBVocabularyKey KTypeList;
extern const HBVocabularyKey KCount;
extern const HBVocabularyKey KCachedCount;
extern const HBVocabularyKey KCachedCountIgnoreFolders;
extern const HBVocabularyKey KCachedCountValid;
extern const HBVocabularyKey KLastViewOrdering;
extern const HBVocabularyKey KCatalogFlags;
extern const HBVocabularyKey KModCount;
extern const HBVocabularyKey KMasterList;
extern const HBVocabularyKey KDefaults;

// ---- Member data.
extern const HBVocabularyKey KName;
extern const HBVocabularyKey KType;
extern const HBVocabularyKey KDescription;
extern const HBVocabularyKey KMemberFlags;
extern const HBVocabularyKey KFlags;
extern const HBVocabularyKey KPrivateMemberFlags;
extern const HBVocabularyKey KTags;
extern const HBVocabularyKey KStatus;
extern const HBVocabularyKey KVersion;
extern const HBVocabularyKey KShadowTables;
extern const HBVocabularyKey KRefCount;
extern const HBVocabularyKey KGlyphList;
extern const HBVocabularyKey KArity;
extern const HBVocabularyKey KFunction;
extern const HBVocabularyKey KAvailable;
extern const HBVocabularyKey KGlobalClientVars;
extern const HBVocabularyKey KScopedClientVars;
extern const HBVocabularyKey KOrigThumbImg;
extern const HBVocabularyKey KThumbNails;
extern const HBVocabularyKey KLargeIcon;
extern const HBVocabularyKey KSmallIcon;
extern const HBVocabularyKey KMiniIcon;

// ---- Field definitions, formulas and summaries.
extern const HBVocabularyKey KAlias;
extern const HBVocabularyKey KFormula;
extern const HBVocabularyKey KPolish;
extern const HBVocabularyKey KEntry;
extern const HBVocabularyKey KLookup;
extern const HBVocabularyKey KLookupValue;
extern const HBVocabularyKey KSerialValue;
extern const HBVocabularyKey KAutoValue;
extern const HBVocabularyKey KMessage;
extern const HBVocabularyKey KValidateFormula;
extern const HBVocabularyKey KMinValue;
extern const HBVocabularyKey KMaxValue;
extern const HBVocabularyKey KStorageFormula;
extern const HBVocabularyKey KDataModCount;
extern const HBVocabularyKey KSummary;
extern const HBVocabularyKey KAutoSummary;
extern const HBVocabularyKey KSum;
extern const HBVocabularyKey KMin;
extern const HBVocabularyKey KMax;
extern const HBVocabularyKey KUnique;
extern const HBVocabularyKey KDeferred;
extern const HBVocabularyKey KIncarnationID;

// ---- Dependency lists.
extern const HBVocabularyKey KDependencies;
extern const HBVocabularyKey KRelationDepend;
extern const HBVocabularyKey KCreation;
extern const HBVocabularyKey KCreationPure;
extern const HBVocabularyKey KModification;
extern const HBVocabularyKey KDependencyVersion;
extern const HBVocabularyKey KDirect;
extern const HBVocabularyKey KValidation;
extern const HBVocabularyKey KContainer;
extern const HBVocabularyKey KSummaryFields;
extern const HBVocabularyKey KRequired;
extern const HBVocabularyKey KPure;

// ---- Records, record sets and relationships.
extern const HBVocabularyKey KAll;
extern const HBVocabularyKey KSorted;
extern const HBVocabularyKey KSortOrder;
extern const HBVocabularyKey KJoinResults;
extern const HBVocabularyKey KJoinPreds;
extern const HBVocabularyKey KFilter;
extern const HBVocabularyKey KValue;
extern const HBVocabularyKey KnAdded;
extern const HBVocabularyKey KnDeleted;
extern const HBVocabularyKey KOne;
extern const HBVocabularyKey KRequests;

// ---- Stored query programs: sections and instruction fields.
extern const HBVocabularyKey KInstructions;
extern const HBVocabularyKey KUpload;
extern const HBVocabularyKey KDownload;
extern const HBVocabularyKey KOpcode;
extern const HBVocabularyKey KSrc;
extern const HBVocabularyKey KDest;
extern const HBVocabularyKey KDelList;
extern const HBVocabularyKey KFileId;
extern const HBVocabularyKey KTableKey;
extern const HBVocabularyKey KProjList;
extern const HBVocabularyKey KFileIsGlobalAccess;
extern const HBVocabularyKey KLookupHigher;
extern const HBVocabularyKey KFieldKey;
extern const HBVocabularyKey KOperand1;
extern const HBVocabularyKey KOperand2;
extern const HBVocabularyKey KOperand3;
extern const HBVocabularyKey KResult1;
extern const HBVocabularyKey KResult2;
extern const HBVocabularyKey KExcludeRows;
extern const HBVocabularyKey KPrefixKey;
extern const HBVocabularyKey KRowLimit;
extern const HBVocabularyKey KFalse;
extern const HBVocabularyKey KTrue;

// ---- File, session and client state.
extern const HBVocabularyKey KFormat;
extern const HBVocabularyKey KLangOption;
extern const HBVocabularyKey KFileStats;
extern const HBVocabularyKey KSSpellOptions;
extern const HBVocabularyKey KProfileExtended;
extern const HBVocabularyKey KHostedTag;
extern const HBVocabularyKey KHibernation;
extern const HBVocabularyKey KNotifications;
extern const HBVocabularyKey KState;

// ---- External SQL data sources and file references.
extern const HBVocabularyKey KODBCFlags;
extern const HBVocabularyKey KUserNameCalc;
extern const HBVocabularyKey KPasswordCalc;
extern const HBVocabularyKey KSchemaName;
extern const HBVocabularyKey KSsoSpn;
extern const HBVocabularyKey KPathString;

// ---- Client-side options and layout, theme and script data.
extern const HBVocabularyKey KImportOrder;
extern const HBVocabularyKey KExportOrder;
extern const HBVocabularyKey KProfile;
extern const HBVocabularyKey KPageFormat;
extern const HBVocabularyKey KPrintSettings;
extern const HBVocabularyKey KCFConditions;
extern const HBVocabularyKey KTabOrder;
extern const HBVocabularyKey KGuides;
extern const HBVocabularyKey KLayoutStyleDefs;
extern const HBVocabularyKey KGlobalGuides;
extern const HBVocabularyKey KMetadataDefs;
extern const HBVocabularyKey KScriptTriggers;

// ---- SQL engine: the field keys of the pseudo-columns "ROWID" and "ROWMODID".
extern const HBVocabularyKey KVQLRowID;
extern const HBVocabularyKey KVQLRowModID;

// ---- Reserved: no operation reads or writes a node under these, but their values stay taken.
extern const HBVocabularyKey KParameter;
extern const HBVocabularyKey KCatalogName;
extern const HBVocabularyKey KTableName;
extern const HBVocabularyKey KBlob;
extern const HBVocabularyKey KMailOptions;
extern const HBVocabularyKey KExternalOptions;
extern const HBVocabularyKey KFileFilterSpec;
extern const HBVocabularyKey KHideCondition;
extern const HBVocabularyKey KActiveObjectCalc;
extern const HBVocabularyKey KStatistics;
extern const HBVocabularyKey KWord;
extern const HBVocabularyKey KHistogram;
extern const HBVocabularyKey KnTuples;
extern const HBVocabularyKey KnEmpty;
extern const HBVocabularyKey KnInvalid;
extern const HBVocabularyKey KOffset;
extern const HBVocabularyKey KRowKey;
extern const HBVocabularyKey KSecondaryRowKey;
extern const HBVocabularyKey KPrimaryData;
extern const HBVocabularyKey KSecondaryData;
extern const HBVocabularyKey KExternal;
extern const HBVocabularyKey KThumbnailSettings;
extern const HBVocabularyKey KGenerateThumbnails;
extern const HBVocabularyKey KTemporaryCache;
extern const HBVocabularyKey KDiskCacheSize;
extern const HBVocabularyKey KMemoryCacheSize;
extern const HBVocabularyKey KModPath;
extern const HBVocabularyKey KLocaleType;
extern const HBVocabularyKey KMessageQueues;
extern const HBVocabularyKey KCompatibility;
extern const HBVocabularyKey KLabelCalc;
extern const HBVocabularyKey KPlaceholderText;
extern const HBVocabularyKey KStyleDefs;
extern const HBVocabularyKey KBaseThemeName;
extern const HBVocabularyKey KBaseThemeVersion;
extern const HBVocabularyKey KInputMasks;
extern const HBVocabularyKey KParamList;
extern const HBVocabularyKey KRidList;
extern const HBVocabularyKey KRidList2;
extern const HBVocabularyKey KRidList3;

// ---- Serial ranges of table keys. Each range is one span of first code bytes, so a key is
// placed by its first code byte alone.
constexpr uint64_t kFirstTableKey = 128;          // first code byte 0x80
constexpr uint64_t kLastTableKey = 1065087;       // 0xCF
constexpr uint64_t kFirstTableAliasKey = 1065088; // 0xD0
constexpr uint64_t kLastTableAliasKey = 2113663;  // 0xDF
constexpr uint64_t kFirstTempTableKey = 2113664;  // 0xE0
constexpr uint64_t kLastTempTableKey = 270549119; // 0xEF

// The first code byte of a one-sub-key serial key, when key is a well-formed serial key.
bool GetFirstSerialCodeByte(const HBAbstractKey& key, unsigned char& first);
// A base-table key: a well-formed serial key whose first code byte lies in 0x80-0xCF.
bool IsBaseTableKey(const HBAbstractKey& key);
// A table-occurrence key: first code byte in 0xD0-0xDF.
bool IsTableAliasKey(const HBAbstractKey& key);
// A temporary-table key: first code byte in 0xE0-0xEF.
bool IsTempTableKey(const HBAbstractKey& key);

} // namespace Vireo
