// A soundtrack beside the pictures: audio streams in the AVI file, their headers and indexes,
// in every order a caller may write them, as outside players read them.

#include "avireader.h"
#include "avitestutil.h"
#include "platform/aviservice.h"
#include "platform/waveformat.h"

#include <QBuffer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <cmath>
#include <gtest/gtest.h>

using namespace stillreel;
using namespace stillreel::avi;
using namespace stillreel::test;

namespace {

// Together with kFps this fixes how much sound each picture carries: 48000 / 5 = 9600 samples,
// which kSamplesPerFrame holds.
constexpr uint32_t kSampleRate = 48000;
constexpr uint32_t kFps = 5;
// Integer division is exact here: 48000 / 5 = 9600 samples, so interval k covers samples 9600k up
// to 9600(k+1).
constexpr qint64 kSamplesPerFrame = kSampleRate / kFps; // one picture's time of audio
constexpr int kMp3FrameSamples = 1152;
// The layer 3 frame size 144 * bit rate / sample rate gives 144 * 128000 / 48000 = 384 bytes. No
// padding byte is added, so every frame is the same size.
constexpr int kMp3FrameBytes = 384; // 128 kbit/s at 48 kHz, no padding

QByteArray bytesOf(const std::vector<uint8_t>& v)
{
    return QByteArray(reinterpret_cast<const char*>(v.data()), qsizetype(v.size()));
}

// Stereo 16-bit: a different tone on each side, so a swapped or shifted sample shows.
QByteArray sine(qint64 samples)
{
    // Each stereo 16-bit sample takes four bytes, left then right. qToLittleEndian stores them in
    // file order whatever the host's byte order.
    QByteArray out(samples * 4, '\0');
    auto* p = reinterpret_cast<int16_t*>(out.data());
    for (qint64 i = 0; i < samples; ++i) {
        const double t = double(i) / kSampleRate;
        p[2 * i] = qToLittleEndian(int16_t(std::lround(8000 * std::sin(2 * M_PI * 440 * t))));
        p[2 * i + 1] = qToLittleEndian(int16_t(std::lround(6000 * std::sin(2 * M_PI * 660 * t))));
    }
    return out;
}

// An MPEG-1 layer 3 frame, 48 kHz stereo at 128 kbit/s, that decodes to silence: a real
// frame header, all side information zero.
QByteArray silentMp3Frame()
{
    QByteArray frame(kMp3FrameBytes, '\0');
    frame[0] = char(0xff);
    frame[1] = char(0xfb); // MPEG-1, layer 3, no CRC
    frame[2] = char(0x94); // 128 kbit/s, 48 kHz, no padding
    frame[3] = char(0x00); // stereo
    return frame;
}

// Pcm: stereo 16-bit. Pcm8: mono 8-bit, whose blocks of one byte make odd chunk sizes.
enum class Codec { Pcm, Pcm8, Mp3 };

int blockBytes(Codec codec)
{
    // Mp3 also gets 1 here. soundtrack returns before it reads the block size for Mp3, and the
    // test only sizes audio by it when pcm is true.
    return codec == Codec::Pcm ? 4 : 1;
}

// The 8-bit form of the sine's left side: unsigned, 128 the silence.
QByteArray toPcm8(const QByteArray& stereo16)
{
    QByteArray out(stereo16.size() / 4, '\0');
    for (qsizetype i = 0; i < out.size(); ++i) {
        const auto left = qFromLittleEndian<int16_t>(stereo16.constData() + 4 * i);
        // The arithmetic shift keeps the signed top byte and 128 moves it into 0..255. For
        // example, left 8000 gives 31 and the byte 159, while -8000 gives -32 and the byte 96.
        out[i] = char(uint8_t(128 + (left >> 8)));
    }
    return out;
}

enum class Order {
    AudioFirst, // each interval's audio, then its picture: what the video writer does
    PictureFirst, // each interval's picture, then its audio
    AllAudioFirst, // the whole soundtrack, then every picture
    AllPicturesFirst, // every picture, then the whole soundtrack
};

// One row of the SoundLayouts table: the codec, how many pictures, the extent size limit handed to
// fileOpenDevice, and the order and shape in which the sound is written.
struct SoundCase {
    const char* name;
    Codec codec;
    int frames;
    qint64 extentLimit;
    Order order;
    bool ragged; // PCM in uneven pieces, several chunks per interval
};

// gtest calls this to print a parameter in failure messages, so a failing row shows its name
// rather than raw bytes.
void PrintTo(const SoundCase& c, std::ostream* os)
{
    *os << c.name;
}

// The soundtrack as the chunks a caller hands over, each with the picture it goes with.
struct Piece {
    QByteArray bytes;
    int interval;
};

// pcm is an output: it receives the whole PCM soundtrack so the decoded audio can be checked
// against it, and it is left untouched for Mp3. Each piece's interval is the picture whose time
// the piece starts in.
std::vector<Piece> soundtrack(const SoundCase& c, QByteArray& pcm)
{
    std::vector<Piece> pieces;
    const qint64 total = qint64(c.frames) * kSamplesPerFrame;
    if (c.codec == Codec::Mp3) {
        const QByteArray frame = silentMp3Frame();
        // Ten pictures span 96000 samples, which takes 84 frames of 1152. A frame belongs to the
        // interval its first sample falls in, so the frame starting at 9216 goes with picture 0
        // and the one at 10368 with picture 1.
        for (qint64 start = 0; start < total; start += kMp3FrameSamples) {
            pieces.push_back({frame, int(start / kSamplesPerFrame)});
        }
        return pieces;
    }
    pcm = c.codec == Codec::Pcm8 ? toPcm8(sine(total)) : sine(total);
    const int block = blockBytes(c.codec);
    // Ragged pieces: sizes that never line up with the pictures.
    const qint64 sizes[] = {1000, 7, 4321, 1, 9600, 12345};
    qint64 at = 0;
    for (int k = 0; at < total; ++k) {
        const qint64 interval = at / kSamplesPerFrame;
        const qint64 intervalEnd = (interval + 1) * kSamplesPerFrame;
        // A piece never crosses an interval end. In interval 0 the ragged sizes are 1000, 7, 4321
        // and 1, and the fifth piece is cut from 9600 to the 4271 samples left. The sizes then go
        // on from 12345 in interval 1. Without ragged, each interval is one piece of 9600 samples.
        const qint64 size = c.ragged ? std::min(sizes[k % 6], intervalEnd - at) : intervalEnd - at;
        // at and size count samples, so multiplying by the block size turns them into byte offsets
        // into pcm.
        pieces.push_back({pcm.mid(at * block, size * block), int(interval)});
        at += size;
    }
    return pieces;
}

QByteArray audioFormat(Codec codec)
{
    switch (codec) {
    case Codec::Pcm: return bytesOf(pcmWaveFormat(kSampleRate, 2, 16).bytes());
    case Codec::Pcm8: return bytesOf(pcmWaveFormat(kSampleRate, 1, 8).bytes());
    case Codec::Mp3: break;
    }
    // Mp3 leaves the switch and is handled here. Because the switch covers every enumerator, each
    // codec yields a format record.
    return bytesOf(mpegLayer3WaveFormat(kSampleRate, 2, 128000).bytes());
}

struct Written {
    QByteArray file;
    std::vector<TestBitmap> pictures;
    std::vector<Piece> pieces;
    QByteArray pcm;
    int result = kOk;
};

// Writes the case's pictures and sound (or the given pieces in the given format) to device,
// or to a buffer of its own when there is none.
Written writeWithSound(const SoundCase& c, QIODevice* device = nullptr,
    std::vector<Piece> pieces = {}, QByteArray format = {})
{
    Written out;
    // Given pieces are used as they are. out.pcm then stays empty, so nothing is compared against
    // decoded PCM.
    out.pieces = pieces.empty() ? soundtrack(c, out.pcm) : std::move(pieces);
    if (format.isEmpty()) {
        format = audioFormat(c.codec);
    }
    for (int i = 0; i < c.frames; ++i) {
        out.pictures.push_back(makeBitmap(16, 8, 24, i));
    }
    QBuffer buffer;
    // The buffer is opened even when a device is given. In that case nothing goes into it, and
    // out.file comes back empty; callers that pass a device use only out.result.
    buffer.open(QIODevice::ReadWrite);
    std::unique_ptr<File> file;
    // When the open fails, file is not used: the function returns at once with that result.
    out.result = fileOpenDevice(file, device != nullptr ? *device : buffer, c.extentLimit);
    if (out.result != kOk) {
        return out;
    }
    Stream* video = nullptr;
    Stream* audio = nullptr;
    StreamHeader videoHeader;
    videoHeader.fccType = fourcc('v', 'i', 'd', 's');
    videoHeader.scale = 1;
    videoHeader.rate = kFps;
    StreamHeader audioHeader;
    audioHeader.fccType = fourcc('a', 'u', 'd', 's');
    const TestBitmap& first = out.pictures.front();
    // step keeps only the first non-zero result, but the calls after a failure still run. That way
    // a full disk shows up as the first error rather than a later one.
    auto step = [&](int r) {
        if (out.result == kOk) {
            out.result = r;
        }
    };
    step(file->createStream(video, videoHeader));
    step(file->createStream(audio, audioHeader));
    step(video->setFormat(first.format.constData(), first.format.size()));
    step(audio->setFormat(format.constData(), format.size()));

    // An interval of -1 writes every piece at once, which the AllAudioFirst and AllPicturesFirst
    // orders use.
    auto writeAudio = [&](int interval) {
        for (const Piece& p : out.pieces) {
            if (interval < 0 || p.interval == interval) {
                // The start is always samplesWritten(), so each piece is appended right after the
                // last one. For PCM this counts blocks; for MP3 it counts frames.
                step(audio->write(audio->samplesWritten(), p.bytes.constData(), p.bytes.size(), 0));
            }
        }
    };
    auto writePicture = [&](int i) {
        const QByteArray& bits = out.pictures[size_t(i)].bits;
        // Every picture is flagged as a key frame and numbered by its index.
        step(video->write(i, bits.constData(), bits.size(), kKeyFrameFlag));
    };
    if (c.order == Order::AllAudioFirst) {
        writeAudio(-1);
    }
    for (int i = 0; i < c.frames; ++i) {
        if (c.order == Order::AudioFirst) {
            writeAudio(i);
        }
        writePicture(i);
        if (c.order == Order::PictureFirst) {
            writeAudio(i);
        }
    }
    if (c.order == Order::AllPicturesFirst) {
        writeAudio(-1);
    }
    // close's own result goes through step too, so errors that only appear while the final indexes
    // and headers are written are still reported.
    const int closed = file->close();
    step(closed);
    out.file = buffer.data();
    return out;
}

std::string problems(const AviWalk& walk)
{
    return walk.problems.join(QStringLiteral("; ")).toStdString();
}

QString saved(const QTemporaryDir& dir, const QByteArray& bytes)
{
    // The name is fixed, so a second call with the same dir overwrites the earlier file. An empty
    // path means the open or the full write failed.
    const QString path = dir.filePath(QStringLiteral("sound.avi"));
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size()) {
        return {};
    }
    return path;
}

} // namespace

class SoundLayouts : public ::testing::TestWithParam<SoundCase> { };

TEST_P(SoundLayouts, HeadersIndexesAndOutsideReadersAgree)
{
    const SoundCase& c = GetParam();
    const Written w = writeWithSound(c);
    ASSERT_EQ(w.result, kOk) << resultText(w.result).toStdString();

    // The file is read back from the bytes in memory. Problems the walker reports are listed,
    // joined by problems().
    const AviWalk walk = walkAvi(w.file);
    EXPECT_TRUE(walk.problems.isEmpty()) << problems(walk);
    // Stream 1 is the audio because writeWithSound creates the video stream first.
    ASSERT_EQ(walk.streams.size(), 2u);
    const AviStreamWalk& audio = walk.streams[1];
    const bool pcm = c.codec != Codec::Mp3;
    const uint32_t block = uint32_t(blockBytes(c.codec));
    const qint64 audioSamples = qint64(c.frames) * kSamplesPerFrame;
    // This rounds up, matching the number of frames soundtrack emits: 96000 samples give 84
    // frames.
    const qint64 mp3Frames = (audioSamples + kMp3FrameSamples - 1) / kMp3FrameSamples;
    EXPECT_EQ(audio.type, fourcc('a', 'u', 'd', 's'));
    EXPECT_EQ(audio.strf, audioFormat(c.codec));
    // For PCM the header counts blocks: scale is the block size and rate is 48000 times it, so
    // rate / scale = 48000 per second and length is a count of samples. MP3 counts one frame per
    // 1152 samples and has sampleSize 0, since its chunks vary.
    EXPECT_EQ(audio.scale, pcm ? block : uint32_t(kMp3FrameSamples));
    EXPECT_EQ(audio.rate, pcm ? kSampleRate * block : kSampleRate);
    EXPECT_EQ(audio.sampleSize, pcm ? block : 0u);
    EXPECT_EQ(audio.length, pcm ? audioSamples : mp3Frames);
    EXPECT_EQ(audio.chunks, qint64(w.pieces.size()));
    EXPECT_EQ(audio.start, 0u);
    EXPECT_EQ(walk.length, uint32_t(c.frames));
    EXPECT_EQ(walk.dmlhTotalFrames, uint32_t(c.frames));
    EXPECT_EQ(walk.avihStreams, 2u);
    const uint32_t pictureBytes = uint32_t(w.pictures.front().bits.size());
    const uint32_t audioBytesPerSec
        = pcm ? kSampleRate * block : uint32_t(kMp3FrameBytes) * kSampleRate / 1152;
    EXPECT_EQ(walk.avihMaxBytesPerSec, pictureBytes * kFps + audioBytesPerSec);
    // Audio chunks are key chunks in both indexes.
    for (size_t i = 0; i < walk.samples.size(); ++i) {
        EXPECT_TRUE(walk.standardIndexKeys[i]) << "chunk " << i;
    }
    // The chunks hold what was written, in order.
    QByteArray audioBytes;
    int pictureNo = 0;
    for (size_t i = 0; i < walk.samples.size(); ++i) {
        // Audio bytes are joined across chunks because one written piece may be split or joined
        // differently between extents. Pictures must each match one chunk, in order.
        if (walk.samples[i].stream == 1) {
            audioBytes += walk.sampleData[i];
        } else {
            EXPECT_EQ(walk.sampleData[i], w.pictures[size_t(pictureNo++)].bits);
        }
    }
    QByteArray written;
    for (const Piece& p : w.pieces) {
        written += p.bytes;
    }
    EXPECT_TRUE(audioBytes == written) << "the audio chunks differ from what was written";
    // The limits below kDefaultExtentLimit are chosen small enough to need at least three RIFF
    // extents.
    if (c.extentLimit < kDefaultExtentLimit) {
        EXPECT_GE(walk.extents, 3);
        // Each extent, with the indexes of every stream in it, stays under the limit.
        qint64 pos = 0;
        // This steps over the file's top-level chunks: an 8-byte header with the size at offset 4,
        // and an odd size padded by one byte. For example, a size of 99991 moves pos on by 100000.
        while (pos + 8 <= w.file.size()) {
            const qint64 size = qFromLittleEndian<uint32_t>(w.file.constData() + pos + 4);
            EXPECT_LE(size + 8, c.extentLimit) << "extent at " << pos;
            pos += 8 + size + (size & 1);
        }
    } else {
        EXPECT_EQ(walk.extents, 1);
    }

    // PCM as ffmpeg gives it back: 16-bit signed, 8-bit widened to (byte - 128) * 256.
    QByteArray expected = w.pcm;
    // For 8-bit PCM ffmpeg's s16 output is (byte - 128) * 256, so the byte 159 becomes 7936. For
    // Mp3, block is also 1, but w.pcm is empty, so expected stays empty.
    if (block == 1) {
        expected.clear();
        for (const char byte : w.pcm) {
            const auto sample = qToLittleEndian(int16_t((uint8_t(byte) - 128) * 256));
            expected.append(reinterpret_cast<const char*>(&sample), 2);
        }
    }

    QTemporaryDir dir;
    const QString path = saved(dir, w.file);
    ASSERT_FALSE(path.isEmpty());
    // The outside readers run only when they are installed. Without them, the in-memory checks
    // above stand alone.
    if (haveFfmpeg()) {
        const auto streams = probeStreams(path);
        ASSERT_EQ(streams.size(), 2u);
        const auto& v = streams[0];
        const auto& a = streams[1];
        EXPECT_EQ(v.value(QStringLiteral("codec_type")), QStringLiteral("video"));
        EXPECT_EQ(v.value(QStringLiteral("nb_read_packets")), QString::number(c.frames));
        EXPECT_EQ(a.value(QStringLiteral("codec_type")), QStringLiteral("audio"));
        EXPECT_EQ(a.value(QStringLiteral("codec_name")),
            pcm ? (block == 4 ? QStringLiteral("pcm_s16le") : QStringLiteral("pcm_u8"))
                : QStringLiteral("mp3"));
        EXPECT_EQ(a.value(QStringLiteral("sample_rate")), QString::number(kSampleRate));
        EXPECT_EQ(a.value(QStringLiteral("channels")),
            c.codec == Codec::Pcm8 ? QStringLiteral("1") : QStringLiteral("2"));
        // Audio must start at time zero, not shifted against the pictures.
        EXPECT_EQ(a.value(QStringLiteral("start_time")).toDouble(), 0.0);
        // ffprobe counts PCM in samples and gives no duration for it; MP3 in frames.
        EXPECT_EQ(
            a.value(QStringLiteral("nb_frames")), QString::number(pcm ? audioSamples : mp3Frames));
        if (pcm) {
            // The decoder gives back every sample as written.
            const QByteArray decoded = decodeAudioS16(path);
            EXPECT_EQ(decoded.size(), expected.size());
            EXPECT_TRUE(decoded == expected) << "ffmpeg decodes other samples than were written";
        } else {
            EXPECT_EQ(a.value(QStringLiteral("nb_read_packets")), QString::number(mp3Frames));
            EXPECT_EQ(a.value(QStringLiteral("duration_ts")), QString::number(mp3Frames));
            EXPECT_NEAR(a.value(QStringLiteral("duration")).toDouble(),
                double(mp3Frames * kMp3FrameSamples) / kSampleRate, 0.001);
            // Decoded MP3 is 1152 stereo 16-bit samples per frame: 84 frames give 84 * 1152 * 4 =
            // 387072 bytes of silence.
            EXPECT_EQ(decodeAudioS16(path).size(), mp3Frames * kMp3FrameSamples * 4);
        }
        EXPECT_EQ(decodeErrors(path).toStdString(), "");
    }
    if (haveGstreamer()) {
        // The file is played twice: once only demuxed, and once with the audio decoded as well.
        EXPECT_EQ(gstreamerErrors(path, false).toStdString(), "");
        EXPECT_EQ(gstreamerErrors(path, true).toStdString(), "");
        if (pcm) {
            // 8-bit as it is: GStreamer widens it other than ffmpeg does.
            const QByteArray played
                = gstreamerAudio(path, block == 1 ? QStringLiteral("U8") : QStringLiteral("S16LE"));
            EXPECT_EQ(played.size(), w.pcm.size());
            EXPECT_TRUE(played == w.pcm) << "GStreamer plays other samples than were written";
        }
    }
}

// The smaller extent limits force the writer to split into several extents. The orders cover a
// caller writing sound before, between or after the pictures.
INSTANTIATE_TEST_SUITE_P(Avi, SoundLayouts,
    ::testing::Values(
        SoundCase {"pcm_one_extent", Codec::Pcm, 10, kDefaultExtentLimit, Order::AudioFirst, false},
        SoundCase {"pcm_extents", Codec::Pcm, 12, 100000, Order::AudioFirst, false},
        SoundCase {"pcm_ragged_extents", Codec::Pcm, 12, 60000, Order::AudioFirst, true},
        SoundCase {"pcm_picture_first", Codec::Pcm, 10, 100000, Order::PictureFirst, true},
        SoundCase {"pcm_all_audio_first", Codec::Pcm, 10, 100000, Order::AllAudioFirst, false},
        SoundCase {
            "pcm_all_pictures_first", Codec::Pcm, 10, 100000, Order::AllPicturesFirst, false},
        SoundCase {"pcm8_odd_chunks_extents", Codec::Pcm8, 12, 30000, Order::AudioFirst, true},
        SoundCase {"mp3_one_extent", Codec::Mp3, 10, kDefaultExtentLimit, Order::AudioFirst, false},
        SoundCase {"mp3_extents", Codec::Mp3, 12, 16384, Order::AudioFirst, false},
        SoundCase {"mp3_picture_first", Codec::Mp3, 12, 16384, Order::PictureFirst, false},
        SoundCase {
            "mp3_all_pictures_first", Codec::Mp3, 12, 16384, Order::AllPicturesFirst, false}),
    [](const auto& row) { return std::string(row.param.name); });

// Audio formats that would make players count time wrongly, or read past the record.
struct BadFormatCase {
    // Each row pairs a wave format record with the stream header it goes with; the service must
    // refuse the pair in setFormat.
    const char* name;
    QByteArray format;
    StreamHeader header;
};

void PrintTo(const BadFormatCase& c, std::ostream* os)
{
    *os << c.name;
}

namespace {
// Zero fields leave the timing to the format record. Non-zero fields must agree with it: the
// header_rate_disagrees row is refused, while scale 1 at 48000 is kept.
StreamHeader audioHeader(uint32_t scale = 0, uint32_t rate = 0, uint32_t sampleSize = 0)
{
    StreamHeader h;
    h.fccType = fourcc('a', 'u', 'd', 's');
    h.scale = scale;
    h.rate = rate;
    h.sampleSize = sampleSize;
    return h;
}

// Starts from a valid 48 kHz stereo 16-bit record and changes one field. Captureless lambdas
// convert to this function pointer.
QByteArray pcmBytes(void (*change)(WaveFormat&))
{
    WaveFormat f = pcmWaveFormat(kSampleRate, 2, 16);
    change(f);
    return bytesOf(f.bytes());
}

std::vector<BadFormatCase> badFormats()
{
    const QByteArray pcm = bytesOf(pcmWaveFormat(kSampleRate, 2, 16).bytes());
    QByteArray claimsExtra = pcm;
    // Byte 16 is cbSize in the wave format record, right after the 16 bytes of fixed fields.
    claimsExtra[16] = 4; // cbSize says four more bytes; there are none
    return {
        {"too_short", pcm.left(14), audioHeader()},
        {"block_not_the_samples", pcmBytes([](WaveFormat& f) { f.blockAlign = 3; }), audioHeader()},
        {"byte_rate_not_the_rate", pcmBytes([](WaveFormat& f) { f.avgBytesPerSec = 176400; }),
            audioHeader()},
        {"odd_bits", pcmBytes([](WaveFormat& f) { f.bitsPerSample = 12; }), audioHeader()},
        {"float_of_16_bits", pcmBytes([](WaveFormat& f) { f.formatTag = WaveFormat::kIeeeFloat; }),
            audioHeader()},
        {"no_channels", pcmBytes([](WaveFormat& f) { f.channels = 0; }), audioHeader()},
        {"no_rate", pcmBytes([](WaveFormat& f) { f.samplesPerSec = 0; }), audioHeader()},
        {"extra_missing", claimsExtra, audioHeader()},
        {"bytes_after_the_record", pcm + QByteArray(2, '\0'), audioHeader()},
        {"header_rate_disagrees", pcm, audioHeader(1, 44100)},
        {"header_sample_size_disagrees", pcm, audioHeader(0, 0, 2)},
    };
}
} // namespace

class BadAudioFormats : public ::testing::TestWithParam<BadFormatCase> { };

TEST_P(BadAudioFormats, AreRefused)
{
    const BadFormatCase& c = GetParam();
    BufferedAvi avi;
    ASSERT_EQ(avi.open(kFps), kOk);
    Stream* audio = nullptr;
    ASSERT_EQ(avi.file->createStream(audio, c.header), kOk);
    // After a refused format the stream has none, so a later write is refused with the same error
    // rather than written without a format.
    EXPECT_EQ(audio->setFormat(c.format.constData(), c.format.size()), kErrorBadFormat);
    const QByteArray block(4, '\0');
    EXPECT_EQ(audio->write(0, block.constData(), block.size(), 0), kErrorBadFormat);
}

INSTANTIATE_TEST_SUITE_P(Avi, BadAudioFormats, ::testing::ValuesIn(badFormats()),
    [](const auto& row) { return std::string(row.param.name); });

TEST(AviAudio, StreamsAndWritesOutOfTurnAreRefused)
{
    BufferedAvi avi;
    ASSERT_EQ(avi.open(kFps), kOk);
    Stream* second = nullptr;
    // A second stream like the raw one is refused, and so is a stream of any type but audio.
    EXPECT_EQ(avi.file->createStream(second, avi.raw->header()), kErrorBadArgument);
    StreamHeader text;
    text.fccType = fourcc('t', 'x', 't', 's');
    EXPECT_EQ(avi.file->createStream(second, text), kErrorBadArgument);

    // The caller's own timing that counts the same time as the format is kept.
    Stream* audio = nullptr;
    // Scale 1 at 48000 per second counts the same time per block as the record does, so the
    // service keeps it; the walk below shows scale 1 and rate 48000.
    ASSERT_EQ(avi.file->createStream(audio, audioHeader(1, kSampleRate)), kOk);
    const QByteArray format = audioFormat(Codec::Pcm);
    ASSERT_EQ(audio->setFormat(format.constData(), format.size()), kOk);
    const TestBitmap b = makeBitmap(8, 4, 24, 0);
    ASSERT_EQ(avi.raw->setFormat(b.format.constData(), b.format.size()), kOk);

    const QByteArray pcm = sine(100);
    // The start must equal samplesWritten(). Here 1 is refused while nothing has been written, and
    // a second write at 0 after 100 samples is refused too.
    EXPECT_EQ(audio->write(1, pcm.constData(), pcm.size(), 0), kErrorBadArgument);
    // Six bytes is one and a half four-byte blocks.
    EXPECT_EQ(audio->write(0, pcm.constData(), 6, 0), kErrorBadArgument); // half a block
    // An empty write succeeds and makes no chunk, so only two chunks are counted at the end.
    EXPECT_EQ(audio->write(0, nullptr, 0, 0), kOk); // nothing to write
    ASSERT_EQ(audio->write(0, pcm.constData(), pcm.size(), 0), kOk);
    EXPECT_EQ(audio->samplesWritten(), 100);
    EXPECT_EQ(audio->write(0, pcm.constData(), pcm.size(), 0), kErrorBadArgument);

    // The headers are out with the first chunk: no more streams, no other format.
    Stream* late = nullptr;
    EXPECT_EQ(avi.file->createStream(late, audioHeader()), kErrorBadArgument);
    const QByteArray mono = bytesOf(pcmWaveFormat(kSampleRate, 1, 16).bytes());
    EXPECT_EQ(audio->setFormat(mono.constData(), mono.size()), kErrorBadFormat);
    // Once the first chunk is written the headers are fixed: an identical format is still
    // accepted, but a different one, or a different picture size, is refused even though no
    // picture has been written yet.
    EXPECT_EQ(audio->setFormat(format.constData(), format.size()), kOk);
    const TestBitmap other = makeBitmap(16, 4, 24, 0);
    EXPECT_EQ(avi.raw->setFormat(other.format.constData(), other.format.size()), kErrorBadFormat);
    ASSERT_EQ(avi.raw->write(0, b.bits.constData(), b.bits.size(), kKeyFrameFlag), kOk);
    ASSERT_EQ(avi.file->close(), kOk);

    const AviWalk walk = walkAvi(avi.buffer.data());
    EXPECT_TRUE(walk.problems.isEmpty()) << problems(walk);
    ASSERT_EQ(walk.streams.size(), 2u);
    EXPECT_EQ(walk.streams[1].scale, 1u);
    EXPECT_EQ(walk.streams[1].rate, kSampleRate);
    EXPECT_EQ(walk.streams[1].length, 100u);
    // One audio chunk of 100 samples and one picture; the empty write added nothing.
    EXPECT_EQ(walk.samples.size(), 2u);
}

// A soundtrack needs its pictures: the headers describe the file by them.
TEST(AviAudio, SoundWithoutPicturesIsRefused)
{
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    std::unique_ptr<File> file;
    ASSERT_EQ(fileOpenDevice(file, buffer), kOk);
    Stream* audio = nullptr;
    ASSERT_EQ(file->createStream(audio, audioHeader()), kOk);
    const QByteArray format = audioFormat(Codec::Pcm);
    ASSERT_EQ(audio->setFormat(format.constData(), format.size()), kOk);
    const QByteArray pcm = sine(10);
    // The refusal comes on the first audio write and again from close, because the file has no
    // pictures to describe it by.
    EXPECT_EQ(audio->write(0, pcm.constData(), pcm.size(), 0), kErrorBadFormat);
    EXPECT_EQ(file->close(), kErrorBadFormat);
}

// Audio created before the pictures takes stream 00; the pictures' chunks are then '01db'.
TEST(AviAudio, StreamsAreNumberedInTheOrderTheyAreMade)
{
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    std::unique_ptr<File> file;
    ASSERT_EQ(fileOpenDevice(file, buffer), kOk);
    Stream* audio = nullptr;
    Stream* video = nullptr;
    StreamHeader videoHeader;
    videoHeader.rate = kFps;
    ASSERT_EQ(file->createStream(audio, audioHeader()), kOk);
    ASSERT_EQ(file->createStream(video, videoHeader), kOk);
    const QByteArray format = audioFormat(Codec::Mp3);
    ASSERT_EQ(audio->setFormat(format.constData(), format.size()), kOk);
    const TestBitmap b = makeBitmap(8, 4, 24, 0);
    ASSERT_EQ(video->setFormat(b.format.constData(), b.format.size()), kOk);
    const QByteArray frame = silentMp3Frame();
    for (int i = 0; i < 3; ++i) {
        // MP3 starts count frames, so write i is the i-th frame.
        ASSERT_EQ(audio->write(i, frame.constData(), frame.size(), 0), kOk);
        ASSERT_EQ(video->write(i, b.bits.constData(), b.bits.size(), kKeyFrameFlag), kOk);
    }
    ASSERT_EQ(file->close(), kOk);
    const AviWalk walk = walkAvi(buffer.data());
    EXPECT_TRUE(walk.problems.isEmpty()) << problems(walk);
    ASSERT_EQ(walk.samples.size(), 6u);
    // Chunk ids carry the stream number, then wb for audio or db for pictures.
    EXPECT_EQ(walk.samples[0].id, fourcc('0', '0', 'w', 'b'));
    EXPECT_EQ(walk.samples[1].id, fourcc('0', '1', 'd', 'b'));
    // The main header counts the pictures, not the audio chunks.
    EXPECT_EQ(walk.avihTotalFrames, 3u);
    EXPECT_EQ(walk.length, 3u);
    EXPECT_EQ(walk.streams[0].length, 3u);
    if (haveFfmpeg()) {
        QTemporaryDir dir;
        const QString path = saved(dir, buffer.data());
        const auto streams = probeStreams(path);
        ASSERT_EQ(streams.size(), 2u);
        EXPECT_EQ(streams[0].value(QStringLiteral("nb_read_packets")), QStringLiteral("3"));
        EXPECT_EQ(streams[1].value(QStringLiteral("nb_read_packets")), QStringLiteral("3"));
    }
}

// Whatever byte the disk fills up at, with sound in the file too, the result is an error.
class FullDiskWithSound : public ::testing::TestWithParam<double> { };

TEST_P(FullDiskWithSound, EndsInAnErrorResult)
{
    const SoundCase c {"full", Codec::Pcm, 6, 40000, Order::AudioFirst, true};
    // A first run into memory measures the whole file. The second run stops taking bytes at a
    // fraction of that size, truncated to whole bytes.
    const qint64 fullSize = writeWithSound(c).file.size();
    FillingDevice device(qint64(fullSize * GetParam()));
    const Written w = writeWithSound(c, &device);
    EXPECT_LT(w.result, 0) << "the disk filled at " << GetParam() << " of " << fullSize;
}

// In the headers, in the sound of the first interval, in a later extent, in the last indexes.
INSTANTIATE_TEST_SUITE_P(Avi, FullDiskWithSound, ::testing::Values(0.01, 0.2, 0.6, 0.95, 0.999));

namespace {
// Splits an MPEG-1 layer 3 stream into its frames by their headers.
std::vector<QByteArray> mp3Frames(const QByteArray& stream)
{
    // Indexed by the upper four bits of the third header byte, in kbit/s; index 0 and 15 give 0
    // and end the split.
    static const int kBitRates[]
        = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    static const int kRates[] = {44100, 48000, 32000};
    std::vector<QByteArray> frames;
    qsizetype at = 0;
    while (at + 4 <= stream.size()) {
        const auto* h = reinterpret_cast<const uint8_t*>(stream.constData() + at);
        const int bitRate = (h[2] >> 4) < 15 ? kBitRates[h[2] >> 4] : 0;
        const int rate = ((h[2] >> 2) & 3) < 3 ? kRates[(h[2] >> 2) & 3] : 0;
        // Masking off the lowest bit accepts both 0xfa and 0xfb, so frames with or without a CRC
        // pass.
        if (h[0] != 0xff || (h[1] & 0xfe) != 0xfa || bitRate == 0 || rate == 0) {
            return {}; // not MPEG-1 layer 3 throughout
        }
        // With the silent frame's 0x94 the index 9 gives 128, (0x94 >> 2) & 3 gives 48000, and the
        // padding bit is 0, so the size is 384. At 44.1 kHz and 192 kbit/s the size is 626, or 627
        // with padding, which gives the odd sizes.
        const int size = 144 * bitRate * 1000 / rate + ((h[2] >> 1) & 1);
        // A last frame cut short is taken with whatever bytes remain.
        frames.push_back(stream.mid(at, size));
        at += size;
    }
    return frames;
}
} // namespace

// Frames of a real variable-rate MP3 at 44.1 kHz, padded to odd sizes now and then, decode from the
// AVI file to exactly what the same frames decode to on their own.
TEST(AviAudio, RealMp3FramesDecodeAsTheyDoOnTheirOwn)
{
    if (!haveFfmpeg()) {
        GTEST_SKIP() << "ffmpeg not installed";
    }
    QTemporaryDir dir;
    const QString mp3Path = dir.filePath(QStringLiteral("tone.mp3"));
    QProcess encoder;
    // No tag and no Xing frame: only the sound's own frames, so both decodes start alike.
    encoder.start(QStringLiteral("ffmpeg"),
        {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
            QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
            QStringLiteral("sine=frequency=440:sample_rate=44100:duration=2.4"),
            QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-c:a"),
            QStringLiteral("libmp3lame"), QStringLiteral("-q:a"), QStringLiteral("2"),
            QStringLiteral("-write_xing"), QStringLiteral("0"), QStringLiteral("-id3v2_version"),
            QStringLiteral("0"), QStringLiteral("-f"), QStringLiteral("mp3"), mp3Path});
    // The exit code and the file are checked afterwards. A failed encode skips the test rather
    // than failing it.
    encoder.waitForFinished(60000);
    QFile mp3File(mp3Path);
    if (encoder.exitCode() != 0 || !mp3File.open(QIODevice::ReadOnly)) {
        GTEST_SKIP() << "ffmpeg cannot encode MP3 here";
    }
    const std::vector<QByteArray> frames = mp3Frames(mp3File.readAll());
    ASSERT_GT(frames.size(), 50u);
    bool oddSize = false;
    std::vector<Piece> pieces;
    for (size_t k = 0; k < frames.size(); ++k) {
        oddSize = oddSize || frames[k].size() % 2 != 0;
        // At 44.1 kHz a picture lasts 8820 samples. Frame k starts at sample 1152k, so frame 8, at
        // 9216, goes with picture 1.
        pieces.push_back({frames[k], int(qint64(k) * kMp3FrameSamples / (44100 / kFps))});
    }
    EXPECT_TRUE(oddSize) << "no odd-sized frame to pad";

    // One picture for each interval that has sound, so no audio is left without a picture.
    const int pictures = pieces.back().interval + 1;
    // With pieces and a format given, the codec in this case only names the kind of audio; the
    // 12000-byte limit forces three or more extents.
    const SoundCase c {"real_mp3", Codec::Mp3, pictures, 12000, Order::AudioFirst, false};
    const QByteArray format = bytesOf(mpegLayer3WaveFormat(44100, 2, 192000).bytes());
    const Written w = writeWithSound(c, nullptr, pieces, format);
    ASSERT_EQ(w.result, kOk) << resultText(w.result).toStdString();
    const AviWalk walk = walkAvi(w.file);
    EXPECT_TRUE(walk.problems.isEmpty()) << problems(walk);
    EXPECT_GE(walk.extents, 3);

    const QString path = saved(dir, w.file);
    const auto streams = probeStreams(path);
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[1].value(QStringLiteral("nb_read_packets")), QString::number(frames.size()));
    const QByteArray fromAvi = decodeAudioS16(path);
    EXPECT_EQ(fromAvi.size(), qint64(frames.size()) * kMp3FrameSamples * 4);
    // Decoding from the AVI file must give byte for byte what the bare MP3 stream gives.
    EXPECT_TRUE(fromAvi == decodeAudioS16(mp3Path)) << "the AVI's MP3 decodes differently";
    if (haveGstreamer()) {
        EXPECT_EQ(gstreamerErrors(path, true).toStdString(), "");
    }
}

// 5.1 PCM comes in the extensible record; it still counts in blocks of all six channels.
TEST(AviAudio, ExtensiblePcmCountsInBlocks)
{
    WaveFormat wave = pcmWaveFormat(kSampleRate, 6, 16);
    wave.formatTag = WaveFormat::kExtensible;
    // 22 bytes of extension follow the fixed fields: valid bits, channel mask and sub-format, as
    // the array below lays out.
    wave.extraSize = 22;
    QByteArray format = bytesOf(wave.bytes());
    const uint8_t extra[22] = {16, 0, // valid bits
        0x3f, 0, 0, 0, // front pair, centre, LFE, back pair
        // the PCM sub-format
        0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b,
        0x71};
    format.append(reinterpret_cast<const char*>(extra), sizeof extra);

    BufferedAvi avi;
    ASSERT_EQ(avi.open(kFps), kOk);
    Stream* audio = nullptr;
    ASSERT_EQ(avi.file->createStream(audio, audioHeader()), kOk);
    ASSERT_EQ(audio->setFormat(format.constData(), format.size()), kOk);
    const TestBitmap b = makeBitmap(8, 4, 24, 0);
    ASSERT_EQ(avi.raw->setFormat(b.format.constData(), b.format.size()), kOk);
    // 9600 blocks of six channels times two bytes, 12 bytes each, make 115200 bytes. The length
    // below must therefore count 9600 blocks, not bytes or single-channel samples.
    const QByteArray samples(9600 * 12, '\0');
    ASSERT_EQ(audio->write(0, samples.constData(), samples.size(), 0), kOk);
    ASSERT_EQ(avi.raw->write(0, b.bits.constData(), b.bits.size(), kKeyFrameFlag), kOk);
    ASSERT_EQ(avi.file->close(), kOk);

    const AviWalk walk = walkAvi(avi.buffer.data());
    EXPECT_TRUE(walk.problems.isEmpty()) << problems(walk);
    ASSERT_EQ(walk.streams.size(), 2u);
    EXPECT_EQ(walk.streams[1].sampleSize, 12u);
    EXPECT_EQ(walk.streams[1].length, 9600u);
    if (haveFfmpeg()) {
        QTemporaryDir dir;
        const auto streams = probeStreams(saved(dir, avi.buffer.data()));
        ASSERT_EQ(streams.size(), 2u);
        EXPECT_EQ(streams[1].value(QStringLiteral("channels")), QStringLiteral("6"));
        EXPECT_EQ(streams[1].value(QStringLiteral("nb_frames")), QStringLiteral("9600"));
    }
}
