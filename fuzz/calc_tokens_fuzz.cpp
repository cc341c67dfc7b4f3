// Fuzz target for the tokenized text of stored formulas: the rebuild into text, the search for
// field references and the recovery copy over hostile bytes. All must end and stay in bounds.
// A recovered copy (when recovery did not give up) is well formed: recovering it again changes
// no byte. A cut of the input rebuilds too (a text constant's optional style part can make it
// read differently from the whole, so only its ending is checked).
#include "Vireo/DBEngine/Calc/DBCalcFormula.h"
#include "Vireo/DBEngine/Calc/DBCalcScan.h"
#include "Vireo/DBEngine/Calc/DBPolishEnv.h"
#include "Vireo/DBEngine/Schema/RecoverInfo.h"
#include "Vireo/Support/Locale.h"
#include "Vireo/Support/SwapStream.h"

#include "fuzz_check.h"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

using namespace Vireo;

namespace {

unistring Rebuild(const std::string& bytes)
{
    static const Locale locale(Locale::kType_English);
    DBCalcScan scanner(locale, nullptr);
    BufferSwapIStream in(bytes.data(), static_cast<unsigned>(bytes.size()), false);
    unistring text;
    scanner.UnTokenize(text, in);
    return text;
}

// The recovered copy, and whether the recovery ended at a token it does not handle.
std::string Recover(const std::string& bytes, bool& gaveUp)
{
    BufferSwapIStream in(bytes.data(), static_cast<unsigned>(bytes.size()), false);
    std::ostringstream copy;
    SwapOStream out(&copy);
    RecoverInfo info;
    const bool repaired = DBCalcFormula::RecoverText(in, out, info);
    gaveUp = !repaired && copy.str() != bytes;
    FUZZ_CHECK(repaired || info.GetEntries().empty());
    return copy.str();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 16)) return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);

    Rebuild(input);
    Rebuild(input.substr(0, size / 2));

    {
        BufferSwapIStream in(input.data(), static_cast<unsigned>(input.size()), false);
        DBPolishEnv env;
        HBSerialKey<5> field;
        AssignCalcKey(field, KUnknown);
        DBCalcScan::UsesField(in, {HBSerialKey<5>(1), HBSerialKey<5>(2)}, field, env);
    }

    bool gaveUp = false;
    const std::string first = Recover(input, gaveUp);
    if (!gaveUp) {
        bool again = false;
        const std::string second = Recover(first, again);
        FUZZ_CHECK(!again);
        FUZZ_CHECK(second == first);
        Rebuild(first);
    }
    return 0;
}
