/*
 * Holds the fixed list of five compressors and answers which of them the installed libraries can
 * encode, whether a codec takes a frame size, and whether a container can carry it. everyCodec
 * builds the list once; availableCodecs filters and caches it on first use, and the find functions
 * return the first match only if it is available. Raw frames and Motion JPEG never load the
 * libraries to be found available, while the others each need libavcodec's encoder by name. The
 * size checks pair a side limit with an area limit per codec and turn what was passed into text a
 * user reads.
 */
#include "codecs.h"

#include "aviservice.h"
#include "bitmapinfo.h"

#include <cstdint>

#include "avlibrary.h"

namespace stillreel::avi {

namespace {
std::vector<CodecInfo> candidates()
{
    // Raw comes first, so it leads availableCodecs and is defaultCodecHandler's fallback; Motion
    // JPEG carries an encoder name yet isAvailable accepts it without loading anything.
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
const std::vector<CodecInfo>& everyCodec()
{
    static const std::vector<CodecInfo> codecs = candidates();
    return codecs;
}

// Raw frames and Motion JPEG are written by our own engine: finding one loads no codec
// library, so a run that uses them never maps it.
bool isAvailable(const CodecInfo& codec)
{
    if (codec.encoderName == nullptr || codec.shortName == QLatin1String("mjpeg")) {
        return true;
    }
    QString missing;
    // loadAvLibrary must succeed before av() is reached, because av() ends the program when the
    // libraries failed to load; && keeps that order.
    return loadAvLibrary(missing) && av().avcodec_find_encoder_by_name(codec.encoderName);
}

template <typename Matches> const CodecInfo* findCodec(const Matches& matches)
{
    for (const CodecInfo& codec : everyCodec()) {
        if (matches(codec)) {
            // The first match decides: an unavailable match gives nullptr rather than searching
            // on, and the list has no two codecs with the same short name or handler.
            return isAvailable(codec) ? &codec : nullptr;
        }
    }
    return nullptr;
}

} // namespace

const std::vector<CodecInfo>& availableCodecs()
{
    // Availability is probed once per process; libraries installed while it runs are not seen.
    static const std::vector<CodecInfo> codecs = [] {
        std::vector<CodecInfo> found;
        for (const CodecInfo& codec : everyCodec()) {
            if (isAvailable(codec)) {
                found.push_back(codec);
            }
        }
        return found;
    }();
    return codecs;
}

const CodecInfo* findCodecByShortName(const QString& shortName)
{
    return findCodec([&](const CodecInfo& codec) { return codec.shortName == shortName; });
}

const CodecInfo* findCodecByHandler(uint32_t fccHandler)
{
    return findCodec([&](const CodecInfo& codec) { return codec.fccHandler == fccHandler; });
}

namespace {
// The largest picture side and area each codec takes here. The AVI header's frame rectangle
// holds 16-bit sides; libavcodec refuses pictures whose padded area passes INT_MAX / 8;
// the converter into the codecs' pixel formats takes 16384 pixels a side; MPEG-4 Part 2
// codes the size in 13 bits; an uncompressed frame must fit one chunk.
constexpr int kHeaderSide = 32767;
constexpr int kConverterSide = 16384;
constexpr int kMpeg4Side = 8191;
constexpr qint64 kLibavPadding = 128;
constexpr qint64 kLibavArea = INT32_MAX / 8;
constexpr qint64 kMaxChunkBytes = 0x7ff00000;

int sideLimit(const CodecInfo& codec)
{
    if (codec.encoderName == nullptr) {
        return kHeaderSide;
    }
    return codec.shortName == QLatin1String("mpeg4") ? kMpeg4Side : kConverterSide;
}

// The most pixels a frame may have in all; a 24-bit row is padded to whole 32-bit words.
qint64 areaLimit(const CodecInfo& codec)
{
    // Raw takes three bytes a pixel: 0x7ff00000 / 3 is about 715 million pixels, while
    // libavcodec's INT32_MAX / 8 is about 268 million; areaText shows these as 715 and 268.
    return codec.encoderName == nullptr ? kMaxChunkBytes / 3 : kLibavArea;
}

enum class SizeLimit { None, Side, Area };

SizeLimit limitPassed(const CodecInfo& codec, int width, int height)
{
    const int side = sideLimit(codec);
    if (width > side || height > side) {
        return SizeLimit::Side;
    }
    // For example, H.264 at 16384 x 16384 passes the side limit, but 16512 * 16512 = 272,646,144
    // reaches 268,435,455, so it is refused as Area; raw at 32767 x 32767 has a 98,304-byte row
    // and over 3.2 GB a frame, also Area.
    const bool tooLarge = codec.encoderName == nullptr
        ? dibStride(width, 24) * height > kMaxChunkBytes
        : (width + kLibavPadding) * (height + kLibavPadding) >= kLibavArea;
    return tooLarge ? SizeLimit::Area : SizeLimit::None;
}

QString sideText(const CodecInfo& codec)
{
    return QStringLiteral("at most %1 x %1 pixels").arg(sideLimit(codec));
}

QString areaText(const CodecInfo& codec)
{
    return QStringLiteral("at most about %1 million pixels in all").arg(areaLimit(codec) / 1000000);
}
} // namespace

QString frameSizeRefusal(const CodecInfo& codec, int width, int height)
{
    // Side is checked before area, so a frame passing both limits is reported by its side.
    switch (limitPassed(codec, width, height)) {
    case SizeLimit::Side:
        return QStringLiteral("%1 takes frames up to %2 x %2 pixels; these pictures need %3 x %4")
            .arg(codec.displayName)
            .arg(sideLimit(codec))
            .arg(width)
            .arg(height);
    case SizeLimit::Area:
        return QStringLiteral("%1 cannot take frames of %2 x %3 pixels: too many pixels")
            .arg(codec.displayName)
            .arg(width)
            .arg(height);
    case SizeLimit::None: break;
    }
    return {};
}

QStringList noCodecTakes(int width, int height)
{
    QStringList lines;
    for (const CodecInfo& codec : availableCodecs()) {
        switch (limitPassed(codec, width, height)) {
        // One codec that takes the size empties the whole answer, whatever lines were gathered
        // before it.
        case SizeLimit::None: return {};
        case SizeLimit::Side:
            lines << codec.displayName + QStringLiteral(": ") + sideText(codec);
            break;
        case SizeLimit::Area:
            lines << codec.displayName + QStringLiteral(": ") + areaText(codec);
            break;
        }
    }
    // The heading goes in front only once every available codec has been found to refuse.
    lines.prepend(
        QStringLiteral("No codec takes frames of %1 x %2 pixels:").arg(width).arg(height));
    return lines;
}

std::optional<media::VideoCodec> containerVideoCodec(const CodecInfo& codec)
{
    using media::VideoCodec;
    const QString& name = codec.shortName;
    // Raw is known by its missing encoder name, before any short name is compared.
    if (codec.encoderName == nullptr) {
        return VideoCodec::Raw;
    }
    if (name == QLatin1String("mjpeg")) {
        return VideoCodec::Mjpeg;
    }
    if (name == QLatin1String("ffv1")) {
        return VideoCodec::Ffv1;
    }
    if (name == QLatin1String("mpeg4")) {
        return VideoCodec::Mpeg4;
    }
    if (name == QLatin1String("h264")) {
        return VideoCodec::H264;
    }
    return std::nullopt;
}

QString containerRefusal(const CodecInfo& codec, media::Container container)
{
    // AVI carries every codec offered here, so it refuses none.
    if (container == media::Container::Avi) {
        return {};
    }
    const std::optional<media::VideoCodec> inContainer = containerVideoCodec(codec);
    if (!inContainer) {
        return QStringLiteral("%1 cannot carry %2")
            .arg(media::containerName(container), codec.displayName);
    }
    return media::videoCodecRefusal(container, *inContainer);
}

uint32_t defaultCodecHandler()
{
    const CodecInfo* mjpeg = findCodecByShortName(QStringLiteral("mjpeg"));
    // availableCodecs always holds raw, since a codec without an encoder name is always available,
    // so front() has an element when Motion JPEG is absent.
    return mjpeg ? mjpeg->fccHandler : availableCodecs().front().fccHandler;
}

} // namespace stillreel::avi
