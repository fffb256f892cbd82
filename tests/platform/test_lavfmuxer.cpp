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

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <numeric>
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

bool haveReaders()
{
    return haveFfmpeg()
        && !QStandardPaths::findExecutable(QStringLiteral("gst-launch-1.0")).isEmpty();
}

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
bool gstreamerPlays(const QString& path, QString& errors)
{
    QProcess process;
    process.start(QStringLiteral("gst-launch-1.0"),
        {QStringLiteral("-q"), QStringLiteral("filesrc"), QStringLiteral("location=") + path,
            QStringLiteral("!"), QStringLiteral("decodebin"), QStringLiteral("!"),
            QStringLiteral("fakesink")});
    const bool finished = process.waitForFinished(120000);
    errors
        = QString::fromLocal8Bit(process.readAllStandardError() + process.readAllStandardOutput());
    return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// The file's top-level boxes, in order.
QStringList topLevelBoxes(const QByteArray& file)
{
    QStringList boxes;
    qint64 at = 0;
    while (at + 8 <= file.size()) {
        const auto* p = reinterpret_cast<const uchar*>(file.constData() + at);
        qint64 size = qFromBigEndian<quint32>(p);
        boxes << QString::fromLatin1(file.mid(at + 4, 4));
        if (size == 1 && at + 16 <= file.size()) {
            size = qint64(qFromBigEndian<quint64>(p + 8));
        } else if (size == 0) {
            size = file.size() - at;
        }
        if (size < 8) {
            boxes << QStringLiteral("(broken)");
            break;
        }
        at += size;
    }
    return boxes;
}

QString reducedRatio(qint64 a, qint64 b)
{
    const qint64 g = std::gcd(a, b);
    return QStringLiteral("%1:%2").arg(a / g).arg(b / g);
}

// Exact fractions of a second: num / den.
struct Seconds {
    qint64 num = 0;
    qint64 den = 1;
    double value() const { return double(num) / double(den); }
};

// A file written start to end through the muxer, named once whole.
struct Written {
    QTemporaryDir dir;
    QString path;
    int result = kOk;
    QString error;
};

// Sets up the muxer on an unnamed file beside path and hands it to fill; commits on kOk.
template <typename Fill>
void writeFile(Written& w, Container container, const QString& name, Fill fill)
{
    w.path = w.dir.filePath(name);
    OutputFile file(w.path);
    ASSERT_TRUE(file.open()) << file.errorText().toStdString();
    std::unique_ptr<LavfMuxer> muxer;
    w.result = LavfMuxer::open(muxer, container, file.handle(), &w.error);
    if (w.result == kOk) {
        w.result = fill(*muxer);
        w.error = muxer->errorText();
    }
    if (w.result == kOk) {
        ASSERT_TRUE(file.commit()) << file.errorText().toStdString();
    }
}

struct MuxCase {
    const char* name;
    Container container;
    const char* codec; // our short name
    int width, height;
    uint32_t scale, rate; // each picture shows scale / rate seconds
};

void PrintTo(const MuxCase& c, std::ostream* os)
{
    *os << c.name;
}

constexpr int kPictures = 3;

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
    const Size sizes[] = {{"even", 64, 48}, {"odd", 65, 37}};
    struct Timing {
        const char* name;
        uint32_t scale, rate;
    };
    const Timing timings[] = {{"3s", 3, 1}, {"0_4s", 2, 5}, {"7th", 1, 7}};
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
    cases.push_back({nullptr, Container::Mp4, "h264", 1281, 721, 1, 1});
    names.push_back("mkv_mpeg4_hd_odd");
    cases.push_back({nullptr, Container::Matroska, "mpeg4", 1281, 721, 1, 1});
    for (size_t i = 0; i < cases.size(); ++i) {
        cases[i].name = names[i].c_str();
    }
    return cases;
}

// Encodes kPictures pictures, one frame each, showing scale / rate seconds apiece.
int writePictures(LavfMuxer& muxer, const MuxCase& c)
{
    const CodecInfo* codec = findCodecByShortName(QString::fromLatin1(c.codec));
    if (codec == nullptr) {
        return kErrorNoCompressor;
    }
    std::vector<TestBitmap> pictures;
    for (int i = 0; i < kPictures; ++i) {
        pictures.push_back(makeBitmap(c.width, c.height, 24, i));
    }
    BitmapInput input;
    int r = parseBitmapInput(pictures[0].format.constData(), pictures[0].format.size(), input);
    if (r != kOk) {
        return r;
    }
    std::unique_ptr<Encoder> encoder;
    VideoStreamParams params;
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
    if (r != kOk || (r = muxer.addVideoStream(params, stream)) != kOk
        || (r = muxer.begin()) != kOk) {
        return r;
    }
    const PacketSink sink = [&](qint64 position, const uint8_t* data, int size, bool key) {
        return muxer.write({stream, position, 1, data, size, key});
    };
    for (int i = 0; i < kPictures; ++i) {
        const auto* bits = reinterpret_cast<const uint8_t*>(pictures[size_t(i)].bits.constData());
        r = encoder ? encoder->encode(bits, i, sink)
                    : sink(i, bits, int(pictures[size_t(i)].bits.size()), true);
        if (r != kOk) {
            return r;
        }
    }
    if (encoder && (r = encoder->flush(sink)) != kOk) {
        return r;
    }
    return muxer.finish();
}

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
    EXPECT_EQ(v[QLatin1String("nb_read_frames")].toString().toInt(), kPictures) << keep();

    // H.264 pads odd sizes to even ones; the picture keeps its proportions on screen.
    const bool h264 = qstrcmp(c.codec, "h264") == 0;
    const int codedWidth = h264 ? (c.width + 1) & ~1 : c.width;
    const int codedHeight = h264 ? (c.height + 1) & ~1 : c.height;
    EXPECT_EQ(v[QLatin1String("width")].toInt(), codedWidth) << keep();
    EXPECT_EQ(v[QLatin1String("height")].toInt(), codedHeight) << keep();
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
    const double tick = 0.001;
    const Seconds whole {picture.num * kPictures, picture.den};
    EXPECT_NEAR(format[QLatin1String("duration")].toString().toDouble(), whole.value(), tick + 1e-9)
        << keep();
    const QJsonArray packets = probe[QLatin1String("packets")].toArray();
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
        const QStringList tb = v[QLatin1String("time_base")].toString().split(QLatin1Char('/'));
        ASSERT_EQ(tb.size(), 2);
        const qint64 ticks = v[QLatin1String("duration_ts")].toVariant().toLongLong();
        // ticks * tb == pictures * scale / rate, in whole numbers.
        EXPECT_EQ(
            ticks * tb[0].toLongLong() * c.rate, qint64(kPictures) * c.scale * tb[1].toLongLong())
            << keep();
        const QStringList boxes = topLevelBoxes(readFile(w.path));
        EXPECT_TRUE(boxes.indexOf(QStringLiteral("moov")) >= 0
            && boxes.indexOf(QStringLiteral("moov")) < boxes.indexOf(QStringLiteral("mdat")))
            << boxes.join(QLatin1Char(' ')).toStdString() << ", " << keep();
    }

    EXPECT_EQ(decodeErrors(w.path).toStdString(), "") << keep();
    if (codecName == QLatin1String("raw") || codecName == QLatin1String("ffv1")) {
        // Exact pixels, the right way up.
        QByteArray expected;
        for (int i = 0; i < kPictures; ++i) {
            expected += topDownBgr(makeBitmap(c.width, c.height, 24, i));
        }
        EXPECT_TRUE(decodeBgr(w.path) == expected) << keep();
    }
    QString gstErrors;
    EXPECT_TRUE(gstreamerPlays(w.path, gstErrors)) << gstErrors.toStdString() << keep();
}

INSTANTIATE_TEST_SUITE_P(Containers, MuxedFiles, ::testing::ValuesIn(muxCases()),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
