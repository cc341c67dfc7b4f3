#include "Vireo/DBEngine/Calc/DBCalcFormula.h"

#include "Vireo/DBEngine/Calc/DBCalc.h"
#include "Vireo/DBEngine/Calc/DBCalcOpcodes.h"
#include "Vireo/DBEngine/Calc/DBCalcParse.h"
#include "Vireo/DBEngine/Calc/DBCalcScan.h"
#include "Vireo/DBEngine/Calc/DBCalcSolver.h"
#include "Vireo/DBEngine/Calc/DBScanError.h"
#include "Vireo/DBEngine/Calc/DBPolishEnv.h"
#include "Vireo/DBEngine/Schema/RecoverInfo.h"
#include "Vireo/DBEngine/Storage/HBPosition.h"
#include "Vireo/DBEngine/Storage/HBValueStream.h"
#include "Vireo/Support/FixPt.h"
#include "Vireo/Support/Crypto.h"
#include "Vireo/Support/Text.h"

#include <memory>

#include <sstream>

namespace Vireo {

namespace {

const HBAbstractKey& AliasKey()
{
    static const HBAbstractKey key(DBCalcFormula::kAliasKey);
    return key;
}

const HBAbstractKey& PolishKey()
{
    static const HBAbstractKey key(DBCalcFormula::kPolishKey);
    return key;
}

const HBAbstractKey& FormulaKey()
{
    static const HBAbstractKey key(DBCalcFormula::kFormulaKey);
    return key;
}

// Stores bytes as the value at key under the node, replacing what was there.
Error PutValue(const HBPosition& node, const HBAbstractKey& key, const std::string& data)
{
    HBCharOStream stored(node, key);
    stored.write(data.data(), static_cast<std::streamsize>(data.size()));
    stored.flush();
    return stored.good() ? Error() : Error(2);
}

} // namespace

DBCalcFormula::DBCalcFormula(DBFileUser* fileUser, const HBPosition& position)
    : fFileUser(fileUser), fStream(nullptr, 0, false)
{
    HBPosition node(position);
    LoadTableAliasKey(node, fTableOccurrence);
    if (node.GetValue(PolishKey(), fPolish) == 0) fPolish.clear();
    fStream.ResetBuffer(fPolish.data(), static_cast<unsigned>(fPolish.size()), false);
}

DBCalcFormula::DBCalcFormula(const DBCalcFormula& other)
    : RefCountedObj(), fAutoExtend(other.fAutoExtend), fEvaluateIfEmpty(other.fEvaluateIfEmpty),
      fRepetition(other.fRepetition), fMoreRepetitions(other.fMoreRepetitions), fFileUser(other.fFileUser),
      fPolish(other.fPolish), fStream(nullptr, 0, false), fTableOccurrence(other.fTableOccurrence)
{
    fStream.ResetBuffer(fPolish.data(), static_cast<unsigned>(fPolish.size()), false);
}

DBCalcFormula& DBCalcFormula::operator=(const DBCalcFormula& other)
{
    if (this != &other) {
        fFileUser = other.fFileUser;
        fPolish = other.fPolish;
        fTableOccurrence = other.fTableOccurrence;
        fAutoExtend = other.fAutoExtend;
        fEvaluateIfEmpty = other.fEvaluateIfEmpty;
        fRepetition = other.fRepetition;
        fMoreRepetitions = other.fMoreRepetitions;
        fStream.ResetBuffer(fPolish.data(), static_cast<unsigned>(fPolish.size()), false);
    }
    return *this;
}

DBCalcFormula::~DBCalcFormula() = default;

SwapIStream& DBCalcFormula::RewoundStream() const
{
    fStream.ResetBuffer(fPolish.data(), static_cast<unsigned>(fPolish.size()), false);
    return fStream;
}

DBCalcFormula* DBCalcFormula::Get(DBFileUser* fileUser, const HBPosition& position, const HBAbstractKey& key)
{
    HBPosition node;
    if (node.GetAnchor(position, key) != 1) return nullptr;
    return new DBCalcFormula(fileUser, node);
}

DBCalc* DBCalcFormula::LoadCalc(DBFileUser* fileUser, const HBPosition& position)
{
    HBPosition node(position);
    std::string bytes;
    if (node.GetValue(PolishKey(), bytes) == 0 || bytes.empty()) return nullptr;
    BufferSwapIStream in(bytes.data(), static_cast<unsigned>(bytes.size()), false);
    DBPolishEnv env;
    DBCalc* tree = DBCalcSolver::ReadAsPolish(fileUser, in, env, nullptr, nullptr);
    // A stream that ended early or held more than one tree is damaged: no tree rather than a
    // part of one.
    unsigned char extra = 0;
    if (tree != nullptr && (in.StreamFailed() || in.GetBytes(&extra, 1))) {
        delete tree;
        return nullptr;
    }
    return tree;
}

void DBCalcFormula::LoadTableAliasKey(const HBPosition& position, HBSerialKey<5>& key)
{
    HBPosition node(position);
    HBKey<8> stored;
    if (node.Get(AliasKey(), stored, 6) != 1 || stored.Length() > 5 || !stored.IsValid()) {
        AssignCalcKey(key, KUnknown);
        return;
    }
    AssignCalcKey(key, stored);
}

Error DBCalcFormula::StoreTree(HBPosition& node, const DBCalc& tree, const HBAbstractKey& context)
{
    // The stream is made first, so that a tree without a stored form leaves the node as it was.
    std::ostringstream bytes;
    SwapOStream out(&bytes);
    Error error = tree.WriteAsPolish(out);
    if (error.GetCode() != 0) return error;
    node.Put(AliasKey(), context);
    return tree.Write(node, PolishKey());
}

bool DBCalcFormula::ShouldAutoQuote(const Error& error, uint32_t flags)
{
    const int code = error.GetCode();
    if (code == 0) return false;
    DBScanError scan;
    const bool atStart = scan.Retrieve(error) && scan.GetStart() == 0;
    switch (flags & 7) {
    case 4: return true;
    case 2: return (code == 102 || code == 106 || code == 1204) && atStart;
    case 1: return ((code == 102 || code == 106) && atStart) || code == 1218;
    default: return false;
    }
}

void DBCalcFormula::QuoteText(Text& text)
{
    text.MakeLiteral(false);
    static const char16_t kQuote = u'"';
    text.Append(&kQuote, 1);
    text.Insert(&kQuote, 0, 1);
}

namespace {

// Parses text; tree is the caller's on success.
Error ParseFormula(const Text& text, const HBAbstractKey& context, DBCalcNameSource* names, const Locale& locale,
                   uint32_t flags, std::unique_ptr<DBCalc>& tree)
{
    DBCalcParse parser(locale, names);
    parser.SetOptions(flags & ~7u);
    DBBindingEnv bindings;
    DBCalc* root = nullptr;
    Error error = parser.DoParse(root, text, HBSerialKey<5>(context), bindings);
    tree.reset(root);
    return error;
}

} // namespace

Error DBCalcFormula::Set(HBPosition& position, const HBAbstractKey& key, const Text& text,
                         const HBAbstractKey& context, DBCalcNameSource* names, const Locale& locale, uint32_t flags)
{
    if (text.GetLength() == 0) {
        position.Delete(key);
        return Error();
    }
    std::unique_ptr<DBCalc> tree;
    Error error = ParseFormula(text, context, names, locale, flags, tree);
    if (error.GetCode() != 0 || tree == nullptr) {
        if (error.GetCode() != 0 && ShouldAutoQuote(error, flags)) {
            Text quoted(text);
            QuoteText(quoted);
            return Set(position, key, quoted, context, names, locale, 0);
        }
        return error.GetCode() != 0 ? error : Error(1204);
    }
    DBCalc* optimized = tree.release()->Optimize(DBCalc::kOptimize_TailPosition);
    tree.reset(optimized);
    HBPosition node;
    node.PutAnchor(position, key);
    error = StoreTree(node, *tree, context);
    if (error.GetCode() != 0) return error;
    // The text is kept with its references by key, so that it reads back with today's names.
    DBCalcScan scanner(locale, names);
    std::ostringstream bytes;
    SwapOStream out(&bytes);
    error = scanner.Tokenize(out, &text, HBSerialKey<5>(context));
    const Error stored = PutValue(node, FormulaKey(), bytes.str());
    return error.GetCode() != 0 ? error : stored;
}

Error DBCalcFormula::IsValid(Text& text, const HBAbstractKey& context, DBCalcNameSource* names, const Locale& locale,
                             uint32_t flags)
{
    if (text.GetLength() == 0) return Error();
    std::unique_ptr<DBCalc> tree;
    Error error = ParseFormula(text, context, names, locale, flags, tree);
    if (error.GetCode() != 0) {
        if (!ShouldAutoQuote(error, flags)) return error;
        QuoteText(text);
        return Error();
    }
    if (tree != nullptr && tree->GetOpcode() == kCalcOp_Empty) QuoteText(text);
    return Error();
}

Error DBCalcFormula::Get(const HBPosition& position, const HBAbstractKey& key, Text& text, HBSerialKey<5>& context,
                         DBCalcNameSource* names, const Locale& locale)
{
    text.Set(u"", 0);
    AssignCalcKey(context, KUnknown);
    HBPosition node;
    if (node.GetAnchor(position, key) != 1) return Error(10);
    HBCharIStream in(node, FormulaKey());
    if (in.Buffer().GetStatus() == 0) return Error(10);
    LoadTableAliasKey(node, context);
    DBCalcScan scanner(locale, names);
    return scanner.UnTokenize(text, in);
}

bool DBCalcFormula::UsesField(const HBPosition& position, const HBAbstractKey& key,
                              const std::vector<HBSerialKey<5>>& tableOccurrences, const HBSerialKey<5>& field)
{
    if (tableOccurrences.empty()) return false;
    HBPosition node;
    if (node.GetAnchor(position, key) != 1) return false;
    HBCharIStream in(node, FormulaKey());
    if (in.Buffer().GetStatus() == 0) return false;
    DBPolishEnv env;
    return DBCalcScan::UsesField(in, tableOccurrences, field, env);
}

namespace {

// Recovery log lines of stored formulas (table 151) and their event numbers.
constexpr uint32_t kLogTextRepaired = 99, kEventTextRepaired = 8477;
constexpr uint32_t kLogContextReset = 111, kEventContextReset = 8480;
constexpr uint32_t kLogFieldReset = 112, kEventFieldReset = 8481;
constexpr uint32_t kLogFormatReset = 113, kEventFormatReset = 8482;
constexpr uint32_t kLogArgCountReset = 117, kEventArgCountReset = 8485;
constexpr uint32_t kLogQualifierReset = 118, kEventQualifierReset = 8486;
constexpr uint32_t kLogFunctionKeyReset = 123, kEventFunctionKeyReset = 8491;
constexpr uint32_t kLogFunctionRefRepaired = 128, kEventFunctionRefRepaired = 8494;

// One recovery of a tokenized text: what it has repaired, and the log lines, which are handed
// on only when the repaired text is kept.
class TextRecovery
{
public:
    enum class Step { kCopied, kEnded, kGaveUp };

    TextRecovery(SwapIStream& in, SwapOStream& out) : fIn(in), fOut(out) {}

    Step CopyToken();
    bool CopyField();
    void Repair(uint32_t message, uint32_t event)
    {
        fRepaired = true;
        if (message != 0) fLog.emplace_back(message, event);
    }
    void Flush(RecoverInfo& info) const
    {
        for (const auto& [message, event] : fLog) info.Log(message, static_cast<int32_t>(event));
    }
    bool Repaired() const noexcept { return fRepaired; }

private:
    bool GetU8(uint8_t& value) { return fIn.GetBytes(&value, 1); }
    void PutU8(unsigned value)
    {
        const unsigned char byte = static_cast<unsigned char>(value);
        fOut.PutBytes(&byte, 1);
    }
    void PutU16(uint16_t value)
    {
        const unsigned char bytes[2] = {static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
        fOut.PutBytes(bytes, 2);
    }
    bool GetU16(uint16_t& value)
    {
        unsigned char bytes[2];
        if (!fIn.GetBytes(bytes, 2)) return false;
        value = static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
        return true;
    }
    void PutKey(const HBSerialKey<5>& key) { fOut.PutBytes(key.Bytes(), key.Size()); }
    // A key: a length byte and that many bytes. Its length is out of bounds (the rest of the
    // text cannot be found) or it is cut short: false. A key that is no serial key: valid false.
    bool GetKey(HBSerialKey<5>& key, bool& valid)
    {
        uint8_t length = 0;
        if (!GetU8(length) || length > 5) return false;
        unsigned char bytes[6] = {length};
        if (length != 0 && !fIn.GetBytes(bytes + 1, length)) return false;
        key = HBSerialKey<5>(HBKey<5>(bytes));
        valid = key.IsValidSerialKey();
        return true;
    }
    // The payload cannot be read whole: the text ends before the token, which is dropped.
    Step Cut()
    {
        Repair(0, 0);
        return Step::kEnded;
    }

    SwapIStream& fIn;
    SwapOStream& fOut;
    bool fRepaired = false;
    std::vector<std::pair<uint32_t, uint32_t>> fLog;
};

// Each token goes out only once its payload has been read whole, so that a cut token leaves
// the text before it intact.
TextRecovery::Step TextRecovery::CopyToken()
{
    static constexpr uint16_t kBlocks[] = {2000, 2300, 2900, 3200, 3500, 3800, 4100};
    uint8_t byte = 0;
    if (!GetU8(byte)) return Step::kEnded;
    uint16_t code = byte;
    if (byte >= 0xF8 && byte <= 0xFE) {
        uint8_t offset = 0;
        if (!GetU8(offset)) return Cut();
        code = static_cast<uint16_t>(kBlocks[byte - 0xF8] + offset);
    }
    if (code >= 200 && code <= 219) return Step::kGaveUp;

    switch (code) {
    case kCalcOp_Symbol: {
        Text name;
        fIn.Get(name);
        uint8_t bracketed = 0;
        if (!fIn.StreamGood() || !GetU8(bracketed)) return Cut();
        DBCalcScan::PutOpcode(fOut, code);
        fOut.Put(name);
        PutU8(bracketed);
        break;
    }
    case kCalcOp_Number:
    case kCalcOp_Boolean: {
        FixPt number;
        number.ReadAsPolish(fIn);
        if (!fIn.StreamGood()) return Cut();
        uint16_t options = 0;
        const bool formatRead = GetU16(options);
        DBCalcScan::PutOpcode(fOut, code);
        number.WriteAsPolish(fOut);
        if (!formatRead) {
            options = 0;
            Repair(kLogFormatReset, kEventFormatReset);
        }
        PutU16(options);
        if (!formatRead) return Step::kEnded;
        break;
    }
    case kCalcOp_Text: {
        Text value;
        fIn.Get(value);
        if (!fIn.StreamGood()) return Cut();
        DBCalcScan::PutOpcode(fOut, code);
        fOut.Put(value);
        break;
    }
    case kCalcOp_FunctionKey: {
        HBSerialKey<5> key;
        bool valid = false;
        if (!GetKey(key, valid)) {
            // A length beyond any key: the rest cannot be placed, so the key names nothing.
            if (!fIn.StreamGood()) return Cut();
            AssignCalcKey(key, KUnknown);
            DBCalcScan::PutOpcode(fOut, code);
            PutKey(key);
            Repair(kLogFunctionKeyReset, kEventFunctionKeyReset);
            return Step::kEnded;
        }
        if (!valid) {
            AssignCalcKey(key, KUnknown);
            Repair(kLogFunctionKeyReset, kEventFunctionKeyReset);
        }
        DBCalcScan::PutOpcode(fOut, code);
        PutKey(key);
        break;
    }
    case kCalcOp_PluginId: {
        char bytes[6];
        if (!fIn.GetBytes(bytes, sizeof bytes)) return Cut();
        DBCalcScan::PutOpcode(fOut, code);
        fOut.PutBytes(bytes, sizeof bytes);
        BufferSwapIStream opcodeIn(bytes, sizeof bytes, false);
        DBPluginOpcode plugin;
        plugin.ReadAsPolish(opcodeIn);
        if (!DBCalcScan::IsRegisteredExternalFunction(plugin.fId, plugin.fFunction)) Repair(0, 0);
        break;
    }
    case kCalcOp_Field:
    case kCalcOp_FieldAllValues: {
        std::ostringstream payload;
        SwapOStream payloadOut(&payload);
        TextRecovery field(fIn, payloadOut);
        const bool repaired = field.CopyField();
        const std::string& bytes = payload.str();
        if (bytes.empty()) return Cut();
        DBCalcScan::PutOpcode(fOut, code);
        fOut.PutBytes(bytes.data(), bytes.size());
        fLog.insert(fLog.end(), field.fLog.begin(), field.fLog.end());
        if (repaired) Repair(0, 0);
        break;
    }
    case kCalcOp_ScopedVar: {
        unistring name;
        fIn.Get(name);
        if (!fIn.StreamGood()) return Cut();
        DBCalcScan::PutOpcode(fOut, code);
        fOut.Put(name);
        break;
    }
    case kCalcOp_CustomCall: {
        uint8_t keyCode = 0;
        if (!GetU8(keyCode)) return Cut();
        HBSerialKey<5> key;
        bool valid = false;
        const bool keyRead = GetKey(key, valid);
        if (!keyRead && !fIn.StreamGood()) return Cut();
        DBCalcScan::PutOpcode(fOut, code);
        PutU8(kCalcOp_FunctionKey);
        if (keyCode != kCalcOp_FunctionKey) Repair(kLogFunctionRefRepaired, kEventFunctionRefRepaired);
        if (!keyRead || !valid) {
            AssignCalcKey(key, KUnknown);
            Repair(kLogFunctionKeyReset, kEventFunctionKeyReset);
        }
        PutKey(key);
        // A length beyond any key leaves the rest of the text unplaceable.
        if (!keyRead) return Step::kEnded;
        break;
    }
    case kCalcOp_PluginCall: {
        uint16_t count = 0;
        if (!GetU16(count)) return Cut();
        DBCalcScan::PutOpcode(fOut, code);
        if (count > 1000) {
            count = 0;
            Repair(kLogArgCountReset, kEventArgCountReset);
        }
        PutU16(count);
        break;
    }
    case kCalcTok_GetSelector: {
        uint8_t selector = 0;
        if (!GetU8(selector)) return Cut();
        DBCalcScan::PutOpcode(fOut, code);
        PutU8(selector);
        break;
    }
    default:
        DBCalcScan::PutOpcode(fOut, code);
        break;
    }
    return Step::kCopied;
}

bool TextRecovery::CopyField()
{
    uint8_t qualifier = 0;
    if (!GetU8(qualifier)) return true;
    HBSerialKey<5> context;
    HBSerialKey<5> field;
    bool contextValid = false;
    bool fieldValid = false;
    uint16_t repetition = 0;
    if (!GetKey(context, contextValid) || !GetKey(field, fieldValid) || !GetU16(repetition)) return true;
    if (qualifier > 7) {
        qualifier = 7;
        Repair(kLogQualifierReset, kEventQualifierReset);
    }
    if (!contextValid) {
        AssignCalcKey(context, KUnknown);
        Repair(kLogContextReset, kEventContextReset);
    }
    if (!fieldValid) {
        AssignCalcKey(field, KUnknown);
        Repair(kLogFieldReset, kEventFieldReset);
    }
    PutU8(qualifier);
    PutKey(context);
    PutKey(field);
    PutU16(repetition);
    return fRepaired;
}

} // namespace

bool DBCalcFormula::RecoverText(SwapIStream& in, SwapOStream& out, RecoverInfo& info)
{
    TextRecovery recovery(in, out);
    for (;;) {
        switch (recovery.CopyToken()) {
        case TextRecovery::Step::kCopied: continue;
        case TextRecovery::Step::kGaveUp: return false;
        case TextRecovery::Step::kEnded: break;
        }
        break;
    }
    if (recovery.Repaired()) recovery.Flush(info);
    return recovery.Repaired();
}

bool DBCalcFormula::RecoverField(SwapIStream& in, SwapOStream& out, RecoverInfo& info)
{
    TextRecovery recovery(in, out);
    const bool repaired = recovery.CopyField();
    recovery.Flush(info);
    return repaired;
}

bool DBCalcFormula::Recover(HBPosition& position, const HBAbstractKey& key, RecoverInfo& info)
{
    HBPosition node;
    if (node.GetAnchor(position, key) != 1) return false;
    HBCharIStream in(node, FormulaKey());
    if (in.Buffer().GetStatus() == 0) return false;
    // The repaired copy is built in memory and replaces the stored text only when whole.
    std::ostringstream bytes;
    SwapOStream out(&bytes);
    if (!RecoverText(in, out, info)) return false;
    if (PutValue(node, FormulaKey(), bytes.str()).GetCode() != 0) return false;
    info.Log(kLogTextRepaired, static_cast<int32_t>(kEventTextRepaired));
    return true;
}

void DBCalcFormula::UpdateCRC(CRCContext& context) const
{
    context.Update(fPolish.data(), fPolish.size());
    context.Update(fTableOccurrence.Bytes(), fTableOccurrence.Size());
}

} // namespace Vireo
