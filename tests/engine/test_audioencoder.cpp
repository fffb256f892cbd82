/*
 * Tests the audio encoder by feeding it a stereo tone, decoding its packets back with the codec
 * library, and comparing length, timestamps and sound with what went in. Further tests check the
 * fields the AVI writer reads for PCM and MP3, PCM's clipping and rounding, FLAC's stated length
 * and the codec name mapping. Every test builds an encoder through AudioEncoder::create, hands it
 * interleaved stereo floats through encode, and reads packets, format() and the length fields
 * after finish.
 */
#include "engine/audioencoder.h"

#include "platform/avhandles.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <numbers>

using namespace stillreel;

namespace {

// A stereo tone a little over a second long, not a whole number of any codec's frames.
std::vector<float> stereoTone(int64_t samples)
{
    // Interleaved: two floats per sample frame, left then right.
    std::vector<float> out(size_t(samples) * 2);
    for (int64_t i = 0; i < samples; ++i) {
        const double t = double(i) / kSoundRate;
        // Left is a 1000 Hz tone at half scale and right a 440 Hz tone at 0.3, so swapped channels
        // would show in the per-channel error below.
        out[size_t(i) * 2] = float(0.5 * std::sin(2 * std::numbers::pi * 1000 * t));
        out[size_t(i) * 2 + 1] = float(0.3 * std::sin(2 * std::numbers::pi * 440 * t));
    }
    return out;
}

// Every packet decoded back with the codec library: interleaved stereo floats.
std::vector<float> decodeBack(
    const AudioStreamFormat& format, const std::vector<AudioPacket>& packets)
{
    // EXPECT rather than ASSERT throughout: gtest's ASSERT macros return from the enclosing
    // function, which only compiles in one returning void.
    const AVCodec* decoder = avcodec_find_decoder(format.codecId);
    EXPECT_NE(decoder, nullptr);
    avi::CodecContextPtr ctx(avcodec_alloc_context3(decoder));
    ctx->sample_rate = format.sampleRate;
    const AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    // The decoder gets the rate, stereo layout, block align and extradata from the encoder's own
    // format, so only what the encoder states is used to read its packets back.
    av_channel_layout_copy(&ctx->ch_layout, &stereo);
    ctx->block_align = format.blockAlign;
    std::vector<uint8_t> extradata = format.extradata;
    if (!extradata.empty()) {
        // av_mallocz zeroes the extra padding bytes the library expects after extradata.
        ctx->extradata
            = static_cast<uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        std::copy(extradata.begin(), extradata.end(), ctx->extradata);
        ctx->extradata_size = int(extradata.size());
    }
    EXPECT_GE(avcodec_open2(ctx.get(), decoder, nullptr), 0);
    avi::PacketPtr packet(av_packet_alloc());
    avi::FramePtr frame(av_frame_alloc());
    std::vector<float> out;
    // Drains every frame the decoder has ready; it runs after each packet and once more after the
    // flush.
    auto take = [&] {
        while (avcodec_receive_frame(ctx.get(), frame.get()) == 0) {
            for (int i = 0; i < frame->nb_samples; ++i) {
                for (int c = 0; c < 2; ++c) {
                    float value = 0;
                    // Handles planar float and both 16-bit layouts; 16-bit values are divided by
                    // 32768 into [-1, 1). Any other format records a failure and pushes 0.
                    switch (frame->format) {
                    case AV_SAMPLE_FMT_FLTP:
                        value = reinterpret_cast<const float*>(frame->extended_data[c])[i];
                        break;
                    case AV_SAMPLE_FMT_S16:
                        value = reinterpret_cast<const int16_t*>(frame->data[0])[i * 2 + c]
                            / 32768.0f;
                        break;
                    case AV_SAMPLE_FMT_S16P:
                        value = reinterpret_cast<const int16_t*>(frame->extended_data[c])[i]
                            / 32768.0f;
                        break;
                    default: ADD_FAILURE() << "sample format " << frame->format;
                    }
                    out.push_back(value);
                }
            }
            av_frame_unref(frame.get());
        }
    };
    for (const AudioPacket& made : packets) {
        // The same zeroed padding goes after each packet's bytes; packet->data points into this
        // vector only for this iteration.
        std::vector<uint8_t> padded(made.data.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        std::copy(made.data.begin(), made.data.end(), padded.begin());
        packet->data = padded.data();
        packet->size = int(made.data.size());
        EXPECT_GE(avcodec_send_packet(ctx.get(), packet.get()), 0);
        take();
    }
    // A null packet puts the decoder into draining, so frames it still holds come out in the last
    // take().
    avcodec_send_packet(ctx.get(), nullptr);
    take();
    return out;
}

struct EncoderRow {
    AudioCodec codec;
    AVCodecID codecId;
    // Whether the container is told the priming and padding, so the decoded length can be
    // made exact; otherwise it may exceed the show's by up to the priming and a frame.
    bool exact;
    double maxError; // the decoded sound against the show's, RMS
};

TEST(AudioEncoder, EachCodecDecodesBackToTheShowsLength)
{
    // 59,999 is chosen not to be a whole number of frames of any codec tested, so the last frame
    // is always partial.
    const int64_t samples = 59'999;
    const std::vector<float> tone = stereoTone(samples);
    const std::vector<EncoderRow> rows {
        {AudioCodec::Pcm, AV_CODEC_ID_PCM_S16LE, true, 1e-4},
        {AudioCodec::Flac, AV_CODEC_ID_FLAC, true, 1e-4},
        {AudioCodec::Aac, AV_CODEC_ID_AAC, true, 0.02},
        {AudioCodec::Mp3, AV_CODEC_ID_MP3, false, 0.02},
    };
    for (const EncoderRow& row : rows) {
        SCOPED_TRACE(audioCodecName(row.codec).toStdString());
        QString reason;
        const std::unique_ptr<AudioEncoder> encoder = AudioEncoder::create(row.codec, reason);
        ASSERT_TRUE(encoder) << reason.toStdString();
        std::vector<AudioPacket> packets;
        // In uneven portions, as the reader hands them over.
        int64_t at = 0;
        // The portions add up to 53,103 samples (the last is cut to 48,000 by the min), leaving
        // 6,896 for the encode call after the loop.
        for (const int64_t portion : {1, 1000, 4095, 7, 48000}) {
            const int64_t count = std::min(portion, samples - at);
            ASSERT_TRUE(encoder->encode(tone.data() + at * 2, count, packets));
            at += count;
        }
        ASSERT_TRUE(encoder->encode(tone.data() + at * 2, samples - at, packets));
        ASSERT_TRUE(encoder->finish(packets)) << encoder->reason().toStdString();
        const AudioStreamFormat& format = encoder->format();
        EXPECT_EQ(format.codecId, row.codecId);
        EXPECT_EQ(encoder->samplesIn(), samples);

        // The first packet starts before zero by the priming, and each later one starts where the
        // previous one ended.
        int64_t expectedPts = -format.initialPadding;
        for (const AudioPacket& packet : packets) {
            EXPECT_EQ(packet.pts, expectedPts);
            expectedPts += packet.duration;
        }
        EXPECT_GE(expectedPts, samples) << "the packets cover the show's samples";

        const std::vector<float> decoded = decodeBack(format, packets);
        const int64_t decodedSamples = int64_t(decoded.size()) / 2;
        if (row.exact) {
            // With exact rows, taking off the priming and trailing padding leaves exactly the
            // input's length; max(frameSize, 1) means a frame size of 0 allows no trailing
            // padding.
            EXPECT_EQ(decodedSamples - format.initialPadding - format.trailingPadding, samples);
            EXPECT_LT(format.trailingPadding, std::max(format.frameSize, 1));
        } else {
            EXPECT_GE(decodedSamples, samples);
            // Without the padding known, the length may run over by up to the priming plus one
            // frame.
            EXPECT_LE(decodedSamples, samples + format.initialPadding + format.frameSize);
        }
        // The show's sound, where the priming says it starts.
        double error = 0;
        // The first and last 2,048 samples are left out of the error, so only the middle of the
        // sound is compared.
        const int64_t from = 2048;
        const int64_t to = samples - 2048;
        for (int64_t i = from; i < to; ++i) {
            for (int c = 0; c < 2; ++c) {
                // Decoded sample i + initialPadding lines up with input sample i.
                const double d = decoded[size_t((i + format.initialPadding) * 2 + c)]
                    - tone[size_t(i * 2 + c)];
                error += d * d;
            }
        }
        // RMS over both channels: the sum of squares is divided by twice the number of sample
        // frames compared.
        EXPECT_LT(std::sqrt(error / double(2 * (to - from))), row.maxError);
    }
}

TEST(AudioEncoder, PcmForTheAvi)
{
    QString reason;
    const auto encoder = AudioEncoder::create(AudioCodec::Pcm, reason);
    ASSERT_TRUE(encoder);
    // PCM's format is checked straight after create, before any sound is encoded.
    const AudioStreamFormat& format = encoder->format();
    const std::vector<uint8_t> waveFormatEx {0x01, 0x00, 0x02, 0x00, 0x80, 0xbb, 0x00, 0x00, 0x00,
        0xee, 0x02, 0x00, 0x04, 0x00, 0x10, 0x00, 0x00, 0x00};
    EXPECT_EQ(format.waveFormat, waveFormatEx);
    EXPECT_EQ(format.blockAlign, 4);
    EXPECT_EQ(format.aviScale, 1u);
    EXPECT_EQ(format.aviRate, 48000u);
    EXPECT_EQ(format.aviSampleSize, 4u);

    // Full scale and past it: clipped, not wrapped; halves round to even; a sample that is
    // not a number is silence.
    const std::vector<float> loud {1.0f, -1.0f, 1.5f, -1.5f, 0.5f, 0.0f, std::nanf(""), -0.25f};
    std::vector<AudioPacket> packets;
    // Eight floats make four stereo sample frames.
    ASSERT_TRUE(encoder->encode(loud.data(), 4, packets));
    ASSERT_TRUE(encoder->finish(packets));
    ASSERT_EQ(packets.size(), 1u);
    const std::vector<uint8_t> bytes {0xff, 0x7f, 0x01, 0x80, 0xff, 0x7f, 0x01, 0x80, 0x00, 0x40,
        0x00, 0x00, 0x00, 0x00, 0x00, 0xe0};
    EXPECT_EQ(packets[0].data, bytes);
    // Here and in the MP3 test, aviLength equals the packet bytes divided by aviSampleSize: 16 / 4
    // = 4.
    EXPECT_EQ(encoder->aviLength(), 4u);
}

TEST(AudioEncoder, Mp3ForTheAviIsBytesAtAConstantRate)
{
    QString reason;
    // The third argument is 192,000; the aviRate of 24,000 checked below equals 192,000 / 8.
    const auto encoder = AudioEncoder::create(AudioCodec::Mp3, reason, 192000);
    ASSERT_TRUE(encoder) << reason.toStdString();
    const std::vector<float> tone = stereoTone(48000);
    std::vector<AudioPacket> packets;
    ASSERT_TRUE(encoder->encode(tone.data(), 48000, packets));
    ASSERT_TRUE(encoder->finish(packets));
    const AudioStreamFormat& format = encoder->format();
    ASSERT_EQ(format.waveFormat.size(), 30u);
    const std::vector<uint8_t> head {0x55, 0x00, 0x02, 0x00, 0x80, 0xbb, 0x00, 0x00, 0xc0, 0x5d,
        0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x0c, 0x00, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40,
        0x02, 0x01, 0x00};
    EXPECT_EQ(
        std::vector<uint8_t>(format.waveFormat.begin(), format.waveFormat.begin() + 28), head);
    EXPECT_EQ(format.aviRate, 24000u);
    EXPECT_EQ(format.aviScale, 1u);
    EXPECT_EQ(format.aviSampleSize, 1u);
    EXPECT_EQ(format.frameSize, 1152);
    for (const AudioPacket& packet : packets) {
        // At 24,000 bytes a second, a frame of 1,152 samples taking 1,152 / 48,000 s is 576 bytes.
        EXPECT_EQ(packet.data.size(), 576u) << "every frame the same size";
    }
    EXPECT_EQ(encoder->aviLength(), uint32_t(packets.size() * 576));
    // The header's length in time covers the sound and the codec's delay, within a frame.
    const double seconds = double(encoder->aviLength()) / format.aviRate;
    EXPECT_GE(seconds * 48000, 48000 + format.initialPadding);
    EXPECT_LT(seconds * 48000, 48000 + format.initialPadding + 1152);
}

TEST(AudioEncoder, FlacStreamInfoStatesTheExactLength)
{
    QString reason;
    const auto encoder = AudioEncoder::create(AudioCodec::Flac, reason);
    ASSERT_TRUE(encoder) << reason.toStdString();
    const std::vector<float> tone = stereoTone(12345);
    std::vector<AudioPacket> packets;
    ASSERT_TRUE(encoder->encode(tone.data(), 12345, packets));
    ASSERT_TRUE(encoder->finish(packets));
    const std::vector<uint8_t>& info = encoder->format().extradata;
    ASSERT_EQ(info.size(), 34u);
    // Reads a 36-bit count from the low four bits of byte 13 and bytes 14 to 17, which must equal
    // the samples encoded.
    const uint64_t total = (uint64_t(info[13] & 0x0f) << 32) | (uint64_t(info[14]) << 24)
        | (uint64_t(info[15]) << 16) | (uint64_t(info[16]) << 8) | info[17];
    EXPECT_EQ(total, 12345u);
    // No priming is reported for FLAC, unlike the lossy codecs.
    EXPECT_EQ(encoder->format().initialPadding, 0);
}

TEST(AudioEncoder, CodecNames)
{
    EXPECT_EQ(audioCodecFromName(QStringLiteral("PCM")), AudioCodec::Pcm);
    // The mixed-case spellings show that names match regardless of case.
    EXPECT_EQ(audioCodecFromName(QStringLiteral("mp3")), AudioCodec::Mp3);
    EXPECT_EQ(audioCodecFromName(QStringLiteral("Aac")), AudioCodec::Aac);
    EXPECT_EQ(audioCodecFromName(QStringLiteral("flac")), AudioCodec::Flac);
    EXPECT_EQ(audioCodecFromName(QStringLiteral("vorbis")), std::nullopt);
    for (const AudioCodec codec :
        {AudioCodec::Pcm, AudioCodec::Mp3, AudioCodec::Aac, AudioCodec::Flac}) {
        // Each codec's name maps back to the same codec.
        EXPECT_EQ(audioCodecFromName(audioCodecName(codec)), codec);
    }
}

} // namespace
