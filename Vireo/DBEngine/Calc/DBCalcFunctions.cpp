#include "Vireo/DBEngine/Calc/DBCalcFunctions.h"

#include <array>

namespace Vireo {

namespace {

constexpr DBCalcFunctionRow kFunctionRows[] = {
    {30, 130, 0, u"Not"},
    {31, 130, 0, u"And"},
    {32, 130, 0, u"Or"},
    {33, 130, 0, u"Xor"},
    {34, 130, 0, u"True"},
    {35, 130, 0, u"False"},
    {42, 130, 0, u"Div"},
    {43, 130, 0, u"Mod"},
    {45, 130, 0, u"Abs"},
    {46, 130, 0, u"Exp"},
    {47, 130, 0, u"Int"},
    {48, 130, 0, u"GetAsText"},
    {49, 130, 0, u"Random"},
    {50, 130, 0, u"Round"},
    {51, 130, 0, u"Sign"},
    {52, 130, 0, u"Sqrt"},
    {53, 130, 0, u"Truncate"},
    {54, 130, 0, u"Floor"},
    {55, 130, 0, u"Ceiling"},
    {56, 130, 0, u"Lg"},
    {57, 130, 0, u"Ln"},
    {58, 130, 0, u"Log"},
    {59, 130, 0, u"Factorial"},
    {60, 130, 0, u"Combination"},
    {61, 130, 0, u"SetPrecision"},
    {62, 130, 0, u"GetAsBoolean"},
    {63, 130, 0, u"GetValue"},
    {74, 130, 0, u"EvaluationError"},
    {75, 130, 0, u"If"},
    {76, 130, 0, u"Case"},
    {77, 130, 0, u"Choose"},
    {78, 130, 0, u"IsEmpty"},
    {79, 130, 0, u"IsValid"},
    {81, 130, 0, u"Exact"},
    {82, 130, 0, u"Length"},
    {83, 130, 0, u"WordCount"},
    {84, 130, 0, u"Lower"},
    {85, 130, 0, u"Upper"},
    {86, 130, 0, u"Proper"},
    {87, 130, 0, u"Left"},
    {88, 130, 0, u"Middle"},
    {89, 130, 0, u"Right"},
    {90, 130, 0, u"LeftWords"},
    {91, 130, 0, u"MiddleWords"},
    {92, 130, 0, u"RightWords"},
    {93, 130, 0, u"LeftValues"},
    {94, 130, 0, u"MiddleValues"},
    {95, 130, 0, u"RightValues"},
    {96, 130, 0, u"PatternCount"},
    {97, 130, 0, u"Position"},
    {98, 130, 0, u"Replace"},
    {99, 130, 0, u"Substitute"},
    {100, 130, 0, u"Trim"},
    {101, 130, 0, u"Filter"},
    {102, 130, 0, u"FilterValues"},
    {104, 130, 0, u"GetAsNumber"},
    {105, 130, 0, u"GetAsTimeStamp"},
    {106, 130, 0, u"GetAsTime"},
    {107, 130, 0, u"GetAsDate"},
    {108, 130, 0, u"GetAsSVG"},
    {109, 130, 0, u"GetAsCSS"},
    {110, 130, 0, u"ValueCount"},
    {111, 130, 0, u"SerialIncrement"},
    {112, 130, 0, u"Date"},
    {113, 130, 0, u"Day"},
    {114, 130, 0, u"DayName"},
    {115, 130, 0, u"DayOfWeek"},
    {116, 130, 0, u"DayOfYear"},
    {117, 130, 0, u"Month"},
    {118, 130, 0, u"MonthName"},
    {119, 130, 0, u"WeekOfYear"},
    {120, 130, 0, u"WeekOfYearFiscal"},
    {121, 130, 0, u"Year"},
    {122, 130, 0, u"Hour"},
    {123, 130, 0, u"Minute"},
    {124, 130, 0, u"Seconds"},
    {125, 130, 0, u"Time"},
    {126, 130, 0, u"Timestamp"},
    {127, 130, 0, u"Average"},
    {128, 130, 0, u"Count"},
    {129, 130, 0, u"Max"},
    {130, 130, 0, u"Min"},
    {131, 130, 0, u"StDev"},
    {132, 130, 0, u"StDevP"},
    {133, 130, 0, u"Sum"},
    {134, 130, 0, u"GetSummary"},
    {135, 130, 0, u"List"},
    {136, 130, 0, u"Extend"},
    {137, 130, 0, u"GetRepetition"},
    {138, 130, 0, u"Last"},
    {139, 130, 0, u"GetNthRecord"},
    {140, 130, 0, u"FV"},
    {141, 130, 0, u"NPV"},
    {142, 130, 0, u"PMT"},
    {143, 130, 0, u"PV"},
    {148, 130, 0, u"Atan"},
    {149, 130, 0, u"Cos"},
    {150, 130, 0, u"Degrees"},
    {151, 130, 0, u"Pi"},
    {152, 130, 0, u"Radians"},
    {153, 130, 0, u"Sin"},
    {154, 130, 0, u"Tan"},
    {155, 130, 0, u"Get"},
    {157, 130, 0, u"Acos"},
    {158, 130, 0, u"Asin"},
    {160, 130, 0, u"Variance"},
    {161, 130, 0, u"VarianceP"},
    {162, 130, 0, u"TextFont"},
    {163, 130, 0, u"TextSize"},
    {164, 130, 0, u"TextColor"},
    {165, 130, 0, u"TextStyleAdd"},
    {166, 130, 0, u"TextStyleRemove"},
    {167, 130, 0, u"RGB"},
    {168, 130, 0, u"TextColorRemove"},
    {169, 130, 0, u"TextFontRemove"},
    {170, 130, 0, u"Plain"},
    {171, 130, 0, u"Bold"},
    {172, 130, 0, u"Italic"},
    {173, 130, 0, u"Underline"},
    {174, 130, 0, u"Condense"},
    {175, 130, 0, u"Extend"},
    {176, 130, 0, u"Strikethrough"},
    {177, 130, 0, u"SmallCaps"},
    {178, 130, 0, u"Superscript"},
    {179, 130, 0, u"Subscript"},
    {180, 130, 0, u"Uppercase"},
    {181, 130, 0, u"Lowercase"},
    {182, 130, 0, u"Titlecase"},
    {183, 130, 0, u"WordUnderline"},
    {184, 130, 0, u"DoubleUnderline"},
    {185, 130, 0, u"AllStyles"},
    {186, 130, 0, u"TextSizeRemove"},
    {187, 130, 0, u"TextFormatRemove"},
    {188, 130, 0, u"Lower"},
    {189, 130, 0, u"Higher"},
    {190, 130, 0, u"Roman"},
    {191, 130, 0, u"Greek"},
    {192, 130, 0, u"Cyrillic"},
    {193, 130, 0, u"CentralEurope"},
    {194, 130, 0, u"ShiftJIS"},
    {195, 130, 0, u"TraditionalChinese"},
    {196, 130, 0, u"SimplifiedChinese"},
    {197, 130, 0, u"OEM"},
    {198, 130, 0, u"Symbol"},
    {199, 130, 0, u"Other"},
    {200, 130, 0, u"HighlightYellow"},
    {220, 130, 0, u"Evaluate"},
    {221, 130, 0, u"GetField"},
    {222, 130, 0, u"IsValidExpression"},
    {223, 130, 0, u"Let"},
    {224, 130, 0, u"Lookup"},
    {225, 130, 0, u"LookupNext"},
    {226, 130, 0, u"Quote"},
    {230, 130, 0, u"DayNameJ"},
    {231, 130, 0, u"MonthNameJ"},
    {232, 130, 0, u"YearName"},
    {233, 130, 0, u"LunarDate"},
    {234, 130, 0, u"SolarDate"},
    {235, 130, 0, u"KanjiNumeral"},
    {236, 130, 0, u"NumToJText"},
    {237, 130, 0, u"Katakana"},
    {238, 130, 0, u"Hiragana"},
    {239, 130, 0, u"KanaHankaku"},
    {240, 130, 0, u"KanaZenkaku"},
    {241, 130, 0, u"RomanHankaku"},
    {242, 130, 0, u"RomanZenkaku"},
    {243, 130, 0, u"TrimAll"},
    {2300, 140, 2300, nullptr},
    {2301, 140, 2300, u"GetLayoutObjectAttribute"},
    {2302, 140, 2300, u"ExecuteSQL"},
    {2303, 140, 2300, u"Base64Decode"},
    {2304, 140, 2300, u"Furigana"},
    {2305, 140, 2300, u"SortValues"},
    {2306, 140, 2300, u"UniqueValues"},
    {2307, 140, 2300, u"JsonSetElement"},
    {2308, 140, 2300, u"HexDecode"},
    {2309, 140, 2300, u"GetSensor"},
    {2900, 141, 2900, u"Self"},
    {2901, 141, 2900, u"JSONString"},
    {2902, 141, 2900, u"JSONNumber"},
    {2903, 141, 2900, u"JSONObject"},
    {2904, 141, 2900, u"JSONArray"},
    {2905, 141, 2900, u"JSONBoolean"},
    {2906, 141, 2900, u"JSONNull"},
    {2907, 141, 2900, u"JSONRaw"},
    {3200, 142, 3200, u"GetAsURLEncoded"},
    {3201, 142, 3200, u"GetFieldName"},
    {3202, 142, 3200, u"Code"},
    {3203, 142, 3200, u"Char"},
    {3204, 142, 3200, u"GetWidth"},
    {3205, 142, 3200, u"GetHeight"},
    {3206, 142, 3200, u"VerifyContainer"},
    {3207, 142, 3200, u"Base64Encode"},
    {3208, 142, 3200, u"GetAVPlayerAttribute"},
    {3209, 142, 3200, u"JsonFormatElements"},
    {3210, 142, 3200, u"HexEncode"},
    {3500, 143, 3500, u"GetContainerAttribute"},
    {3501, 143, 3500, u"JsonGetElement"},
    {3502, 143, 3500, u"JsonDeleteElement"},
    {3503, 143, 3500, u"JsonListKeys"},
    {3504, 143, 3500, u"JsonListValues"},
    {3505, 143, 3500, u"CryptDigest"},
    {3506, 143, 3500, u"Base64EncodeRFC"},
    {3507, 143, 3500, u"TextDecode"},
    {3508, 143, 3500, u"CryptEncrypt"},
    {3509, 143, 3500, u"CryptDecrypt"},
    {3510, 143, 3500, u"CryptEncryptBase64"},
    {3511, 143, 3500, u"CryptDecryptBase64"},
    {3800, 144, 3800, u"GetThumbnail"},
    {3801, 144, 3800, u"CryptAuthCode"},
    {3802, 144, 3800, u"TextEncode"},
};

constexpr const char16_t* kSelectorNames[] = {
    u"applicationVersion",
    u"currentDate",
    u"lastError",
    u"activeFieldName",
    u"fileName",
    u"fileSize",
    u"foundCount",
    u"hostName",
    u"layoutCount",
    u"layoutName",
    u"layoutNumber",
    u"systemLanguage",
    u"windowMode",
    u"multiUserState",
    u"pageNumber",
    u"systemPlatform",
    u"ActivePortalRowNumber",
    u"printerName",
    u"totalRecordCount",
    u"recordNumber",
    u"activeRepetitionNumber",
    u"requestCount",
    u"screenDepth",
    u"screenHeight",
    u"screenWidth",
    u"scriptName",
    u"sortState",
    u"systemVersion",
    u"currentTime",
    u"userCount",
    u"userName",
    u"accountName",
    u"lastMessageChoice",
    u"currentPrivilegeSetName",
    u"activeModifierKeys",
    u"networkProtocol",
    u"recordID",
    u"recordModificationCount",
    u"activeFieldContents",
    u"filePath",
    u"lastExternalErrorDetail",
    u"layoutAccess",
    u"recordAccess",
    u"highContrastState",
    u"highContrastColor",
    u"statusAreaState",
    u"layoutViewState",
    u"windowName",
    u"windowHeight",
    u"windowLeft",
    u"windowTop",
    u"windowVisible",
    u"windowWidth",
    u"systemNICAddress",
    u"systemIPAddress",
    u"activeFieldTableName",
    u"activeSelectionSize",
    u"activeSelectionStart",
    u"applicationLanguage",
    u"currentHostTimeStamp",
    u"layoutTableName",
    u"scriptParameter",
    u"currentTimeStamp",
    u"windowDesktopHeight",
    u"windowDesktopWidth",
    u"windowContentHeight",
    u"windowContentWidth",
    u"calculationRepetitionNumber",
    u"currentExtendedPrivileges",
    u"AllowAbortState",
    u"ErrorCaptureState",
    u"DesktopPath",
    u"DocumentsPath",
    u"QuillbasePath",
    u"HostIPAddress",
    u"RequestOmitState",
    u"PreferencesPath",
    u"RecordOpenCount",
    u"RecordOpenState",
    u"ScriptResult",
    u"SystemDrive",
    u"TextRulerVisible",
    u"AllowFormattingBarState",
    u"UseSystemFormatsState",
    u"WindowZoomLevel",
    u"CustomMenuSetName",
    u"DBEngineVersion",
    u"ActiveLayoutObjectName",
    u"temporaryPath",
    u"HostApplicationVersion",
    u"TriggerModifierKeys",
    u"TriggerKeystroke",
    u"DocumentsPathListing",
    u"AccountPrivilegeSetName",
    u"AccountExtendedPrivileges",
    u"QuickFindText",
    u"TriggerCurrentPanel",
    u"TriggerTargetPanel",
    u"WindowStyle",
    u"InstalledQBPlugins",
    u"UUID",
    u"PersistentID",
    u"ConnectionState",
    u"CurrentTimeUTCMilliseconds",
    u"Device",
    u"WindowOrientation",
    u"TriggerGestureInfo",
    u"EncryptionState",
    u"ScriptAnimationState",
    u"ModifiedFields",
    u"NetworkType",
    u"ConnectionAttributes",
    u"screenScaleFactor",
    nullptr,
    u"ApplicationArchitecture",
    u"TriggerExternalEvent",
    u"TouchKeyboardState",
    u"MenubarState",
    u"RegionMonitorEvents",
    u"AccountGroupName",
    u"ActiveRecordNumber",
    u"UUIDNumber",
    nullptr,
};
static_assert(sizeof(kSelectorNames) / sizeof(kSelectorNames[0]) ==
              kCalcFn_LastGetSelector - kCalcFn_FirstGetSelector + 1);

struct ClassRange
{
    uint16_t fFirst;
    uint16_t fLast;
    DBCalcNArgs fClass;
    uint16_t fMin;
    uint16_t fMax;
};

// Every named opcode with its class and, for class 7, its bounds.
constexpr ClassRange kClassRanges[] = {
    // Class 0.
    {34, 35, kCalcArgs_None0, 0, 0}, {49, 49, kCalcArgs_None0, 0, 0}, {151, 151, kCalcArgs_None0, 0, 0},
    {170, 185, kCalcArgs_None0, 0, 0}, {188, 200, kCalcArgs_None0, 0, 0}, {2900, 2907, kCalcArgs_None0, 0, 0},
    // Class 1.
    {30, 30, kCalcArgs_One, 1, 1}, {45, 48, kCalcArgs_One, 1, 1}, {51, 52, kCalcArgs_One, 1, 1},
    {54, 58, kCalcArgs_One, 1, 1}, {62, 62, kCalcArgs_One, 1, 1}, {78, 78, kCalcArgs_One, 1, 1},
    {82, 86, kCalcArgs_One, 1, 1}, {100, 100, kCalcArgs_One, 1, 1}, {104, 110, kCalcArgs_One, 1, 1},
    {113, 119, kCalcArgs_One, 1, 1}, {121, 124, kCalcArgs_One, 1, 1}, {148, 150, kCalcArgs_One, 1, 1},
    {152, 154, kCalcArgs_One, 1, 1}, {157, 158, kCalcArgs_One, 1, 1}, {187, 187, kCalcArgs_One, 1, 1},
    {226, 226, kCalcArgs_One, 1, 1}, {230, 231, kCalcArgs_One, 1, 1}, {233, 233, kCalcArgs_One, 1, 1},
    {235, 235, kCalcArgs_One, 1, 1}, {237, 242, kCalcArgs_One, 1, 1}, {3200, 3210, kCalcArgs_One, 1, 1},
    // Class 2.
    {136, 136, kCalcArgs_OneField, 1, 1}, {138, 138, kCalcArgs_OneField, 1, 1},
    // Class 3.
    {31, 33, kCalcArgs_Two, 2, 2}, {42, 43, kCalcArgs_Two, 2, 2}, {50, 50, kCalcArgs_Two, 2, 2},
    {53, 53, kCalcArgs_Two, 2, 2}, {60, 60, kCalcArgs_Two, 2, 2}, {63, 63, kCalcArgs_Two, 2, 2},
    {81, 81, kCalcArgs_Two, 2, 2}, {87, 87, kCalcArgs_Two, 2, 2}, {89, 90, kCalcArgs_Two, 2, 2},
    {92, 93, kCalcArgs_Two, 2, 2}, {95, 96, kCalcArgs_Two, 2, 2}, {101, 102, kCalcArgs_Two, 2, 2},
    {111, 111, kCalcArgs_Two, 2, 2}, {120, 120, kCalcArgs_Two, 2, 2}, {126, 126, kCalcArgs_Two, 2, 2},
    {163, 166, kCalcArgs_Two, 2, 2}, {232, 232, kCalcArgs_Two, 2, 2}, {234, 234, kCalcArgs_Two, 2, 2},
    {3500, 3511, kCalcArgs_Two, 2, 2},
    // Class 4.
    {134, 134, kCalcArgs_TwoField, 2, 2}, {137, 137, kCalcArgs_TwoField, 2, 2}, {139, 139, kCalcArgs_TwoField, 2, 2},
    {141, 141, kCalcArgs_TwoField, 2, 2},
    // Class 5.
    {88, 88, kCalcArgs_Three, 3, 3}, {91, 91, kCalcArgs_Three, 3, 3}, {94, 94, kCalcArgs_Three, 3, 3},
    {112, 112, kCalcArgs_Three, 3, 3}, {125, 125, kCalcArgs_Three, 3, 3}, {140, 140, kCalcArgs_Three, 3, 3},
    {142, 143, kCalcArgs_Three, 3, 3}, {167, 167, kCalcArgs_Three, 3, 3}, {236, 236, kCalcArgs_Three, 3, 3},
    {243, 243, kCalcArgs_Three, 3, 3}, {3800, 3802, kCalcArgs_Three, 3, 3},
    // Class 6.
    {97, 98, kCalcArgs_Four, 4, 4},
    // Class 7.
    {127, 133, kCalcArgs_Variable, 1, 0}, {135, 135, kCalcArgs_Variable, 1, 0},
    {160, 161, kCalcArgs_Variable, 1, 0},
    {59, 59, kCalcArgs_Variable, 1, 2}, {168, 168, kCalcArgs_Variable, 1, 2}, {186, 186, kCalcArgs_Variable, 1, 2},
    {224, 224, kCalcArgs_Variable, 1, 2}, {2300, 2300, kCalcArgs_Variable, 1, 2},
    {2303, 2304, kCalcArgs_Variable, 1, 2}, {2308, 2308, kCalcArgs_Variable, 1, 2},
    {169, 169, kCalcArgs_Variable, 1, 3}, {2305, 2306, kCalcArgs_Variable, 1, 3},
    {2309, 2309, kCalcArgs_Variable, 1, 3},
    {99, 99, kCalcArgs_Variable, 2, 0}, {2307, 2307, kCalcArgs_Variable, 2, 0},
    {225, 225, kCalcArgs_Variable, 2, 2}, {162, 162, kCalcArgs_Variable, 2, 3},
    {2301, 2301, kCalcArgs_Variable, 2, 4}, {2302, 2302, kCalcArgs_Variable, 3, 1000},
    // Class 8.
    {61, 61, kCalcArgs_Special, 0, 0}, {74, 77, kCalcArgs_Special, 0, 0}, {79, 79, kCalcArgs_Special, 0, 0},
    {155, 155, kCalcArgs_Special, 0, 0}, {220, 223, kCalcArgs_Special, 0, 0},
};

constexpr size_t kOpcodeLimit = 4096;

struct ClassEntry
{
    DBCalcNArgs fClass = kCalcArgs_NotFunction;
    uint16_t fMin = 0;
    uint16_t fMax = 0;
};

// A direct table by opcode, built once at compile time from the ranges.
constexpr std::array<ClassEntry, kOpcodeLimit> MakeClassTable()
{
    std::array<ClassEntry, kOpcodeLimit> table{};
    for (const ClassRange& range : kClassRanges)
        for (unsigned op = range.fFirst; op <= range.fLast; ++op)
            table[op] = ClassEntry{range.fClass, range.fMin, range.fMax};
    return table;
}

constexpr std::array<ClassEntry, kOpcodeLimit> kClassTable = MakeClassTable();

} // namespace

DBCalcNArgs GetCalcArgClass(uint16_t opcode) noexcept
{
    return opcode < kOpcodeLimit ? kClassTable[opcode].fClass : kCalcArgs_NotFunction;
}

uint16_t GetCalcClassArity(DBCalcNArgs argClass) noexcept
{
    static constexpr uint16_t kArity[] = {0, 1, 1, 2, 2, 3, 4, 0, 0, 0};
    return argClass >= 0 && argClass <= kCalcArgs_NotFunction ? kArity[argClass] : 0;
}

void GetCalcMinMaxArgs(uint16_t opcode, uint16_t& minArgs, uint16_t& maxArgs) noexcept
{
    minArgs = maxArgs = 0;
    if (opcode >= kOpcodeLimit)
        return;
    const ClassEntry& entry = kClassTable[opcode];
    if (entry.fClass == kCalcArgs_Special || entry.fClass == kCalcArgs_NotFunction)
        return;
    minArgs = entry.fMin;
    maxArgs = entry.fMax;
}

const DBCalcFunctionRow* GetCalcFunctionRows(size_t& count) noexcept
{
    count = sizeof(kFunctionRows) / sizeof(kFunctionRows[0]);
    return kFunctionRows;
}

const char16_t* GetCalcSelectorEnglishName(uint16_t selector) noexcept
{
    if (selector < kCalcFn_FirstGetSelector || selector > kCalcFn_LastGetSelector)
        return nullptr;
    return kSelectorNames[selector - kCalcFn_FirstGetSelector];
}

} // namespace Vireo
