/*
 * Turns interleaved float sound into packets for an AVI sound stream. PCM is converted on the spot
 * with no codec, while MP3, AAC and FLAC go through a libavcodec encoder opened by create. create
 * also fixes the stream format: codec id, WAVEFORMATEX bytes, and AVI scale, rate and sample size.
 * encode gathers samples into whole codec frames and collects the packets each frame yields;
 * finish sends the rest, flushes and works out the trailing padding. Once encoding fails, reason
 * keeps the message and encode and finish return false.
 */
#include "audioencoder.h"

#include "platform/avhandles.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace stillreel {

using avi::av;

namespace {

constexpr int64_t kDefaultBitRate = 192000;

QString errorText(int error)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av().av_strerror(error, text, sizeof text);
    return QString::fromLocal8Bit(text);
}

// Least significant byte first; putLe32 writes the low half, then the high half, so 0x12345678
// becomes 78 56 34 12.
void putLe16(std::vector<uint8_t>& out, uint32_t value)
{
    out.push_back(uint8_t(value));
    out.push_back(uint8_t(value >> 8));
}

void putLe32(std::vector<uint8_t>& out, uint32_t value)
{
    putLe16(out, value & 0xffff);
    putLe16(out, value >> 16);
}

// Builds the 18 fixed bytes of a WAVEFORMATEX (2+2+4+4+2+2+2). extraSize counts the bytes the
// caller appends after them: 12 for the MP3 fields below.
std::vector<uint8_t> waveFormatEx(uint16_t formatTag, uint32_t avgBytesPerSec, uint16_t blockAlign,
    uint16_t bitsPerSample, uint16_t extraSize)
{
    std::vector<uint8_t> out;
    putLe16(out, formatTag); // wFormatTag
    putLe16(out, kSoundChannels); // nChannels
    putLe32(out, kSoundRate); // nSamplesPerSec
    putLe32(out, avgBytesPerSec); // nAvgBytesPerSec
    putLe16(out, blockAlign); // nBlockAlign
    putLe16(out, bitsPerSample); // wBitsPerSample
    putLe16(out, extraSize); // cbSize
    return out;
}

// Rounds to the nearest whole number, ties to even, as lrint does, but without a library call
// for each of the millions of samples of a song: adding and taking away 1.5 * 2^23 leaves a
// float this small rounded in the default rounding mode. A sample that is not a number is
// silence.
int16_t toS16(float value)
{
    // Example: 0.5 scales to 16383.5, which sums to 12599295.5. Floats there are spaced 1 apart,
    // so it rounds to the even 12599296 and gives 16384. An input of 2.0 clamps to 32767. NaN
    // passes std::max and std::min unchanged and then fails clamped == clamped.
    constexpr float kRounder = 12582912.0f;
    const float clamped = std::min(std::max(value, -1.0f), 1.0f);
    const float scaled = (clamped == clamped ? clamped : 0.0f) * 32767.0f;
    return int16_t((scaled + kRounder) - kRounder);
}

// Samples as 16-bit little-endian PCM, in one pass the compiler can widen.
void putLittleEndianS16(const float* samples, int64_t count, uint8_t* out)
{
    // count is of single values, all channels together, not of sample frames.
    for (int64_t i = 0; i < count; ++i) {
        const int16_t value = toS16(samples[i]);
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(out + i * 2, &value, sizeof value);
        } else {
            out[i * 2] = uint8_t(uint16_t(value) & 0xff);
            out[i * 2 + 1] = uint8_t(uint16_t(value) >> 8);
        }
    }
}

const char* encoderName(AudioCodec codec)
{
    switch (codec) {
    case AudioCodec::Mp3: return "libmp3lame";
    case AudioCodec::Aac: return "aac";
    case AudioCodec::Flac: return "flac";
    case AudioCodec::Pcm: break;
    }
    return nullptr;
}

} // namespace

std::optional<AudioCodec> audioCodecFromName(const QString& name)
{
    for (const AudioCodec codec :
        {AudioCodec::Pcm, AudioCodec::Mp3, AudioCodec::Aac, AudioCodec::Flac}) {
        if (name.compare(audioCodecName(codec), Qt::CaseInsensitive) == 0) {
            return codec;
        }
    }
    return std::nullopt;
}

QString audioCodecName(AudioCodec codec)
{
    switch (codec) {
    case AudioCodec::Mp3: return QStringLiteral("mp3");
    case AudioCodec::Aac: return QStringLiteral("aac");
    case AudioCodec::Flac: return QStringLiteral("flac");
    case AudioCodec::Pcm: break;
    }
    return QStringLiteral("pcm");
}

// Holds the state create sets up and encode and finish advance. readAt marks how much of pending
// has been sent in frames. The consumed front is erased once per encode call, not once per frame.
struct AudioEncoder::Impl {
    AudioStreamFormat format;
    avi::CodecContextPtr context; // none for PCM
    avi::PacketPtr packet;
    std::vector<float> pending; // interleaved samples not yet in a frame, from readAt
    size_t readAt = 0;
    // samplesIn counts sample frames handed in, and framedSamples counts those sent to the codec,
    // which is the next frame's pts. bytesOut, durationOut and packetsOut grow only through add.
    int64_t samplesIn = 0;
    int64_t framedSamples = 0;
    int64_t bytesOut = 0;
    int64_t durationOut = 0;
    int64_t packetsOut = 0;
    QString reason;

    // Sets reason, after which encode and finish refuse. An empty `what` takes the library's text
    // for error. It always returns false, so callers write return fail(...).
    bool fail(const QString& what, int error)
    {
        reason = QStringLiteral("The %1 sound encoder failed (%2).")
                     .arg(audioCodecName(format.codec).toUpper(),
                         what.isEmpty() ? errorText(error) : what);
        return false;
    }

    void add(AudioPacket&& made, std::vector<AudioPacket>& out)
    {
        bytesOut += int64_t(made.data.size());
        durationOut += made.duration;
        ++packetsOut;
        out.push_back(std::move(made));
    }

    // Takes every packet the codec has ready. EAGAIN (more input needed) and EOF (flushed) both
    // end the loop as success. Each packet is copied out and unreferenced so `packet` can be
    // reused.
    bool drain(std::vector<AudioPacket>& out)
    {
        while (true) {
            const int received = av().avcodec_receive_packet(context.get(), packet.get());
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) {
                return true;
            }
            if (received < 0) {
                return fail({}, received);
            }
            size_t size = 0;
            // FLAC's final STREAMINFO (total samples, checksum) comes with its last packet.
            const uint8_t* extradata
                = av().av_packet_get_side_data(packet.get(), AV_PKT_DATA_NEW_EXTRADATA, &size);
            if (extradata != nullptr && size > 0) {
                format.extradata.assign(extradata, extradata + size);
            }
            if (packet->size == 0) {
                av().av_packet_unref(packet.get());
                continue; // it carried the final STREAMINFO only
            }
            AudioPacket made;
            made.data.assign(packet->data, packet->data + packet->size);
            made.pts = packet->pts;
            made.duration = packet->duration;
            av().av_packet_unref(packet.get());
            add(std::move(made), out);
        }
    }

    // Requires pending to hold count sample frames from readAt. FLTP is split into one clamped
    // plane per channel; S16, used by FLAC, stays interleaved and goes through toS16. pts counts
    // samples, matching the 1/kSoundRate time base.
    bool sendFrame(int64_t count, std::vector<AudioPacket>& out)
    {
        avi::FramePtr frame(av().av_frame_alloc());
        if (!frame) {
            return fail({}, AVERROR(ENOMEM));
        }
        frame->nb_samples = int(count);
        frame->format = context->sample_fmt;
        frame->sample_rate = kSoundRate;
        int error = av().av_channel_layout_copy(&frame->ch_layout, &context->ch_layout);
        if (error >= 0) {
            error = av().av_frame_get_buffer(frame.get(), 0);
        }
        if (error < 0) {
            return fail({}, error);
        }
        const float* in = pending.data() + readAt;
        if (context->sample_fmt == AV_SAMPLE_FMT_FLTP) {
            for (int c = 0; c < kSoundChannels; ++c) {
                auto* plane = reinterpret_cast<float*>(frame->data[c]);
                for (int64_t i = 0; i < count; ++i) {
                    plane[i] = std::clamp(in[i * kSoundChannels + c], -1.0f, 1.0f);
                }
            }
        } else {
            auto* samples = reinterpret_cast<int16_t*>(frame->data[0]);
            for (int64_t i = 0; i < count * kSoundChannels; ++i) {
                samples[i] = toS16(in[i]);
            }
        }
        frame->pts = framedSamples;
        framedSamples += count;
        readAt += size_t(count) * kSoundChannels;
        error = av().avcodec_send_frame(context.get(), frame.get());
        if (error < 0) {
            return fail({}, error);
        }
        return drain(out);
    }
};

AudioEncoder::AudioEncoder(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl))
{ }

AudioEncoder::~AudioEncoder() = default;

// PCM needs no library. Its format is set by hand as one 16-bit value per channel per block, with
// AVI scale 1, rate kSoundRate and sample size 4, so one AVI sample is one block.
std::unique_ptr<AudioEncoder> AudioEncoder::create(
    AudioCodec codec, QString& reason, int64_t bitRate)
{
    auto impl = std::make_unique<Impl>();
    AudioStreamFormat& format = impl->format;
    format.codec = codec;
    if (codec == AudioCodec::Pcm) {
        format.codecId = AV_CODEC_ID_PCM_S16LE;
        format.blockAlign = kSoundChannels * 2;
        format.bitRate = int64_t(kSoundRate) * format.blockAlign * 8;
        format.waveFormat = waveFormatEx(1 /* WAVE_FORMAT_PCM */, kSoundRate * 4, 4, 16, 0);
        format.aviScale = 1;
        format.aviRate = kSoundRate;
        format.aviSampleSize = 4;
        return std::unique_ptr<AudioEncoder>(new AudioEncoder(std::move(impl)));
    }

    if (!avi::loadAvLibrary(reason)) {
        return nullptr;
    }
    const QString name = audioCodecName(codec).toUpper();
    const AVCodec* encoder = av().avcodec_find_encoder_by_name(encoderName(codec));
    if (encoder == nullptr) {
        reason = QStringLiteral("This system has no %1 sound encoder.").arg(name);
        return nullptr;
    }
    impl->context.reset(av().avcodec_alloc_context3(encoder));
    impl->packet.reset(av().av_packet_alloc());
    if (!impl->context || !impl->packet) {
        reason = QStringLiteral("The %1 sound encoder cannot start (%2).")
                     .arg(name, errorText(AVERROR(ENOMEM)));
        return nullptr;
    }
    AVCodecContext* ctx = impl->context.get();
    ctx->sample_rate = kSoundRate;
    ctx->time_base = {1, kSoundRate};
    const AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    av().av_channel_layout_copy(&ctx->ch_layout, &stereo);
    // FLAC is fed interleaved 16-bit samples and the others planar float, matching the two
    // branches of sendFrame.
    ctx->sample_fmt = codec == AudioCodec::Flac ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_FLTP;
    if (codec != AudioCodec::Flac) {
        // Constant bit rate: an AVI player finds a time in an MP3 stream by its byte count.
        ctx->bit_rate = bitRate > 0 ? bitRate : kDefaultBitRate;
    }
    // The codec's setup goes into the container's header, not into the first packet.
    ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // frame_size, initial_padding, bit_rate and any extradata are read only after avcodec_open2,
    // which settles them.
    const int error = av().avcodec_open2(ctx, encoder, nullptr);
    if (error < 0) {
        reason
            = QStringLiteral("The %1 sound encoder cannot start (%2).").arg(name, errorText(error));
        return nullptr;
    }
    format.codecId = encoder->id;
    format.bitRate = ctx->bit_rate;
    format.frameSize = ctx->frame_size;
    format.initialPadding = ctx->initial_padding;
    if (ctx->extradata != nullptr && ctx->extradata_size > 0) {
        format.extradata.assign(ctx->extradata, ctx->extradata + ctx->extradata_size);
    }
    if (codec == AudioCodec::Mp3) {
        // At 48000 Hz a layer III frame of any bit rate is a whole number of bytes
        // (144 x bit rate / 48000), so the stream is bytes at a constant rate.
        const uint32_t bytesPerSecond = uint32_t(ctx->bit_rate / 8);
        // Example at 192000 bit/s: 24000 bytes a second and frames of 144 x 192000 / 48000 = 576
        // bytes.
        const uint32_t frameBytes = uint32_t(144 * ctx->bit_rate / kSoundRate);
        format.blockAlign = 1;
        format.waveFormat
            = waveFormatEx(0x55 /* WAVE_FORMAT_MPEGLAYER3 */, bytesPerSecond, 1, 0, 12);
        putLe16(format.waveFormat, 1); // wID: MPEGLAYER3_ID_MPEG
        putLe32(format.waveFormat, 2); // fdwFlags: MPEGLAYER3_FLAG_PADDING_OFF
        putLe16(format.waveFormat, uint16_t(frameBytes)); // nBlockSize
        putLe16(format.waveFormat, 1); // nFramesPerBlock
        putLe16(format.waveFormat, uint16_t(ctx->initial_padding)); // nCodecDelay
        // Scale 1, a rate in bytes per second and sample size 1 make the AVI stream count bytes,
        // which is why aviLength returns bytesOut for it.
        format.aviScale = 1;
        format.aviRate = bytesPerSecond;
        format.aviSampleSize = 1;
    }
    return std::unique_ptr<AudioEncoder>(new AudioEncoder(std::move(impl)));
}

// Refuses after any failure. count is in sample frames, and zero or less does nothing. PCM becomes
// one packet of count x 4 bytes at once, its pts the frames before it. Otherwise samples wait in
// pending and only whole frames of frameSize go out: with frameSize 1024 and 3000 frames pending,
// two frames are sent and 952 wait for the next call or for finish.
bool AudioEncoder::encode(const float* samples, int64_t count, std::vector<AudioPacket>& out)
{
    Impl& d = *m_impl;
    if (!d.reason.isEmpty()) {
        return false;
    }
    if (count <= 0) {
        return true;
    }
    if (!d.context) {
        AudioPacket packet;
        packet.data.resize(size_t(count) * 4);
        putLittleEndianS16(samples, count * kSoundChannels, packet.data.data());
        packet.pts = d.samplesIn;
        packet.duration = count;
        d.samplesIn += count;
        d.add(std::move(packet), out);
        return true;
    }
    d.pending.insert(d.pending.end(), samples, samples + count * kSoundChannels);
    d.samplesIn += count;
    const int64_t frame = d.format.frameSize;
    while (int64_t(d.pending.size() - d.readAt) >= frame * kSoundChannels) {
        if (!d.sendFrame(frame, out)) {
            return false;
        }
    }
    d.pending.erase(d.pending.begin(), d.pending.begin() + std::ptrdiff_t(d.readAt));
    d.readAt = 0;
    return true;
}

// The leftover, fewer than frameSize frames, goes as a short last frame when the codec allows it,
// else it is padded with silence to a full frame. Then a null frame flushes the codec and the rest
// is drained.
bool AudioEncoder::finish(std::vector<AudioPacket>& out)
{
    Impl& d = *m_impl;
    if (!d.reason.isEmpty()) {
        return false;
    }
    if (!d.context) {
        return true;
    }
    const int64_t left = int64_t(d.pending.size()) / kSoundChannels;
    if (left > 0) {
        const bool smallLast
            = (d.context->codec->capabilities
                  & (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE))
            != 0;
        if (!smallLast) {
            d.pending.resize(size_t(d.format.frameSize) * kSoundChannels, 0.0f);
        }
        if (!d.sendFrame(smallLast ? left : d.format.frameSize, out)) {
            return false;
        }
    }
    const int error = av().avcodec_send_frame(d.context.get(), nullptr);
    if (error < 0) {
        return d.fail({}, error);
    }
    if (!d.drain(out)) {
        return false;
    }
    // FLAC's last frame is as short as the sound; MP3 and AAC decode whole frames, whatever
    // the last packet's duration says.
    const bool fixedFrames
        = (d.context->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) == 0
        && d.format.frameSize > 0 && d.format.codec != AudioCodec::Flac;
    // Example: 5 packets of 1024 with initialPadding 1024 and 3000 frames taken in give 5120 -
    // 1024 - 3000 = 1096 frames of trailing padding. A negative result is held at 0.
    const int64_t decoded = fixedFrames ? d.packetsOut * d.format.frameSize : d.durationOut;
    d.format.trailingPadding
        = int(std::max<int64_t>(0, decoded - d.format.initialPadding - d.samplesIn));
    return true;
}

const AudioStreamFormat& AudioEncoder::format() const
{
    return m_impl->format;
}

const QString& AudioEncoder::reason() const
{
    return m_impl->reason;
}

int64_t AudioEncoder::samplesIn() const
{
    return m_impl->samplesIn;
}

int64_t AudioEncoder::bytesOut() const
{
    return m_impl->bytesOut;
}

// With aviSampleSize 1, the MP3 case, the AVI length is in bytes; otherwise it is the number of
// sample frames taken in.
uint32_t AudioEncoder::aviLength() const
{
    const Impl& d = *m_impl;
    return uint32_t(d.format.aviSampleSize == 1 ? d.bytesOut : d.samplesIn);
}

} // namespace stillreel
