// Fuzz target for the JPEG reader (libjpeg with our error handler, the EXIF block through libexif): damaged
// pictures must load or fail cleanly, never read out of bounds, allocate from an unchecked size or end the
// process.
#include "fuzz/image_fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20)) return 0;
    static const ImageFuzz::Bytes seed = ImageFuzz::JPEGWithExif();
    ImageFuzz::Exercise(ImageFuzz::Mutate(seed, 3, data, size), Vireo::QuadChar::kType_None);
    return 0;
}
