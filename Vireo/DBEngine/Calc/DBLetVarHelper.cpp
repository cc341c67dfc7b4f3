// Tracking the variables of Let while formula text is tokenized.
#include "Vireo/DBEngine/Calc/DBCalcScan.h"

#include <algorithm>

namespace Vireo {

namespace {
enum LetState : uint8_t { kOutside = 0, kDefinitions = 1, kAfterDefinitions = 2, kChooseArgs = 3 };
} // namespace

DBLetVarHelper::~DBLetVarHelper()
{
    // Nested levels go one by one, so a long chain of them costs no stack.
    std::unique_ptr<DBLetVarHelper> nested = std::move(fNested);
    while (nested)
        nested = std::move(nested->fNested);
}

DBLetVarHelper& DBLetVarHelper::Innermost()
{
    DBLetVarHelper* level = this;
    while (level->fNested)
        level = level->fNested.get();
    return *level;
}

bool DBLetVarHelper::HasName(const unistring& name) const
{
    if (!fNames)
        return false;
    return std::any_of(fNames->begin(), fNames->end(),
                       [&](const unistring& known) { return known.CaseInsensitiveEqual(name); });
}

void DBLetVarHelper::ProcessToken(uint16_t code)
{
    DBLetVarHelper& inner = Innermost();
    switch (code) {
    case kCalcTok_OpenParen:
        if (inner.fState == kChooseArgs)
            ++inner.fChooseDepth;
        else
            ++inner.fParenDepth;
        break;
    case kCalcTok_CloseParen:
        CheckLetEnd();
        break;
    case kCalcTok_OpenBracket:
        inner.fInBrackets = true;
        break;
    case kCalcTok_CloseBracket:
        inner.fState = kAfterDefinitions;
        inner.fInBrackets = false;
        break;
    case kCalcTok_Whitespace:
    case kCalcTok_BlockComment:
    case kCalcTok_LineComment:
        return;
    case kCalcOp_Case:
    case kCalcOp_Choose:
        if (fState != kChooseArgs) {
            fSavedState = fState;
            fState = kChooseArgs;
            fChooseDepth = 0;
        }
        return;
    case kCalcOp_Let: {
        DBLetVarHelper* level = this;
        while (level->fState != kOutside && level->fNested)
            level = level->fNested.get();
        if (level->fState == kOutside) {
            level->fState = kDefinitions;
        } else {
            level->fNested = std::make_unique<DBLetVarHelper>();
            level->fNested->fState = kDefinitions;
            level->fNested->fLastToken = code;
            return;
        }
        break;
    }
    default:
        break;
    }
    Innermost().fLastToken = code;
}

bool DBLetVarHelper::CheckLetEnd()
{
    if (fNested) {
        if (fNested->CheckLetEnd())
            fNested.reset();
        return false;
    }
    switch (fState) {
    case kDefinitions:
        if (fParenDepth-- == 1) {
            fState = kOutside;
            return true;
        }
        return false;
    case kChooseArgs:
        if (fChooseDepth-- <= 1)
            fState = fSavedState;
        return false;
    case kAfterDefinitions:
        fState = kOutside;
        return true;
    default:
        return false;
    }
}

bool DBLetVarHelper::IsLetLocalVar(bool nextIsEquals, const unistring& name)
{
    if (fState == kDefinitions) {
        if (nextIsEquals && (fLastToken == kCalcTok_Separator || fLastToken == kCalcTok_OpenParen ||
                             fLastToken == kCalcTok_OpenBracket)) {
            if (!fNames)
                fNames = std::make_unique<std::vector<unistring>>();
            fNames->push_back(name);
            if (!fInBrackets)
                fState = kAfterDefinitions; // Let without brackets defines one variable
            return true;
        }
        if (!fInBrackets)
            return false;
        return HasName(name);
    }
    if (fState == kAfterDefinitions || fState == kChooseArgs)
        return HasName(name);
    return false;
}

DBUnTokenizeFunctor::~DBUnTokenizeFunctor() = default;

void DBAppendStringsFunctor::operator()(uint16_t, const unistring& text, const DBCalc*)
{
    fOut += text;
}

void DBAppendStringsFunctor::operator()(uint16_t code, const unistring& text, const HBSerialKey<5>&,
                                        const HBSerialKey<5>&, uint16_t)
{
    (*this)(code, text, nullptr);
}

} // namespace Vireo
