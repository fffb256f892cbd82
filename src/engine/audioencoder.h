#pragma once

// The show's sound, encoded for its container: packets that know where their samples lie,
// and what the container must write about the stream.
//
// PCM is the default for AVI: its length is exact to the sample and every AVI player takes
// it. MP3 (constant bit rate) is the small choice for AVI; AAC goes with MP4 and FLAC with
// Matroska, whose headers can say how many samples of the first and last packets to drop.

#include "engine/soundtrack.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace stillreel {

enum class AudioCodec { Pcm, Mp3, Aac, Flac };

// "pcm", "mp3", "aac", "flac" (any case); nullopt for another name.
std::optional<AudioCodec> audioCodecFromName(const QString& name);
QString audioCodecName(AudioCodec codec);

struct AudioPacket {
    std::vector<uint8_t> data;
    // In samples at 48000 Hz. The first packet of a codec with priming starts before 0:
    // its first -pts samples are the encoder's delay, not the show's.
    int64_t pts = 0;
    int64_t duration = 0;
};

// What a container needs to know of the stream.
struct AudioStreamFormat {
    AudioCodec codec = AudioCodec::Pcm;
    // For libavformat, as AVCodecParameters holds them.
    AVCodecID codecId = AV_CODEC_ID_NONE;
    int sampleRate = kSoundRate;
    int channels = kSoundChannels;
    int64_t bitRate = 0;
    int frameSize = 0; // samples a packet holds; 0 for PCM, where any count goes
    int blockAlign = 0;
    std::vector<uint8_t> extradata; // AAC's AudioSpecificConfig, FLAC's STREAMINFO
    int initialPadding = 0; // priming samples before the show's first
    int trailingPadding = 0; // samples after the show's last, known after finish()

    // For the AVI: the 'strf' chunk (WAVEFORMATEX for PCM, MPEGLAYER3WAVEFORMAT for MP3)
    // and the 'strh' fields. dwLength counts dwScale/dwRate units: samples for PCM, bytes
    // for MP3 (see AudioEncoder::aviLength()).
    std::vector<uint8_t> waveFormat;
    uint32_t aviScale = 1;
    uint32_t aviRate = kSoundRate;
    uint32_t aviSampleSize = 0;
};

// Takes the show's interleaved stereo float samples in any portions and gives packets.
class AudioEncoder {
public:
    // nullptr with a reason when the codec's encoder is missing or refuses the settings.
    // bitRate is for MP3 and AAC (0: 192 kbit/s).
    static std::unique_ptr<AudioEncoder> create(
        AudioCodec codec, QString& reason, int64_t bitRate = 0);
    ~AudioEncoder();
    AudioEncoder(const AudioEncoder&) = delete;
    AudioEncoder& operator=(const AudioEncoder&) = delete;

    // Appends the packets that are ready; false with a reason if the encoder fails.
    bool encode(const float* samples, int64_t count, std::vector<AudioPacket>& out);
    // The rest, after the last samples. Afterwards the format's padding and (for FLAC)
    // extradata are final.
    bool finish(std::vector<AudioPacket>& out);

    const AudioStreamFormat& format() const;
    const QString& reason() const;
    int64_t samplesIn() const;
    int64_t bytesOut() const;
    // The AVI stream header's dwLength for what was encoded so far.
    uint32_t aviLength() const;

private:
    struct Impl;
    explicit AudioEncoder(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace stillreel
