// Builds a string resource file from its text source, through the engine's own resource builder.
//
// Usage: make_resource_file <source.txt> <destination.dls>
// Build and run: tools/make_resource_file.sh (compiles this file against a built engine library).
#include "Vireo/DBEngine/Schema/DBResourceBuilder.h"
#include "Vireo/DBEngine/Storage/HBEngine.h"
#include "Vireo/Support/UniversalPath.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

using namespace Vireo;

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <source.txt> <destination.dls>\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "%s: cannot read\n", argv[1]);
        return 1;
    }
    std::ostringstream source;
    source << in.rdbuf();

    UniversalPath destination;
    destination.SetCommandLineFormat(unistring(std::string(argv[2]), Unicode::kEncoding_UTF8), false);
    HBEngine::Startup(true, 8192, nullptr, false);
    unsigned badLine = 0;
    const Error error = DBResourceBuilder::BuildResourceFile(source.str(), destination, badLine);
    HBEngine::Shutdown();
    if (error) {
        if (badLine != 0)
            std::fprintf(stderr, "%s:%u: malformed line\n", argv[1], badLine);
        else
            std::fprintf(stderr, "%s: not built (error %d)\n", argv[2], static_cast<int>(error.GetCode()));
        return 1;
    }
    return 0;
}
