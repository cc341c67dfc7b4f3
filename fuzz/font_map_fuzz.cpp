// Fuzz target for stored font map tables: any bytes as the stored table of a file's fonts. A
// damaged table must be refused whole (the table as it was, the stream failed); an accepted one
// must have numbers above 0 in ascending order, map each number back and forth, and write back
// to bytes that read to the same table.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Vireo/Support/Fonts.h"
#include "Vireo/Support/SwapStream.h"

#include "fuzz/fuzz_check.h"

using namespace Vireo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20)) return 0;
    FontMapTable table;
    FUZZ_CHECK(table.SetRow(7, unistring(u"Before-Regular"), unistring(u"Before")));
    BufferSwapIStream in(reinterpret_cast<const char*>(data), static_cast<unsigned>(size), false);
    in.SetDeleteWhenReleased(false);
    const bool read = table.Read(in);
    FUZZ_CHECK(read != in.StreamFailed());
    if (!read) {
        // Left as it was.
        FUZZ_CHECK(table.GetRows().size() == 1 && table.GetPostScriptName(7) == unistring(u"Before-Regular"));
        return 0;
    }
    for (const auto& [number, row] : table.GetRows()) {
        FUZZ_CHECK(number > 0);
        FUZZ_CHECK(table.GetPostScriptName(number) == row.fPostScriptName);
        FUZZ_CHECK(table.GetFamilyName(number) == row.fFamilyName);
    }
    // The first row's font looked up in the registry (and by the platform, when missing).
    if (!table.GetRows().empty()) (void)table.MapToSystem(table.GetRows().begin()->first);
    FUZZ_CHECK(table.MapFromSystem(SystemFontID(0)) == 0);

    StringSwapStream out;
    out.SetDeleteWhenReleased(false);
    table.Write(out);
    const std::string bytes = out.str();
    FontMapTable again;
    BufferSwapIStream back(bytes.data(), static_cast<unsigned>(bytes.size()), false);
    back.SetDeleteWhenReleased(false);
    FUZZ_CHECK(again.Read(back));
    FUZZ_CHECK(again.GetRows().size() == table.GetRows().size());
    for (const auto& [number, row] : table.GetRows()) {
        FUZZ_CHECK(again.GetPostScriptName(number) == row.fPostScriptName);
        FUZZ_CHECK(again.GetFamilyName(number) == row.fFamilyName);
    }
    return 0;
}
