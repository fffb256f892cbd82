#pragma once

// The audio format records an AVI audio stream's 'strf' holds: WAVEFORMATEX and the MP3 form
// that extends it. Plain std only, like the bitmap headers.

#include <cstdint>
#include <optional>
#include <vector>

namespace stillreel {

struct WaveFormat {
    // The older record without cbSize; PCM may be described by it alone.
    static constexpr int kBaseSize = 16;
    static constexpr int kSize = 18;

    static constexpr uint16_t kPcm = 0x0001;
    static constexpr uint16_t kIeeeFloat = 0x0003;
    static constexpr uint16_t kMpegLayer3 = 0x0055;
    // PCM or float with a channel mask and a sub-format after the record.
    static constexpr uint16_t kExtensible = 0xfffe;

    uint16_t formatTag = kPcm;
    uint16_t channels = 0;
    uint32_t samplesPerSec = 0;
    uint32_t avgBytesPerSec = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
    uint16_t extraSize = 0; // cbSize: bytes that follow the record

    // The fields little-endian, kSize bytes, followed by nothing.
    std::vector<uint8_t> bytes() const;
    // The record at the start of size bytes; empty when too short or when cbSize claims more
    // bytes than there are. A kBaseSize record reads with extraSize 0.
    static std::optional<WaveFormat> read(const uint8_t* in, int64_t size);

    bool operator==(const WaveFormat&) const = default;
};

// Integer samples, interleaved: blockAlign and the byte rate follow from the rest.
WaveFormat pcmWaveFormat(uint32_t sampleRate, uint16_t channels, uint16_t bitsPerSample);

// Samples each MPEG audio layer 3 frame holds: 1152 from 32 kHz up (MPEG-1), 576 below.
uint32_t mpegLayer3FrameSamples(uint32_t sampleRate);

struct MpegLayer3WaveFormat {
    static constexpr int kSize = 30;
    static constexpr uint16_t kIdMpeg = 1;
    static constexpr uint32_t kPaddingIso = 0;

    WaveFormat wave; // formatTag kMpegLayer3, extraSize 12
    uint16_t id = kIdMpeg;
    uint32_t flags = kPaddingIso;
    uint16_t blockSize = 0; // bytes of one frame at the nominal bit rate
    uint16_t framesPerBlock = 1;
    uint16_t codecDelay = 0; // 0: not known

    std::vector<uint8_t> bytes() const;
    static std::optional<MpegLayer3WaveFormat> read(const uint8_t* in, int64_t size);

    bool operator==(const MpegLayer3WaveFormat&) const = default;
};

// MP3 stored one frame per chunk: blockAlign holds the frame's samples, as players of such
// AVI files expect, and the byte rate is the nominal bit rate's.
MpegLayer3WaveFormat mpegLayer3WaveFormat(uint32_t sampleRate, uint16_t channels, uint32_t bitRate);

} // namespace stillreel
