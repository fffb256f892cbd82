// MP4 and Matroska files read back by readers that share nothing with the writer: ffprobe
// for what the file says, ffmpeg and GStreamer for whether every frame decodes. Each file
// is written the way the program writes its video: into an unnamed file that gets its name
// only when it is whole.

#include "avitestutil.h"
#include "platform/avhandles.h"
#include "platform/codecs.h"
#include "platform/compressor.h"
#include "platform/lavfmuxer.h"
#include "platform/outputfile.h"
#include "support/testenv.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <numeric>
#include <sys/resource.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

using namespace stillreel;
using namespace stillreel::avi;
using namespace stillreel::media;
using namespace stillreel::test;

namespace {

// Tests that read files back skip instead of failing when either reader is absent. This is true
// only when haveFfmpeg() holds and gst-launch-1.0 is found on the search path.
bool haveReaders()
{
    return haveFfmpeg()
        && !QStandardPaths::findExecutable(QStringLiteral("gst-launch-1.0")).isEmpty();
}

// Asks ffprobe for streams, format and every packet, as JSON. -count_frames makes each stream
// report nb_read_frames by really decoding. If ffprobe fails or runs past two minutes, its output
// does not parse and an empty object comes back, so the callers' count checks fail rather than
// crash.
QJsonObject probeJson(const QString& path)
{
    QProcess process;
    process.start(QStringLiteral("ffprobe"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_streams"),
            QStringLiteral("-show_format"), QStringLiteral("-show_packets"),
            QStringLiteral("-count_frames"), QStringLiteral("-of"), QStringLiteral("json"), path});
    process.waitForFinished(120000);
    return QJsonDocument::fromJson(process.readAllStandardOutput()).object();
}

// GStreamer's own demuxers (qtdemux, matroskademux) and decoders, to the end of the file.
// caps: what reached the sink, as GStreamer prints it.
bool gstreamerPlays(const QString& path, QString& errors, QString* caps = nullptr, int streams = 1)
{
    // Every stream gets its own queue and sink: a stream left unlinked can stall the
    // demuxer's other branch on a busy machine.
    QStringList arguments {QStringLiteral("-v"), QStringLiteral("filesrc"),
        QStringLiteral("location=") + path, QStringLiteral("!"), QStringLiteral("decodebin"),
        QStringLiteral("name=d")};
    // Each branch "d. ! queue ! fakesink" links to the next free decodebin pad, so streams = 2
    // gives two branches, one for sound and one for pictures.
    for (int i = 0; i < streams; ++i) {
        arguments << QStringLiteral("d.") << QStringLiteral("!") << QStringLiteral("queue")
                  << QStringLiteral("!") << QStringLiteral("fakesink");
    }
    QProcess process;
    process.start(QStringLiteral("gst-launch-1.0"), arguments);
    // False when the two-minute wait runs out; the return value then says the file did not play.
    const bool finished = process.waitForFinished(120000);
    const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
    // Standard error is kept so that a failing expectation can print GStreamer's own complaint.
    errors = QString::fromLocal8Bit(process.readAllStandardError());
    // The sink's caps may be set more than once; the ones naming a pixel aspect ratio say
    // what the reader learnt from the file.
    for (const QString& line : out.split(QLatin1Char('\n'))) {
        // A caps line is taken when nothing is held yet, when what is held names no pixel aspect
        // ratio, or when the new line names one. The result is the last line naming a ratio, or
        // else the last caps line of all.
        if (caps != nullptr && line.contains(QLatin1String("GstFakeSink"))
            && line.contains(QLatin1String("caps = "))
            && (caps->isEmpty() || !caps->contains(QLatin1String("pixel-aspect-ratio"))
                || line.contains(QLatin1String("pixel-aspect-ratio")))) {
            *caps = line;
        }
    }
    // Plays means gst-launch ended by itself, within the wait, with exit code 0.
    return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// The pixel aspect ratio in GStreamer's caps; 1 when they name none.
double pixelAspect(const QString& caps)
{
    // Reads the N/D after the key up to the next comma. For example,
    // "pixel-aspect-ratio=(fraction)2470/2442, ..." gives 2470 / 2442 ≈ 1.0115.
    const QString key = QStringLiteral("pixel-aspect-ratio=(fraction)");
    const qsizetype at = caps.indexOf(key);
    if (at < 0) {
        return 1.0;
    }
    const QString rest = caps.mid(at + key.size()).section(QLatin1Char(','), 0, 0);
    return rest.section(QLatin1Char('/'), 0, 0).toDouble()
        / rest.section(QLatin1Char('/'), 1, 1).toDouble();
}

// The file's top-level boxes, in order.
QStringList topLevelBoxes(const QByteArray& file)
{
    // Walks ISO base media boxes. Each starts with a 32-bit big-endian size, then a four-letter
    // type, and the next box begins size bytes later.
    QStringList boxes;
    qint64 at = 0;
    while (at + 8 <= file.size()) {
        const auto* p = reinterpret_cast<const uchar*>(file.constData() + at);
        qint64 size = qFromBigEndian<quint32>(p);
        boxes << QString::fromLatin1(file.mid(at + 4, 4));
        // Size 1 means a 64-bit size follows the type. If the file is too short to hold it, size
        // stays 1 and falls into the broken case below.
        if (size == 1 && at + 16 <= file.size()) {
            size = qint64(qFromBigEndian<quint64>(p + 8));
        } else if (size == 0) {
            // Size 0 means the box runs to the end of the file, so the walk stops after it.
            size = file.size() - at;
        }
        // A size under 8 cannot hold its own header and would keep the walk in place or move it
        // backwards, so the walk stops with a marker.
        if (size < 8) {
            boxes << QStringLiteral("(broken)");
            break;
        }
        at += size;
    }
    return boxes;
}

// Gives the ratio in ffprobe's display_aspect_ratio form. 65, 37 share no factor and give "65:37".
// 1281, 721 share 7 and give "183:103".
QString reducedRatio(qint64 a, qint64 b)
{
    const qint64 g = std::gcd(a, b);
    return QStringLiteral("%1:%2").arg(a / g).arg(b / g);
}

// Exact fractions of a second: num / den.
struct Seconds {
    qint64 num = 0;
    qint64 den = 1;
    // For example, {1, 7} gives 0.142857…, which neither Matroska nor the MP4 movie header can
    // hold exactly in milliseconds.
    double value() const { return double(num) / double(den); }
};

// A file written start to end through the muxer, named once whole.
struct Written {
    // Owns the scratch directory and removes it with the file when Written goes away, unless a
    // keep() call turned auto-removal off.
    QTemporaryDir dir;
    QString path;
    // Stays kOk until open or fill report otherwise.
    int result = kOk;
    QString error;
};

// Sets up the muxer on an unnamed file beside path and hands it to fill; commits on kOk.
template <typename Fill>
void writeFile(Written& w, Container container, const QString& name, Fill fill)
{
    // The final name lies inside the scratch directory. OutputFile only gives the file that name
    // on commit.
    w.path = w.dir.filePath(name);
    OutputFile file(w.path);
    ASSERT_TRUE(file.open()) << file.errorText().toStdString();
    std::unique_ptr<LavfMuxer> muxer;
    // If open fails, its message lands in w.error and fill is never called.
    w.result = LavfMuxer::open(muxer, container, file.handle(), &w.error);
    if (w.result == kOk) {
        w.result = fill(*muxer);
        // Copied after fill whatever the result, so a failure inside fill is reported in the
        // muxer's wording.
        w.error = muxer->errorText();
    }
    // Only a whole file is given its name. A failed one stays unnamed and goes when the file
    // object does.
    if (w.result == kOk) {
        ASSERT_TRUE(file.commit()) << file.errorText().toStdString();
    }
}

// One parameterised case. name points into storage that muxCases keeps alive for the whole run.
struct MuxCase {
    const char* name;
    Container container;
    const char* codec; // our short name
    int width, height;
    uint32_t scale, rate; // each picture shows scale / rate seconds
};

// Lets GoogleTest print a case by its name rather than as raw bytes.
void PrintTo(const MuxCase& c, std::ostream* os)
{
    *os << c.name;
}

constexpr int kPictures = 3;

// Builds 7 codec and container pairs × 2 sizes × 3 timings = 42 cases, plus the two
// high-definition ones, for 44 in all.
std::vector<MuxCase> muxCases()
{
    struct Codec {
        Container container;
        const char* codec;
    };
    const Codec codecs[] = {{Container::Mp4, "h264"}, {Container::Mp4, "mpeg4"},
        {Container::Matroska, "raw"}, {Container::Matroska, "mjpeg"}, {Container::Matroska, "ffv1"},
        {Container::Matroska, "mpeg4"}, {Container::Matroska, "h264"}};
    struct Size {
        const char* name;
        int width, height;
    };
    // 65 × 37 makes H.264 pad to 66 × 38, which the test checks against the display aspect ratio.
    const Size sizes[] = {{"even", 64, 48}, {"odd", 65, 37}};
    struct Timing {
        const char* name;
        uint32_t scale, rate;
    };
    // 3/1 is three seconds a picture, 2/5 is 0.4 s, and 1/7 ≈ 0.142857 s is not a whole number of
    // milliseconds.
    const Timing timings[] = {{"3s", 3, 1}, {"0_4s", 2, 5}, {"7th", 1, 7}};
    // Static, so each c_str() stays valid after muxCases returns and while GoogleTest holds the
    // cases.
    static std::vector<std::string> names;
    std::vector<MuxCase> cases;
    for (const Codec& c : codecs) {
        for (const Size& s : sizes) {
            for (const Timing& t : timings) {
                names.push_back(std::string(c.container == Container::Mp4 ? "mp4_" : "mkv_")
                    + c.codec + "_" + s.name + "_" + t.name);
                cases.push_back(
                    {nullptr, c.container, c.codec, s.width, s.height, t.scale, t.rate});
            }
        }
    }
    // Frames from 720 lines up are tagged BT.709, below BT.601; padded in both directions.
    names.push_back("mp4_h264_hd_odd");
    // 1281 × 721 is coded as 1282 × 722. At 722 lines the test expects BT.709 tags.
    cases.push_back({nullptr, Container::Mp4, "h264", 1281, 721, 1, 1});
    names.push_back("mkv_mpeg4_hd_odd");
    cases.push_back({nullptr, Container::Matroska, "mpeg4", 1281, 721, 1, 1});
    // Pointers are taken only after every push_back, because growing the vector can move the
    // strings and change their c_str().
    for (size_t i = 0; i < cases.size(); ++i) {
        cases[i].name = names[i].c_str();
    }
    return cases;
}

// Encodes kPictures pictures, one frame each, showing scale / rate seconds apiece.
int writePictures(LavfMuxer& muxer, const MuxCase& c)
{
    // Returns kErrorNoCompressor when this build lacks the codec; the test itself skips such cases
    // first.
    const CodecInfo* codec = findCodecByShortName(QString::fromLatin1(c.codec));
    if (codec == nullptr) {
        return kErrorNoCompressor;
    }
    std::vector<TestBitmap> pictures;
    for (int i = 0; i < kPictures; ++i) {
        // The picture's index is the last argument, and the raw and FFV1 checks later rebuild the
        // same bitmaps with the same calls.
        pictures.push_back(makeBitmap(c.width, c.height, 24, i));
    }
    BitmapInput input;
    // Only the first picture's header is parsed, since all three share size and depth.
    int r = parseBitmapInput(pictures[0].format.constData(), pictures[0].format.size(), input);
    if (r != kOk) {
        return r;
    }
    std::unique_ptr<Encoder> encoder;
    VideoStreamParams params;
    // A codec with no encoder name is written as is: parameters come straight from the bitmap and
    // each bitmap becomes its own key packet.
    if (codec->encoderName == nullptr) {
        r = rawStreamParams(input, c.scale, c.rate, params);
    } else {
        CompressOptions options;
        options.fccHandler = codec->fccHandler;
        options.quality = 9000;
        r = Encoder::openForContainer(encoder, *codec, options, input, c.scale, c.rate);
        if (r == kOk) {
            params = encoder->streamParams();
        }
    }
    int stream = -1;
    // The muxer needs this order: add a stream, begin, write, finish. CallsOutOfOrderAreRefused
    // shows it refusing any other order.
    if (r != kOk || (r = muxer.addVideoStream(params, stream)) != kOk
        || (r = muxer.begin()) != kOk) {
        return r;
    }
    // The frame position becomes the packet's time stamp, and each packet lasts one tick of the
    // stream's time base.
    const PacketSink sink = [&](qint64 position, const uint8_t* data, int size, bool key) {
        return muxer.write({stream, position, 1, data, size, key});
    };
    for (int i = 0; i < kPictures; ++i) {
        const auto* bits = reinterpret_cast<const uint8_t*>(pictures[size_t(i)].bits.constData());
        // The encoder may hold packets back and hand them to sink later; the flush below drains
        // whatever is left.
        r = encoder ? encoder->encode(bits, i, sink)
                    : sink(i, bits, int(pictures[size_t(i)].bits.size()), true);
        if (r != kOk) {
            return r;
        }
    }
    if (encoder && (r = encoder->flush(sink)) != kOk) {
        return r;
    }
    // Writes the end of the file; for MP4 the test then expects the index ahead of the media data.
    return muxer.finish();
}

// ffprobe calls uncompressed video "rawvideo". The other short names match what ffprobe reports.
QString expectedCodecName(const char* codec)
{
    const QString name = QString::fromLatin1(codec);
    return name == QLatin1String("raw") ? QStringLiteral("rawvideo") : name;
}

class MuxedFiles : public ::testing::TestWithParam<MuxCase> { };

TEST_P(MuxedFiles, ReadersSeeEveryPictureForItsWholeTime)
{
    const MuxCase& c = GetParam();
    if (!haveReaders()) {
        GTEST_SKIP() << "ffmpeg or GStreamer not installed";
    }
    if (findCodecByShortName(QString::fromLatin1(c.codec)) == nullptr) {
        GTEST_SKIP() << "no " << c.codec << " encoder in this build";
    }
    Written w;
    writeFile(w, c.container, QStringLiteral("show.") + containerSuffix(c.container),
        [&](LavfMuxer& muxer) { return writePictures(muxer, c); });
    ASSERT_EQ(w.result, kOk) << w.error.toStdString();
    // Turns off removal so a failing file can be inspected, and returns the message naming it.
    // GoogleTest only evaluates streamed messages on failure, so passing runs still clean up.
    const auto keep = [&] {
        w.dir.setAutoRemove(false);
        return "file kept at " + w.path.toStdString();
    };

    const QJsonObject probe = probeJson(w.path);
    const QJsonArray streams = probe[QLatin1String("streams")].toArray();
    ASSERT_EQ(streams.size(), 1) << keep();
    const QJsonObject v = streams[0].toObject();
    const QJsonObject format = probe[QLatin1String("format")].toObject();
    const bool mp4 = c.container == Container::Mp4;
    EXPECT_EQ(format[QLatin1String("format_name")].toString(),
        mp4 ? QStringLiteral("mov,mp4,m4a,3gp,3g2,mj2") : QStringLiteral("matroska,webm"));
    EXPECT_EQ(v[QLatin1String("codec_name")].toString(), expectedCodecName(c.codec)) << keep();
    // ffprobe gives nb_read_frames as a JSON string, hence the string-to-number step.
    EXPECT_EQ(v[QLatin1String("nb_read_frames")].toString().toInt(), kPictures) << keep();

    // H.264 pads odd sizes to even ones; the picture keeps its proportions on screen.
    const bool h264 = qstrcmp(c.codec, "h264") == 0;
    // Rounds up to even: 65 becomes 66, while 64 stays 64.
    const int codedWidth = h264 ? (c.width + 1) & ~1 : c.width;
    const int codedHeight = h264 ? (c.height + 1) & ~1 : c.height;
    EXPECT_EQ(v[QLatin1String("width")].toInt(), codedWidth) << keep();
    EXPECT_EQ(v[QLatin1String("height")].toInt(), codedHeight) << keep();
    // Checked only when padding changed the size. For example, coded 66 × 38 must still show
    // 65:37.
    if (codedWidth != c.width || codedHeight != c.height) {
        EXPECT_EQ(
            v[QLatin1String("display_aspect_ratio")].toString(), reducedRatio(c.width, c.height))
            << keep();
    }
    if (h264) {
        EXPECT_EQ(v[QLatin1String("profile")].toString(), QStringLiteral("High")) << keep();
        EXPECT_EQ(v[QLatin1String("pix_fmt")].toString(), QStringLiteral("yuv420p")) << keep();
    }

    // The colours the AVI streams of these codecs carry.
    const QString codecName = QString::fromLatin1(c.codec);
    if (codecName == QLatin1String("mjpeg")) {
        EXPECT_EQ(v[QLatin1String("color_range")].toString(), QStringLiteral("pc")) << keep();
        EXPECT_EQ(v[QLatin1String("color_space")].toString(), QStringLiteral("bt470bg")) << keep();
    } else if (codecName == QLatin1String("h264") || codecName == QLatin1String("mpeg4")) {
        // Chosen by the coded height: 722 gives bt709, while 38 or 48 give smpte170m.
        const QString matrix
            = codedHeight >= 720 ? QStringLiteral("bt709") : QStringLiteral("smpte170m");
        EXPECT_EQ(v[QLatin1String("color_range")].toString(), QStringLiteral("tv")) << keep();
        EXPECT_EQ(v[QLatin1String("color_space")].toString(), matrix) << keep();
        EXPECT_EQ(v[QLatin1String("color_primaries")].toString(), matrix) << keep();
        EXPECT_EQ(v[QLatin1String("color_transfer")].toString(), matrix) << keep();
    }

    // Each picture starts at its own time and the last one lasts its full time. MP4 keeps
    // each track's time exactly; its movie header and Matroska count milliseconds.
    const Seconds picture {c.scale, c.rate};
    // Matroska and the MP4 movie header keep time in milliseconds, so one millisecond is the
    // allowed error.
    const double tick = 0.001;
    // For example, 1/7 s × 3 = 3/7 s ≈ 0.428571 s.
    const Seconds whole {picture.num * kPictures, picture.den};
    // The extra 1e-9 lets a value rounded by exactly one millisecond pass despite floating-point
    // error.
    EXPECT_NEAR(format[QLatin1String("duration")].toString().toDouble(), whole.value(), tick + 1e-9)
        << keep();
    const QJsonArray packets = probe[QLatin1String("packets")].toArray();
    // Exactly one packet per picture: no encoder may add or drop any.
    ASSERT_EQ(packets.size(), kPictures) << keep();
    for (int i = 0; i < kPictures; ++i) {
        const QJsonObject p = packets[i].toObject();
        EXPECT_NEAR(
            p[QLatin1String("pts_time")].toString().toDouble(), double(i) * picture.value(), tick)
            << "picture " << i << ", " << keep();
        EXPECT_NEAR(p[QLatin1String("duration_time")].toString().toDouble(), picture.value(), tick)
            << "picture " << i << ", " << keep();
    }
    if (mp4) {
        // ffprobe gives the time base as "N/D".
        const QStringList tb = v[QLatin1String("time_base")].toString().split(QLatin1Char('/'));
        ASSERT_EQ(tb.size(), 2);
        const qint64 ticks = v[QLatin1String("duration_ts")].toVariant().toLongLong();
        // ticks * tb == pictures * scale / rate, in whole numbers.
        EXPECT_EQ(
            ticks * tb[0].toLongLong() * c.rate, qint64(kPictures) * c.scale * tb[1].toLongLong())
            << keep();
        // The movie box ahead of the media data lets a reader start playing without first seeking
        // to the end of the file.
        const QStringList boxes = topLevelBoxes(readFile(w.path));
        EXPECT_TRUE(boxes.indexOf(QStringLiteral("moov")) >= 0
            && boxes.indexOf(QStringLiteral("moov")) < boxes.indexOf(QStringLiteral("mdat")))
            << boxes.join(QLatin1Char(' ')).toStdString() << ", " << keep();
    }

    EXPECT_EQ(decodeErrors(w.path).toStdString(), "") << keep();
    QString gstErrors;
    QString caps;
    EXPECT_TRUE(gstreamerPlays(w.path, gstErrors, &caps)) << gstErrors.toStdString() << keep();
    // gst-launch prints the sink's caps from its bus; on a busy machine it sometimes ends
    // before that message is shown, which says nothing about the file.
    for (int again = 0; again < 3 && caps.isEmpty(); ++again) {
        gstreamerPlays(w.path, gstErrors, &caps);
    }
    ASSERT_FALSE(caps.isEmpty()) << "GStreamer never showed the decoded caps, " << keep();
    // GStreamer shows the picture in its own proportions too.
    EXPECT_NEAR(pixelAspect(caps) * codedWidth / codedHeight, double(c.width) / c.height, 1e-4)
        << caps.toStdString() << ", " << keep();
    if (codecName == QLatin1String("raw") || codecName == QLatin1String("ffv1")) {
        // Exact pixels, the right way up.
        QByteArray expected;
        for (int i = 0; i < kPictures; ++i) {
            expected += topDownBgr(makeBitmap(c.width, c.height, 24, i));
        }
        EXPECT_TRUE(decodeBgr(w.path) == expected) << keep();
    }
}

// Each instance is named after its case, for example mkv_ffv1_odd_7th.
INSTANTIATE_TEST_SUITE_P(Containers, MuxedFiles, ::testing::ValuesIn(muxCases()),
    [](const auto& row) { return std::string(row.param.name); });

// Sound: silence encoded by libavcodec beside three pictures of a second each.
struct SoundCase {
    const char* name;
    Container container;
    AudioCodec codec;
    // The libavcodec encoder name looked up for the case; probedName is what ffprobe should report
    // back.
    const char* encoder;
    const char* probedName;
};

void PrintTo(const SoundCase& c, std::ostream* os)
{
    *os << c.name;
}

constexpr int kSampleRate = 48000;
constexpr int kSoundSeconds = 3;

// avcodec_free_context takes a pointer to the pointer, so the deleter passes the address of its
// copy.
struct CodecContextFree {
    void operator()(AVCodecContext* p) const { avcodec_free_context(&p); }
};

// Encodes kSoundSeconds of stereo silence into the stream, in the encoder's own packets.
int writeSilence(LavfMuxer& muxer, AVCodecContext* ctx, int stream)
{
    // An encoder reporting no fixed frame size gets 1024-sample frames.
    const int frameSize = ctx->frame_size > 0 ? ctx->frame_size : 1024;
    avi::FramePtr frame(av_frame_alloc());
    avi::PacketPtr packet(av_packet_alloc());
    int64_t samples = 0;
    // Takes packets until the encoder wants more input (EAGAIN) or is fully drained (EOF). Each
    // packet goes to the muxer with the encoder's own time stamp and duration.
    const auto drain = [&]() {
        for (;;) {
            const int r = avcodec_receive_packet(ctx, packet.get());
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) {
                return kOk;
            }
            if (r < 0) {
                return kErrorCompressor;
            }
            const int w = muxer.write({stream, packet->pts, packet->duration, packet->data,
                packet->size, (packet->flags & AV_PKT_FLAG_KEY) != 0});
            // Releases the packet's data before the next receive reuses the packet.
            av_packet_unref(packet.get());
            if (w != kOk) {
                return w;
            }
        }
    };
    // Sends 48000 × 3 = 144000 samples. With 1024-sample frames that is 140 full frames, 143360
    // samples, then a last frame of 640.
    while (samples < int64_t(kSampleRate) * kSoundSeconds) {
        // Drops the previous buffer, which the encoder may still reference, so av_frame_get_buffer
        // allocates a fresh one.
        av_frame_unref(frame.get());
        frame->format = ctx->sample_fmt;
        frame->nb_samples
            = int(std::min<int64_t>(frameSize, kSampleRate * kSoundSeconds - samples));
        frame->sample_rate = kSampleRate;
        av_channel_layout_copy(&frame->ch_layout, &ctx->ch_layout);
        if (av_frame_get_buffer(frame.get(), 0) < 0) {
            return kErrorCompressor;
        }
        av_samples_set_silence(frame->extended_data, 0, frame->nb_samples,
            ctx->ch_layout.nb_channels, ctx->sample_fmt);
        // The time stamp counts samples, matching the context's 1/48000 time base.
        frame->pts = samples;
        samples += frame->nb_samples;
        if (avcodec_send_frame(ctx, frame.get()) < 0) {
            return kErrorCompressor;
        }
        if (const int r = drain(); r != kOk) {
            return r;
        }
    }
    // A null frame tells the encoder to flush, and drain then runs until EOF.
    avcodec_send_frame(ctx, nullptr);
    return drain();
}

class SoundFiles : public ::testing::TestWithParam<SoundCase> { };

TEST_P(SoundFiles, SoundtrackLastsAsLongAsThePictures)
{
    const SoundCase& c = GetParam();
    if (!haveReaders()) {
        GTEST_SKIP() << "ffmpeg or GStreamer not installed";
    }
    const AVCodec* encoder = avcodec_find_encoder_by_name(c.encoder);
    if (encoder == nullptr) {
        GTEST_SKIP() << "no " << c.encoder << " encoder in this build";
    }
    std::unique_ptr<AVCodecContext, CodecContextFree> ctx(avcodec_alloc_context3(encoder));
    ctx->sample_rate = kSampleRate;
    av_channel_layout_default(&ctx->ch_layout, 2);
    // Uses the first sample format the encoder lists.
    ctx->sample_fmt = encoder->sample_fmts[0];
    ctx->time_base = {1, kSampleRate};
    // Puts the codec's setup bytes in extradata, which the container header stores, rather than
    // repeating them in the packets.
    ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    ASSERT_GE(avcodec_open2(ctx.get(), encoder, nullptr), 0);

    Written w;
    writeFile(w, c.container, QStringLiteral("music.") + containerSuffix(c.container),
        [&](LavfMuxer& muxer) {
            AudioStreamParams sound;
            sound.codec = c.codec;
            sound.sampleRate = kSampleRate;
            sound.channels = 2;
            sound.frameSize = ctx->frame_size;
            // The encoder's leading delay in samples goes to the muxer with the other stream
            // parameters.
            sound.initialPadding = ctx->initial_padding;
            sound.bitRate = int(ctx->bit_rate);
            sound.extradata
                = QByteArray(reinterpret_cast<const char*>(ctx->extradata), ctx->extradata_size);
            int stream = -1;
            // The sound stream comes first here, so the pictures' stream is not stream 0.
            int r = muxer.addAudioStream(sound, stream);
            if (r != kOk) {
                return r;
            }
            const CodecInfo* h264 = findCodecByShortName(QStringLiteral("h264"));
            std::vector<TestBitmap> bitmaps;
            for (int i = 0; i < kPictures; ++i) {
                bitmaps.push_back(makeBitmap(64, 48, 24, i));
            }
            BitmapInput input;
            parseBitmapInput(bitmaps[0].format.constData(), bitmaps[0].format.size(), input);
            std::unique_ptr<Encoder> video;
            CompressOptions options;
            options.quality = 9000;
            int videoStream = -1;
            // A 1/1 timing shows each picture one second, so three pictures last kSoundSeconds.
            if ((r = Encoder::openForContainer(video, *h264, options, input, 1, 1)) != kOk
                || (r = muxer.addVideoStream(video->streamParams(), videoStream)) != kOk
                || (r = muxer.begin()) != kOk) {
                return r;
            }
            const PacketSink sink = [&](qint64 position, const uint8_t* data, int size, bool key) {
                return muxer.write({videoStream, position, 1, data, size, key});
            };
            for (int i = 0; i < kPictures; ++i) {
                r = video->encode(
                    reinterpret_cast<const uint8_t*>(bitmaps[size_t(i)].bits.constData()), i, sink);
                if (r != kOk) {
                    return r;
                }
            }
            if ((r = video->flush(sink)) != kOk
                || (r = writeSilence(muxer, ctx.get(), stream)) != kOk) {
                return r;
            }
            return muxer.finish();
        });
    ASSERT_EQ(w.result, kOk) << w.error.toStdString();
    const auto keep = [&] {
        w.dir.setAutoRemove(false);
        return "file kept at " + w.path.toStdString();
    };

    const QJsonObject probe = probeJson(w.path);
    const QJsonArray streams = probe[QLatin1String("streams")].toArray();
    ASSERT_EQ(streams.size(), 2) << keep();
    // Stream 0 is the sound, because it was added first.
    const QJsonObject a = streams[0].toObject();
    EXPECT_EQ(a[QLatin1String("codec_type")].toString(), QStringLiteral("audio")) << keep();
    EXPECT_EQ(a[QLatin1String("codec_name")].toString(), QString::fromLatin1(c.probedName))
        << keep();
    EXPECT_EQ(a[QLatin1String("sample_rate")].toString().toInt(), kSampleRate) << keep();
    EXPECT_EQ(a[QLatin1String("channels")].toInt(), 2) << keep();
    EXPECT_EQ(streams[1].toObject()[QLatin1String("nb_read_frames")].toString().toInt(), kPictures)
        << keep();
    // The sound plays as long as the pictures show, to a millisecond.
    const QJsonObject format = probe[QLatin1String("format")].toObject();
    EXPECT_NEAR(format[QLatin1String("duration")].toString().toDouble(), kSoundSeconds, 0.001)
        << keep();
    double soundEnd = 0;
    // The sound's end is the latest pts + duration among stream 0's packets, to be checked against
    // three seconds.
    for (const QJsonValue& value : probe[QLatin1String("packets")].toArray()) {
        const QJsonObject p = value.toObject();
        if (p[QLatin1String("stream_index")].toInt() == 0) {
            soundEnd = std::max(soundEnd,
                p[QLatin1String("pts_time")].toString().toDouble()
                    + p[QLatin1String("duration_time")].toString().toDouble());
        }
    }
    EXPECT_NEAR(soundEnd, kSoundSeconds, 0.001) << keep();
    EXPECT_EQ(decodeErrors(w.path).toStdString(), "") << keep();
    QString gstErrors;
    // Two branches, one for each stream.
    EXPECT_TRUE(gstreamerPlays(w.path, gstErrors, nullptr, 2)) << gstErrors.toStdString() << keep();
}

INSTANTIATE_TEST_SUITE_P(Containers, SoundFiles,
    ::testing::Values(SoundCase {"mp4_aac", Container::Mp4, AudioCodec::Aac, "aac", "aac"},
        SoundCase {"mkv_flac", Container::Matroska, AudioCodec::Flac, "flac", "flac"},
        SoundCase {"mkv_pcm", Container::Matroska, AudioCodec::Pcm16, "pcm_s16le", "pcm_s16le"}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace

namespace {

// What reaches the process's standard error while it lives.
class StderrCapture {
public:
    // Flushes stdio first so earlier text is not captured, keeps a copy of descriptor 2, and
    // points descriptor 2 at an anonymous temporary file.
    StderrCapture()
    {
        std::fflush(stderr);
        m_file.reset(std::tmpfile());
        m_saved = ::dup(STDERR_FILENO);
        ::dup2(::fileno(m_file.get()), STDERR_FILENO);
    }
    // Puts standard error back if text() was never called.
    ~StderrCapture() { restore(); }
    // Restores first, which flushes anything stdio still buffers into the capture file, then reads
    // the file from its start.
    QByteArray text()
    {
        restore();
        std::rewind(m_file.get());
        QByteArray bytes;
        char buffer[512];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, m_file.get())) > 0) {
            bytes.append(buffer, qsizetype(n));
        }
        return bytes;
    }

private:
    void restore()
    {
        // m_saved at -1 marks that the descriptor was already restored, so text() and the
        // destructor can both call this.
        if (m_saved >= 0) {
            std::fflush(stderr);
            ::dup2(m_saved, STDERR_FILENO);
            ::close(m_saved);
            m_saved = -1;
        }
    }
    struct FileClose {
        void operator()(FILE* f) const { std::fclose(f); }
    };
    // tmpfile's file is deleted when it is closed, so nothing is left behind.
    std::unique_ptr<FILE, FileClose> m_file;
    int m_saved = -1;
};

// An unnamed scratch file to write into.
UniqueFd scratchFile()
{
    // O_TMPFILE makes a file with no name in the temporary directory, gone once the descriptor
    // closes. That is enough for tests that never commit.
    return UniqueFd(::open(qPrintable(QDir::tempPath()), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600));
}

// 16 × 16 pixels, with time base 1/5 and one tick per frame, so each frame lasts 0.2 s.
VideoStreamParams smallVideo(VideoCodec codec)
{
    VideoStreamParams v;
    v.codec = codec;
    v.codedWidth = 16;
    v.codedHeight = 16;
    v.timeBase = {1, 5};
    v.frameDuration = 1;
    return v;
}

struct RefusalCase {
    const char* name;
    Container container;
    bool video;
    VideoCodec videoCodec;
    AudioCodec audioCodec;
    const char* reason; // empty: taken
};

class Refusals : public ::testing::TestWithParam<RefusalCase> { };

// The muxer's result, its error text and the stand-alone refusal function must all agree for each
// case.
TEST_P(Refusals, ContainerTakesOnlyWhatItCanCarry)
{
    const RefusalCase& c = GetParam();
    UniqueFd fd = scratchFile();
    ASSERT_TRUE(fd.isOpen());
    std::unique_ptr<LavfMuxer> muxer;
    ASSERT_EQ(LavfMuxer::open(muxer, c.container, fd.get()), kOk);
    int index = -1;
    int r = kOk;
    if (c.video) {
        r = muxer->addVideoStream(smallVideo(c.videoCodec), index);
        EXPECT_EQ(videoCodecRefusal(c.container, c.videoCodec).toStdString(), c.reason);
    } else {
        AudioStreamParams a;
        a.codec = c.audioCodec;
        r = muxer->addAudioStream(a, index);
        EXPECT_EQ(audioCodecRefusal(c.container, c.audioCodec).toStdString(), c.reason);
    }
    // A case with a reason expects kErrorBadFormat; one without expects kOk.
    EXPECT_EQ(r, *c.reason ? kErrorBadFormat : kOk);
    EXPECT_EQ(muxer->errorText().toStdString(), c.reason);
}

INSTANTIATE_TEST_SUITE_P(Containers, Refusals,
    ::testing::Values(RefusalCase {"mp4_raw", Container::Mp4, true, VideoCodec::Raw, {},
                          "MP4 takes H.264 or MPEG-4 video"},
        RefusalCase {"mp4_mjpeg", Container::Mp4, true, VideoCodec::Mjpeg, {},
            "MP4 takes H.264 or MPEG-4 video"},
        RefusalCase {"mp4_ffv1", Container::Mp4, true, VideoCodec::Ffv1, {},
            "MP4 takes H.264 or MPEG-4 video"},
        RefusalCase {"mp4_mpeg4", Container::Mp4, true, VideoCodec::Mpeg4, {}, ""},
        RefusalCase {"mkv_ffv1", Container::Matroska, true, VideoCodec::Ffv1, {}, ""},
        RefusalCase {
            "mp4_flac", Container::Mp4, false, {}, AudioCodec::Flac, "MP4 takes AAC sound"},
        RefusalCase {
            "mp4_pcm", Container::Mp4, false, {}, AudioCodec::Pcm16, "MP4 takes AAC sound"},
        RefusalCase {"mp4_aac", Container::Mp4, false, {}, AudioCodec::Aac, ""},
        RefusalCase {"mkv_aac", Container::Matroska, false, {}, AudioCodec::Aac,
            "Matroska takes FLAC or PCM sound"},
        RefusalCase {"mkv_flac", Container::Matroska, false, {}, AudioCodec::Flac, ""}),
    [](const auto& row) { return std::string(row.param.name); });

// MP4 takes only h264 and mpeg4, while Matroska and AVI refuse no codec in the list.
TEST(LavfMuxer, CodecListSaysWhichCodecsEachContainerTakes)
{
    for (const CodecInfo& codec : availableCodecs()) {
        const bool mp4
            = codec.shortName == QLatin1String("h264") || codec.shortName == QLatin1String("mpeg4");
        EXPECT_EQ(containerRefusal(codec, Container::Mp4),
            mp4 ? QString() : QStringLiteral("MP4 takes H.264 or MPEG-4 video"))
            << codec.shortName.toStdString();
        EXPECT_EQ(containerRefusal(codec, Container::Matroska), QString())
            << codec.shortName.toStdString();
        EXPECT_EQ(containerRefusal(codec, Container::Avi), QString())
            << codec.shortName.toStdString();
    }
}

TEST(LavfMuxer, CallsOutOfOrderAreRefused)
{
    UniqueFd fd = scratchFile();
    ASSERT_TRUE(fd.isOpen());
    std::unique_ptr<LavfMuxer> muxer;
    // This muxer does not write AVI, and a descriptor of -1 is refused as well.
    EXPECT_EQ(LavfMuxer::open(muxer, Container::Avi, fd.get()), kErrorBadArgument);
    EXPECT_EQ(LavfMuxer::open(muxer, Container::Matroska, -1), kErrorBadArgument);
    ASSERT_EQ(LavfMuxer::open(muxer, Container::Matroska, fd.get()), kOk);
    // One whole raw 16 × 16 frame at three bytes a pixel is 768 bytes.
    const uint8_t bytes[16 * 16 * 3] = {};
    EXPECT_EQ(muxer->begin(), kErrorBadArgument); // no stream yet
    int index = -1;
    ASSERT_EQ(muxer->addVideoStream(smallVideo(VideoCodec::Raw), index), kOk);
    EXPECT_EQ(muxer->write({index, 0, 1, bytes, int(sizeof bytes), true}), kErrorBadArgument);
    ASSERT_EQ(muxer->begin(), kOk);
    EXPECT_EQ(muxer->addVideoStream(smallVideo(VideoCodec::Raw), index), kErrorBadArgument);
    // Time may start at 1; the next write must not go back before this.
    EXPECT_EQ(muxer->write({index, 1, 1, bytes, int(sizeof bytes), true}), kOk);
    EXPECT_EQ(muxer->write({index, 0, 1, bytes, int(sizeof bytes), true}), kErrorBadArgument)
        << "back in time";
    EXPECT_EQ(muxer->write({index, 2, 1, bytes, 100, true}), kErrorBadArgument)
        << "not a whole bitmap";
    EXPECT_EQ(muxer->write({index, 2, 0, bytes, int(sizeof bytes), true}), kErrorBadArgument)
        << "shorter than the track says a frame lasts";
    // Held for three ticks, this frame covers 2 to 5.
    EXPECT_EQ(muxer->write({index, 2, 3, bytes, int(sizeof bytes), true}), kOk)
        << "a frame held for three";
    // Refused because no stream has this index.
    EXPECT_EQ(muxer->write({index + 1, 5, 1, bytes, int(sizeof bytes), true}), kErrorBadArgument);
    EXPECT_EQ(muxer->finish(), kOk);
    EXPECT_EQ(muxer->write({index, 6, 1, bytes, int(sizeof bytes), true}), kErrorBadArgument);
}

// Writes a few MPEG-4 packets of a tiny picture, the second time stamp given twice when
// `repeatTime`; returns the first failure.
int writeTinyMp4(LavfMuxer& muxer, bool repeatTime)
{
    // The stream's time base is 1/5, and four pictures go out at positions 0 to 3.
    const CodecInfo* mpeg4 = findCodecByShortName(QStringLiteral("mpeg4"));
    const TestBitmap bitmap = makeBitmap(16, 16, 24, 0);
    BitmapInput input;
    parseBitmapInput(bitmap.format.constData(), bitmap.format.size(), input);
    std::unique_ptr<Encoder> encoder;
    int r = Encoder::openForContainer(encoder, *mpeg4, CompressOptions {}, input, 1, 5);
    int index = -1;
    if (r != kOk || (r = muxer.addVideoStream(encoder->streamParams(), index)) != kOk
        || (r = muxer.begin()) != kOk) {
        return r;
    }
    const PacketSink sink = [&](qint64 position, const uint8_t* data, int size, bool key) {
        // When repeatTime is set, position 2 is stamped 1, the same as the packet before it.
        const qint64 pts = repeatTime && position == 2 ? 1 : position;
        return muxer.write({index, pts, 1, data, size, key});
    };
    const auto* bits = reinterpret_cast<const uint8_t*>(bitmap.bits.constData());
    for (int i = 0; i < 4 && r == kOk; ++i) {
        r = encoder->encode(bits, i, sink);
    }
    if (r == kOk) {
        r = encoder->flush(sink);
    }
    // finish runs only when every write succeeded; otherwise the first failure is returned.
    return r == kOk ? muxer.finish() : r;
}

// Makes writes past `bytes` fail with EFBIG ("File too large") while it lives, as a full
// disk makes them fail with ENOSPC.
class FileSizeLimit {
public:
    // Lowers only the soft limit on file size, so the destructor can raise it back. SIGXFSZ would
    // end the process by default; ignored, the write fails with EFBIG instead.
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }

private:
    rlimit m_old {};
    void (*m_oldHandler)(int) = nullptr;
};

// Opens before the limit is set, so only the writes of writeTinyMp4 meet it.
TEST(LavfMuxer, FailedWriteSaysWhyAndNothingReachesTheTerminal)
{
    UniqueFd fd = scratchFile();
    ASSERT_TRUE(fd.isOpen());
    StderrCapture capture;
    std::unique_ptr<LavfMuxer> muxer;
    ASSERT_EQ(LavfMuxer::open(muxer, Container::Mp4, fd.get()), kOk);
    {
        // Scoped so the limit and the signal handler are back before the checks run and GoogleTest
        // writes anything.
        const FileSizeLimit limit(256);
        EXPECT_EQ(writeTinyMp4(*muxer, false), kErrorWrite);
    }
    // The muxer reports the system's own text for EFBIG.
    EXPECT_EQ(muxer->errorText(), qt_error_string(EFBIG));
    // Nothing from the library's log may reach the terminal while the write fails.
    EXPECT_EQ(capture.text().toStdString(), "");
}

TEST(LavfMuxer, LibraryRefusalIsOurMessageAndNothingReachesTheTerminal)
{
    UniqueFd fd = scratchFile();
    ASSERT_TRUE(fd.isOpen());
    StderrCapture capture;
    std::unique_ptr<LavfMuxer> muxer;
    ASSERT_EQ(LavfMuxer::open(muxer, Container::Mp4, fd.get()), kOk);
    // MP4 needs each frame later than the one before; the library says so in its log.
    EXPECT_EQ(writeTinyMp4(*muxer, true), kErrorWrite);
    // The message starts with the muxer's own wording, whatever detail follows it.
    EXPECT_TRUE(muxer->errorText().startsWith(QStringLiteral("MP4 cannot take the packet: ")))
        << muxer->errorText().toStdString();
    EXPECT_EQ(capture.text().toStdString(), "");
}

} // namespace
