/*
 * Turns the WAVEFORMATEX record and its MP3 extension to and from little-endian bytes at fixed
 * offsets. It also builds filled-in records for PCM and for MP3 stored one frame per chunk. The
 * MP3 record reuses the plain record's bytes and reading, and adds its twelve extra bytes after
 * offset 18.
 */
#include "waveformat.h"

#include "bitmapinfo.h"

namespace stillreel {

std::vector<uint8_t> WaveFormat::bytes() const
{
    std::vector<uint8_t> out(kSize);
    putLe16(out.data(), formatTag);
    putLe16(out.data() + 2, channels);
    putLe32(out.data() + 4, samplesPerSec);
    putLe32(out.data() + 8, avgBytesPerSec);
    putLe16(out.data() + 12, blockAlign);
    putLe16(out.data() + 14, bitsPerSample);
    putLe16(out.data() + 16, extraSize);
    return out;
}

std::optional<WaveFormat> WaveFormat::read(const uint8_t* in, int64_t size)
{
    if (in == nullptr || size < kBaseSize) {
        return std::nullopt;
    }
    WaveFormat f;
    f.formatTag = getLe16(in);
    f.channels = getLe16(in + 2);
    f.samplesPerSec = getLe32(in + 4);
    f.avgBytesPerSec = getLe32(in + 8);
    f.blockAlign = getLe16(in + 12);
    f.bitsPerSample = getLe16(in + 14);
    // cbSize is read only when all 18 bytes are there, and must fit in what was given. With size
    // 18 and extraSize 12 the record would need 30 bytes, so it is refused.
    if (size >= kSize) {
        f.extraSize = getLe16(in + 16);
        if (kSize + int64_t(f.extraSize) > size) {
            return std::nullopt;
        }
    }
    return f;
}

WaveFormat pcmWaveFormat(uint32_t sampleRate, uint16_t channels, uint16_t bitsPerSample)
{
    WaveFormat f;
    f.formatTag = WaveFormat::kPcm;
    f.channels = channels;
    f.samplesPerSec = sampleRate;
    f.bitsPerSample = bitsPerSample;
    // Bits round up to whole bytes per sample. 2 channels of 16 bits give 4, and 176400 bytes per
    // second at 44100 Hz. 2 channels of 12 bits also give 4.
    f.blockAlign = uint16_t(channels * ((bitsPerSample + 7) / 8));
    f.avgBytesPerSec = sampleRate * f.blockAlign;
    return f;
}

uint32_t mpegLayer3FrameSamples(uint32_t sampleRate)
{
    // The rate alone chooses: 32000 and up gives 1152, and anything lower, 0 included, gives 576.
    return sampleRate >= 32000 ? 1152 : 576;
}

std::vector<uint8_t> MpegLayer3WaveFormat::bytes() const
{
    std::vector<uint8_t> out = wave.bytes();
    // Grows the 18 plain bytes to 30, zero-filled, and writes the MP3 fields after offset 18.
    out.resize(kSize);
    uint8_t* extra = out.data() + WaveFormat::kSize;
    putLe16(extra, id);
    putLe32(extra + 2, flags);
    putLe16(extra + 6, blockSize);
    putLe16(extra + 8, framesPerBlock);
    putLe16(extra + 10, codecDelay);
    return out;
}

std::optional<MpegLayer3WaveFormat> MpegLayer3WaveFormat::read(const uint8_t* in, int64_t size)
{
    const auto wave = WaveFormat::read(in, size);
    if (!wave || size < kSize || wave->formatTag != WaveFormat::kMpegLayer3
        || wave->extraSize < kSize - WaveFormat::kSize) {
        return std::nullopt;
    }
    MpegLayer3WaveFormat f;
    f.wave = *wave;
    const uint8_t* extra = in + WaveFormat::kSize;
    f.id = getLe16(extra);
    f.flags = getLe32(extra + 2);
    f.blockSize = getLe16(extra + 6);
    f.framesPerBlock = getLe16(extra + 8);
    f.codecDelay = getLe16(extra + 10);
    return f;
}

MpegLayer3WaveFormat mpegLayer3WaveFormat(uint32_t sampleRate, uint16_t channels, uint32_t bitRate)
{
    const uint32_t frameSamples = mpegLayer3FrameSamples(sampleRate);
    MpegLayer3WaveFormat f;
    f.wave.formatTag = WaveFormat::kMpegLayer3;
    f.wave.channels = channels;
    f.wave.samplesPerSec = sampleRate;
    // The byte rate is the bit rate over 8: 128000 bit/s gives 16000.
    f.wave.avgBytesPerSec = bitRate / 8;
    f.wave.blockAlign = uint16_t(frameSamples);
    f.wave.bitsPerSample = 0;
    f.wave.extraSize = MpegLayer3WaveFormat::kSize - WaveFormat::kSize;
    // Frame bytes without the padding byte: samples / 8 bits at the bit rate.
    f.blockSize = sampleRate == 0 ? 0 : uint16_t(uint64_t(frameSamples) / 8 * bitRate / sampleRate);
    return f;
}

} // namespace stillreel
