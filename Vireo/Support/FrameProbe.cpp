#include "Vireo/Support/UnicodeTypes.h"
int VireoFrameProbe() { return Vireo::Unicode::kEncoding_Count; }
