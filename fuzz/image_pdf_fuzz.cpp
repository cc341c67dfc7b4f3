// Fuzz target for PDF pages (poppler under our CoreGraphics layer): damaged documents must
// load or fail cleanly. Opening a document costs milliseconds, so the short runs of the test
// suite try one input in four, and only one in sixteen of those renders thumbnails.
#include "fuzz/image_fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20) || (size > 0 && data[0] % 8 >= 2)) return 0;
    static const ImageFuzz::Bytes seed = ImageFuzz::PDF();
    const bool render = size > 0 && data[0] % 128 < 2;
    ImageFuzz::Exercise(ImageFuzz::Mutate(seed, 5, data, size), Vireo::QuadChar::kType_PDF, render);
    return 0;
}
