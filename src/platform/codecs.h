#pragma once

// The compressors the AVI service offers, as the installed libavcodec provides them.

#include "lavfmuxer.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

namespace stillreel::avi {

struct CodecInfo {
    QString shortName; // "raw", "mjpeg", "ffv1", "mpeg4", "h264", ...
    QString displayName; // as the compression dialog lists it: "Full Frames (Uncompressed)", ...
    QString description; // one line, for `stillreel --codec list`
    uint32_t fccHandler = 0;
    bool lossy = false;
    bool supportsKeyFrameInterval = false;
    bool supportsDataRate = false;
    const char* encoderName = nullptr; // libavcodec's name; none for raw
};

// Only codecs whose encoder the installed libraries really have; raw is always first.
const std::vector<CodecInfo>& availableCodecs();
const CodecInfo* findCodecByShortName(const QString& shortName);
const CodecInfo* findCodecByHandler(uint32_t fccHandler);

// Empty when the codec takes frames of width x height; else why not, in words a user reads,
// with the codec's limit ("H.264 (x264) takes frames up to 16384 x 16384 pixels").
QString frameSizeRefusal(const CodecInfo& codec, int width, int height);

// Empty when some codec takes frames of width x height. Else the lines that say so: first
// "No codec takes frames of W x H pixels:", then each codec with the limit these frames pass
// ("Motion JPEG: at most 16384 x 16384 pixels").
QStringList noCodecTakes(int width, int height);

// The codec as MP4 and Matroska name it; nullopt for a codec they cannot carry.
std::optional<media::VideoCodec> containerVideoCodec(const CodecInfo& codec);
// Empty when the container takes the codec; else why not, in words a user reads
// ("MP4 takes H.264 or MPEG-4 video").
QString containerRefusal(const CodecInfo& codec, media::Container container);

// Motion JPEG at high quality when present: it plays in the common players everywhere.
uint32_t defaultCodecHandler();
constexpr uint32_t kDefaultQuality = 9000;

} // namespace stillreel::avi
