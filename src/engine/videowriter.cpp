/*
 * Writes the show's video file with its sound. The file is either an AVI built through the avi
 * stream layer or, when muxed() holds, another container written through media::LavfMuxer. The
 * expected order is open, addVideo, addMusic or addSound, start, then writeFrame or writeRepeat
 * for each picture, and finally finish and commit. Before each frame, the music is decoded from a
 * SoundtrackReader and encoded up to the next whole second past that frame's end, so sound and
 * pictures stay interleaved. A repeated picture is stored as a gap, as an empty chunk, or as a
 * longer held packet, depending on the path. Until commit, the output is a partial file whose name
 * is reported to a listener.
 */
#include "videowriter.h"

#include "audioencoder.h"
#include "framemaker.h"
#include "mjpegstream.h"
#include "music.h"
#include "soundtrack.h"
#include "writeback.h"

#include "platform/avifile.h"
#include "platform/codecs.h"
#include "platform/compressor.h"
#include "platform/lavfmuxer.h"

#include <QDir>
#include <algorithm>
#include <cstdlib>
#include <vector>

namespace stillreel {

namespace {
// Lists the sound codecs each container carries. The first in each list is the default that
// soundCodecFor falls back to.
std::vector<AudioCodec> soundCodecsOf(media::Container container)
{
    switch (container) {
    case media::Container::Avi: return {AudioCodec::Pcm, AudioCodec::Mp3};
    case media::Container::Mp4: return {AudioCodec::Aac};
    case media::Container::Matroska: return {AudioCodec::Flac, AudioCodec::Pcm};
    }
    return {};
}
} // namespace

QString soundCodecRefusal(media::Container container, AudioCodec codec)
{
    const std::vector<AudioCodec> carried = soundCodecsOf(container);
    // An empty string means the container takes the codec.
    if (std::find(carried.begin(), carried.end(), codec) != carried.end()) {
        return {};
    }
    QStringList names;
    for (const AudioCodec known : carried) {
        names << audioCodecName(known);
    }
    // The message names every codec the container does carry, joined by "or", followed by the one
    // that was refused.
    return QStringLiteral("%1 carries %2 sound, not %3")
        .arg(media::containerName(container), names.join(QStringLiteral(" or ")),
            audioCodecName(codec));
}

AudioCodec soundCodecFor(media::Container container, std::optional<AudioCodec> chosen)
{
    // The chosen codec is kept only when the container takes it. Otherwise, or when none was
    // chosen, the container's first is used, so Matroska falls back to FLAC.
    if (chosen && soundCodecRefusal(container, *chosen).isEmpty()) {
        return *chosen;
    }
    return soundCodecsOf(container).front();
}

avi::StreamHeader videoStreamHeader(QSize frame, uint32_t scale, uint32_t rate)
{
    avi::StreamHeader header;
    header.fccType = avi::stringToFourcc(QStringLiteral("vids"));
    header.scale = scale;
    header.rate = rate;
    // The suggested buffer is the size dibImageSize gives for one frame.
    header.suggestedBufferSize = uint32_t(dibImageSize(frame));
    header.frame = {0, 0, frame.width(), frame.height()};
    return header;
}

namespace {

// Codecs every frame of which stands alone: a frame left out changes no other.
bool standsAlone(uint32_t handler)
{
    const avi::CodecInfo* codec = avi::findCodecByHandler(handler);
    // A handler with no known codec counts as standing alone.
    return codec == nullptr || codec->shortName == QStringLiteral("raw")
        || codec->shortName == QStringLiteral("ffv1");
}

// MPEG-4 Part 2 codes a frame that changes nothing as a frame all of whose blocks are
// skipped, about a kilobyte at full HD (several where the motion search strays in flat
// areas): over the seconds a moving show holds each picture that outweighs a small
// picture's key frame. Held frames of a moving show are left out for it instead, each an
// empty chunk as for the codecs whose frames stand alone; its next frame is predicted from
// the last one coded, which is the held picture, so no frame changes. H.264's skipped
// frames take under a hundred bytes and stay in.
bool skipsHeldFrames(uint32_t handler)
{
    const avi::CodecInfo* codec = avi::findCodecByHandler(handler);
    return codec != nullptr && codec->shortName == QStringLiteral("mpeg4");
}

QString encodeFailure(const AudioEncoder& encoder)
{
    return QStringLiteral("the sound could not be encoded: ") + encoder.reason();
}

} // namespace

VideoWriter::VideoWriter(QString target)
    : m_file(std::move(target))
{ }

VideoWriter::VideoWriter(QString target, media::Container container)
    : m_file(std::move(target))
    , m_kind(container)
{ }

VideoWriter::~VideoWriter()
{
    // An uncommitted run's codec is abandoned rather than flushed. The listener is told an empty
    // name last, after everything that holds the file has been released.
    if (m_codec && !m_committed) {
        m_codec->abandon();
    }
    m_codec.reset();
    m_container.reset();
    m_videoEncoder.reset();
    m_muxer.reset();
    m_writeback.reset();
    if (m_partialListener) {
        m_partialListener(QString());
    }
}

void VideoWriter::setPartialNameListener(std::function<void(const QString&)> listener)
{
    m_partialListener = std::move(listener);
}

void VideoWriter::tellPartialName()
{
    if (m_partialListener) {
        m_partialListener(m_file.partialName());
    }
}

int VideoWriter::open()
{
    if (!m_file.open()) {
        return avi::kErrorFileOpen;
    }
    // The partial file's name is reported as soon as it exists, so a run ended from outside can
    // remove it.
    tellPartialName();
    if (muxed()) {
        return openMuxer();
    }
    // Writeback works on the file's handle and is told the file position after each stored frame.
    m_writeback = std::make_unique<Writeback>(m_file.handle());
    return avi::fileOpenDevice(m_container, m_file.device());
}

int VideoWriter::addVideo(const avi::StreamHeader& header)
{
    // The frame size and timing are kept from the header. The timing later decides how many
    // samples each frame's sound reaches.
    m_frameSize
        = QSize(header.frame.right - header.frame.left, header.frame.bottom - header.frame.top);
    m_timing = FrameTiming {header.rate, header.scale};
    return m_container->createStream(m_video, header);
}

int VideoWriter::addSound(
    std::unique_ptr<SoundtrackReader> reader, std::unique_ptr<AudioEncoder> encoder)
{
    // For a muxed file the reader and encoder are only kept here; startMuxer adds the sound stream
    // if an encoder is present. addSound must therefore run before start.
    if (muxed()) {
        m_reader = std::move(reader);
        m_encoder = std::move(encoder);
        return avi::kOk;
    }
    // The stream's time units and sample size follow from its format.
    avi::StreamHeader header;
    header.fccType = avi::stringToFourcc(QStringLiteral("auds"));
    // 48000 × 4 = 192 000 bytes, one second of sound at four bytes a sample.
    header.suggestedBufferSize = uint32_t(kSoundRate * 4);
    int code = m_container->createStream(m_sound, header);
    if (code != avi::kOk) {
        return code;
    }
    const std::vector<uint8_t>& format = encoder->format().waveFormat;
    // The reader and encoder are kept only when the format is accepted. Without them,
    // writeSoundUntil writes nothing.
    code = m_sound->setFormat(format.data(), qint64(format.size()));
    if (code == avi::kOk) {
        m_reader = std::move(reader);
        m_encoder = std::move(encoder);
    }
    return code;
}

int VideoWriter::addMusic(
    const MusicChoice& choice, std::vector<MusicTrack> tracks, const SoundPlan& plan)
{
    QString why;
    std::unique_ptr<AudioEncoder> encoder
        = AudioEncoder::create(soundCodecFor(m_kind, choice.codec), why);
    if (!encoder) {
        return soundFailed(QStringLiteral("the sound cannot be stored as %1: %2")
                               .arg(audioCodecName(soundCodecFor(m_kind, choice.codec)), why),
            avi::kErrorCompressor);
    }
    return addSound(
        std::make_unique<SoundtrackReader>(std::move(tracks), plan), std::move(encoder));
}

int VideoWriter::writeSoundPackets(std::vector<AudioPacket>& packets)
{
    for (const AudioPacket& packet : packets) {
        if (muxed()) {
            // Muxed sound packets carry the encoder's own times and are all marked as key packets.
            const int code = m_muxer->write({m_soundIndex, packet.pts, packet.duration,
                packet.data.data(), int(packet.data.size()), true});
            if (code != avi::kOk) {
                return muxerFailed(code);
            }
            continue;
        }
        // Each AVI sound chunk goes at the stream's count of samples written so far.
        const int code = m_sound->write(m_sound->samplesWritten(), packet.data.data(),
            qint64(packet.data.size()), avi::kKeyFrameFlag);
        if (code != avi::kOk) {
            return code;
        }
    }
    // The packets are cleared only after all of them are stored, so the next encode starts from an
    // empty list.
    packets.clear();
    return avi::kOk;
}

int VideoWriter::soundFailed(const QString& why, int code)
{
    m_soundError = why;
    return code;
}

int VideoWriter::writeSoundUntil(int64_t until, bool last)
{
    // Once the encoder has been finished, later calls, including the one from finish, do nothing.
    if (!m_reader || m_soundFinished) {
        return avi::kOk;
    }
    // The clamp to the reader's total means that rounding up to a whole second never asks for
    // sound past the music's end.
    until = std::min(until, m_reader->total());
    std::vector<AudioPacket> packets;
    while (m_soundRead < until) {
        // Each read asks for at most one second, 48000 samples, so m_soundChunk holds at most 96
        // 000 floats.
        const int64_t want = std::min<int64_t>(kSoundRate, until - m_soundRead);
        std::vector<float>& samples = m_soundChunk;
        samples.resize(size_t(want) * kSoundChannels);
        int64_t got = 0;
        // A read that yields nothing before `until` is reached counts as a failure, in the same
        // way as a read that reports one.
        if (!m_reader->read(samples.data(), want, got) || got == 0) {
            return soundFailed(m_reader->reason().isEmpty()
                    ? QStringLiteral("the music could not be read")
                    : QStringLiteral("the music file %1 %2")
                          .arg(
                              QDir::toNativeSeparators(m_reader->failedPath()), m_reader->reason()),
                avi::kErrorBadFormat);
        }
        m_soundRead += got;
        if (!m_encoder->encode(samples.data(), got, packets)) {
            return soundFailed(encodeFailure(*m_encoder), avi::kErrorCompressor);
        }
        if (const int code = writeSoundPackets(packets); code != avi::kOk) {
            return code;
        }
    }
    // While music remains and this is not the last call, the encoder stays open for later frames.
    if (!last && m_soundRead < m_reader->total()) {
        return avi::kOk;
    }
    m_soundFinished = true; // what the encoder holds back comes out now
    if (!m_encoder->finish(packets)) {
        return soundFailed(encodeFailure(*m_encoder), avi::kErrorCompressor);
    }
    return writeSoundPackets(packets);
}

int VideoWriter::start(
    const avi::CompressOptions& chosen, const QByteArray& bitmapFormat, bool engineMayCompress)
{
    avi::CompressOptions options = chosen;
    if (m_moving) {
        options.flags |= avi::kCompressMovingShow;
        if (m_everyFrameMoves) {
            options.flags |= avi::kCompressEveryFrameMoves;
        }
    }
    // When m_byCaller holds, frames arrive already compressed as MJPEG and bypass the codec.
    m_byCaller = engineMayCompress && compressedByEngine(options);
    if (muxed()) {
        return startMuxer(options, bitmapFormat);
    }
    if (m_byCaller) {
        const std::vector<uint8_t> format = mjpegFormat(m_frameSize);
        return m_video->setFormat(format.data(), qint64(format.size()));
    }
    const int code = avi::makeCompressedStream(m_codec, *m_video, options);
    if (code != avi::kOk) {
        return code;
    }
    // Repeats are stored as gaps in the frame index when every frame stands alone, or when an
    // MPEG-4 Part 2 show moves.
    m_repeatsByGap
        = standsAlone(options.fccHandler) || (m_moving && skipsHeldFrames(options.fccHandler));
    return m_codec->setFormat(0, bitmapFormat.constData(), bitmapFormat.size());
}

// The sound of every second the next frame reaches goes before it.
int VideoWriter::writeSoundOfNextFrame()
{
    if (!m_reader) {
        return avi::kOk;
    }
    // The sound goes up to the end of the next frame, rounded up to a whole second. At {5, 2}, the
    // first frame ends at 19 200 samples, so 48 000 are written; the third ends at 57 600, so 96
    // 000 are written.
    const int64_t end = showSampleCount(m_timing, m_frames + 1);
    return writeSoundUntil((end + kSoundRate - 1) / kSoundRate * kSoundRate, false);
}

int VideoWriter::writeFrame(const void* data, qint64 bytes, avi::FrameRole role)
{
    if (m_abandoned) {
        return avi::kErrorStopped;
    }
    if (const int code = writeSoundOfNextFrame(); code != avi::kOk) {
        return code;
    }
    if (muxed()) {
        return writeMuxedFrame(data, bytes, role);
    }
    // Frames compressed by the caller are stored directly as key frames. Other frames go through
    // the codec with the flags for their role.
    const int code = m_byCaller
        ? m_video->write(m_frames, data, bytes, avi::kKeyFrameFlag)
        : m_codec->write(m_frames, 1, data, bytes, avi::kKeyFrameFlag | avi::frameRoleFlags(role));
    if (code == avi::kOk) {
        ++m_frames;
        m_writeback->reached(m_file.device().pos());
    }
    return code;
}

int VideoWriter::writeRepeat()
{
    if (m_abandoned) {
        return avi::kErrorStopped;
    }
    // A repeat is refused unless repeats are stored and there is an earlier frame for it to
    // repeat.
    if (!repeatsStored() || m_frames == 0) {
        return avi::kErrorBadArgument;
    }
    if (const int code = writeSoundOfNextFrame(); code != avi::kOk) {
        return code;
    }
    if (muxed()) {
        // The held frame shows one tick longer.
        if (m_heldPosition < 0) {
            return avi::kErrorBadArgument;
        }
        ++m_heldDuration;
        ++m_frames;
        return avi::kOk;
    }
    // Through the codec, a repeat only advances the index, so the next frame's index leaves a gap.
    if (!m_byCaller) {
        ++m_frames;
        return avi::kOk;
    }
    // Frames compressed by the caller get an empty chunk in place of a repeat.
    const int code = m_video->write(m_frames, nullptr, 0, 0);
    if (code == avi::kOk) {
        ++m_frames;
        m_writeback->reached(m_file.device().pos());
    }
    return code;
}

QSize VideoWriter::storedSize() const
{
    if (muxed()) {
        return m_codedSize;
    }
    const auto* raw = dynamic_cast<const avi::RawStream*>(m_video);
    // The size is known only for a raw stream, and the height's sign is dropped.
    return raw != nullptr ? QSize(raw->width(), std::abs(raw->height())) : QSize();
}

void VideoWriter::setStopCheck(std::function<bool()> stopRequested)
{
    m_stopCheck = std::move(stopRequested);
}

int VideoWriter::flush()
{
    if (muxed()) {
        return flushMuxed();
    }
    if (!m_codec) {
        return avi::kOk;
    }
    // The codec checks this while flushing, so an abandoned run or a stop from the caller cuts the
    // flush short.
    m_codec->setStopCheck([this] { return m_abandoned || (m_stopCheck && m_stopCheck()); });
    return m_codec->flush();
}

int VideoWriter::finish()
{
    // The sound ends with the video: a frame that did not make it shortens it.
    const int sound = m_reader && !m_abandoned
        ? writeSoundUntil(showSampleCount(m_timing, m_frames), true)
        : avi::kOk;
    // A sound failure skips the flush, but the codec and container are still released.
    const int flushed = sound != avi::kOk ? sound : flush();
    m_codec.reset();
    const int closed = m_container ? m_container->close() : avi::kOk;
    m_container.reset();
    if (muxed()) {
        m_videoEncoder.reset();
        // The muxer is finished only if everything before it succeeded. The first failure is what
        // gets returned.
        const int ended = flushed == avi::kOk && m_muxer ? m_muxer->finish() : avi::kOk;
        m_muxer.reset();
        return flushed != avi::kOk ? flushed : (ended != avi::kOk ? muxerFailed(ended) : ended);
    }
    return flushed != avi::kOk ? flushed : closed;
}

bool VideoWriter::commit(const ReplaceGuard& guard)
{
    m_writeback.reset(); // before the file is renamed
    if (m_abandoned || !m_file.finish()) {
        return false;
    }
    tellPartialName(); // named now, to be removed if the run is ended from outside
    const auto replace = [this] { return m_file.replaceTarget(); };
    // A successful replace sets m_committed, which stops the destructor from abandoning the codec.
    m_committed = guard ? guard(replace) : replace();
    return m_committed;
}

void VideoWriter::dropHeldFrames()
{
    // Frames still held by the video encoder or the codec are dropped without being written.
    m_videoEncoder.reset();
    if (m_codec) {
        m_codec->abandon();
    }
}

void VideoWriter::abandon()
{
    m_abandoned = true;
    // Once m_abandoned is set, later frames and repeats return kErrorStopped, commit refuses, and
    // finish writes no more sound.
    m_file.discard();
}

int VideoWriter::muxerFailed(int code)
{
    // Only the first container error is kept. If the muxer has no text of its own, the text for
    // the result code is used.
    if (m_containerError.isEmpty()) {
        const QString why = m_muxer ? m_muxer->errorText() : QString();
        m_containerError = QStringLiteral("cannot write %1: %2")
                               .arg(QDir::toNativeSeparators(m_file.target()),
                                   why.isEmpty() ? avi::resultText(code) : why);
    }
    return code;
}

int VideoWriter::openMuxer()
{
    QString why;
    const int code = media::LavfMuxer::open(m_muxer, m_kind, m_file.handle(), &why);
    if (code != avi::kOk) {
        m_containerError = QStringLiteral("cannot write %1: %2")
                               .arg(QDir::toNativeSeparators(m_file.target()), why);
        return code;
    }
    // The compression dialog is shown an AVI stream: one in memory, never written out.
    m_dialogBuffer.open(QIODevice::ReadWrite);
    // addVideo and start still create and set up their streams on this in-memory container.
    return avi::fileOpenDevice(m_container, m_dialogBuffer);
}

int VideoWriter::startMuxer(const avi::CompressOptions& options, const QByteArray& bitmapFormat)
{
    const avi::CodecInfo* codec = avi::findCodecByHandler(options.fccHandler);
    if (codec == nullptr) {
        m_containerError = QStringLiteral("cannot write %1: the chosen codec is not installed")
                               .arg(QDir::toNativeSeparators(m_file.target()));
        return avi::kErrorCompressor;
    }
    if (const QString refusal = avi::containerRefusal(*codec, m_kind); !refusal.isEmpty()) {
        m_containerError = QStringLiteral("cannot write %1: %2")
                               .arg(QDir::toNativeSeparators(m_file.target()), refusal);
        return avi::kErrorCompressor;
    }
    media::VideoStreamParams params;
    int code = avi::kOk;
    if (m_byCaller) {
        params.codec = media::VideoCodec::Mjpeg;
        params.codedWidth = m_frameSize.width();
        params.codedHeight = m_frameSize.height();
        params.colours.range = 2; // JPEG's full range
    } else {
        avi::BitmapInput input;
        code = avi::parseBitmapInput(bitmapFormat.constData(), bitmapFormat.size(), input);
        // A codec without an encoder name stores the frames as they arrive.
        m_rawFrames = code == avi::kOk && codec->encoderName == nullptr;
        if (code == avi::kOk && m_rawFrames) {
            code = avi::rawStreamParams(input, m_timing.scale, m_timing.rate, params);
        } else if (code == avi::kOk) {
            code = avi::Encoder::openForContainer(
                m_videoEncoder, *codec, options, input, m_timing.scale, m_timing.rate);
            if (code == avi::kOk) {
                params = m_videoEncoder->streamParams();
            }
        }
        if (code != avi::kOk) {
            return code;
        }
    }
    // The time base is scale / rate, so one tick is one frame; a pause of 0.4 s gives {2, 5}.
    params.timeBase = {int(m_timing.scale), int(m_timing.rate)};
    params.frameDuration = 1; // one tick per picture, the last one too
    m_codedSize = QSize(params.codedWidth, params.codedHeight);
    code = m_muxer->addVideoStream(params, m_videoIndex);
    // A sound stream is added only when addSound kept an encoder, so music must be added before
    // start.
    if (code == avi::kOk && m_encoder) {
        code = addMuxedSound();
    }
    if (code == avi::kOk) {
        code = m_muxer->begin();
    }
    return code != avi::kOk ? muxerFailed(code) : code;
}

int VideoWriter::addMuxedSound()
{
    const AudioStreamFormat& format = m_encoder->format();
    media::AudioStreamParams params;
    // Any codec other than AAC or FLAC is stored as 16-bit PCM.
    params.codec = format.codec == AudioCodec::Aac ? media::AudioCodec::Aac
        : format.codec == AudioCodec::Flac         ? media::AudioCodec::Flac
                                                   : media::AudioCodec::Pcm16;
    params.sampleRate = format.sampleRate;
    params.channels = format.channels;
    params.extradata = QByteArray(
        reinterpret_cast<const char*>(format.extradata.data()), qsizetype(format.extradata.size()));
    params.frameSize = format.frameSize;
    params.initialPadding = format.initialPadding;
    params.bitRate = int(format.bitRate);
    return m_muxer->addAudioStream(params, m_soundIndex);
}

int VideoWriter::writeMuxedFrame(const void* data, qint64 bytes, avi::FrameRole role)
{
    // The sound up to the frame is in already, as for AVI.
    int code = avi::kOk;
    if (m_videoEncoder) {
        code = m_videoEncoder->encode(
            static_cast<const uint8_t*>(data), m_frames,
            [this](qint64 position, const uint8_t* packet, int size, bool key) {
                // Each encoded packet lasts one tick.
                const int w = m_muxer->write({m_videoIndex, position, 1, packet, size, key});
                return w != avi::kOk ? muxerFailed(w) : w;
            },
            role);
    } else {
        // Held back until the next frame, so that repeats lengthen it instead of storing it
        // again.
        code = writeHeldPacket();
        const auto* bytesIn = static_cast<const uint8_t*>(data);
        m_heldPacket.assign(bytesIn, bytesIn + bytes);
        m_heldPosition = m_frames;
        m_heldDuration = 1;
    }
    if (code == avi::kOk) {
        ++m_frames;
    }
    return code;
}

int VideoWriter::writeHeldPacket()
{
    if (m_heldPosition < 0) {
        return avi::kOk;
    }
    const int code = m_muxer->write({m_videoIndex, m_heldPosition, m_heldDuration,
        m_heldPacket.data(), int(m_heldPacket.size()), true});
    // The held packet counts as written even when the write fails.
    m_heldPosition = -1;
    return code != avi::kOk ? muxerFailed(code) : code;
}

int VideoWriter::flushMuxed()
{
    if (!m_videoEncoder) {
        // With no video encoder, only the last held picture remains to be written; an encoder is
        // instead drained under the same stop check as flush.
        return writeHeldPacket();
    }
    return m_videoEncoder->flush(
        [this](qint64 position, const uint8_t* packet, int size, bool key) {
            const int w = m_muxer->write({m_videoIndex, position, 1, packet, size, key});
            return w != avi::kOk ? muxerFailed(w) : w;
        },
        [this] { return m_abandoned || (m_stopCheck && m_stopCheck()); });
}

} // namespace stillreel
