#include "Vireo/DBEngine/Calc/DBCalcFormula.h"

#include "Vireo/DBEngine/Calc/DBCalc.h"
#include "Vireo/DBEngine/Calc/DBCalcParse.h"
#include "Vireo/DBEngine/Calc/DBCalcSolver.h"
#include "Vireo/DBEngine/Calc/DBScanError.h"
#include "Vireo/DBEngine/Calc/DBPolishEnv.h"
#include "Vireo/DBEngine/Storage/HBPosition.h"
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
    return StoreTree(node, *tree, context);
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

void DBCalcFormula::UpdateCRC(CRCContext& context) const
{
    context.Update(fPolish.data(), fPolish.size());
    context.Update(fTableOccurrence.Bytes(), fTableOccurrence.Size());
}

} // namespace Vireo
