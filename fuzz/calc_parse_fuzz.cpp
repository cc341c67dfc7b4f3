// Fuzz target for the calculation scanner, parser and tokenized text: formula text is outside
// input (typed, imported, given to Evaluate at run time), so scanning, parsing, tokenizing and
// rebuilding must end on any text without reading out of bounds, leaking or running out of
// stack; a parse must give a tree and no error or an error and no tree, the same both times;
// and the rebuilding of arbitrary bytes as a tokenized stream must end.
//
// Input: a flags byte (bit 0: the input after it is UTF-16LE, else UTF-8; bit 1: allow Self;
// bit 2: unresolved names as symbols while scanning), then the formula text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "Vireo/DBEngine/Calc/DBCalcParse.h"
#include "Vireo/DBEngine/Calc/DBPolishEnv.h"
#include "Vireo/Support/SwapStream.h"

using namespace Vireo;

namespace {

using Key = HBSerialKey<5>;

// Two related table occurrences with a few fields, one custom function.
class Names : public DBCalcNameSource
{
public:
    bool FindTableOccurrence(const unistring& name, uint8_t, Key& key) override
    {
        if (name.CaseInsensitiveEqual(u"Contacts")) key = Key(1);
        else if (name.CaseInsensitiveEqual(u"Lines")) key = Key(2);
        else return false;
        return true;
    }
    bool IsRelated(const Key&, const Key&) override { return true; }
    bool HasFieldCatalog(const Key& t) override { return t == Key(1) || t == Key(2); }
    bool FindField(const Key&, const unistring& name, uint8_t, Key& field) override
    {
        static const char16_t* const kNames[] = {u"Price", u"Tax", u"Name", u"Amount", u"Total"};
        for (uint64_t i = 0; i < 5; ++i)
            if (name.CaseInsensitiveEqual(kNames[i])) {
                field = Key(i + 1);
                return true;
            }
        return false;
    }
    bool IsGlobalField(const Key&, const Key& f) override { return f == Key(2); }
    bool IsSummaryField(const Key&, const Key& f) override { return f == Key(5); }
    NameState GetTableOccurrenceName(const Key& t, unistring& name) override
    {
        name = t == Key(1) ? u"Contacts" : u"Lines";
        return NameState::kFound;
    }
    NameState GetFieldName(const Key&, const Key& f, unistring& name) override
    {
        name = u"F" + unistring(1, static_cast<char16_t>(u'0' + f.GetSerialKeyValue() % 10));
        return NameState::kFound;
    }
    void GetCalcParsingInfo(DBCalcParsingInfo& info) override { info.Add(u"Twice", Key(7), 1); }
};

std::string Parse(const unistring& text, uint32_t options, Names& names)
{
    DBCalcParse parser(Locale(Locale::kType_English), &names);
    parser.SetOptions(options);
    DBBindingEnv bindings;
    DBCalc* tree = nullptr;
    const Error error = parser.DoParse(tree, text, Key(1), bindings);
    if ((error.GetCode() == 0) != (tree != nullptr) || bindings.GetCount() != 0)
        std::abort();
    std::string shape = std::to_string(error.GetCode());
    if (tree != nullptr) {
        shape += ":" + std::to_string(tree->GetOpcode());
        DBCalc* copy = tree->DeepCopy();
        if (!(*copy == *tree))
            std::abort();
        delete copy;
    }
    delete tree;
    return shape;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > (1u << 16))
        return 0;
    DBCalcScan::Setup();
    const uint8_t flags = data[0];
    unistring text;
    if (flags & 1) {
        for (size_t i = 1; i + 1 < size; i += 2)
            text.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
    } else {
        text.ConvertFromNonUnichars(reinterpret_cast<const char*>(data + 1), static_cast<unsigned>(size - 1),
                                    Unicode::kEncoding_UTF8);
    }
    Names names;
    const uint32_t options = (flags & 2) ? DBCalcScan::kOptionAllowSelf : 0;

    // A parse is deterministic.
    if (Parse(text, options, names) != Parse(text, options, names))
        std::abort();

    // Plain scanning ends, each token moving forward or ending the text.
    {
        DBCalcScan scanner(Locale(Locale::kType_English), &names);
        scanner.InitializeScanner(text);
        scanner.SetUnresolvedAsSymbols((flags & 4) != 0);
        for (size_t guard = 0; guard <= text.size() + 1; ++guard) {
            DBScanError error;
            DBCalc* node = nullptr;
            const uint32_t before = scanner.GetPosition();
            const uint16_t token = scanner.GetToken(node, error, Key(1), nullptr, nullptr);
            delete node;
            if (token == kCalcTok_End || token == kCalcTok_Error || error.GetCode() != 0)
                break;
            if (scanner.GetPosition() <= before && token != kCalcTok_End)
                std::abort();
        }
    }

    // Tokenize, rebuild, and read the stream for field use.
    DBCalcScan scanner(Locale(Locale::kType_English), &names);
    std::ostringstream bytes;
    {
        SwapOStream out(&bytes);
        (void)scanner.Tokenize(out, text, Key(1));
    }
    {
        std::istringstream in(bytes.str());
        SwapIStream stream(&in);
        unistring rebuilt;
        (void)scanner.UnTokenize(rebuilt, stream);
    }
    // The input itself taken as a tokenized stream: hostile bytes must end the rebuild.
    {
        std::istringstream in(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
        SwapIStream stream(&in);
        unistring rebuilt;
        (void)scanner.UnTokenize(rebuilt, stream);
        std::istringstream again(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
        SwapIStream stream2(&again);
        DBPolishEnv env;
        (void)DBCalcScan::UsesField(stream2, {Key(1), Key(2)}, Key(HBKey<5>(KUnknown)), env);
    }
    return 0;
}
