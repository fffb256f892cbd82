// The one home of the audio format records' byte layout.

#include "platform/waveformat.h"

#include <gtest/gtest.h>

#include <vector>

namespace stillreel {
namespace {

// 48 kHz stereo 16-bit PCM, laid out by hand as the record has it.
const std::vector<uint8_t> kPcm48kStereo = {
    1, 0, // format tag: PCM
    2, 0, // channels
    0x80, 0xbb, 0, 0, // samples per second: 48000
    0x00, 0xee, 0x02, 0, // bytes per second: 192000
    4, 0, // block align
    16, 0, // bits per sample
    0, 0, // extra size
};

// MP3, 44.1 kHz stereo at 128 kbit/s, one frame per chunk.
const std::vector<uint8_t> kMp3_44k = {
    0x55, 0, // format tag: MPEG layer 3
    2, 0, // channels
    0x44, 0xac, 0, 0, // samples per second: 44100
    0x80, 0x3e, 0, 0, // bytes per second: 16000
    0x80, 0x04, // block align: 1152 samples
    0, 0, // bits per sample
    12, 0, // extra size
    1, 0, // id: MPEG
    0, 0, 0, 0, // padding: as the standard has it
    0xa1, 0x01, // block size: 417 bytes without padding
    1, 0, // frames per block
    0, 0, // codec delay: not known
};

TEST(WaveFormat, PcmLaysOutEveryFieldWhereTheRecordHasIt)
{
    const WaveFormat pcm = pcmWaveFormat(48000, 2, 16);
    EXPECT_EQ(pcm.bytes(), kPcm48kStereo);
    EXPECT_EQ(WaveFormat::read(kPcm48kStereo.data(), int64_t(kPcm48kStereo.size())), pcm);
    // The record without cbSize reads the same.
    EXPECT_EQ(WaveFormat::read(kPcm48kStereo.data(), WaveFormat::kBaseSize), pcm);
    EXPECT_EQ(pcmWaveFormat(22050, 1, 8).blockAlign, 1);
    EXPECT_EQ(pcmWaveFormat(96000, 6, 24).avgBytesPerSec, 96000u * 18);
}

TEST(WaveFormat, Mp3LaysOutEveryFieldWhereTheRecordHasIt)
{
    const MpegLayer3WaveFormat mp3 = mpegLayer3WaveFormat(44100, 2, 128000);
    EXPECT_EQ(mp3.bytes(), kMp3_44k);
    EXPECT_EQ(MpegLayer3WaveFormat::read(kMp3_44k.data(), int64_t(kMp3_44k.size())), mp3);
    EXPECT_EQ(mpegLayer3WaveFormat(22050, 1, 64000).wave.blockAlign, 576);
    EXPECT_EQ(mpegLayer3FrameSamples(32000), 1152u);
    EXPECT_EQ(mpegLayer3FrameSamples(24000), 576u);
}

TEST(WaveFormat, ShortOrOverclaimingRecordsDoNotRead)
{
    EXPECT_FALSE(WaveFormat::read(kPcm48kStereo.data(), WaveFormat::kBaseSize - 1));
    EXPECT_FALSE(WaveFormat::read(nullptr, 18));
    // cbSize says 12 bytes follow; only 11 do.
    EXPECT_FALSE(WaveFormat::read(kMp3_44k.data(), int64_t(kMp3_44k.size()) - 1));
    EXPECT_FALSE(MpegLayer3WaveFormat::read(kMp3_44k.data(), int64_t(kMp3_44k.size()) - 1));
    EXPECT_FALSE(MpegLayer3WaveFormat::read(kPcm48kStereo.data(), int64_t(kPcm48kStereo.size())));
}

} // namespace
} // namespace stillreel
