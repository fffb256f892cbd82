#pragma once

// Frames, whole-file writing and the outside readers (ffprobe, ffmpeg) for the AVI tests.

#include "platform/aviservice.h"

#include <QBuffer>
#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

namespace stillreel::test {

struct TestBitmap {
    QByteArray format; // BITMAPINFOHEADER (+ colour table)
    QByteArray bits; // rows as a bitmap holds them
    int width = 0;
    int height = 0;
    int bitCount = 24;
    bool topDown = false;
};

// A picture that differs from frame to frame, so inter-frame codecs have work to do.
TestBitmap makeBitmap(int width, int height, int bitCount, int frameNo, bool topDown = false);
// The picture as top-down BGR24 rows without padding: what ffmpeg's bgr24 output holds.
QByteArray topDownBgr(const TestBitmap& bitmap);

struct WriteRequest {
    uint32_t handler = avi::fourcc('D', 'I', 'B', ' ');
    uint32_t quality = 9000;
    uint32_t keyFrameEvery = 0;
    uint32_t bytesPerSecond = 0;
    uint32_t scale = 1;
    uint32_t rate = 5;
    qint64 extentLimit = avi::kDefaultExtentLimit;
};

// Writes frames in the order the video writer calls the service; every step must succeed.
// Returns the first non-zero result, or kOk.
int writeAviFile(
    QIODevice& device, const WriteRequest& request, const std::vector<TestBitmap>& frames);
int writeAviPath(
    const QString& path, const WriteRequest& request, const std::vector<TestBitmap>& frames);

// ffprobe's first video stream as key=value pairs (codec_name, width, height,
// nb_read_frames, r_frame_rate, ...), plus "streams" with the stream count.
QMap<QString, QString> probe(const QString& path);
// Runs ffmpeg with -v error -xerror to decode every frame; returns its stderr (empty when
// clean) or a note that it failed.
QString decodeErrors(const QString& path);
// Decodes to top-down BGR24 bytes.
QByteArray decodeBgr(const QString& path);

bool haveFfmpeg();

// ffprobe -show_streams -count_packets: one map per stream, in order (codec_type, codec_name,
// start_time, duration_ts, duration, nb_frames, nb_read_packets, sample_rate, channels, ...).
std::vector<QMap<QString, QString>> probeStreams(const QString& path);
// The first audio stream decoded by ffmpeg to interleaved signed 16-bit samples.
QByteArray decodeAudioS16(const QString& path);

bool haveGstreamer();
// Plays the file's first video and audio streams through GStreamer's AVI demuxer into
// fakesinks, decoding the audio when asked: empty when gst-launch-1.0 ends cleanly,
// otherwise what it said.
QString gstreamerErrors(const QString& path, bool decodeAudio);
// The first audio stream as GStreamer's AVI demuxer and audioconvert give it, in a raw
// audio format of GStreamer's ("S16LE", "U8").
QByteArray gstreamerAudio(const QString& path, const QString& format);

// A disk that fills up: writes fail once the device holds limit bytes.
class FillingDevice : public QBuffer {
public:
    explicit FillingDevice(qint64 limit);

protected:
    qint64 writeData(const char* data, qint64 size) override;

private:
    qint64 m_limit;
};

// An AVI file in memory with its one raw stream, for tests that drive the service by hand.
struct BufferedAvi {
    QBuffer buffer;
    std::unique_ptr<avi::File> file;
    avi::Stream* raw = nullptr;

    // Opens the file and creates the stream at `rate` frames per second: kOk or the
    // service's error.
    int open(uint32_t rate);
};

} // namespace stillreel::test
