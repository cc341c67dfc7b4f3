#include "Vireo/DBEngine/Calc/DBCalc.h"

#include "Vireo/DBEngine/Calc/DBCalcScan.h"
#include "Vireo/DBEngine/Calc/DBCalcSolver.h"
#include "Vireo/DBEngine/Controller/DBFileUser.h"
#include "Vireo/DBEngine/Storage/HBValueStream.h"
#include "Vireo/Support/SwapStream.h"
#include "Vireo/Support/Text.h"
#include "Vireo/Support/TextBuffer.h"
#include "Vireo/Support/TextServices.h"

#include <algorithm>
#include <atomic>
#include <typeinfo>

namespace Vireo {

// ---------------------------------------------------------------------------------------------
// DBPluginOpcode

void DBPluginOpcode::WriteAsPolish(SwapOStream& out) const
{
    unsigned char bytes[6];
    fId.WriteBytes(bytes);
    bytes[4] = static_cast<unsigned char>(static_cast<uint16_t>(fFunction) >> 8);
    bytes[5] = static_cast<unsigned char>(static_cast<uint16_t>(fFunction));
    out.PutBytes(bytes, sizeof bytes);
}

bool DBPluginOpcode::ReadAsPolish(SwapIStream& in)
{
    unsigned char bytes[6] = {};
    if (!in.GetBytes(bytes, sizeof bytes)) {
        *this = DBPluginOpcode();
        return false;
    }
    fId = QuadChar::FromBytes(bytes);
    fFunction = static_cast<int16_t>(static_cast<uint16_t>(bytes[4] << 8 | bytes[5]));
    return true;
}

bool ForeachFunction::ShouldIgnore(const DBCalc* node)
{
    auto found = std::find(fIgnore.begin(), fIgnore.end(), node);
    if (found == fIgnore.end()) return false;
    fIgnore.erase(found);
    return true;
}

void WriteCalcKey(SwapOStream& out, const HBAbstractKey& key)
{
    unsigned n = std::min(key.Length(), 5u);
    unsigned char bytes[6];
    bytes[0] = static_cast<unsigned char>(n);
    std::copy(key.Bytes() + 1, key.Bytes() + 1 + n, bytes + 1);
    out.PutBytes(bytes, n + 1);
}

// ---------------------------------------------------------------------------------------------
// DBCalc: the iterative passes

DBCalc::~DBCalc() = default;

void DBCalc::DeleteTrees(std::vector<DBCalc*>& work)
{
    while (!work.empty()) {
        DBCalc* node = work.back();
        work.pop_back();
        if (node == nullptr) continue;
        node->GetChildren(work);
        delete node;
    }
}

void DBCalc::FreeChildren()
{
    std::vector<DBCalc*> work;
    GetChildren(work);
    DeleteTrees(work);
}

bool DBCalc::operator==(const DBCalc& other) const
{
    std::vector<std::pair<const DBCalc*, const DBCalc*>> work;
    work.emplace_back(this, &other);
    while (!work.empty()) {
        auto [a, b] = work.back();
        work.pop_back();
        if (a == b) continue;
        if (a == nullptr || b == nullptr) return false;
        if (a->fOpcode != b->fOpcode || typeid(*a) != typeid(*b)) return false;
        if (!a->PayloadEqual(*b)) return false;
        size_t n = a->ChildCount();
        if (n != b->ChildCount()) return false;
        for (size_t i = n; i-- > 0;)
            work.emplace_back(a->Child(i), b->Child(i));
    }
    return true;
}

DBCalc* DBCalc::DeepCopy(DBCalcSolver* solver) const
{
    DBCalc* root = CloneShallow(solver);
    std::vector<std::pair<const DBCalc*, DBCalc*>> work;
    work.emplace_back(this, root);
    while (!work.empty()) {
        auto [source, copy] = work.back();
        work.pop_back();
        size_t n = source->ChildCount();
        for (size_t i = 0; i < n; ++i) {
            const DBCalc* child = source->Child(i);
            if (child == nullptr) continue;
            DBCalc* childCopy = child->CloneShallow(solver);
            copy->SetChild(i, childCopy);
            work.emplace_back(child, childCopy);
        }
    }
    return root;
}

Error DBCalc::Solve(DBDataArg& out, VQL::Parameters*)
{
    out.SetOpcode(kCalcOp_NoValue);
    return Error();
}

void DBCalc::ForEach(const std::vector<uint16_t>& opcodes, ForeachFunction& visitor)
{
    std::vector<DBCalc*> work{this};
    while (!work.empty() && !visitor.fStop) {
        DBCalc* node = work.back();
        work.pop_back();
        if (node == nullptr || visitor.ShouldIgnore(node)) continue;
        if (std::find(opcodes.begin(), opcodes.end(), node->fOpcode) != opcodes.end()) visitor(*node);
        if (visitor.fStop) break;
        size_t first = node->FirstVisitedChild();
        for (size_t i = node->ChildCount(); i-- > first;)
            work.push_back(node->Child(i));
    }
}

void DBCalc::ForEach(ForeachFunction& visitor)
{
    std::vector<DBCalc*> work{this};
    while (!work.empty() && !visitor.fStop) {
        DBCalc* node = work.back();
        work.pop_back();
        if (node == nullptr || visitor.ShouldIgnore(node)) continue;
        visitor(*node);
        if (visitor.fStop) break;
        size_t first = node->FirstVisitedChild();
        for (size_t i = node->ChildCount(); i-- > first;)
            work.push_back(node->Child(i));
    }
}

DBCalc* DBCalc::Optimize(uint32_t flags)
{
    std::vector<std::pair<DBCalc*, uint32_t>> work{{this, flags}};
    std::vector<std::pair<DBCalc*, uint32_t>> children;
    while (!work.empty()) {
        auto [node, nodeFlags] = work.back();
        work.pop_back();
        if (node == nullptr) continue;
        children.clear();
        node->OptimizeSelf(nodeFlags, children);
        work.insert(work.end(), children.rbegin(), children.rend());
    }
    return this;
}

void DBCalc::OptimizeSelf(uint32_t flags, std::vector<std::pair<DBCalc*, uint32_t>>& children)
{
    uint32_t cleared = flags & ~(kOptimize_TailPosition | kOptimize_AllValues);
    for (size_t i = 0, n = ChildCount(); i < n; ++i)
        children.emplace_back(Child(i), cleared);
}

Error DBCalc::WritePolishHead(SwapOStream&, std::vector<DBPolishOperand>&) const
{
    return Error(1224);
}

Error DBCalc::WriteAsPolish(SwapOStream& out) const
{
    std::vector<DBPolishOperand> work{{this, false}};
    std::vector<DBPolishOperand> operands;
    while (!work.empty()) {
        DBPolishOperand item = work.back();
        work.pop_back();
        if (item.fNode == nullptr) {
            if (!item.fMayBeMissing) return Error(1224);
            unsigned char zero = 0;
            out.PutBytes(&zero, 1);
            continue;
        }
        operands.clear();
        Error error = item.fNode->WritePolishHead(out, operands);
        if (error.GetCode() != 0) return error;
        work.insert(work.end(), operands.rbegin(), operands.rend());
    }
    if (!out.StreamGood()) return Error(2);
    return Error();
}

Error DBCalc::Write(const HBPosition& position, const HBAbstractKey& key) const
{
    std::ostringstream bytes;
    SwapOStream out(&bytes);
    Error error = WriteAsPolish(out);
    if (error.GetCode() != 0) return error;
    // Written whole or not at all: a refused tree leaves the stored stream as it was.
    HBCharOStream stored(position, key);
    const std::string& data = bytes.str();
    stored.write(data.data(), static_cast<std::streamsize>(data.size()));
    stored.flush();
    if (!stored.good()) return Error(2);
    return Error();
}

bool DBCalc::HasOpcodeEncoding(uint16_t opcode) noexcept
{
    if (opcode < 1000) return opcode < 0xF8 || opcode == 0xFF;
    static constexpr uint16_t kBlocks[] = {2000, 2300, 2900, 3200, 3500, 3800, 4100};
    for (uint16_t base : kBlocks)
        if (opcode >= base && opcode <= base + 255) return true;
    return false;
}

bool DBCalc::WriteOpcode(SwapOStream& out, uint16_t opcode)
{
    unsigned char bytes[2];
    if (opcode < 1000) {
        if (!HasOpcodeEncoding(opcode)) return false;
        bytes[0] = static_cast<unsigned char>(opcode);
        out.PutBytes(bytes, 1);
        return true;
    }
    static constexpr uint16_t kBlocks[] = {2000, 2300, 2900, 3200, 3500, 3800, 4100};
    for (unsigned i = 0; i < 7; ++i) {
        if (opcode >= kBlocks[i] && opcode <= kBlocks[i] + 255) {
            bytes[0] = static_cast<unsigned char>(0xF8 + i);
            bytes[1] = static_cast<unsigned char>(opcode - kBlocks[i]);
            out.PutBytes(bytes, 2);
            return true;
        }
    }
    return false;
}

namespace {

std::atomic<uint64_t> sRandState{0};

constexpr uint64_t RandStep(uint64_t state) noexcept
{
    return state * 314159265358979325ull + 823543ull;
}

void PutU16(SwapOStream& out, uint16_t value)
{
    unsigned char bytes[2] = {static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
    out.PutBytes(bytes, 2);
}

void PutU8(SwapOStream& out, uint8_t value)
{
    out.PutBytes(&value, 1);
}

Error WriteHeadOpcode(SwapOStream& out, uint16_t opcode)
{
    return DBCalc::WriteOpcode(out, opcode) ? Error() : Error(1224);
}

uint32_t Cleared(uint32_t flags)
{
    return flags & ~(DBCalc::kOptimize_TailPosition | DBCalc::kOptimize_AllValues);
}

} // namespace

void DBCalc::SetRandSeed(uint64_t seed) noexcept
{
    sRandState.store(RandStep(RandStep(seed)), std::memory_order_relaxed);
}

double DBDataArg::Random() noexcept
{
    // Both steps are taken in one exchange, so that threads drawing at once each get a
    // distinct pair of the one sequence.
    uint64_t state = sRandState.load(std::memory_order_relaxed);
    uint64_t first = 0;
    uint64_t second = 0;
    do {
        first = RandStep(state);
        second = RandStep(first);
    } while (!sRandState.compare_exchange_weak(state, second, std::memory_order_relaxed));
    uint64_t bits = ((first >> 32) & 0x1FFFFF) << 32 | (second >> 32);
    return static_cast<double>(bits) * 0x1p-53;
}

// ---------------------------------------------------------------------------------------------
// DBDataArg, DBConstantArg, DBSymbolArg

DBDataArg::DBDataArg(DBData* data) noexcept
    : DBCalc(data ? OpcodeForType(data->GetDeclaredType()) : static_cast<uint16_t>(kCalcOp_UnknownType)),
      fData(data)
{
    AssignCalcKey(fSourceTable, KUnknown);
    AssignCalcKey(fSourceField, KUnknown);
}

DBDataArg::~DBDataArg() = default;

uint16_t DBDataArg::OpcodeForType(DBDataType type) noexcept
{
    switch (type) {
    case kDBType_Text: return kCalcOp_Text;
    case kDBType_Number: return kCalcOp_Number;
    case kDBType_Date:
    case kDBType_Time:
    case kDBType_TimeStamp: return kCalcOp_DateTime;
    case kDBType_Container: return kCalcOp_Container;
    case kDBType_Boolean: return kCalcOp_Boolean;
    default: return kCalcOp_UnknownType;
    }
}

void DBDataArg::SetSource(const HBAbstractKey& table, const HBAbstractKey& field, int16_t repetition)
{
    AssignCalcKey(fSourceTable, table);
    AssignCalcKey(fSourceField, field);
    fSourceRepetition = repetition;
}

void DBDataArg::SetValue(const DBData& data)
{
    if (fData != nullptr && fData != &data) *fData = data;
    AssignCalcKey(fSourceTable, KUnknown);
    fOpcode = OpcodeForType(data.GetDeclaredType());
}

void DBDataArg::SetValue(const DBDataArg& other)
{
    if (fData != nullptr && other.fData != nullptr && fData != other.fData) *fData = *other.fData;
    fSourceTable = other.fSourceTable;
    fSourceField = other.fSourceField;
    fSourceRepetition = other.fSourceRepetition;
    fOpcode = other.fOpcode;
}

void DBDataArg::SetToQuestion()
{
    if (fData != nullptr) fData->SetAsNumber(FixPt::kNaN, kDBType_Number);
}

Error DBDataArg::Solve(DBDataArg& out, VQL::Parameters*)
{
    if (fOpcode == kCalcOp_NoValue) {
        out.SetOpcode(kCalcOp_NoValue);
        return Error();
    }
    out.SetValue(*this);
    return Error();
}

DBCalc* DBDataArg::CloneShallow(DBCalcSolver*) const
{
    auto* copy = new DBDataArg(fData);
    copy->fOpcode = fOpcode;
    copy->SetSource(fSourceTable, fSourceField, fSourceRepetition);
    return copy;
}

bool DBDataArg::PayloadEqual(const DBCalc& other) const
{
    const auto& o = static_cast<const DBDataArg&>(other);
    if (fSourceTable != o.fSourceTable || fSourceField != o.fSourceField ||
        fSourceRepetition != o.fSourceRepetition)
        return false;
    if (fData == o.fData) return true;
    if (fData == nullptr || o.fData == nullptr) return false;
    return DBData::ExactEqual(*fData, *o.fData, fData->GetDeclaredType());
}

namespace {

DBDataType TypeForOpcode(uint16_t opcode)
{
    switch (opcode) {
    case kCalcOp_Number: return kDBType_Number;
    case kCalcOp_Boolean: return kDBType_Boolean;
    case kCalcOp_DateTime: return kDBType_TimeStamp;
    case kCalcOp_Text: return kDBType_Text;
    case kCalcOp_Container: return kDBType_Container;
    default: return kDBType_None;
    }
}

} // namespace

DBConstantArg::DBConstantArg(uint16_t opcode, DBFileUser* fileUser) : DBDataArg(nullptr)
{
    fData = &fOwnData;
    fOwnData.SetFileUser(fileUser);
    fOwnData.Clear(TypeForOpcode(opcode));
    fOpcode = opcode;
}

DBConstantArg::DBConstantArg(int value, int precision) : DBDataArg(nullptr)
{
    fData = &fOwnData;
    FixPt number(precision);
    number = value;
    fOwnData.SetAsNumber(number, kDBType_Number);
    fOpcode = kCalcOp_Number;
}

DBConstantArg::DBConstantArg(const FixPt& number) : DBDataArg(nullptr)
{
    fData = &fOwnData;
    fOwnData.SetAsNumber(number, kDBType_Number);
    fOpcode = kCalcOp_Number;
}

DBConstantArg::DBConstantArg(const DateTime& value, DBDataType type) : DBDataArg(nullptr)
{
    fData = &fOwnData;
    fOwnData.SetDateTime(value, type, type);
    fOpcode = kCalcOp_DateTime;
}

DBConstantArg::DBConstantArg(bool value) : DBDataArg(nullptr)
{
    fData = &fOwnData;
    FixPt number(FixPt::kDefaultPrecision);
    number = value ? 1 : 0;
    fOwnData.SetAsNumber(number, kDBType_Number);
    fOpcode = kCalcOp_Boolean;
}

DBConstantArg::DBConstantArg(const unistring& text) : DBDataArg(nullptr)
{
    fData = &fOwnData;
    fOwnData.SetAsText(Text(text), static_cast<DBFileUser*>(nullptr), kDBType_Text);
    fOpcode = kCalcOp_Text;
}

DBConstantArg::DBConstantArg(const Text& text) : DBDataArg(nullptr)
{
    fData = &fOwnData;
    fOwnData.SetAsText(text, static_cast<DBFileUser*>(nullptr), kDBType_Text);
    fOpcode = kCalcOp_Text;
}

DBConstantArg::DBConstantArg(const DBDataArg& arg) : DBDataArg(nullptr)
{
    fData = &fOwnData;
    if (arg.GetData() != nullptr) fOwnData = *arg.GetData();
    fOpcode = arg.GetOpcode();
    SetSource(arg.GetSourceTable(), arg.GetSourceField(), arg.GetSourceRepetition());
}

DBConstantArg::DBConstantArg(const DBData& data) : DBDataArg(nullptr)
{
    fData = &fOwnData;
    fOwnData = data;
    fOpcode = OpcodeForType(data.GetDeclaredType());
}

DBConstantArg::~DBConstantArg() = default;

void DBConstantArg::ResetForPool()
{
    fOwnData.Clear(kDBType_Text);
    fOwnData.SetLocale(DBFileUser::GetLocale(nullptr));
    fFormatOptions = 0;
    AssignCalcKey(fSourceTable, KUnknown);
    fOpcode = kCalcOp_Text;
}

bool DBConstantArg::AsBool() const
{
    return fOwnData.GetAsBoolean();
}

DBCalc* DBConstantArg::CloneShallow(DBCalcSolver*) const
{
    // The opcode is kept as it is: an empty constant (0) stays one rather than turning into a
    // value of unknown type.
    auto* copy = new DBConstantArg(fOwnData);
    copy->fOpcode = fOpcode;
    copy->fFormatOptions = fFormatOptions;
    copy->SetSource(fSourceTable, fSourceField, fSourceRepetition);
    return copy;
}

bool DBConstantArg::PayloadEqual(const DBCalc& other) const
{
    const auto& o = static_cast<const DBConstantArg&>(other);
    if (fFormatOptions != o.fFormatOptions) return false;
    if (fOpcode == kCalcOp_Empty) return true;
    if (fOwnData.IsEmpty() != o.fOwnData.IsEmpty()) return false;
    if (fOpcode == kCalcOp_Text || fOpcode == kCalcOp_Symbol) {
        const TextBuffer& a = fOwnData.GetAsText().GetBuffer();
        const TextBuffer& b = o.fOwnData.GetAsText().GetBuffer();
        if (a.GetLength() != b.GetLength()) return false;
        unistring ua, ub;
        a.Get(ua, 0, a.GetLength());
        b.Get(ub, 0, b.GetLength());
        return ua == ub;
    }
    if (fOpcode == kCalcOp_Number || fOpcode == kCalcOp_Boolean) {
        const FixPt& a = fOwnData.GetAsNumber();
        const FixPt& b = o.fOwnData.GetAsNumber();
        return a.GetPlainText() == b.GetPlainText();
    }
    return DBData::ExactEqual(fOwnData, o.fOwnData, fOwnData.GetDeclaredType());
}

namespace {

void WriteTextValue(SwapOStream& out, const Text& text, bool replaceTypedBreaks)
{
    if (!replaceTypedBreaks) {
        out.Put(text);
        return;
    }
    Text copy(text);
    unistring units;
    copy.GetBuffer().Get(units, 0, copy.GetLength());
    for (size_t i = 0; i < units.size(); ++i) {
        if (units[i] == u'\uE004') {
            static const char16_t kSpace = u' ';
            copy.Replace(&kSpace, 1, static_cast<unsigned>(i), 1);
        }
    }
    out.Put(copy);
}

} // namespace

Error DBConstantArg::WritePolishHead(SwapOStream& out, std::vector<DBPolishOperand>&) const
{
    switch (fOpcode) {
    case kCalcOp_Empty: PutU8(out, 0); return Error();
    case kCalcOp_Number:
    case kCalcOp_Boolean:
        PutU8(out, kCalcOp_Number);
        fOwnData.GetAsNumber().WriteAsPolish(out);
        return Error();
    case kCalcOp_Text:
        PutU8(out, kCalcOp_Text);
        WriteTextValue(out, fOwnData.GetAsText(), true);
        return Error();
    default:
        // Dates, times, containers and values of other kinds have no stored form.
        return Error(1224);
    }
}

Error DBConstantArg::WriteConstant(SwapOStream& out) const
{
    switch (fOpcode) {
    case kCalcOp_Number:
    case kCalcOp_Boolean:
        PutU8(out, kCalcOp_Number);
        fOwnData.GetAsNumber().WriteAsPolish(out);
        PutU16(out, fFormatOptions);
        return out.StreamGood() ? Error() : Error(2);
    case kCalcOp_Text:
        PutU8(out, kCalcOp_Text);
        WriteTextValue(out, fOwnData.GetAsText(), false);
        return out.StreamGood() ? Error() : Error(2);
    default: return WriteAsPolish(out);
    }
}

DBSymbolArg::DBSymbolArg(const unistring& name, bool bracketed)
    : DBConstantArg(name), fBracketed(bracketed)
{
    fOpcode = kCalcOp_Symbol;
}

DBSymbolArg::DBSymbolArg(const Text& name, bool bracketed) : DBConstantArg(name), fBracketed(bracketed)
{
    fOpcode = kCalcOp_Symbol;
}

unistring DBSymbolArg::GetName() const
{
    unistring name;
    const Text& text = fOwnData.GetAsText();
    text.GetBuffer().Get(name, 0, text.GetLength());
    return name;
}

DBCalc* DBSymbolArg::CloneShallow(DBCalcSolver*) const
{
    auto* copy = new DBSymbolArg(fOwnData.GetAsText(), fBracketed);
    copy->SetFormatOptions(fFormatOptions);
    copy->SetSource(fSourceTable, fSourceField, fSourceRepetition);
    return copy;
}

bool DBSymbolArg::PayloadEqual(const DBCalc& other) const
{
    return fBracketed == static_cast<const DBSymbolArg&>(other).fBracketed && DBConstantArg::PayloadEqual(other);
}

Error DBSymbolArg::WritePolishHead(SwapOStream& out, std::vector<DBPolishOperand>&) const
{
    PutU8(out, kCalcOp_Symbol);
    out.Put(fOwnData.GetAsText());
    PutU8(out, fBracketed ? 1 : 0);
    return Error();
}

// ---------------------------------------------------------------------------------------------
// DBOperation

DBOperation::DBOperation(uint16_t opcode, DBCalc* a, DBCalc* b, DBCalc* c, DBCalc* d, DBCalc* e, DBCalc* f)
    : DBCalc(opcode), fArgs{a, b, c, d, e, f}
{
    int arity = DBCalcSolver::Arity(DBCalcSolver::GetNumberOfArgs(opcode));
    // The special forms built as operations have fixed operand counts of their own.
    switch (opcode) {
    case kCalcOp_SetPrecision:
    case kCalcOp_ScopedRepetition: arity = 2; break;
    case kCalcOp_Assign: arity = 3; break;
    case kCalcOp_EvaluationError:
    case kCalcOp_IsValid:
    case kCalcOp_IsValidExpression: arity = 1; break;
    default: break;
    }
    if (arity >= 0) {
        fArity = static_cast<uint8_t>(arity);
    } else {
        for (size_t i = kMaxChildren; i-- > 0;) {
            if (fArgs[i] != nullptr) {
                fArity = static_cast<uint8_t>(i + 1);
                break;
            }
        }
    }
    // Children beyond the arity would never be reached by any pass; they are the node's still.
    for (size_t i = kMaxChildren; i-- > 0;) {
        if (fArgs[i] != nullptr && i >= fArity) fArity = static_cast<uint8_t>(i + 1);
    }
}

DBOperation::~DBOperation()
{
    FreeChildren();
}

void DBOperation::SetArg(size_t index, DBCalc* child)
{
    if (index >= kMaxChildren) return;
    fArgs[index] = child;
    if (child != nullptr && index >= fArity) fArity = static_cast<uint8_t>(index + 1);
}

void DBOperation::GetChildren(std::vector<DBCalc*>& out)
{
    for (auto& child : fArgs) {
        if (child != nullptr) out.push_back(child);
        child = nullptr;
    }
}

DBCalc* DBOperation::CloneShallow(DBCalcSolver*) const
{
    auto* copy = new DBOperation(fOpcode);
    copy->fArity = fArity;
    return copy;
}

bool DBOperation::PayloadEqual(const DBCalc& other) const
{
    return fArity == static_cast<const DBOperation&>(other).fArity;
}

void DBOperation::OptimizeSelf(uint32_t flags, std::vector<std::pair<DBCalc*, uint32_t>>& children)
{
    uint32_t cleared = Cleared(flags);
    uint32_t all = cleared | kOptimize_AllValues;
    switch (fOpcode) {
    case 134: // GetSummary
        children.emplace_back(fArgs[0], all);
        children.emplace_back(fArgs[1], all);
        return;
    case 136: // Extend
    case 138: // Last
        children.emplace_back(fArgs[0], all);
        return;
    case 137: // GetRepetition
    case 139: // GetNthRecord
    case 141: // NPV
        children.emplace_back(fArgs[0], all);
        children.emplace_back(fArgs[1], cleared);
        return;
    case kCalcOp_SetPrecision:
    case kCalcOp_Assign:
        children.emplace_back(fArgs[0], cleared);
        children.emplace_back(fArgs[1], cleared);
        return;
    case kCalcOp_EvaluationError:
    case kCalcOp_IsValid:
    case kCalcOp_IsValidExpression:
    case kCalcOp_ScopedRepetition: children.emplace_back(fArgs[0], cleared); return;
    default:
        for (size_t i = 0; i < fArity; ++i)
            children.emplace_back(fArgs[i], cleared);
    }
}

Error DBOperation::WritePolishHead(SwapOStream& out, std::vector<DBPolishOperand>& operands) const
{
    DBCalcNArgs kind = DBCalcSolver::GetNumberOfArgs(fOpcode);
    if (kind == kCalcArgs_Variable) return Error(1224);
    // SetPrecision stores its precision ahead of the expression.
    if (fOpcode == kCalcOp_SetPrecision) {
        operands.push_back({fArgs[1], false});
        operands.push_back({fArgs[0], false});
    } else {
        for (size_t i = 0; i < fArity; ++i)
            operands.push_back({fArgs[i], false});
    }
    return WriteHeadOpcode(out, fOpcode);
}

// ---------------------------------------------------------------------------------------------
// Argument lists

DBArgListCalc::~DBArgListCalc()
{
    FreeChildren();
}

void DBArgListCalc::GetChildren(std::vector<DBCalc*>& out)
{
    for (DBCalc* child : fArgs)
        if (child != nullptr) out.push_back(child);
    fArgs.clear();
}

void DBArgListCalc::SetChild(size_t index, DBCalc* child)
{
    if (index < fArgs.size()) fArgs[index] = child;
}

bool DBVarArgsOper::AddArg(DBCalc* arg)
{
    if (fArgs.size() >= kCalcMaxArgs) return false;
    fArgs.push_back(arg);
    return true;
}

DBCalc* DBVarArgsOper::CloneShallow(DBCalcSolver*) const
{
    auto* copy = new DBVarArgsOper(fOpcode);
    copy->fArgs.assign(fArgs.size(), nullptr);
    return copy;
}

void DBVarArgsOper::OptimizeSelf(uint32_t flags, std::vector<std::pair<DBCalc*, uint32_t>>& children)
{
    uint32_t cleared = Cleared(flags);
    bool aggregate = (fOpcode >= 127 && fOpcode <= 133) || fOpcode == 135 || fOpcode == 160 || fOpcode == 161;
    if (aggregate) {
        for (DBCalc* arg : fArgs)
            children.emplace_back(arg, cleared | kOptimize_AllValues);
        return;
    }
    if (fOpcode == 224 || fOpcode == 225) { // Lookup, LookupNext
        if (!fArgs.empty()) children.emplace_back(fArgs[0], cleared | kOptimize_AllValues);
        if (fArgs.size() == 2) children.emplace_back(fArgs[1], cleared);
        return;
    }
    for (DBCalc* arg : fArgs)
        children.emplace_back(arg, cleared);
}

Error DBVarArgsOper::WritePolishHead(SwapOStream& out, std::vector<DBPolishOperand>& operands) const
{
    Error error = WriteHeadOpcode(out, fOpcode);
    if (error.GetCode() != 0) return error;
    PutU16(out, static_cast<uint16_t>(fArgs.size()));
    for (size_t i = fArgs.size(); i-- > 0;)
        operands.push_back({fArgs[i], true});
    return Error();
}

bool DBListArg::AddItem(DBCalc* item)
{
    if (fArgs.size() >= kCalcMaxArgs) return false;
    fArgs.push_back(item);
    return true;
}

void DBListArg::Clear()
{
    std::vector<DBCalc*> work;
    GetChildren(work);
    DeleteTrees(work);
}

DBCalc* DBListArg::CloneShallow(DBCalcSolver*) const
{
    auto* copy = new DBListArg();
    copy->fArgs.assign(fArgs.size(), nullptr);
    return copy;
}

Error DBListArg::WritePolishHead(SwapOStream& out, std::vector<DBPolishOperand>& operands) const
{
    PutU8(out, kCalcOp_List);
    PutU16(out, static_cast<uint16_t>(fArgs.size()));
    for (size_t i = fArgs.size(); i-- > 0;)
        operands.push_back({fArgs[i], false});
    return Error();
}

DBEval::DBEval(uint16_t opcode, DBCalc* first) : DBArgListCalc(opcode)
{
    if (first != nullptr) fArgs.push_back(first);
}

bool DBEval::AddArg(DBCalc* arg)
{
    if (arg == nullptr) return true;
    if (fArgs.size() >= kCalcMaxArgs) return false;
    fArgs.push_back(arg);
    return true;
}

DBCalc* DBEval::CloneShallow(DBCalcSolver*) const
{
    auto* copy = new DBEval(fOpcode, nullptr);
    copy->fArgs.assign(fArgs.size(), nullptr);
    copy->fAggregate = fAggregate;
    return copy;
}

bool DBEval::PayloadEqual(const DBCalc& other) const
{
    return fAggregate == static_cast<const DBEval&>(other).fAggregate;
}

void DBEval::OptimizeSelf(uint32_t flags, std::vector<std::pair<DBCalc*, uint32_t>>& children)
{
    fAggregate = (flags & kOptimize_AllValues) != 0;
    for (DBCalc* arg : fArgs)
        children.emplace_back(arg, Cleared(flags));
}

Error DBEval::WritePolishHead(SwapOStream& out, std::vector<DBPolishOperand>& operands) const
{
    if (fOpcode == kCalcOp_Evaluate) {
        if (fArgs.empty()) return Error(1224);
        PutU8(out, kCalcOp_Evaluate);
        PutU16(out, static_cast<uint16_t>(fArgs.size()));
        PutU16(out, fAggregate ? 1 : 0);
        for (DBCalc* arg : fArgs)
            operands.push_back({arg, false});
        return Error();
    }
    if (fOpcode == kCalcOp_GetField) {
        if (fArgs.size() != 1) return Error(1224);
        PutU8(out, kCalcOp_GetField);
        PutU16(out, fAggregate ? 1 : 0);
        operands.push_back({fArgs[0], false});
        return Error();
    }
    return Error(1224);
}

DBFunctionCall::DBFunctionCall(DBCalc* function, bool tail)
    : DBArgListCalc(tail ? kCalcOp_CustomTailCall : kCalcOp_CustomCall)
{
    fArgs.push_back(function);
}

int DBFunctionCall::AddArg(DBCalc* arg)
{
    if (fArgs.size() - 1 >= kCalcMaxArgs) return -1;
    fArgs.push_back(arg);
    return static_cast<int>(fArgs.size() - 2);
}

DBCalc* DBFunctionCall::CloneShallow(DBCalcSolver*) const
{
    // The tail mark is Optimize's to give again.
    auto* copy = new DBFunctionCall(nullptr, false);
    copy->fArgs.assign(fArgs.size(), nullptr);
    return copy;
}

void DBFunctionCall::OptimizeSelf(uint32_t flags, std::vector<std::pair<DBCalc*, uint32_t>>& children)
{
    if ((flags & kOptimize_TailPosition) != 0) fOpcode = kCalcOp_CustomTailCall;
    for (size_t i = 1; i < fArgs.size(); ++i)
        children.emplace_back(fArgs[i], Cleared(flags));
}

Error DBFunctionCall::WritePolishHead(SwapOStream& out, std::vector<DBPolishOperand>& operands) const
{
    if (fArgs[0] == nullptr) return Error(1224);
    PutU8(out, static_cast<uint8_t>(fOpcode));
    PutU16(out, static_cast<uint16_t>(fArgs.size() - 1));
    operands.push_back({fArgs[0], false});
    for (size_t i = fArgs.size(); i-- > 1;)
        operands.push_back({fArgs[i], false});
    return Error();
}

DBCalc* DBPluginOpcodeArg::CloneShallow(DBCalcSolver*) const
{
    return new DBPluginOpcodeArg(fPluginOpcode);
}

bool DBPluginOpcodeArg::PayloadEqual(const DBCalc& other) const
{
    return fPluginOpcode == static_cast<const DBPluginOpcodeArg&>(other).fPluginOpcode;
}

Error DBPluginOpcodeArg::WritePolishHead(SwapOStream& out, std::vector<DBPolishOperand>&) const
{
    PutU8(out, kCalcOp_PluginId);
    fPluginOpcode.WriteAsPolish(out);
    return Error();
}

DBPluginFunction::DBPluginFunction(DBPluginOpcodeArg* identity) : DBArgListCalc(kCalcOp_PluginCall)
{
    fArgs.push_back(identity);
}

bool DBPluginFunction::AddArg(DBCalc* arg)
{
    if (fArgs.size() - 1 >= kCalcMaxArgs) return false;
    fArgs.push_back(arg);
    return true;
}

bool DBPluginFunction::GetArgumentSpec(DBPluginArgumentSpec& spec) const
{
    const DBPluginOpcodeArg* identity = GetIdentity();
    if (identity != nullptr && DBCalcScan::GetExternalFunctionSpec(identity->GetPluginOpcode(), spec)) return true;
    spec.fMinArgs = -1;
    spec.fMaxArgs = -1;
    return false;
}

DBCalc* DBPluginFunction::CloneShallow(DBCalcSolver*) const
{
    auto* copy = new DBPluginFunction(nullptr);
    copy->fArgs.assign(fArgs.size(), nullptr);
    return copy;
}

Error DBPluginFunction::WritePolishHead(SwapOStream& out, std::vector<DBPolishOperand>& operands) const
{
    if (fArgs[0] == nullptr || fArgs[0]->GetOpcode() != kCalcOp_PluginId) return Error(1224);
    PutU8(out, kCalcOp_PluginCall);
    PutU16(out, static_cast<uint16_t>(fArgs.size() - 1));
    operands.push_back({fArgs[0], false});
    for (size_t i = fArgs.size(); i-- > 1;)
        operands.push_back({fArgs[i], true});
    return Error();
}

// ---------------------------------------------------------------------------------------------
// Control forms

DBIf::DBIf(DBCalc* test, DBCalc* thenBranch, DBCalc* elseBranch) noexcept
    : DBCalc(kCalcOp_If), fParts{test, thenBranch, elseBranch}
{
}

DBIf::~DBIf()
{
    FreeChildren();
}

void DBIf::GetChildren(std::vector<DBCalc*>& out)
{
    for (auto& part : fParts) {
        if (part != nullptr) out.push_back(part);
        part = nullptr;
    }
}

DBCalc* DBIf::CloneShallow(DBCalcSolver*) const
{
    return new DBIf(nullptr, nullptr, nullptr);
}

void DBIf::OptimizeSelf(uint32_t flags, std::vector<std::pair<DBCalc*, uint32_t>>& children)
{
    children.emplace_back(fParts[0], Cleared(flags));
    children.emplace_back(fParts[1], flags);
    children.emplace_back(fParts[2], flags);
}

Error DBIf::WritePolishHead(SwapOStream& out, std::vector<DBPolishOperand>& operands) const
{
    PutU8(out, kCalcOp_If);
    operands.push_back({fParts[0], false});
    operands.push_back({fParts[1], false});
    operands.push_back({fParts[2], true});
    return Error();
}

DBCase::DBCase(size_t pairs) : DBCalc(kCalcOp_Case)
{
    pairs = std::min<size_t>(pairs, kCalcMaxArgs);
    fTests.reserve(pairs);
    fResults.reserve(pairs);
}

DBCase::~DBCase()
{
    FreeChildren();
}

bool DBCase::AddPair(DBCalc* test, DBCalc* result)
{
    if (fTests.size() >= kCalcMaxArgs) return false;
    fTests.push_back(test);
    fResults.push_back(result);
    return true;
}

DBCalc* DBCase::RightmostChild() const
{
    if (fTests.empty()) return nullptr;
    return fResults.back() ? fResults.back() : fTests.back();
}

void DBCase::GetChildren(std::vector<DBCalc*>& out)
{
    for (size_t i = 0; i < fTests.size(); ++i) {
        if (fTests[i] != nullptr) out.push_back(fTests[i]);
        if (fResults[i] != nullptr) out.push_back(fResults[i]);
    }
    fTests.clear();
    fResults.clear();
}

void DBCase::SetChild(size_t index, DBCalc* child)
{
    size_t pair = index / 2;
    if (pair >= fTests.size()) return;
    ((index & 1) == 0 ? fTests : fResults)[pair] = child;
}

DBCalc* DBCase::CloneShallow(DBCalcSolver*) const
{
    auto* copy = new DBCase(fTests.size());
    copy->fTests.assign(fTests.size(), nullptr);
    copy->fResults.assign(fResults.size(), nullptr);
    return copy;
}

void DBCase::OptimizeSelf(uint32_t flags, std::vector<std::pair<DBCalc*, uint32_t>>& children)
{
    for (size_t i = 0; i < fTests.size(); ++i) {
        children.emplace_back(fTests[i], Cleared(flags));
        children.emplace_back(fResults[i], flags);
    }
}

Error DBCase::WritePolishHead(SwapOStream& out, std::vector<DBPolishOperand>& operands) const
{
    PutU8(out, kCalcOp_Case);
    PutU16(out, static_cast<uint16_t>(fTests.size()));
    for (size_t i = 0; i < fTests.size(); ++i) {
        operands.push_back({fTests[i], true});
        operands.push_back({fResults[i], true});
    }
    return Error();
}

DBChoose::DBChoose(DBCalc* selector, size_t choices) : DBCalc(kCalcOp_Choose), fSelector(selector)
{
    fChoices.reserve(std::min<size_t>(choices, kCalcMaxArgs));
}

DBChoose::~DBChoose()
{
    FreeChildren();
}

bool DBChoose::AddChoice(DBCalc* choice)
{
    if (fChoices.size() >= kCalcMaxArgs) return false;
    fChoices.push_back(choice);
    return true;
}

void DBChoose::GetChildren(std::vector<DBCalc*>& out)
{
    if (fSelector != nullptr) out.push_back(fSelector);
    fSelector = nullptr;
    for (DBCalc* choice : fChoices)
        if (choice != nullptr) out.push_back(choice);
    fChoices.clear();
}

void DBChoose::SetChild(size_t index, DBCalc* child)
{
    if (index == 0)
        fSelector = child;
    else if (index - 1 < fChoices.size())
        fChoices[index - 1] = child;
}

DBCalc* DBChoose::CloneShallow(DBCalcSolver*) const
{
    auto* copy = new DBChoose(nullptr, fChoices.size());
    copy->fChoices.assign(fChoices.size(), nullptr);
    return copy;
}

void DBChoose::OptimizeSelf(uint32_t flags, std::vector<std::pair<DBCalc*, uint32_t>>& children)
{
    children.emplace_back(fSelector, Cleared(flags));
    for (DBCalc* choice : fChoices)
        children.emplace_back(choice, flags);
}

Error DBChoose::WritePolishHead(SwapOStream& out, std::vector<DBPolishOperand>& operands) const
{
    if (fSelector == nullptr) return Error(1224);
    PutU8(out, kCalcOp_Choose);
    PutU16(out, static_cast<uint16_t>(fChoices.size()));
    operands.push_back({fSelector, false});
    for (DBCalc* choice : fChoices)
        operands.push_back({choice, false});
    return Error();
}

DBCalc* DBGetFunction::CloneShallow(DBCalcSolver*) const
{
    return new DBGetFunction(fSelector);
}

bool DBGetFunction::PayloadEqual(const DBCalc& other) const
{
    return fSelector == static_cast<const DBGetFunction&>(other).fSelector;
}

Error DBGetFunction::WritePolishHead(SwapOStream& out, std::vector<DBPolishOperand>&) const
{
    // The selector is stored as one byte above 1000.
    if (fSelector <= 1000 || fSelector > 1255) return Error(1224);
    PutU8(out, kCalcOp_Get);
    PutU8(out, static_cast<uint8_t>(fSelector - 1000));
    return Error();
}

// ---------------------------------------------------------------------------------------------
// Let and variables

DBBindingEnv::~DBBindingEnv()
{
    Clear(nullptr);
}

uint16_t DBBindingEnv::AddVar(DBCalc* node, const unistring& name)
{
    fVars.push_back(node);
    fNames.push_back(name);
    return static_cast<uint16_t>(fVars.size() - 1);
}

bool DBBindingEnv::LookupVarNo(const unistring& name, uint16_t& number) const
{
    for (size_t i = fNames.size(); i-- > 0;) {
        const unistring& candidate = fNames[i];
        if (candidate.size() != name.size()) continue;
        TextBuffer buffer;
        buffer.Set(candidate.data(), static_cast<unsigned>(candidate.size()));
        if (TextServices::IsMatchFoldingAll(buffer, name.data(), 0, static_cast<unsigned>(name.size()),
                                            Locale::kType_Unicode_Standard)) {
            number = static_cast<uint16_t>(i);
            return true;
        }
    }
    return false;
}

void DBBindingEnv::ExitScope(size_t count, DBCalcSolver* solver)
{
    while (fVars.size() > count) {
        DBCalc* node = fVars.back();
        fVars.pop_back();
        fNames.pop_back();
        if (solver != nullptr) {
            solver->FreeArg(node);
        } else {
            delete node;
        }
    }
}

void DBBindingEnv::Clear(DBCalcSolver* solver)
{
    for (DBCalc* node : fVars) {
        if (solver != nullptr)
            solver->FreeArg(node);
        else
            delete node;
    }
    fVars.clear();
    fNames.clear();
}

const unistring& DBBindingEnv::GetName(size_t number) const
{
    static const unistring kNone;
    return number < fNames.size() ? fNames[number] : kNone;
}

void DBBindingEnv::SetVar(size_t number, DBCalc* node)
{
    if (number < fVars.size()) fVars[number] = node;
}

void DBBindingEnv::TakeAll(std::vector<DBCalc*>& out)
{
    for (DBCalc* node : fVars)
        if (node != nullptr) out.push_back(node);
    fVars.clear();
    fNames.clear();
}

DBLet::~DBLet()
{
    FreeChildren();
}

void DBLet::GetChildren(std::vector<DBCalc*>& out)
{
    fBindings.TakeAll(out);
    if (fBody != nullptr) out.push_back(fBody);
    fBody = nullptr;
}

void DBLet::SetChild(size_t index, DBCalc* child)
{
    if (index < fBindings.GetCount())
        fBindings.SetVar(index, child);
    else
        fBody = child;
}

DBCalc* DBLet::CloneShallow(DBCalcSolver*) const
{
    auto* copy = new DBLet();
    for (size_t i = 0; i < fBindings.GetCount(); ++i)
        copy->fBindings.AddVar(nullptr, fBindings.GetName(i));
    return copy;
}

void DBLet::OptimizeSelf(uint32_t flags, std::vector<std::pair<DBCalc*, uint32_t>>& children)
{
    for (size_t i = 0; i < fBindings.GetCount(); ++i)
        children.emplace_back(fBindings.GetVar(i), Cleared(flags));
    children.emplace_back(fBody, flags);
}

Error DBLet::WritePolishHead(SwapOStream& out, std::vector<DBPolishOperand>& operands) const
{
    PutU8(out, kCalcOp_Let);
    PutU16(out, static_cast<uint16_t>(fBindings.GetCount()));
    for (size_t i = 0; i < fBindings.GetCount(); ++i)
        operands.push_back({fBindings.GetVar(i), false});
    operands.push_back({fBody, false});
    return Error();
}

DBCalc* DBVar::CloneShallow(DBCalcSolver*) const
{
    return new DBVar(fNumber);
}

bool DBVar::PayloadEqual(const DBCalc& other) const
{
    return fNumber == static_cast<const DBVar&>(other).fNumber;
}

Error DBVar::WritePolishHead(SwapOStream& out, std::vector<DBPolishOperand>&) const
{
    PutU8(out, kCalcOp_LetVar);
    PutU16(out, fNumber);
    return Error();
}

DBCalc* DBScopedVar::CloneShallow(DBCalcSolver*) const
{
    return new DBScopedVar(fName);
}

bool DBScopedVar::PayloadEqual(const DBCalc& other) const
{
    return fName == static_cast<const DBScopedVar&>(other).fName;
}

Error DBScopedVar::WritePolishHead(SwapOStream& out, std::vector<DBPolishOperand>&) const
{
    PutU8(out, kCalcOp_ScopedVar);
    out.Put(fName);
    return Error();
}

DBCalc* DBKeyArg::CloneShallow(DBCalcSolver*) const
{
    return new DBKeyArg(fKey);
}

bool DBKeyArg::PayloadEqual(const DBCalc& other) const
{
    return fKey == static_cast<const DBKeyArg&>(other).fKey;
}

Error DBKeyArg::WritePolishHead(SwapOStream& out, std::vector<DBPolishOperand>&) const
{
    PutU8(out, kCalcOp_FunctionKey);
    WriteCalcKey(out, fKey);
    return Error();
}

DBFieldRefArg::DBFieldRefArg(const HBAbstractKey& table, const HBAbstractKey& field, int16_t repetition)
    : DBCalc(kCalcOp_Field), fTable(table), fField(field), fRepetition(repetition)
{
}

DBCalc* DBFieldRefArg::CloneShallow(DBCalcSolver*) const
{
    auto* copy = new DBFieldRefArg(fTable, fField, fRepetition);
    copy->fOpcode = fOpcode;
    copy->fQualifier = fQualifier;
    return copy;
}

bool DBFieldRefArg::PayloadEqual(const DBCalc& other) const
{
    const auto& o = static_cast<const DBFieldRefArg&>(other);
    return fQualifier == o.fQualifier && fTable == o.fTable && fField == o.fField && fRepetition == o.fRepetition;
}

void DBFieldRefArg::OptimizeSelf(uint32_t flags, std::vector<std::pair<DBCalc*, uint32_t>>&)
{
    if ((flags & kOptimize_AllValues) != 0) fOpcode = kCalcOp_FieldAllValues;
}

Error DBFieldRefArg::WritePolishHead(SwapOStream& out, std::vector<DBPolishOperand>&) const
{
    PutU8(out, static_cast<uint8_t>(fOpcode));
    PutU8(out, fQualifier);
    WriteCalcKey(out, fTable);
    WriteCalcKey(out, fField);
    PutU16(out, static_cast<uint16_t>(fRepetition));
    return Error();
}

} // namespace Vireo
