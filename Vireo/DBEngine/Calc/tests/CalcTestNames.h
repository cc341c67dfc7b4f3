// Shared by the calculation tests: a small in-memory stand-in for the catalogs of a file
// (table occurrences with their fields and relationships, custom functions), the built-in name
// tables set up from the English aliases, and a printer of trees.
#pragma once

#include "Vireo/DBEngine/Calc/DBCalc.h"
#include "Vireo/DBEngine/Calc/DBCalcScan.h"
#include "Vireo/Support/FixPt.h"
#include "Vireo/Support/Locale.h"
#include "Vireo/Support/Text.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace Vireo::CalcTest {

using Key = HBSerialKey<5>;

inline Key K(uint64_t n)
{
    return Key(n);
}

inline Key Unknown()
{
    return Key(HBKey<5>(KUnknown));
}

// Contacts (1) with Price 1, Tax 2, First Name 3, Name 4, Net-Price 5, Total 6 (summary),
// Amount 7; Lines (2), related to Contacts, with Amount 1, Line Total 2 (summary), Price 3;
// Elsewhere (3), unrelated, with Field 1 and Shared 2 (global); Hidden (4) without field catalog.
class FakeNames : public DBCalcNameSource
{
public:
    struct Field
    {
        unistring fName;
        bool fGlobal = false;
        bool fSummary = false;
        bool fHidden = false;
    };
    struct TableOccurrence
    {
        unistring fName;
        bool fHasFields = true;
        bool fHidden = false;
        std::map<uint64_t, Field> fFields;
    };

    FakeNames()
    {
        fTables[1] = {u"Contacts", true, false,
                      {{1, {u"Price"}}, {2, {u"Tax"}}, {3, {u"First Name"}}, {4, {u"Name"}}, {5, {u"Net-Price"}},
                       {6, {u"Total", false, true}}, {7, {u"Amount"}}}};
        fTables[2] = {u"Lines", true, false,
                      {{1, {u"Amount"}}, {2, {u"Line Total", false, true}}, {3, {u"Price"}}}};
        fTables[3] = {u"Elsewhere", true, false, {{1, {u"Field"}}, {2, {u"Shared", true}}}};
        fTables[4] = {u"Hidden", false, false, {}};
        fRelated.insert({1, 2});
        fRelated.insert({2, 1});
    }

    bool FindTableOccurrence(const unistring& name, uint8_t, Key& key) override
    {
        for (const auto& [number, table] : fTables)
            if (table.fName.CaseInsensitiveEqual(name)) {
                key = K(number);
                return true;
            }
        return false;
    }
    bool IsRelated(const Key& context, const Key& other) override
    {
        return fRelated.count({context.GetSerialKeyValue(), other.GetSerialKeyValue()}) != 0;
    }
    bool HasFieldCatalog(const Key& tableOccurrence) override
    {
        const TableOccurrence* table = Find(tableOccurrence);
        return table != nullptr && table->fHasFields;
    }
    bool FindField(const Key& tableOccurrence, const unistring& name, uint8_t, Key& field) override
    {
        const TableOccurrence* table = Find(tableOccurrence);
        if (table == nullptr)
            return false;
        for (const auto& [number, entry] : table->fFields)
            if (entry.fName.CaseInsensitiveEqual(name)) {
                field = K(number);
                return true;
            }
        return false;
    }
    bool IsGlobalField(const Key& tableOccurrence, const Key& field) override
    {
        const Field* entry = FindField(tableOccurrence, field);
        return entry != nullptr && entry->fGlobal;
    }
    bool IsSummaryField(const Key& tableOccurrence, const Key& field) override
    {
        const Field* entry = FindField(tableOccurrence, field);
        return entry != nullptr && entry->fSummary;
    }
    NameState GetTableOccurrenceName(const Key& tableOccurrence, unistring& name) override
    {
        const TableOccurrence* table = Find(tableOccurrence);
        if (table == nullptr)
            return NameState::kMissing;
        if (table->fHidden)
            return NameState::kNoAccess;
        name = table->fName;
        return NameState::kFound;
    }
    NameState GetFieldName(const Key& tableOccurrence, const Key& field, unistring& name) override
    {
        const Field* entry = FindField(tableOccurrence, field);
        if (entry == nullptr)
            return NameState::kMissing;
        if (entry->fHidden)
            return NameState::kNoAccess;
        name = entry->fName;
        return NameState::kFound;
    }
    void GetCalcParsingInfo(DBCalcParsingInfo& info) override
    {
        for (const auto& [name, key, count] : fFunctions)
            info.Add(name, K(key), count);
    }
    bool HasGlobalAccess() override { return fGlobalAccess; }

    void AddFunction(const unistring& name, uint64_t key, uint16_t parameters)
    {
        fFunctions.push_back({name, key, parameters});
    }

    std::map<uint64_t, TableOccurrence> fTables;
    std::set<std::pair<uint64_t, uint64_t>> fRelated;
    struct Function
    {
        unistring fName;
        uint64_t fKey;
        uint16_t fParameters;
    };
    std::vector<Function> fFunctions;
    bool fGlobalAccess = true;

private:
    TableOccurrence* Find(const Key& key)
    {
        auto it = fTables.find(key.GetSerialKeyValue());
        return it == fTables.end() ? nullptr : &it->second;
    }
    Field* FindField(const Key& tableOccurrence, const Key& field)
    {
        TableOccurrence* table = Find(tableOccurrence);
        if (table == nullptr)
            return nullptr;
        auto it = table->fFields.find(field.GetSerialKeyValue());
        return it == table->fFields.end() ? nullptr : &it->second;
    }
};

inline std::string Utf8(const unistring& text)
{
    std::string out;
    text.ConvertToStdString(out);
    return out;
}

inline unistring U(const char* utf8)
{
    return unistring(utf8, Unicode::kEncoding_UTF8);
}

inline const Locale& English()
{
    static const Locale locale(Locale::kType_English);
    return locale;
}

// A compact text of a tree: "(opcode child child ...)", numbers as their digits, texts quoted,
// fields as F<table>.<field>/<qualifier>, Let variables as V<n>, $ variables by name, symbols as
// S:name, Get selectors as G<n>, missing children as "_".
inline std::string Dump(const DBCalc* node)
{
    if (node == nullptr)
        return "_";
    const uint16_t opcode = node->GetOpcode();
    switch (opcode) {
    case kCalcOp_Empty:
        return "empty";
    case kCalcOp_Number: {
        const auto* constant = static_cast<const DBConstantArg*>(node);
        std::string digits = constant->GetOwnData().GetAsNumber().GetPlainText();
        // Trim the fraction zeros of the plain text.
        if (digits.find('.') != std::string::npos) {
            while (!digits.empty() && digits.back() == '0')
                digits.pop_back();
            if (!digits.empty() && digits.back() == '.')
                digits.pop_back();
        }
        return digits;
    }
    case kCalcOp_Boolean:
        return "true";
    case kCalcOp_Text: {
        const auto* constant = static_cast<const DBConstantArg*>(node);
        const Text& text = constant->GetOwnData().GetAsText();
        unistring units;
        text.GetBuffer().Get(units, 0, text.GetLength());
        return "\"" + Utf8(units) + "\"";
    }
    case kCalcOp_Symbol:
        return "S:" + Utf8(static_cast<const DBSymbolArg*>(node)->GetName());
    case kCalcOp_Field:
    case kCalcOp_FieldAllValues: {
        const auto* field = static_cast<const DBFieldRefArg*>(node);
        return "F" + std::to_string(field->GetTableKey().GetSerialKeyValue()) + "." +
               std::to_string(field->GetFieldKey().GetSerialKeyValue()) + "/" +
               std::to_string(field->GetQualifier());
    }
    case kCalcOp_LetVar:
        return "V" + std::to_string(static_cast<const DBVar*>(node)->GetNumber());
    case kCalcOp_ScopedVar:
        return Utf8(static_cast<const DBScopedVar*>(node)->GetName());
    case kCalcOp_FunctionKey:
        return "K" + std::to_string(static_cast<const DBKeyArg*>(node)->GetKey().GetSerialKeyValue());
    case kCalcOp_Get:
        return "G" + std::to_string(static_cast<const DBGetFunction*>(node)->GetSelector());
    default:
        break;
    }
    std::string out = "(" + std::to_string(opcode);
    const auto* operation = dynamic_cast<const DBOperation*>(node);
    const size_t count = operation ? operation->GetArity() : node->ChildCount();
    for (size_t i = 0; i < count; ++i)
        out += " " + Dump(node->Child(i));
    return out + ")";
}

} // namespace Vireo::CalcTest
