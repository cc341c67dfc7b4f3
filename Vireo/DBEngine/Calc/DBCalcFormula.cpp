#include "Vireo/DBEngine/Calc/DBCalcFormula.h"

#include "Vireo/DBEngine/Calc/DBCalc.h"
#include "Vireo/DBEngine/Calc/DBCalcSolver.h"
#include "Vireo/DBEngine/Calc/DBPolishEnv.h"
#include "Vireo/DBEngine/Storage/HBPosition.h"
#include "Vireo/Support/Crypto.h"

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

void DBCalcFormula::UpdateCRC(CRCContext& context) const
{
    context.Update(fPolish.data(), fPolish.size());
    context.Update(fTableOccurrence.Bytes(), fTableOccurrence.Size());
}

} // namespace Vireo
