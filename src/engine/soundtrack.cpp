#include "soundtrack.h"

#include "platform/avhandles.h"

#include <QFile>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <numeric>

extern "C" {
#include <libavutil/intreadwrite.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
}

namespace stillreel {

using avi::av;

namespace {

// Products of frame counts, 32-bit timings and sample rates pass 64 bits.
__extension__ typedef __int128 Int128;

// The demuxers a music file may be read with. Anything else (a playlist that names other
// files or addresses, a picture, a video container of unknown make) is not a sound file.
constexpr const char* kMusicDemuxers
    = "mp3,ogg,flac,wav,w64,mov,mp4,m4a,aac,matroska,webm,aiff,caf,wv,ape,au,asf,mpc,mpc8,"
      "tta,voc,amr";

// Samples of the start of a track bent toward where the previous one was heading.
constexpr int64_t kJoinSamples = kSoundRate / 200;

QString errorText(int error)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av().av_strerror(error, text, sizeof text);
    return QString::fromLocal8Bit(text);
}

// a / b rounded, a half going up; b > 0, a >= 0.
Int128 roundedQuotient(Int128 a, Int128 b)
{
    return (2 * a + b) / (2 * b);
}

int64_t toSoundRate(Int128 sourceSamples, int sourceRate)
{
    return int64_t(roundedQuotient(sourceSamples * kSoundRate, sourceRate));
}

struct OpenInput {
    avi::InputFormatPtr format;
    avi::CodecContextPtr codec;
    int stream = -1;
};

bool openInput(const QString& path, OpenInput& in, QString& reason)
{
    if (QString missing; !avi::loadAvLibrary(missing)) {
        reason = QStringLiteral("cannot be read: ") + missing;
        return false;
    }
    // The name is a file, never a protocol or an address the libraries would follow
    // ("http:", "pipe:", "concat:"), and a file of ours reaches no other file or address.
    const QByteArray url = "file:" + QFile::encodeName(path);
    AVDictionary* options = nullptr;
    av().av_dict_set(&options, "protocol_whitelist", "file", 0);
    av().av_dict_set(&options, "format_whitelist", kMusicDemuxers, 0);
    AVFormatContext* raw = nullptr;
    int error = av().avformat_open_input(&raw, url.constData(), nullptr, &options);
    av().av_dict_free(&options);
    if (error < 0) {
        // A demuxer not in the list is refused with EINVAL: a file we do not take; one that
        // runs out before any demuxer recognises it is no sound file either.
        reason = error == AVERROR_INVALIDDATA || error == AVERROR(EINVAL) || error == AVERROR_EOF
            ? QStringLiteral("is not a sound file")
            : QStringLiteral("cannot be opened (%1)").arg(errorText(error));
        return false;
    }
    in.format.reset(raw);
    error = av().avformat_find_stream_info(raw, nullptr);
    if (error < 0) {
        reason = QStringLiteral("is damaged: %1").arg(errorText(error));
        return false;
    }
    const AVCodec* decoder = nullptr;
    in.stream = av().av_find_best_stream(raw, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (in.stream == AVERROR_DECODER_NOT_FOUND) {
        reason = QStringLiteral("holds sound in a form this program cannot read");
        return false;
    }
    if (in.stream < 0 || decoder == nullptr) {
        reason = QStringLiteral("is not a sound file");
        return false;
    }
    for (unsigned i = 0; i < raw->nb_streams; ++i) {
        if (int(i) != in.stream) {
            raw->streams[i]->discard = AVDISCARD_ALL; // cover pictures, lyrics
        }
    }
    const AVStream* stream = raw->streams[in.stream];
    in.codec.reset(av().avcodec_alloc_context3(decoder));
    if (!in.codec) {
        reason = QStringLiteral("cannot be read (%1)").arg(errorText(AVERROR(ENOMEM)));
        return false;
    }
    error = av().avcodec_parameters_to_context(in.codec.get(), stream->codecpar);
    if (error >= 0) {
        in.codec->pkt_timebase = stream->time_base;
        error = av().avcodec_open2(in.codec.get(), decoder, nullptr);
    }
    if (error < 0) {
        reason
            = QStringLiteral("is damaged: its sound cannot be decoded (%1)").arg(errorText(error));
        return false;
    }
    if (in.codec->sample_rate <= 0 || in.codec->ch_layout.nb_channels <= 0) {
        reason = QStringLiteral("is damaged: it states no sample rate or channels");
        return false;
    }
    return true;
}

// The source samples a file decodes to, by decoding all of it: for the rare file whose
// packets do not state their length.
int64_t decodedSourceSamples(OpenInput& in)
{
    avi::PacketPtr packet(av().av_packet_alloc());
    avi::FramePtr frame(av().av_frame_alloc());
    if (!packet || !frame) {
        return 0;
    }
    int64_t samples = 0;
    bool draining = false;
    while (true) {
        const int received = av().avcodec_receive_frame(in.codec.get(), frame.get());
        if (received == 0) {
            samples += frame->nb_samples;
            av().av_frame_unref(frame.get());
            continue;
        }
        if (received == AVERROR_EOF) {
            return samples;
        }
        if (received != AVERROR(EAGAIN)) {
            continue; // a frame that cannot be decoded is left out
        }
        if (draining) {
            return samples;
        }
        if (av().av_read_frame(in.format.get(), packet.get()) < 0) {
            draining = true;
            av().avcodec_send_packet(in.codec.get(), nullptr);
            continue;
        }
        if (packet->stream_index == in.stream) {
            av().avcodec_send_packet(in.codec.get(), packet.get());
        }
        av().av_packet_unref(packet.get());
    }
}

} // namespace

bool probeMusicFile(const QString& path, MusicTrack& track, QString& reason)
{
    OpenInput in;
    if (!openInput(path, in, reason)) {
        return false;
    }
    const AVRational timeBase = in.format->streams[in.stream]->time_base;
    const int sourceRate = in.codec->sample_rate;
    avi::PacketPtr packet(av().av_packet_alloc());
    avi::FramePtr frame(av().av_frame_alloc());
    if (!packet || !frame) {
        reason = QStringLiteral("cannot be read (%1)").arg(errorText(AVERROR(ENOMEM)));
        return false;
    }
    // The packets state their lengths, so the length is read without decoding; one frame
    // is decoded to know the sound can be.
    Int128 ticks = 0;
    int64_t trimmed = 0; // source samples the decoder drops: priming and padding
    int64_t firstSkip = 0;
    int64_t packets = 0;
    bool lengthsStated = true;
    bool decoded = false;
    while (av().av_read_frame(in.format.get(), packet.get()) >= 0) {
        if (packet->stream_index == in.stream) {
            ++packets;
            // A length past a minute is no packet's: the demuxer did not know it.
            const bool stated = packet->duration > 0
                && Int128(packet->duration) * timeBase.num < Int128(60) * timeBase.den;
            if (stated) {
                ticks += packet->duration;
            } else {
                lengthsStated = false;
            }
            size_t size = 0;
            const uint8_t* skip
                = av().av_packet_get_side_data(packet.get(), AV_PKT_DATA_SKIP_SAMPLES, &size);
            if (skip != nullptr && size >= 8) {
                trimmed += int64_t(AV_RL32(skip)) + int64_t(AV_RL32(skip + 4));
                firstSkip = packets == 1 ? int64_t(AV_RL32(skip)) : firstSkip;
            }
            if (!decoded && av().avcodec_send_packet(in.codec.get(), packet.get()) >= 0) {
                while (av().avcodec_receive_frame(in.codec.get(), frame.get()) == 0) {
                    decoded = decoded || frame->nb_samples > 0;
                    av().av_frame_unref(frame.get());
                }
            }
        }
        av().av_packet_unref(packet.get());
    }
    if (!decoded && packets > 0 && av().avcodec_send_packet(in.codec.get(), nullptr) >= 0) {
        while (av().avcodec_receive_frame(in.codec.get(), frame.get()) == 0) {
            decoded = decoded || frame->nb_samples > 0;
            av().av_frame_unref(frame.get());
        }
    }
    if (packets == 0) {
        const AVStream* stream = in.format->streams[in.stream];
        reason = stream->duration > 0 && stream->duration != AV_NOPTS_VALUE
            ? QStringLiteral("is damaged: none of its sound can be decoded")
            : QStringLiteral("holds no sound");
        return false;
    }
    if (!decoded) {
        reason = QStringLiteral("is damaged: none of its sound can be decoded");
        return false;
    }
    // Seconds, in units of 1 / (time base denominator x source rate): the packets'
    // lengths less the source samples the decoder drops.
    const Int128 unit = Int128(timeBase.den) * sourceRate;
    Int128 length = ticks * timeBase.num * sourceRate - Int128(trimmed) * timeBase.den;
    const AVStream* stream = in.format->streams[in.stream];
    if (std::strcmp(in.format->iformat->name, "ogg") == 0) {
        // An Ogg file's last page says where its sound ends, to the sample; its last
        // packet's own length is only known to the decoder. The sound starts after the
        // priming the first packet says to skip.
        lengthsStated = stream->duration != AV_NOPTS_VALUE && stream->duration > 0;
        length = Int128(stream->duration) * timeBase.num * sourceRate
            - Int128(firstSkip) * timeBase.den;
    }
    int64_t samples = 0;
    if (lengthsStated) {
        samples = length > 0 ? int64_t(roundedQuotient(length * kSoundRate, unit)) : 0;
    } else {
        OpenInput again;
        if (!openInput(path, again, reason)) {
            return false;
        }
        samples = toSoundRate(decodedSourceSamples(again), sourceRate);
    }
    if (samples <= 0) {
        reason = QStringLiteral("holds no sound");
        return false;
    }
    track.path = path;
    track.samples = samples;
    track.sourceRate = sourceRate;
    track.sourceChannels = in.codec->ch_layout.nb_channels;
    return true;
}

bool probeMusicFiles(const std::vector<QString>& paths, std::vector<MusicTrack>& tracks,
    QString& failedPath, QString& reason)
{
    tracks.clear();
    for (const QString& path : paths) {
        MusicTrack track;
        if (!probeMusicFile(path, track, reason)) {
            failedPath = path;
            tracks.clear();
            return false;
        }
        tracks.push_back(track);
    }
    return true;
}

int64_t totalSamples(const std::vector<MusicTrack>& tracks)
{
    int64_t total = 0;
    for (const MusicTrack& track : tracks) {
        total += track.samples;
    }
    return total;
}

int64_t showSampleCount(FrameTiming timing, int64_t frames)
{
    if (frames <= 0 || timing.rate == 0) {
        return 0;
    }
    return int64_t(roundedQuotient(Int128(frames) * timing.scale * kSoundRate, timing.rate));
}

namespace {

// The fraction nearest num / den whose numerator and denominator are both at most `limit`:
// the last convergent of its continued fraction within the limit, or the semiconvergent
// after it when that is nearer.
void nearestFraction(Int128 num, Int128 den, Int128 limit, Int128& outNum, Int128& outDen)
{
    Int128 p0 = 0, q0 = 1, p1 = 1, q1 = 0;
    Int128 a = num, b = den;
    while (b != 0) {
        const Int128 term = a / b;
        const Int128 p2 = term * p1 + p0;
        const Int128 q2 = term * q1 + q0;
        if (p2 > limit || q2 > limit) {
            const Int128 stepP = p1 > 0 ? (limit - p0) / p1 : limit;
            const Int128 stepQ = q1 > 0 ? (limit - q0) / q1 : limit;
            const Int128 step = std::min(stepP, stepQ);
            const Int128 sp = step * p1 + p0;
            const Int128 sq = step * q1 + q0;
            // |p/q - num/den| compared without division: |p*den - num*q| / q.
            auto distance = [&](Int128 p, Int128 q, Int128 otherQ) {
                const Int128 d = p * den - num * q;
                return (d < 0 ? -d : d) * otherQ;
            };
            if (step > 0 && sq > 0 && distance(sp, sq, q1) < distance(p1, q1, sq)) {
                p1 = sp;
                q1 = sq;
            }
            break;
        }
        p0 = p1;
        q0 = q1;
        p1 = p2;
        q1 = q2;
        const Int128 rest = a - term * b;
        a = b;
        b = rest;
    }
    outNum = p1;
    outDen = q1;
}

} // namespace

FrameTiming timingForMusic(int64_t pictures, int64_t musicSamples)
{
    const FrameTiming fastest {kMaxFramesPerSecond, 1};
    if (pictures <= 0 || musicSamples <= 0) {
        return fastest;
    }
    // A picture lasts musicSamples / (48000 x pictures) seconds: scale over rate.
    Int128 scale = musicSamples;
    Int128 rate = Int128(kSoundRate) * pictures;
    const Int128 limit = std::numeric_limits<uint32_t>::max();
    auto gcd = [](Int128 x, Int128 y) {
        while (y != 0) {
            const Int128 r = x % y;
            x = y;
            y = r;
        }
        return x;
    };
    const Int128 divisor = gcd(scale, rate);
    scale /= divisor;
    rate /= divisor;
    if (scale > limit || rate > limit) {
        nearestFraction(scale, rate, limit, scale, rate);
    }
    if (scale == 0 || rate == 0 || scale * kMaxFramesPerSecond < rate) {
        return fastest;
    }
    return FrameTiming {uint32_t(rate), uint32_t(scale)};
}

SoundPlan planSound(
    int64_t frames, FrameTiming timing, int64_t musicSamples, const FitOptions& options)
{
    SoundPlan plan;
    plan.frames = frames;
    plan.musicSamples = musicSamples;
    plan.loop = options.loop;
    if (options.fit == MusicFit::PicturesToMusic && musicSamples > 0 && frames > 0) {
        // The music ends with the last picture: nothing to fade. Only music too short
        // for the fastest timing leaves silence (or a loop) after it.
        plan.timing = timingForMusic(frames, musicSamples);
        plan.samples = showSampleCount(plan.timing, frames);
        // A show of a timing that only comes near the music's share may outlast it by a
        // sample: that is no reason to start the music again.
        plan.loop = options.loop && plan.samples - musicSamples > kJoinSamples;
        return plan;
    }
    plan.timing = timing;
    plan.samples = showSampleCount(timing, frames);
    const bool cut = musicSamples > plan.samples || (options.loop && musicSamples > 0);
    if (cut) {
        const int64_t fade
            = std::max<int64_t>(0, options.fadeOutMilliseconds) * (kSoundRate / 1000);
        plan.fadeOutSamples = std::min(fade, plan.samples);
    }
    return plan;
}

int64_t ShowLength::milliseconds() const
{
    if (denominator <= 0 || numerator <= 0) {
        return 0;
    }
    return int64_t(roundedQuotient(Int128(numerator) * 1000, denominator));
}

QString ShowLength::text() const
{
    const int64_t total = milliseconds();
    const int64_t hours = total / 3600000;
    const int64_t minutes = total / 60000 % 60;
    const int64_t seconds = total / 1000 % 60;
    const int64_t millis = total % 1000;
    const QChar zero(u'0');
    const QString tail = QStringLiteral("%1.%2").arg(seconds, 2, 10, zero).arg(millis, 3, 10, zero);
    if (hours > 0) {
        return QStringLiteral("%1:%2:%3").arg(hours).arg(minutes, 2, 10, zero).arg(tail);
    }
    return QStringLiteral("%1:%2").arg(minutes).arg(tail);
}

ShowLength showLength(FrameTiming timing, int64_t frames)
{
    if (frames <= 0 || timing.rate == 0) {
        return {};
    }
    const int64_t divisor = std::gcd(frames, int64_t(timing.rate));
    return {frames / divisor * int64_t(timing.scale), int64_t(timing.rate) / divisor};
}

// One track, decoded a packet at a time and brought to 48000 Hz stereo floats.
namespace {

class TrackDecoder {
public:
    bool open(const QString& path, QString& reason)
    {
        if (!openInput(path, m_in, reason)) {
            return false;
        }
        m_packet.reset(av().av_packet_alloc());
        m_frame.reset(av().av_frame_alloc());
        if (!m_packet || !m_frame) {
            reason = QStringLiteral("cannot be read (%1)").arg(errorText(AVERROR(ENOMEM)));
            return false;
        }
        return true;
    }

    int64_t available() const { return int64_t(m_pending.size() - m_readAt) / kSoundChannels; }
    bool ended() const { return m_ended; }
    int64_t skipped() const { return m_skipped; }
    int64_t held() const { return int64_t(m_pending.capacity()) / kSoundChannels; }

    // Copies up to `count` samples out; the caller asked for no more than available().
    void take(float* out, int64_t count)
    {
        const auto first = m_pending.begin() + std::ptrdiff_t(m_readAt);
        std::copy(first, first + count * kSoundChannels, out);
        m_readAt += size_t(count * kSoundChannels);
    }

    // Decodes until samples are waiting or the track has ended.
    void refill()
    {
        if (m_readAt == m_pending.size()) {
            m_pending.clear();
            m_readAt = 0;
        } else if (m_readAt > m_pending.size() / 2) {
            m_pending.erase(m_pending.begin(), m_pending.begin() + std::ptrdiff_t(m_readAt));
            m_readAt = 0;
        }
        while (available() == 0 && !m_ended) {
            const int received = av().avcodec_receive_frame(m_in.codec.get(), m_frame.get());
            if (received == 0) {
                fillGapBefore(m_frame.get());
                convert(m_frame.get());
                av().av_frame_unref(m_frame.get());
                continue;
            }
            if (received == AVERROR_EOF || (received == AVERROR(EAGAIN) && m_draining)) {
                convert(nullptr);
                m_ended = true;
                break;
            }
            if (received != AVERROR(EAGAIN)) {
                ++m_skipped; // a frame that cannot be decoded: go on with the next packet
            }
            if (av().av_read_frame(m_in.format.get(), m_packet.get()) < 0) {
                // The end, or a read error past which nothing more can be found.
                m_draining = true;
                av().avcodec_send_packet(m_in.codec.get(), nullptr);
                continue;
            }
            if (m_packet->stream_index == m_in.stream) {
                if (av().avcodec_send_packet(m_in.codec.get(), m_packet.get()) < 0) {
                    ++m_skipped; // a damaged packet: the rest of the track still plays
                }
            }
            av().av_packet_unref(m_packet.get());
        }
    }

private:
    // A damaged packet left out leaves a gap in the frames' times: silence of its length
    // keeps the rest of the track in time with the pictures. A gap of more than a second
    // is no lost packet, so only that much is filled.
    void fillGapBefore(const AVFrame* frame)
    {
        const int rate = frame->sample_rate;
        if (rate <= 0) {
            return;
        }
        if (frame->best_effort_timestamp != AV_NOPTS_VALUE) {
            const int64_t at = av().av_rescale_q(
                frame->best_effort_timestamp, m_in.codec->pkt_timebase, AVRational {1, rate});
            const int64_t gap = at - m_nextAt;
            if (m_timed && gap > rate / 1000) {
                insertSilence(frame, std::min<int64_t>(gap, rate));
            }
            m_nextAt = at;
            m_timed = true;
        }
        m_nextAt += frame->nb_samples;
    }

    void insertSilence(const AVFrame* like, int64_t count)
    {
        avi::FramePtr silence(av().av_frame_alloc());
        if (!silence) {
            return;
        }
        silence->format = like->format;
        silence->sample_rate = like->sample_rate;
        silence->nb_samples = int(count);
        if (av().av_channel_layout_copy(&silence->ch_layout, &like->ch_layout) < 0
            || av().av_frame_get_buffer(silence.get(), 0) < 0) {
            return;
        }
        av().av_samples_set_silence(silence->extended_data, 0, int(count),
            silence->ch_layout.nb_channels, AVSampleFormat(silence->format));
        convert(silence.get());
    }

    bool configure(const AVFrame* frame)
    {
        AVChannelLayout layout {};
        if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
            av().av_channel_layout_default(&layout, frame->ch_layout.nb_channels);
        } else if (av().av_channel_layout_copy(&layout, &frame->ch_layout) < 0) {
            return false;
        }
        const bool same = m_swr && m_inRate == frame->sample_rate && m_inFormat == frame->format
            && av().av_channel_layout_compare(&m_inLayout, &layout) == 0;
        if (same) {
            av().av_channel_layout_uninit(&layout);
            return true;
        }
        if (m_swr) {
            convert(nullptr); // what the old form still holds comes out first
        }
        av().av_channel_layout_uninit(&m_inLayout);
        m_inLayout = layout;
        m_inRate = frame->sample_rate;
        m_inFormat = frame->format;
        SwrContext* raw = nullptr;
        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        if (av().swr_alloc_set_opts2(&raw, &stereo, AV_SAMPLE_FMT_FLT, kSoundRate, &m_inLayout,
                AVSampleFormat(m_inFormat), m_inRate, 0, nullptr)
            < 0) {
            return false;
        }
        m_swr.reset(raw);
        // Folding 5.1 into stereo adds channels together: keep the sum within full scale.
        av().av_opt_set_double(raw, "rematrix_maxval", 1.0, 0);
        if (m_inLayout.nb_channels == 1) {
            // A mono recording plays at its own level from both speakers, as players do.
            const double both[2] = {1.0, 1.0};
            av().swr_set_matrix(raw, both, 1);
        }
        return av().swr_init(raw) >= 0;
    }

    // Resamples a frame onto the waiting samples; nullptr takes out what the resampler
    // still holds at the end.
    void convert(const AVFrame* frame)
    {
        if (frame != nullptr && !configure(frame)) {
            ++m_skipped;
            m_swr.reset();
            return;
        }
        if (!m_swr) {
            return;
        }
        const int inSamples = frame != nullptr ? frame->nb_samples : 0;
        const uint8_t** in
            = frame != nullptr ? const_cast<const uint8_t**>(frame->extended_data) : nullptr;
        while (true) {
            const int room = av().swr_get_out_samples(m_swr.get(), inSamples) + 16;
            const size_t start = m_pending.size();
            m_pending.resize(start + size_t(room) * kSoundChannels);
            uint8_t* out = reinterpret_cast<uint8_t*>(m_pending.data() + start);
            const int made = av().swr_convert(m_swr.get(), &out, room, in, in ? inSamples : 0);
            m_pending.resize(start + size_t(std::max(made, 0)) * kSoundChannels);
            if (frame != nullptr || made <= 0) {
                break;
            }
        }
    }

public:
    ~TrackDecoder() { av().av_channel_layout_uninit(&m_inLayout); }

private:
    OpenInput m_in;
    avi::PacketPtr m_packet;
    avi::FramePtr m_frame;
    avi::SwrPtr m_swr;
    AVChannelLayout m_inLayout {};
    int m_inRate = 0;
    int m_inFormat = -1;
    std::vector<float> m_pending; // interleaved left, right
    size_t m_readAt = 0;
    bool m_draining = false;
    bool m_ended = false;
    int64_t m_nextAt = 0; // where the next frame should start, in source samples
    bool m_timed = false;
    int64_t m_skipped = 0;
};

} // namespace

struct SoundtrackReader::Impl {
    std::vector<MusicTrack> tracks;
    SoundPlan plan;
    int64_t position = 0;
    size_t track = 0;
    int64_t trackPosition = 0;
    bool musicOver = false;
    std::unique_ptr<TrackDecoder> decoder;
    int64_t skippedBefore = 0;
    // The music's last two samples per channel, before any fade: where a join heads.
    float last[kSoundChannels][2] = {};
    int64_t musicSamplesOut = 0;
    float joinStep[kSoundChannels] = {};
    QString failedPath;
    QString reason;

    void nextTrack()
    {
        skippedBefore += decoder ? decoder->skipped() : 0;
        decoder.reset();
        trackPosition = 0;
        if (++track == tracks.size()) {
            track = 0;
            musicOver = !plan.loop;
        }
    }

    // Music samples of the current track into out; false when the track cannot be opened.
    bool music(float* out, int64_t& count)
    {
        const MusicTrack& current = tracks[track];
        if (!decoder) {
            auto opened = std::make_unique<TrackDecoder>();
            if (!opened->open(current.path, reason)) {
                failedPath = current.path;
                return false;
            }
            decoder = std::move(opened);
        }
        count = std::min(count, current.samples - trackPosition);
        if (decoder->available() == 0) {
            decoder->refill();
        }
        const int64_t available = decoder->available();
        if (available == 0) {
            // Fewer samples than the track's length (a damaged packet was left out): the
            // track still takes its length, so everything after it stays in place.
            std::fill(out, out + count * kSoundChannels, 0.0f);
        } else {
            count = std::min(count, available);
            decoder->take(out, count);
        }
        smoothJoin(out, count);
        for (int64_t i = 0; i < count; ++i) {
            for (int c = 0; c < kSoundChannels; ++c) {
                last[c][0] = last[c][1];
                last[c][1] = out[i * kSoundChannels + c];
            }
        }
        musicSamplesOut += count;
        trackPosition += count;
        return true;
    }

    void smoothJoin(float* out, int64_t count)
    {
        const bool joined = musicSamplesOut >= 2 && trackPosition < kJoinSamples;
        if (!joined) {
            return;
        }
        if (trackPosition == 0) {
            for (int c = 0; c < kSoundChannels; ++c) {
                const float heading = 2.0f * last[c][1] - last[c][0];
                joinStep[c] = heading - out[c];
            }
        }
        for (int64_t i = 0; i < count && trackPosition + i < kJoinSamples; ++i) {
            const double x = double(trackPosition + i) / double(kJoinSamples);
            const float weight = float(0.5 + 0.5 * std::cos(std::numbers::pi * x));
            for (int c = 0; c < kSoundChannels; ++c) {
                out[i * kSoundChannels + c] += joinStep[c] * weight;
            }
        }
    }

    void fade(float* out, int64_t count) const
    {
        const int64_t length = plan.fadeOutSamples;
        const int64_t start = plan.samples - length;
        for (int64_t i = 0; i < count; ++i) {
            const int64_t at = position + i;
            if (at < start) {
                continue;
            }
            // Remaining over length, on a raised cosine: the last sample is silent.
            const double x = double(plan.samples - 1 - at) / double(length);
            const float gain = float(0.5 - 0.5 * std::cos(std::numbers::pi * x));
            out[i * kSoundChannels] *= gain;
            out[i * kSoundChannels + 1] *= gain;
        }
    }
};

SoundtrackReader::SoundtrackReader(std::vector<MusicTrack> tracks, const SoundPlan& plan)
    : m_impl(std::make_unique<Impl>())
{
    std::erase_if(tracks, [](const MusicTrack& track) { return track.samples <= 0; });
    m_impl->tracks = std::move(tracks);
    m_impl->plan = plan;
    m_impl->musicOver = m_impl->tracks.empty();
}

SoundtrackReader::~SoundtrackReader() = default;

bool SoundtrackReader::read(float* out, int64_t count, int64_t& got)
{
    Impl& d = *m_impl;
    got = 0;
    if (!d.reason.isEmpty()) {
        return false;
    }
    while (got < count && d.position < d.plan.samples) {
        int64_t n = std::min(count - got, d.plan.samples - d.position);
        float* at = out + got * kSoundChannels;
        if (d.musicOver) {
            std::fill(at, at + n * kSoundChannels, 0.0f);
        } else if (d.trackPosition == d.tracks[d.track].samples) {
            d.nextTrack();
            continue;
        } else if (!d.music(at, n)) {
            // What came before the failure is still the caller's; the next call fails.
            return got > 0;
        }
        if (d.plan.fadeOutSamples > 0) {
            d.fade(at, n);
        }
        d.position += n;
        got += n;
    }
    return true;
}

int64_t SoundtrackReader::position() const
{
    return m_impl->position;
}

int64_t SoundtrackReader::total() const
{
    return m_impl->plan.samples;
}

const QString& SoundtrackReader::failedPath() const
{
    return m_impl->failedPath;
}

const QString& SoundtrackReader::reason() const
{
    return m_impl->reason;
}

int64_t SoundtrackReader::heldSamples() const
{
    return m_impl->decoder ? m_impl->decoder->held() : 0;
}

int64_t SoundtrackReader::skippedPackets() const
{
    return m_impl->skippedBefore + (m_impl->decoder ? m_impl->decoder->skipped() : 0);
}

} // namespace stillreel
