// DBCalcScan: the scanner of the calculation language. It turns formula text into tokens, one
// per GetToken call (a 16-bit code, a tree node when the token carries a value or reference,
// and the token's span in a DBScanError), resolving names into fields, variables and
// functions through the file's catalogs. It also owns the process-wide name tables of the
// vocabulary (Setup/UnSetup), validates and quotes names, and writes and rebuilds the tokenized
// form of formula text in which every reference is kept by key.
//
// Tokenized text (no header, count or terminator): each token is a code (below 2000 or above
// 4355 one byte; 2000-2255, 2300-2555, 2900-3155, 3200-3455, 3500-3755, 3800-4055, 4100-4355 an
// escape byte 0xF8-0xFE and the offset in the block) and its payload: 12/13/14 then 19 and the
// text; 16 the number's polish form and u16 format options; 19 the text; 11 the name and a
// bracket byte; 22 the qualifier and the field spec; 26 the SCSU name; 27 20 and the key; 29 00
// 00 21, the plug-in id and the u16 function id; 156 and selector - 1000. Numbers are big-endian.
//
// Positions count UTF-16 code units from 0. Every character test goes through
// Unicode::ConvertToASCII so full-width forms behave like their ASCII counterparts.
//
// Thread-safety: a scanner belongs to one thread at a time. The built-in name tables are built
// once (Setup, serialised by a mutex) and only read afterwards, from any thread; the plug-in
// maps change at run time under a reader-writer lock that every lookup takes shared.
#pragma once

#include "Vireo/DBEngine/Calc/DBCalc.h"
#include "Vireo/DBEngine/Calc/DBCalcFunctions.h"
#include "Vireo/DBEngine/Calc/DBScanError.h"
#include "Vireo/DBEngine/Calc/DBStrMap.h"
#include "Vireo/DBEngine/Storage/HBSerialKey.h"
#include "Vireo/Support/Errors.h"
#include "Vireo/Support/Locale.h"
#include "Vireo/Support/Unicode.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <shared_mutex>

namespace Vireo {

class DBData;
class DBDataVect;
class DBExpressionEnv;
class DBPolishEnv;
class FixPt;
class SwapIStream;
class SwapOStream;
class Text;
class TextBuffer;

// What the solver needs of a plug-in function: its bounds of arguments (a negative minimum or a
// maximum of 0: none taken; a negative maximum: no upper bound) and its entry point.
struct DBPluginArgumentSpec
{
    int16_t fMinArgs = -1;
    int16_t fMaxArgs = -1;
};
using DBPluginEntryPoint = uint16_t (*)(int16_t functionId, DBExpressionEnv& env, DBDataVect& args,
                                        DBData& result);

// The custom functions of one file as the scanner sees them: names of those without and with
// parameters, each to the function's catalog key, and the parameter count of each key of the
// second kind. The file's function catalog builds it; every scanner for the file holds a copy.
class DBCalcParsingInfo
{
public:
    using Key = HBSerialKey<5>;
    DBCalcParsingInfo();

    // A count of 0 files the name with the functions without parameters.
    void Add(const unistring& name, const Key& key, uint16_t parameterCount);
    // Removes the function from the first map, or else from the second and the counts.
    void Remove(const Key& key);
    // 0 when the key is not a function with parameters.
    uint16_t GetParameterCount(const Key& key) const;

    DBStrMap<Key> fZeroArgFunctions;
    DBStrMap<Key> fFunctions;
    std::map<Key, uint16_t> fParameterCounts;
};

// Given to a scanner while custom functions are copied between files: the new name, the key in
// the destination file and the parameter count of each old custom-function name.
class DBFunctionNameRemap
{
public:
    struct Entry
    {
        unistring fNewName;
        HBSerialKey<5> fKey;
        uint16_t fParameterCount = 0;
    };
    void Add(const unistring& oldName, const Entry& entry);
    // The new name when the old name is in the map; the name unchanged otherwise.
    unistring RemapFunctionName(const unistring& name) const;
    // The key stored for the name, or KUnknown.
    HBSerialKey<5> GetFunctionKey(const unistring& name) const;
    // The parameter count stored for the name (0 when none).
    uint16_t GetParameterCount(const unistring& name) const;

private:
    const Entry* Find(const unistring& name) const;
    std::vector<std::pair<unistring, Entry>> fEntries;
};

// The names of the file that formulas reach: table occurrences, their fields and the file's
// custom functions. The catalogs of the file implement it; tests use a small fake.
class DBCalcNameSource
{
public:
    using Key = HBSerialKey<5>;
    enum class NameState { kFound, kMissing, kNoAccess };
    virtual ~DBCalcNameSource();

    // Looks a table-occurrence name up (the option is the caller's lookup option, passed on).
    virtual bool FindTableOccurrence(const unistring& name, uint8_t lookupOption, Key& key) = 0;
    // Whether a relationship step leads from the context table occurrence towards the other.
    virtual bool IsRelated(const Key& context, const Key& other) = 0;
    // Whether the table occurrence has a field catalog (that is, exists with a table).
    virtual bool HasFieldCatalog(const Key& tableOccurrence) = 0;
    virtual bool FindField(const Key& tableOccurrence, const unistring& name, uint8_t lookupOption,
                           Key& field) = 0;
    virtual bool IsGlobalField(const Key& tableOccurrence, const Key& field) = 0;
    virtual bool IsSummaryField(const Key& tableOccurrence, const Key& field) = 0;
    // Today's names, for rebuilt text.
    virtual NameState GetTableOccurrenceName(const Key& tableOccurrence, unistring& name) = 0;
    virtual NameState GetFieldName(const Key& tableOccurrence, const Key& field, unistring& name) = 0;
    // The file's custom functions (nothing by default).
    virtual void GetCalcParsingInfo(DBCalcParsingInfo& info);
    // Whether the file user has full access (names of missing functions then show as such).
    virtual bool HasGlobalAccess();
};

// Translates names before they are looked up (installed by callers that parse text written
// against other names).
class DBCalcNameTranslator
{
public:
    virtual ~DBCalcNameTranslator();
    virtual unistring TranslateTableName(const unistring& name) = 0;
    virtual unistring TranslateFieldName(const HBSerialKey<5>& tableOccurrence, const unistring& name) = 0;
};

// Tracks the variables that Let defines while text is tokenized, so that a variable named like
// a field is stored as a symbol. One level per Let; the tokenizer owns the outermost one.
class DBLetVarHelper
{
public:
    DBLetVarHelper() = default;
    DBLetVarHelper(const DBLetVarHelper&) = delete;
    DBLetVarHelper& operator=(const DBLetVarHelper&) = delete;
    ~DBLetVarHelper();

    // Called on the outermost level with each token code.
    void ProcessToken(uint16_t code);
    // True when a Let ends with this ")".
    bool CheckLetEnd();
    // Called on the innermost level for a name; true when the name is a Let variable there.
    bool IsLetLocalVar(bool nextIsEquals, const unistring& name);
    DBLetVarHelper& Innermost();
    uint8_t GetState() const noexcept { return fState; }

private:
    uint16_t fLastToken = 0;
    uint8_t fState = 0;
    uint8_t fSavedState = 0;
    std::unique_ptr<std::vector<unistring>> fNames;
    std::unique_ptr<DBLetVarHelper> fNested;
    int fParenDepth = 0;
    bool fInBrackets = false;
    int fChooseDepth = 0;

    bool HasName(const unistring& name) const;
};

// Receives the text of each token as a formula is rebuilt.
class DBUnTokenizeFunctor
{
public:
    virtual ~DBUnTokenizeFunctor();
    virtual void operator()(uint16_t code, const unistring& text, const DBCalc* node) = 0;
    virtual void operator()(uint16_t code, const unistring& text, const HBSerialKey<5>& tableOccurrence,
                            const HBSerialKey<5>& field, uint16_t repetition) = 0;
};

// Appends every token's text to a string.
class DBAppendStringsFunctor : public DBUnTokenizeFunctor
{
public:
    explicit DBAppendStringsFunctor(unistring& out) : fOut(out) {}
    void operator()(uint16_t code, const unistring& text, const DBCalc* node) override;
    void operator()(uint16_t code, const unistring& text, const HBSerialKey<5>& tableOccurrence,
                    const HBSerialKey<5>& field, uint16_t repetition) override;

private:
    unistring& fOut;
};

class DBCalcScan
{
public:
    using Key = HBSerialKey<5>;

    // Scanner error codes.
    static constexpr int kErrNameTooLong = 11;
    static constexpr int kErrNoCatalog = 100;
    static constexpr int kErrFieldNotFound = 102;
    static constexpr int kErrUnrelated = 103;
    static constexpr int kErrTableNotFound = 106;
    static constexpr int kErrTokenize = 1200;
    static constexpr int kErrTooFewArgs = 1201;
    static constexpr int kErrTooManyArgs = 1202;
    static constexpr int kErrUnexpectedEnd = 1203;
    static constexpr int kErrBadToken = 1204;
    static constexpr int kErrOpenComment = 1205;
    static constexpr int kErrOpenText = 1206;
    static constexpr int kErrOpenBracket = 1207;
    static constexpr int kErrNoFunction = 1208;
    static constexpr int kErrEmptyName = 1209;
    static constexpr int kErrBadNumber = 1218;

    // Option bits of the owner.
    static constexpr uint32_t kOptionUnrelatedFields = 0x8;
    static constexpr uint32_t kOptionAllowSelf = 0x10;

    // The key form opens with this character: U+E003 "(" TO key "|" field key ")".
    static constexpr char16_t kKeyFormMarker = 0xE003;
    // A line break typed inside a text constant.
    static constexpr char16_t kTypedLineBreak = 0xE004;
    static constexpr char16_t kPilcrow = 0x00B6;

    // names: the file's names (null: no catalog); text may be null.
    DBCalcScan(const Locale& locale, DBCalcNameSource* names, const Text* text = nullptr);
    virtual ~DBCalcScan();
    DBCalcScan(const DBCalcScan&) = delete;
    DBCalcScan& operator=(const DBCalcScan&) = delete;

    // ---- Name tables (process-wide) ----
    static void Setup();
    static void UnSetup();
    static bool IsSetUp();
    static bool IsRegisteredExternalFunction(QuadChar pluginId, int16_t functionId);
    bool IsBuiltinFunctionName(const unistring& name) const;
    // Plug-in registration: files the names and the entry point; withParens false files the
    // name as one called without parentheses; builtIn also files it for rebuilt text.
    static void RegisterExternalFunction(const DBPluginOpcode& opcode, const unistring& name,
                                         const unistring& prototype, const unistring& description,
                                         bool withParens, bool builtIn, DBPluginEntryPoint entry,
                                         DBPluginArgumentSpec spec);
    static void UnregisterExternalFunction(const DBPluginOpcode& opcode);
    static bool GetExternalFunctionSpec(const DBPluginOpcode& opcode, DBPluginArgumentSpec& spec);
    static DBPluginEntryPoint GetExternalFunctionEntry(const DBPluginOpcode& opcode);
    // Name of an opcode for rebuilt text (empty when none).
    static unistring GetFunctionDisplayName(uint16_t opcode);
    static unistring GetSelectorDisplayName(uint16_t selector);
    static unistring GetPluginDisplayName(const DBPluginOpcode& opcode);
    // Zero-argument and argument-taking built-in lookups (whole names; case ignored).
    static bool FindZeroArgFunction(const unistring& name, uint16_t& opcode);
    static bool FindFunction(const unistring& name, uint16_t& opcode);
    static bool FindGetSelector(const unistring& name, uint16_t& selector);
    static bool FindFunctionPrototype(const unistring& prototype, uint16_t& opcode);
    // The two plug-ins that come with the system, whose names come from the localized map.
    static constexpr QuadChar kBuiltInPluginA = QuadChar('Q', 'B', 'W', 'S');
    static constexpr QuadChar kBuiltInPluginB = QuadChar('Q', 'B', 'T', 'X');

    // ---- Scanning ----
    void InitializeScanner(const Text* text);
    void InitializeScanner(const unistring& text);
    uint16_t GetToken(DBCalc*& node, DBScanError& error, const Key& context, DBBindingEnv* bindings,
                      DBLetVarHelper* letHelper);
    static void SkipWhite(const unistring& text, uint32_t& position);
    bool SkipTill(char16_t c);
    bool IsNextNonSpaceChar(char16_t c) const;
    uint32_t GetSkipBackAmount(uint32_t index) const;
    static bool IsIdentifierChar(char16_t c);

    // ---- Name validation and quoting ----
    static bool IsValidName(const unistring& name, bool allowColon);
    bool ValidateName(const unistring& name, bool allowColon) const;
    bool HasZeroArgFunctionName(const unistring& name, bool includeCustom) const;
    static bool ValidFieldName(DBCalcNameSource* names, const Locale& locale, const unistring& name);
    static bool ValidTableName(DBCalcNameSource* names, const Locale& locale, const unistring& name);
    static void QuoteName(unistring& name);
    static bool RemoveBrackets(unistring& name);
    static unistring MakeFieldReferenceKeys(const Key& tableOccurrence, const Key& field);
    bool IsZeroArgFunctionName(const unistring& name, uint16_t& opcode, bool includeCustom) const;
    bool ContainsLogicalOperator(const unistring& name, uint32_t& offset) const;
    // Whether the text uses variables: Let, "$" variables or the key form of nothing else.
    static bool ContainsVariables(const unistring& text);
    // The names of the word operators Not, And, Or and Xor, as the tables hold them.
    static const std::vector<unistring>& GetWordOperatorNames();

    // ---- Tokenized text ----
    // Writes the tokens of the text (references by key, trivia kept); 1200 on a scan error,
    // the stream then holding the tokens before it; a node writer's error once all are written.
    Error Tokenize(SwapOStream& out, const unistring& text, const Key& context);
    Error Tokenize(SwapOStream& out, const Text* text, const Key& context);
    // Rebuilds the text with today's names (out is emptied first).
    Error UnTokenize(unistring& out, SwapIStream& in) const;
    Error UnTokenize(Text& out, SwapIStream& in) const;
    // Hands each token's text to the functor; 1218 at an error token, 0xFFFF when the stream
    // ends inside a token (what came before is delivered).
    Error UnTokenizeToFunctor(SwapIStream& in, DBUnTokenizeFunctor& functor) const;
    static void PutOpcode(SwapOStream& out, uint16_t code);
    // False when the stream has ended or failed.
    static bool GetNextOpcode(SwapIStream& in, uint16_t& code);
    // Today's text of a field reference written with the qualifier's form.
    void GetQualifiedFieldName(unistring& out, const Key& tableOccurrence, const Key& field,
                               uint8_t qualifier) const;
    // Whether the tokenized text refers to the field (any field for KUnknown) through one of
    // the table occurrences. A damaged stream answers from the tokens before the damage.
    static bool UsesField(SwapIStream& in, const std::vector<Key>& tableOccurrences, const Key& field,
                          DBPolishEnv& env);

    // ---- Settings ----
    void SetKeepTrivia(bool on) noexcept { fKeepTrivia = on; }
    void SetResolveNames(bool on) noexcept { fResolveNames = on; }
    bool GetResolveNames() const noexcept { return fResolveNames; }
    void SetUnresolvedAsSymbols(bool on) noexcept { fUnresolvedAsSymbols = on; }
    void SetNameLookupOption(uint8_t option) noexcept { fLookupOption = option; }
    void SetExpectGetSelector(bool on) noexcept { fExpectGetSelector = on; }
    bool GetExpectGetSelector() const noexcept { return fExpectGetSelector; }
    bool GetLastReferenceByKeys() const noexcept { return fLastReferenceByKeys; }
    void SetNameTranslator(DBCalcNameTranslator* translator) noexcept { fTranslator = translator; }
    void SetFunctionNameRemap(DBFunctionNameRemap* remap) noexcept { fRemap = remap; }
    void SetOptions(uint32_t options) noexcept { fOptions = options; }
    uint32_t GetOptions() const noexcept { return fOptions; }
    void SetCurrentFunction(uint16_t opcode) noexcept { fCurrentFunction = opcode; }
    uint16_t GetCurrentFunction() const noexcept { return fCurrentFunction; }
    uint32_t GetPosition() const noexcept { return fPosition; }
    uint32_t GetTextLength() const noexcept { return static_cast<uint32_t>(fText.size()); }
    const unistring& GetText() const noexcept { return fText; }
    const Locale& GetLocale() const noexcept { return fLocale; }
    DBCalcNameSource* GetNameSource() const noexcept { return fNames; }
    DBCalcParsingInfo& GetParsingInfo() noexcept { return fCustomFunctions; }
    const DBCalcParsingInfo& GetParsingInfo() const noexcept { return fCustomFunctions; }

protected:
    // The kinds of token; each returns false without moving when the text is not of its kind.
    bool GetComment(uint16_t& token, DBCalc*& node, DBScanError& error);
    bool GetPunct(uint16_t& token, DBScanError& error);
    bool GetLiteralString(uint16_t& token, DBCalc*& node, DBScanError& error);
    bool GetNumber(uint16_t& token, DBCalc*& node, DBScanError& error);
    void SkipIdentifierChars();
    // The end of the number text at the position (the position itself when there is none).
    uint32_t ScanNumberText() const;
    // Reads a number at the position into number; false when none is there. Code 1218 when
    // its text is rejected.
    bool ReadNumber(FixPt& number, bool& exponent, DBScanError& error);

    // Name resolution.
    uint16_t ResolveName(DBCalc*& node, uint32_t nameStart, bool isCall, DBScanError& error,
                         const Key& context, DBBindingEnv* bindings, DBLetVarHelper* letHelper);
    bool GetBrackettedFieldReference(DBCalc*& node, const Key& context, uint16_t& token, DBScanError& error,
                                     DBBindingEnv* bindings);
    bool GetFieldReferenceFromKeys(DBCalc*& node, const Key& context, uint16_t& token, DBScanError& error);
    void GetFieldReference(DBCalc*& node, uint32_t nameStart, uint16_t& token, const Key& context,
                           DBScanError& error, DBLetVarHelper* letHelper);
    bool GetBrackettedName(unistring& name, DBScanError& error);
    bool GetIdentifierName(unistring& name, DBScanError& error);
    bool TableNameFound(const unistring& name, const Key& context, Key& tableOccurrence, DBScanError& error) const;
    bool FieldNameFound(DBCalc*& node, uint16_t& token, DBScanError& error, const Key& tableOccurrence,
                        const unistring& name, uint8_t qualifier) const;
    bool IsLocalVar(DBCalc*& node, const unistring& name, DBBindingEnv* bindings) const;
    static bool IsScopedVar(DBCalc*& node, unistring& name);
    bool IsZeroArgFunction(DBCalc*& node, uint16_t& token, const unistring& name);
    uint16_t GetFunctionOpcode(DBCalc*& node, const unistring& name, DBScanError& error);
    // The end of the run of name characters from the position; "$" is taken in plain names and
    // stops the names after "::", which may hold "::" themselves. Remembered per run, so that
    // the tokens cut out of one long run cost no rescans.
    uint32_t NameRunEnd(bool afterDoubleColon);
    // The cut of a name [start, end) before its first word operator (see ContainsLogicalOperator),
    // found by walking the formula's words from start only as far as that operator.
    bool FindWordOperatorCut(uint32_t start, uint32_t end, uint32_t& cut);
    // The text from start to the position, trailing whitespace moved back over.
    unistring NameBefore(uint32_t start);
    bool FollowsDoubleColon() const;
    void SkipDoubleColon();

    char16_t At(uint32_t i) const noexcept { return i < fText.size() ? fText[i] : u'\0'; }

    unistring fText;
    bool fHasText = false;
    // Runs of name characters already measured: [start, end) for plain names and after "::".
    uint32_t fRunStart[2] = {0, 0};
    uint32_t fRunEnd[2] = {0, 0};
    // The formula as a text buffer for word boundaries, made on first need.
    std::unique_ptr<TextBuffer> fWordBuffer;
    mutable bool fScanSawExponent = false;
    uint32_t fPosition = 0;
    bool fKeepTrivia = false;
    bool fResolveNames = true;
    bool fUnresolvedAsSymbols = false;
    uint8_t fLookupOption = 0;
    bool fLastReferenceByKeys = false;
    bool fExpectGetSelector = false;
    DBCalcNameSource* fNames = nullptr;
    DBCalcNameTranslator* fTranslator = nullptr;
    DBFunctionNameRemap* fRemap = nullptr;
    Locale fLocale;
    uint32_t fOptions = 0;
    DBCalcParsingInfo fCustomFunctions;
    uint16_t fCurrentFunction = 0;
};

// The process-wide name maps; null until DBCalcScan::Setup.
extern DBStrMap<unsigned short>* gFunctionPrototypes;
extern DBStrMap<unsigned short>* gFunctionNames;
extern DBStrMap<unsigned short>* gZeroArgFunctionNames;
extern DBStrMap<unsigned short>* gGetParameterNames;
extern DBStrMap<DBPluginOpcode>* gPluginNames;
extern DBStrMap<DBPluginOpcode>* gPluginPrototypes;
extern DBStrMap<DBPluginOpcode>* gPluginDescriptions;
extern DBStrMap<DBPluginOpcode>* gZeroArgPluginNames;
extern DBStrMap<unsigned short>* gLocalizedGetParameterNames;
extern DBStrMap<unsigned short>* gLocalizedFunctionNames;
extern DBStrMap<DBPluginOpcode>* gLocalizedPluginNames;
// Guards the plug-in maps (names, prototypes, descriptions, entry points, specifications).
extern std::shared_mutex gPluginMapsMutex;
extern std::map<DBPluginOpcode, DBPluginEntryPoint> gPluginMap;
extern std::map<DBPluginOpcode, DBPluginArgumentSpec> gPluginSpecMap;

} // namespace Vireo
