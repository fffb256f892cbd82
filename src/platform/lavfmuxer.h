#pragma once

// MP4 and Matroska, written by libavformat into a file descriptor we own. Streams are told
// as plain values and packets come with whole time stamps in their stream's own time base,
// so a picture shown 3 s lasts exactly 3 s in the file, the last one included. MP4 files
// get their index (the 'moov' box) in front of the media data, so playback can begin while
// the file is still arriving. Results are the AVI service's (kOk or a negative error); the
// reason is in errorText(), and it names no file: the caller knows which one it writes.

#include "container.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>

namespace stillreel::media {

struct Rational {
    int num = 0;
    int den = 1;
};

enum class VideoCodec { Raw, Mjpeg, Ffv1, Mpeg4, H264 };
enum class AudioCodec { Aac, Flac, Pcm16 };

// What the pixels mean, as ISO/IEC 23091-2 (H.273) numbers them: libavcodec's AVColor*
// values are the same numbers. 0 / 2 say "not told".
struct ColourTags {
    int range = 0; // 1 limited (video), 2 full (JPEG)
    int primaries = 2;
    int transfer = 2;
    int matrix = 2;
};

struct VideoStreamParams {
    VideoCodec codec = VideoCodec::H264;
    // The coded pictures, padding included.
    int codedWidth = 0;
    int codedHeight = 0;
    // The picture the viewer should see; 0 means the coded size. A padded picture keeps its
    // own proportions on screen through the sample aspect ratio.
    int displayWidth = 0;
    int displayHeight = 0;
    Rational timeBase; // seconds per tick
    // Ticks a packet lasts, as one frame per picture at a fixed pause does; 0 when they vary.
    // Matroska states it once for the track (its blocks carry none of their own then), so
    // players give each frame, the last one too, its time; a packet held for a whole number
    // of them carries its own time, and one that lasts otherwise is refused.
    int64_t frameDuration = 0;
    QByteArray extradata; // the codec's global headers
    ColourTags colours;
    // Raw only: bits per pixel of the bottom-up bitmap rows (24 or 32), each row padded to
    // four bytes, as the AVI file stores them.
    int bitCount = 24;
};

struct AudioStreamParams {
    AudioCodec codec = AudioCodec::Aac;
    int sampleRate = 48000;
    int channels = 2;
    Rational timeBase; // 0/1: one tick per sample
    QByteArray extradata; // AAC's AudioSpecificConfig, FLAC's STREAMINFO
    int frameSize = 0; // samples per packet, when the codec has a fixed number
    int initialPadding = 0; // the encoder's priming samples, which players skip
    int bitRate = 0;
};

// One packet: its time stamp and duration in the stream's time base (the duration counts,
// for the last packet shows that long).
struct MuxPacket {
    int stream = 0;
    int64_t pts = 0;
    int64_t duration = 0;
    const uint8_t* data = nullptr;
    int size = 0;
    bool key = true;
};

// The codecs a container takes: empty when it takes it, else the reason, in words a user
// reads ("MP4 takes H.264 or MPEG-4 video").
QString videoCodecRefusal(Container container, VideoCodec codec);
QString audioCodecRefusal(Container container, AudioCodec codec);

class LavfMuxer {
public:
    ~LavfMuxer();
    LavfMuxer(const LavfMuxer&) = delete;
    LavfMuxer& operator=(const LavfMuxer&) = delete;

    // fd: a regular file opened for reading and writing, written from offset 0; it stays the
    // caller's. MP4 reads back what it wrote to move its index to the front. AVI is not
    // written here.
    static int open(
        std::unique_ptr<LavfMuxer>& out, Container container, int fd, QString* error = nullptr);

    // Before begin(). index: the stream's number for write().
    int addVideoStream(const VideoStreamParams& params, int& index);
    int addAudioStream(const AudioStreamParams& params, int& index);

    // Writes the container's header; streams are fixed from here on.
    int begin();
    // Packets of one stream in time order; streams may interleave in any order. Matroska
    // counts milliseconds: each time is rounded there once, so no error adds up.
    int write(const MuxPacket& packet);
    // Writes the index and ends the file. The file is complete only when this returns kOk.
    int finish();

    QString errorText() const { return m_error; }

private:
    struct Impl;
    explicit LavfMuxer(std::unique_ptr<Impl> impl);
    int fail(int result, const QString& reason);
    int failIo(int result, int averror, const QString& what);

    std::unique_ptr<Impl> m_impl;
    QString m_error;
};

} // namespace stillreel::media
