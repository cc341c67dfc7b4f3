#include "Vireo/Support/StyleBuffer.h"

namespace Vireo {

// The stored kinds are compiled once here; spelling runs are instantiated where they are used.
template class StyleBuffer<CharacterStyle>;
template class StyleBuffer<ParagraphStyle>;

} // namespace Vireo
