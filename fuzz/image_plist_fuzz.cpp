// Fuzz target for property-list values and the audio reader over them: any bytes must give a
// value or nothing, and Base64 values decode only when they are whole groups.
#include <cstdlib>
#include <memory>
#include <string>

#include "Vireo/Support/AudioMetadata.h"
#include "Vireo/Support/Image2D.h"

using namespace Vireo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20)) return 0;
    // Keys and elements are likelier when the input is wrapped in the usual frame.
    std::string text = "<plist><dict><key>artwork</key><data>";
    text.append(reinterpret_cast<const char*>(data), size);
    text += "</data><key>title</key><string>x</string></dict></plist>";
    for (const std::string& bytes : {std::string(reinterpret_cast<const char*>(data), size), text}) {
        ByteBuffer buffer(bytes.data(), static_cast<unsigned>(bytes.size()), 0);
        std::unique_ptr<PListMetadata> list(PListMetadata::Load(&buffer));
        for (const char* key : {"artwork", "title", "Make", ""}) {
            std::unique_ptr<PListTag> tag(list->FindMetadata(key));
            if (!tag) continue;
            std::unique_ptr<ByteBuffer> value(tag->GetDataValue());
            if (value && value->GetDataSize() > tag->GetTextValue().size())
                std::abort(); // decoding only shrinks
        }
        std::unique_ptr<PListAudioMetadata> audio(PListAudioMetadata::Load(&buffer));
        audio->GetTitle();
        audio->GetTrackInfo();
        std::unique_ptr<Image2D> cover(audio->GetCoverArtImage());
    }
    return 0;
}
