#pragma once

// The AVI file service: a RIFF AVI writer with OpenDML (AVI 2.0) extents and
// indexes, and compressed streams backed by libavcodec. The operations keep the
// shape the video writer expects of a system AVI service: results are 0 on
// success, handles are released by their owner.

#include "container.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

namespace stillreel {
class Dialogs;
}

namespace stillreel::avi {

constexpr int kOk = 0;
// Failure results are negative, HRESULT-like.
constexpr int kErrorFileOpen = -0x7ffbbf00;
constexpr int kErrorWrite = -0x7ffbbeff;
constexpr int kErrorBadFormat = -0x7ffbbefe;
constexpr int kErrorNoCompressor = -0x7ffbbefd;
constexpr int kErrorCompressor = -0x7ffbbefc;
constexpr int kErrorBadArgument = -0x7ffbbefb;
constexpr int kErrorStopped = -0x7ffbbefa; // the owner asked the work to stop

constexpr unsigned kOpenWrite = 0x0001;
constexpr unsigned kOpenCreate = 0x1000;
constexpr uint32_t kKeyFrameFlag = 0x10;
constexpr unsigned kSaveOptionsKeyFrames = 1;
constexpr unsigned kSaveOptionsDataRate = 2;
// CompressOptions::flags of a moving show's stream, set by the writer rather than the
// dialog: key frames come where each picture starts (and where the user asked), not at the
// codec's own interval, so a picture held still is never coded again.
constexpr unsigned kCompressMovingShow = 0x100;
// With kCompressMovingShow: every frame moves (pan and zoom), so the codec codes each one
// anew. Its search for motion then buys little size for much time: H.264 takes a quicker
// search at a finer quantiser, the same picture quality at about a third of the time.
constexpr unsigned kCompressEveryFrameMoves = 0x200;

// What a frame is to a moving show, for codecs that predict between frames, given to
// CompressedStream::write in its flags. A moving show spends its bits on the pictures the
// viewer looks at, not on the moments between them.
enum class FrameRole {
    Plain, // as any frame of a still slideshow
    Passing, // a frame of a crossfade: gone in a moment, coded coarser
    Opening, // the first frame of a picture shown alone: a key frame at full quality
};
constexpr uint32_t kPassingFrameFlag = 0x10000;
constexpr uint32_t kOpeningFrameFlag = 0x20000;

constexpr uint32_t frameRoleFlags(FrameRole role)
{
    return role == FrameRole::Passing ? kPassingFrameFlag
        : role == FrameRole::Opening  ? kOpeningFrameFlag
                                      : 0;
}
constexpr FrameRole frameRoleOf(uint32_t flags)
{
    return (flags & kPassingFrameFlag) != 0 ? FrameRole::Passing
        : (flags & kOpeningFrameFlag) != 0  ? FrameRole::Opening
                                            : FrameRole::Plain;
}

// Before a RIFF extent reaches this size the writer starts the next 'AVIX' extent.
constexpr qint64 kDefaultExtentLimit = qint64(1000) * 1024 * 1024;

constexpr uint32_t fourcc(char a, char b, char c, char d)
{
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16
        | uint32_t(uint8_t(d)) << 24;
}
// StreamHeader::fccType of a file's one video stream (0 means the same) and of its audio
// streams.
constexpr uint32_t kStreamTypeVideo = fourcc('v', 'i', 'd', 's');
constexpr uint32_t kStreamTypeAudio = fourcc('a', 'u', 'd', 's');

// Four characters of text, padded with blanks when shorter.
uint32_t stringToFourcc(const QString& text);

struct Rect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// The stream-information record handed to createStream.
struct StreamHeader {
    uint32_t fccType = 0;
    uint32_t fccHandler = 0;
    uint32_t flags = 0;
    uint32_t capabilities = 0;
    uint16_t priority = 0;
    uint16_t language = 0;
    uint32_t scale = 0;
    uint32_t rate = 0;
    uint32_t start = 0;
    uint32_t length = 0;
    uint32_t initialFrames = 0;
    uint32_t suggestedBufferSize = 0;
    uint32_t quality = 0;
    uint32_t sampleSize = 0;
    Rect frame;
    uint32_t editCount = 0;
    uint32_t formatChangeCount = 0;
    QString name;
};

// What the compression dialog chose. fccHandler names the codec by its
// four-character code; "DIB " is full frames (uncompressed).
struct CompressOptions {
    uint32_t fccType = 0;
    uint32_t fccHandler = 0;
    uint32_t keyFrameEvery = 0; // 0: the codec's choice
    uint32_t quality = 0; // 0..10000, as the dialog's slider gives it
    uint32_t bytesPerSecond = 0; // 0: no data-rate limit
    uint32_t flags = 0; // 1: keyFrameEvery valid, 2: bytesPerSecond valid, kCompressMovingShow
    // The file the frames go into, where the dialog offers a choice; the AVI service itself
    // writes AVI only.
    media::Container container = media::Container::Avi;
    // Motion JPEG stores a JPEG photo that fills the frame as it is (upright, baseline, chroma
    // halved both ways) as its own data; every other frame is compressed. Only the writer that
    // knows each frame's picture can do it; the service's compressor never sees the photos.
    bool keepFittingPhotos = false;
};

// Counted initialisation: every init needs one exit; an extra exit does nothing.
int fileInit();
void fileExit();
int initCount();

class Stream;
class CompressedStream;

class File {
public:
    virtual ~File() = default;
    // The stream belongs to the file and stays valid until the file is closed. One video
    // stream and any number of audio streams, all made before the first write; streams are
    // numbered in the order they are made.
    virtual int createStream(Stream*& out, const StreamHeader& header) = 0;
    // Finishes the headers and indexes; the first failure of any write is the result.
    virtual int close() = 0;
};

class Stream {
public:
    virtual ~Stream() = default;
    virtual const StreamHeader& header() const = 0;
    // Video: a BITMAPINFOHEADER. Audio: WAVEFORMATEX bytes (see platform/waveformat.h).
    virtual int setFormat(const void* format, qint64 size) = 0;
    // Video: start is the frame's number; skipped numbers repeat the previous frame.
    // Audio: start is samplesWritten(); the bytes are whole blocks of PCM, or one whole frame
    // of a codec such as MP3. Any order of the streams' writes makes a sound file; players
    // like each interval's audio just before its frames.
    virtual int write(qint64 start, const void* data, qint64 bytes, uint32_t flags) = 0;
    // In the stream's own units: frames, PCM blocks, or codec frames.
    virtual qint64 samplesWritten() const = 0;
};

class CompressedStream {
public:
    virtual ~CompressedStream() = default;
    // format: a BITMAPINFOHEADER (with colour table for 8-bit) describing the frames given to
    // write.
    virtual int setFormat(qint64 position, const void* format, qint64 size) = 0;
    // flags: frameRoleFlags() of the frame; the stream sets the key-frame flag itself.
    virtual int write(qint64 start, qint64 samples, const void* data, qint64 bytes, uint32_t flags)
        = 0;
    // Drains the encoder; called by the owner before the file closes. Idempotent.
    virtual int flush() = 0;
    // Asked between the packets of a drain; true stops it with kErrorStopped. May yield to
    // the owner's events.
    virtual void setStopCheck(std::function<bool()> stopRequested) = 0;
    // The video will not be finished: the frames the codec still holds are thrown away, not
    // encoded, and no later flush or release encodes anything.
    virtual void abandon() = 0;
};

// mode: kOpenWrite | kOpenCreate creates or replaces the file at path.
int fileOpen(std::unique_ptr<File>& out, const QString& path, unsigned mode,
    qint64 extentLimit = kDefaultExtentLimit);
// The same over any device (tests use buffers and devices that fail); the device must stay open
// and seekable while the file is in use.
int fileOpenDevice(
    std::unique_ptr<File>& out, QIODevice& device, qint64 extentLimit = kDefaultExtentLimit);

// Shows the compression dialog through dialogs: 1 confirmed, 0 cancelled, negative on error.
int saveOptions(Dialogs& dialogs, unsigned flags, Stream& stream, CompressOptions& options);
void saveOptionsFree(CompressOptions& options);

int makeCompressedStream(
    std::unique_ptr<CompressedStream>& out, Stream& raw, const CompressOptions& options);

// Text for a result code, for messages.
QString resultText(int result);

} // namespace stillreel::avi
