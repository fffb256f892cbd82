#pragma once

// The back half both roads share: everything that happens to a frame once it is made. The
// video grows in a file beside the target that has no name until it is complete; the
// container over that file takes the streams; the frames reach the video stream either
// compressed already (Motion JPEG made by the engine on every core) or as bitmaps for a codec;
// at the end the codec hands over what it holds, the container finishes its headers and
// indexes, and the file takes the target's place, or all of it is thrown away and an older
// video stays as it was. Every step answers with the AVI service's result, so each road can
// report it as the service's own.

#include "engine/timing.h"
#include "platform/aviservice.h"
#include "platform/container.h"
#include "platform/outputfile.h"

#include <QBuffer>
#include <QByteArray>
#include <QSize>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace stillreel {

class AudioEncoder;
struct AudioPacket;
struct MusicChoice;
struct MusicTrack;
struct SoundPlan;
class SoundtrackReader;
class Writeback;

namespace avi {
class Encoder;
}
namespace media {
class LavfMuxer;
}

enum class AudioCodec;

// Why a file of this type cannot carry the sound codec, naming those it can; empty when it
// can. AVI carries PCM and MP3, MP4 AAC, Matroska FLAC and PCM.
QString soundCodecRefusal(media::Container container, AudioCodec codec);
// The sound codec a file of this type gets: the chosen one where the type carries it,
// otherwise (and when none is chosen) its usual one: PCM in AVI, AAC in MP4, FLAC in Matroska.
AudioCodec soundCodecFor(media::Container container, std::optional<AudioCodec> chosen);

// The video stream's header for frames of the given size shown scale/rate seconds each.
avi::StreamHeader videoStreamHeader(QSize frame, uint32_t scale, uint32_t rate);

class VideoWriter {
public:
    explicit VideoWriter(QString target);
    // MP4 and Matroska go through their own muxer, with exact time stamps; AVI as above.
    VideoWriter(QString target, media::Container container);
    // An uncommitted video is thrown away: what the codec holds is not encoded.
    ~VideoWriter();
    VideoWriter(const VideoWriter&) = delete;
    VideoWriter& operator=(const VideoWriter&) = delete;

    // Told the unfinished file's name whenever it changes (empty while it has none), so a
    // stop that cannot wait for the writer can remove it.
    void setPartialNameListener(std::function<void(const QString&)> listener);

    // Opens the new file beside the target and the container over it. kErrorFileOpen with
    // errorText() when the folder takes no new file.
    int open();
    // The video stream; video() is the container's own stream, as the compression dialog
    // wants it.
    int addVideo(const avi::StreamHeader& header);
    avi::Stream& video() { return *m_video; }
    // The show's sound beside the video, as the reader gives it and the encoder makes it,
    // after addVideo and before start. From then on each frame goes into the file after the
    // sound up to its end, in whole seconds, so players find the two side by side.
    int addSound(std::unique_ptr<SoundtrackReader> reader, std::unique_ptr<AudioEncoder> encoder);
    // The same for the user's music, laid under the show as the plan says; kErrorCompressor
    // with soundErrorText() when the chosen sound codec cannot be had.
    int addMusic(const MusicChoice& choice, std::vector<MusicTrack> tracks, const SoundPlan& plan);
    // Why the sound failed, naming the music file where one is to blame.
    QString soundErrorText() const { return m_soundError; }

    // Sets the stream's format for the chosen compression. When engineMayCompress and the
    // choice is one the engine makes itself, frames then come as Motion JPEG pictures of the
    // stream's frame size (compressedByCaller()); otherwise as bitmaps bitmapFormat describes,
    // for the codec.
    int start(const avi::CompressOptions& options, const QByteArray& bitmapFormat,
        bool engineMayCompress);
    // Before start: the frames are a moving show's, each given with its role, so a codec
    // that predicts between frames codes each picture once, where it starts, and its
    // crossfades coarser (avi::kCompressMovingShow). everyFrameMoves: pan and zoom, no frame
    // held (avi::kCompressEveryFrameMoves).
    void setMovingShow(bool everyFrameMoves)
    {
        m_moving = true;
        m_everyFrameMoves = everyFrameMoves;
    }
    bool compressedByCaller() const { return m_byCaller; }

    // Appends the next frame. Safe on another thread than the one that opened the writer, one
    // call at a time.
    int writeFrame(const void* data, qint64 bytes, avi::FrameRole role = avi::FrameRole::Plain);
    qint64 framesWritten() const { return m_frames; }
    // Whether writeRepeat() may stand for a frame: with codecs whose frames stand alone
    // (the engine's own Motion JPEG, FFV1, full frames) an empty chunk shows the previous
    // picture again, as players take it; so too MPEG-4 in an AVI of a moving show, whose
    // next frame is predicted from the held picture; in MP4 and Matroska the previous frame
    // lasts longer. H.264 gets each frame whole: a frame that changes nothing costs it little.
    bool repeatsStored() const { return m_byCaller || m_repeatsByGap || (muxed() && m_rawFrames); }
    // Appends the previous frame again as an empty chunk; only when repeatsStored(). The
    // frame after a repeat must be written whole.
    int writeRepeat();
    // The picture size the file stores once started: a codec may code a larger one.
    QSize storedSize() const;

    // Asked between the packets of the codec's last drain; true stops it with kErrorStopped.
    void setStopCheck(std::function<bool()> stopRequested);
    // The codec hands over every frame it still holds. Idempotent.
    int flush();
    // Flushes, then closes the container, whose first failed write is the result.
    int finish();

    // What guards the last step: given the replacement, runs it or refuses (false).
    using ReplaceGuard = std::function<bool(const std::function<bool()>& replace)>;
    // Syncs the finished file and puts it in the target's place; false with errorText(),
    // the target as it was, when that fails or the guard refuses.
    bool commit(const ReplaceGuard& guard = {});
    // The video is lost anyway: the codec throws away the frames it holds instead of encoding
    // them. Not while another thread is inside writeFrame or flush.
    void dropHeldFrames();
    // The video will not be finished: the codec throws away what it holds, no later step
    // encodes anything, and the unfinished file loses any name it has. Safe while another
    // thread is inside writeFrame or flush, which then soon end.
    void abandon();
    bool abandoned() const { return m_abandoned; }

    QString errorText() const { return m_file.errorText(); }
    // Why the last write through the file failed, naming it; empty when it did not.
    QString writeErrorText() const { return m_file.writeErrorText(); }
    // Why MP4 or Matroska could not be written, naming the file; empty when nothing failed
    // there.
    QString containerErrorText() const { return m_containerError; }

private:
    void tellPartialName();
    // Writes the sound up to sample `until` (at most the show's), in one-second chunks; the
    // encoder's last packets once the show's sound is all in, or when `last`.
    int writeSoundUntil(int64_t until, bool last);
    int writeSoundPackets(std::vector<AudioPacket>& packets);
    int writeSoundOfNextFrame();
    int soundFailed(const QString& why, int code);
    bool muxed() const { return m_kind != media::Container::Avi; }
    int openMuxer();
    int startMuxer(const avi::CompressOptions& options, const QByteArray& bitmapFormat);
    int addMuxedSound();
    int writeMuxedFrame(const void* data, qint64 bytes, avi::FrameRole role);
    int writeHeldPacket();
    int flushMuxed();
    int muxerFailed(int code);

    OutputFile m_file;
    std::function<void(const QString&)> m_partialListener;
    std::function<bool()> m_stopCheck;
    std::unique_ptr<Writeback> m_writeback; // uses m_file's descriptor
    std::unique_ptr<avi::File> m_container;
    avi::Stream* m_video = nullptr; // belongs to m_container
    std::unique_ptr<avi::CompressedStream> m_codec;
    QSize m_frameSize;
    FrameTiming m_timing;
    avi::Stream* m_sound = nullptr; // belongs to m_container
    std::unique_ptr<SoundtrackReader> m_reader;
    std::unique_ptr<AudioEncoder> m_encoder;
    int64_t m_soundRead = 0;
    std::vector<float> m_soundChunk; // one second of sound at a time, kept between frames
    bool m_soundFinished = false;
    QString m_soundError;
    bool m_byCaller = false;
    bool m_moving = false;
    bool m_everyFrameMoves = false;
    // The codec's packets keep their frame's position, so a position skipped becomes an
    // empty chunk when the next frame is stored.
    bool m_repeatsByGap = false;
    qint64 m_frames = 0;
    bool m_committed = false;
    std::atomic<bool> m_abandoned = false;
    media::Container m_kind = media::Container::Avi;
    std::unique_ptr<media::LavfMuxer> m_muxer;
    // Holds the stream the compression dialog is shown, for a file that is not an AVI.
    QBuffer m_dialogBuffer;
    std::unique_ptr<avi::Encoder> m_videoEncoder;
    bool m_rawFrames = false;
    int m_videoIndex = -1;
    int m_soundIndex = -1;
    // MP4 and Matroska frames written as they come: the newest, with the ticks it shows.
    std::vector<uint8_t> m_heldPacket;
    qint64 m_heldPosition = -1;
    qint64 m_heldDuration = 0;
    QSize m_codedSize;
    QString m_containerError;
};

} // namespace stillreel
