#include "codecs.h"

#include "aviservice.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace stillreel::avi {

namespace {
std::vector<CodecInfo> candidates()
{
    return {
        {QStringLiteral("raw"), QStringLiteral("Full Frames (Uncompressed)"),
            QStringLiteral("uncompressed bitmaps, exact pixels, very large files"),
            fourcc('D', 'I', 'B', ' '), false, false, false, nullptr},
        {QStringLiteral("mjpeg"), QStringLiteral("Motion JPEG"),
            QStringLiteral("every frame a JPEG picture; plays everywhere, good quality"),
            fourcc('M', 'J', 'P', 'G'), true, false, false, "mjpeg"},
        {QStringLiteral("ffv1"), QStringLiteral("FFV1 (Lossless)"),
            QStringLiteral("lossless, exact pixels at a fraction of the uncompressed size"),
            fourcc('F', 'F', 'V', '1'), false, true, false, "ffv1"},
        {QStringLiteral("mpeg4"), QStringLiteral("MPEG-4 Part 2 (Xvid compatible)"),
            QStringLiteral("small files, plays in most players"), fourcc('X', 'V', 'I', 'D'), true,
            true, true, "mpeg4"},
        {QStringLiteral("h264"), QStringLiteral("H.264 (x264)"),
            QStringLiteral("smallest files at a given quality; odd sizes get one padded line"),
            fourcc('H', '2', '6', '4'), true, true, true, "libx264"},
    };
}
} // namespace

const std::vector<CodecInfo>& availableCodecs()
{
    static const std::vector<CodecInfo> codecs = [] {
        std::vector<CodecInfo> found;
        for (const CodecInfo& codec : candidates()) {
            if (codec.encoderName == nullptr
                || avcodec_find_encoder_by_name(codec.encoderName) != nullptr) {
                found.push_back(codec);
            }
        }
        return found;
    }();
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
    const CodecInfo* mjpeg = findCodecByShortName(QStringLiteral("mjpeg"));
    return mjpeg ? mjpeg->fccHandler : availableCodecs().front().fccHandler;
}

} // namespace stillreel::avi
