// The few tree-node operations the scanner needs (internal to the scanner's sources): making
// the node of each token kind, and small setters of the scan record.
#pragma once

#include "Vireo/DBEngine/Calc/DBCalc.h"
#include "Vireo/DBEngine/Calc/DBScanError.h"
#include "Vireo/Support/FixPt.h"

namespace Vireo {

namespace ScanError {
inline int32_t Code(const DBScanError& e) { return e.GetCode(); }
inline int32_t Start(const DBScanError& e) { return e.GetStart(); }
inline void SetCode(DBScanError& e, int32_t code) { e.SetCode(code); }
inline void SetStart(DBScanError& e, uint32_t position) { e.SetStart(static_cast<int32_t>(position)); }
inline void SetEnd(DBScanError& e, uint32_t position) { e.SetEnd(static_cast<int32_t>(position)); }
inline void Set(DBScanError& e, int32_t code, uint32_t start, uint32_t end)
{
    e.SetScanError(code, static_cast<int32_t>(start), static_cast<int32_t>(end));
}
} // namespace ScanError

namespace CalcNodes {
inline void Delete(DBCalc*& node)
{
    delete node;
    node = nullptr;
}
inline DBCalc* MakeText(const unistring& text) { return new DBConstantArg(text); }
inline DBCalc* MakeNumber(const FixPt& number, uint16_t formatOptions)
{
    auto* node = new DBConstantArg(number);
    node->SetFormatOptions(formatOptions);
    return node;
}
inline DBCalc* MakeSymbol(const unistring& name, bool bracketed) { return new DBSymbolArg(name, bracketed); }
inline DBCalc* MakeFieldRef(const HBAbstractKey& table, const HBAbstractKey& field, uint8_t qualifier)
{
    auto* node = new DBFieldRefArg(table, field);
    node->SetQualifier(qualifier);
    return node;
}
inline const HBSerialKey<5>& FieldKey(const DBCalc* node) { return static_cast<const DBFieldRefArg*>(node)->GetFieldKey(); }
inline DBCalc* MakeVar(uint16_t number) { return new DBVar(number); }
inline DBCalc* MakeScopedVar(const unistring& name) { return new DBScopedVar(name); }
inline unistring ScopedVarName(const DBCalc* node) { return static_cast<const DBScopedVar*>(node)->GetName(); }
inline DBCalc* MakeKey(const HBAbstractKey& key) { return new DBKeyArg(key); }
inline DBCalc* MakePluginFunction(const DBPluginOpcode& opcode)
{
    return new DBPluginFunction(new DBPluginOpcodeArg(opcode));
}
inline bool LookupVarNo(const DBBindingEnv& bindings, const unistring& name, uint16_t& number)
{
    return bindings.LookupVarNo(name, number);
}
} // namespace CalcNodes

} // namespace Vireo
