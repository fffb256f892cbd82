#include "codecs.h"

#include "aviservice.h"

namespace stillreel::avi {

const std::vector<CodecInfo>& availableCodecs()
{
    static const std::vector<CodecInfo> codecs {
        {QStringLiteral("raw"), QStringLiteral("Full Frames (Uncompressed)"),
            QStringLiteral("uncompressed bitmaps, exact pixels, large files"),
            fourcc('D', 'I', 'B', ' '), false, false},
    };
    return codecs;
}

const CodecInfo* findCodecByShortName(const QString& shortName)
{
    for (const CodecInfo& codec : availableCodecs()) {
        if (codec.shortName == shortName) {
            return &codec;
        }
    }
    return nullptr;
}

const CodecInfo* findCodecByHandler(uint32_t fccHandler)
{
    for (const CodecInfo& codec : availableCodecs()) {
        if (codec.fccHandler == fccHandler) {
            return &codec;
        }
    }
    return nullptr;
}

uint32_t defaultCodecHandler()
{
    return availableCodecs().front().fccHandler;
}

} // namespace stillreel::avi
