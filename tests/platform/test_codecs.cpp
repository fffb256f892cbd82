// Every codec the dialog lists writes files that real readers agree with.

#include "avireader.h"
#include "avitestutil.h"
#include "platform/aviservice.h"
#include "platform/codecs.h"

#include <QBuffer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace stillreel;
using namespace stillreel::avi;
using namespace stillreel::test;

namespace {

// What the test expects of each codec: ffmpegName is ffprobe's codec_name, intraOnly means every
// sample is a key frame, lossless means decoded pixels must equal the input exactly.
struct ExpectedCodec {
    const char* shortName;
    const char* ffmpegName;
    bool intraOnly;
    bool lossless;
    bool evenCodedSize; // 4:2:0 H.264 pads odd sizes by one line
};

// Looked up by short name; a codec offered by availableCodecs but absent here fails the assertion
// in the file test.
const ExpectedCodec kExpected[] = {
    {"raw", "rawvideo", true, true, false},
    {"mjpeg", "mjpeg", true, false, false},
    {"ffv1", "ffv1", false, true, false},
    {"mpeg4", "mpeg4", false, false, false},
    {"h264", "h264", false, false, true},
};

// Linear search over kExpected; nullptr when the short name is not listed.
const ExpectedCodec* expectedFor(const QString& shortName)
{
    for (const ExpectedCodec& e : kExpected) {
        if (shortName == QLatin1String(e.shortName)) {
            return &e;
        }
    }
    return nullptr;
}

struct CodecCase {
    QString shortName;
    int width, height, bitCount;
};

void PrintTo(const CodecCase& c, std::ostream* os)
{
    *os << c.shortName.toStdString() << " " << c.width << "x" << c.height << "x" << c.bitCount;
}

// Four cases for every offered codec: an even 64 x 48, an odd 33 x 17 whose 99-byte rows pad to
// 100, an 8-bit palette 35 x 21 and a 32-bit 18 x 11.
std::vector<CodecCase> codecCases()
{
    std::vector<CodecCase> cases;
    for (const CodecInfo& codec : availableCodecs()) {
        cases.push_back({codec.shortName, 64, 48, 24});
        cases.push_back({codec.shortName, 33, 17, 24});
        cases.push_back({codec.shortName, 35, 21, 8});
        cases.push_back({codec.shortName, 18, 11, 32});
    }
    return cases;
}

} // namespace

// raw must come first with its display name, each required codec must be found by name and found
// again by its handler, and Motion JPEG is the default handler.
TEST(Codecs, ListOffersTheRequiredCodecsWithMotionJpegAsDefault)
{
    const auto& codecs = availableCodecs();
    ASSERT_FALSE(codecs.empty());
    EXPECT_EQ(codecs.front().shortName, QStringLiteral("raw"));
    EXPECT_EQ(codecs.front().displayName, QStringLiteral("Full Frames (Uncompressed)"));
    for (const char* name : {"mjpeg", "ffv1", "mpeg4", "h264"}) {
        const CodecInfo* codec = findCodecByShortName(QString::fromLatin1(name));
        ASSERT_NE(codec, nullptr) << name << " missing from the installed libavcodec";
        EXPECT_FALSE(codec->description.isEmpty());
        EXPECT_EQ(findCodecByHandler(codec->fccHandler), codec);
    }
    EXPECT_EQ(defaultCodecHandler(), fourcc('M', 'J', 'P', 'G'));
    EXPECT_EQ(kDefaultQuality, 9000u);
}

class CodecFiles : public ::testing::TestWithParam<CodecCase> { };

TEST_P(CodecFiles, ReadersAgreeOnStreamFramesAndKeyFlags)
{
    const CodecCase& c = GetParam();
    const CodecInfo* codec = findCodecByShortName(c.shortName);
    const ExpectedCodec* expected = expectedFor(c.shortName);
    ASSERT_TRUE(codec && expected);
    std::vector<TestBitmap> input;
    for (int i = 0; i < 12; ++i) {
        input.push_back(makeBitmap(c.width, c.height, c.bitCount, i));
    }
    WriteRequest request;
    request.handler = codec->fccHandler;
    // Asks for a key frame at least every 5 samples; rate 5 over scale 2 is what ffprobe must
    // report below as 5/2.
    request.keyFrameEvery = 5;
    request.scale = 2;
    request.rate = 5;

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("codec.avi"));
    ASSERT_EQ(writeAviPath(path, request, input), kOk);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const AviWalk walk = walkAvi(file.readAll());
    EXPECT_TRUE(walk.problems.isEmpty()) << walk.problems.join(QStringLiteral("; ")).toStdString();
    ASSERT_EQ(walk.samples.size(), 12u);
    EXPECT_EQ(walk.handler, codec->fccHandler);
    // Raw samples are stored as "db" chunks, compressed ones as "dc".
    EXPECT_EQ(walk.samples[0].id,
        c.shortName == QLatin1String("raw") ? fourcc('0', '0', 'd', 'b')
                                            : fourcc('0', '0', 'd', 'c'));
    // The stored rectangle is the picture's own size, padded or not.
    EXPECT_EQ(walk.frame[2], c.width);
    EXPECT_EQ(walk.frame[3], c.height);

    // Key flags: intra-only codecs mark every sample; the others start with a key frame,
    // never go further than the interval asked between two, and really code some
    // samples from their predecessors (a scene cut may add key frames).
    ASSERT_EQ(walk.idx1Keys.size(), 12u);
    EXPECT_TRUE(walk.idx1Keys[0]);
    // sinceKey counts samples since the last key frame and must stay below 5: keys at 0, 5 and 10
    // let it reach 4 at samples 4 and 9 and no further.
    int sinceKey = 0;
    int interFrames = 0;
    for (size_t i = 0; i < 12; ++i) {
        sinceKey = walk.idx1Keys[i] ? 0 : sinceKey + 1;
        interFrames += walk.idx1Keys[i] ? 0 : 1;
        EXPECT_LT(sinceKey, 5) << "sample " << i;
    }
    // Intra-only codecs may have no inter frames; the others must have at least one.
    if (expected->intraOnly) {
        EXPECT_EQ(interFrames, 0);
    } else {
        EXPECT_GT(interFrames, 0);
    }

    if (!haveFfmpeg()) {
        GTEST_SKIP() << "ffmpeg not installed";
    }
    const auto info = probe(path);
    // Rounds an odd size up to even for codecs that code even sizes: 33 becomes 34, 17 becomes 18,
    // while 64 stays 64.
    const int codedWidth = expected->evenCodedSize ? (c.width + 1) & ~1 : c.width;
    const int codedHeight = expected->evenCodedSize ? (c.height + 1) & ~1 : c.height;
    EXPECT_EQ(info.value(QStringLiteral("streams")), QStringLiteral("1"));
    EXPECT_EQ(info.value(QStringLiteral("codec_name")), QLatin1String(expected->ffmpegName));
    EXPECT_EQ(info.value(QStringLiteral("width")), QString::number(codedWidth));
    EXPECT_EQ(info.value(QStringLiteral("height")), QString::number(codedHeight));
    EXPECT_EQ(info.value(QStringLiteral("nb_read_frames")), QStringLiteral("12"));
    EXPECT_EQ(info.value(QStringLiteral("r_frame_rate")), QStringLiteral("5/2"));
    EXPECT_EQ(decodeErrors(path).toStdString(), "");
    // Only lossless codecs are compared pixel for pixel against the top-down input.
    if (expected->lossless) {
        QByteArray pixels;
        for (const TestBitmap& b : input) {
            pixels += topDownBgr(b);
        }
        EXPECT_TRUE(decodeBgr(path) == pixels) << "lossless codec changed pixels";
    }
}

// Names each case like mjpeg_33x17_24, so the four sizes of one codec stay distinct.
INSTANTIATE_TEST_SUITE_P(Avi, CodecFiles, ::testing::ValuesIn(codecCases()), [](const auto& row) {
    return row.param.shortName.toStdString() + "_" + std::to_string(row.param.width) + "x"
        + std::to_string(row.param.height) + "_" + std::to_string(row.param.bitCount);
});

// The slider and the data rate reach the codecs: less quality or rate, smaller files.
struct KnobCase {
    const char* shortName;
    // Two requests differing in one setting; the handler is filled in by the test.
    WriteRequest better, worse;
};

void PrintTo(const KnobCase& c, std::ostream* os)
{
    *os << c.shortName;
}

class QualityKnobs : public ::testing::TestWithParam<KnobCase> { };

TEST_P(QualityKnobs, LowerSettingGivesSmallerFile)
{
    const KnobCase& c = GetParam();
    const CodecInfo* codec = findCodecByShortName(QString::fromLatin1(c.shortName));
    ASSERT_NE(codec, nullptr);
    // Long enough for rate control to settle.
    std::vector<TestBitmap> input;
    // Sixty 320 x 240 frames give rate control enough samples to settle.
    for (int i = 0; i < 60; ++i) {
        input.push_back(makeBitmap(320, 240, 24, i));
    }
    qint64 sizes[2] = {};
    const WriteRequest* requests[2] = {&c.better, &c.worse};
    // The same frames are written once per request into fresh buffers; only the final sizes are
    // kept.
    for (int k = 0; k < 2; ++k) {
        WriteRequest request = *requests[k];
        request.handler = codec->fccHandler;
        QBuffer buffer;
        buffer.open(QIODevice::ReadWrite);
        ASSERT_EQ(writeAviFile(buffer, request, input), kOk);
        sizes[k] = buffer.size();
    }
    // The worse setting must give a strictly smaller file.
    EXPECT_LT(sizes[1], sizes[0]);
}

// Three quality pairs of 10000 against 1000, and one mpeg4 data-rate pair of 100000 against 100
// bytes a second.
INSTANTIATE_TEST_SUITE_P(Avi, QualityKnobs,
    ::testing::Values(KnobCase {"mjpeg", {.quality = 10000}, {.quality = 1000}},
        KnobCase {"mpeg4", {.quality = 10000}, {.quality = 1000}},
        KnobCase {"h264", {.quality = 10000}, {.quality = 1000}},
        KnobCase {"mpeg4", {.bytesPerSecond = 100000}, {.bytesPerSecond = 100}}),
    [](const auto& row) {
        // The suffix comes from whether the better request sets a data rate, which keeps the two
        // mpeg4 cases apart as mpeg4_quality and mpeg4_rate.
        return std::string(row.param.shortName)
            + (row.param.better.bytesPerSecond ? "_rate" : "_quality");
    });

TEST(Codecs, CompressedStreamRefusesFormatsItCannotConvert)
{
    BufferedAvi avi;
    ASSERT_EQ(avi.open(1), kOk);
    CompressOptions options;
    options.fccHandler = fourcc('M', 'J', 'P', 'G');
    std::unique_ptr<CompressedStream> compressed;
    ASSERT_EQ(makeCompressedStream(compressed, *avi.raw, options), kOk);
    TestBitmap b = makeBitmap(8, 8, 24, 0);
    QByteArray format = b.format;
    // Byte 14 is the bit count in the bitmap info header, after size, width and height of 4 bytes
    // each and planes of 2.
    format[14] = 16; // 16 bits per pixel
    EXPECT_EQ(compressed->setFormat(0, format.constData(), format.size()), kErrorBadFormat);
    // 20 bytes is shorter than the 40-byte info header, so it is refused even before its fields
    // are looked at.
    EXPECT_EQ(compressed->setFormat(0, format.constData(), 20), kErrorBadFormat);
    EXPECT_EQ(
        compressed->write(0, 1, b.bits.constData(), b.bits.size(), kKeyFrameFlag), kErrorBadFormat);
    ASSERT_EQ(compressed->setFormat(0, b.format.constData(), b.format.size()), kOk);
    // A frame shorter than the format says is refused, not read past its end.
    EXPECT_EQ(compressed->write(0, 1, b.bits.constData(), b.bits.size() - 1, kKeyFrameFlag),
        kErrorBadArgument);
}

TEST(Codecs, FileClosedBeforeTheStreamIsReleasedStillHoldsEveryFrame)
{
    // x264 keeps frames back; closing the file first must not lose them.
    const CodecInfo* h264 = findCodecByShortName(QStringLiteral("h264"));
    ASSERT_NE(h264, nullptr);
    BufferedAvi avi;
    ASSERT_EQ(avi.open(5), kOk);
    CompressOptions options;
    options.fccHandler = h264->fccHandler;
    options.quality = 9000;
    std::unique_ptr<CompressedStream> compressed;
    ASSERT_EQ(makeCompressedStream(compressed, *avi.raw, options), kOk);
    const TestBitmap first = makeBitmap(32, 24, 24, 0);
    ASSERT_EQ(compressed->setFormat(0, first.format.constData(), first.format.size()), kOk);
    for (int i = 0; i < 8; ++i) {
        const TestBitmap b = makeBitmap(32, 24, 24, i);
        ASSERT_EQ(compressed->write(i, 1, b.bits.constData(), b.bits.size(), kKeyFrameFlag), kOk);
    }
    ASSERT_EQ(avi.file->close(), kOk);
    // The file goes first, then the compressed stream, so frames still held by the encoder must
    // already be in the buffer when the file closes.
    avi.file.reset();
    compressed.reset(); // after its raw stream has gone
    const AviWalk walk = walkAvi(avi.buffer.data());
    EXPECT_TRUE(walk.problems.isEmpty());
    // All eight frames written must be in the file.
    EXPECT_EQ(walk.samples.size(), 8u);
}

namespace {
struct SizeCase {
    const char* codec;
    int width, height;
    const char* refusal; // part of the reason; empty: the codec takes the size
};

void PrintTo(const SizeCase& c, std::ostream* os)
{
    *os << c.codec << " " << c.width << "x" << c.height;
}

class FrameSizes : public ::testing::TestWithParam<SizeCase> { };
} // namespace

// Each codec's real limit is known before anything is encoded, and a size it takes encodes.
TEST_P(FrameSizes, AreRefusedOnlyBeyondTheCodecsLimit)
{
    const SizeCase& c = GetParam();
    const CodecInfo* codec = findCodecByShortName(QString::fromLatin1(c.codec));
    // A codec missing from this build skips the case rather than failing it.
    if (codec == nullptr) {
        GTEST_SKIP() << "no " << c.codec << " encoder in this build";
    }
    // frameSizeRefusal answers an empty string for a size the codec takes, otherwise a reason that
    // starts with the codec's display name.
    const QString refusal = frameSizeRefusal(*codec, c.width, c.height);
    if (*c.refusal == 0) {
        EXPECT_TRUE(refusal.isEmpty()) << refusal.toStdString();
        // Only sizes up to 16384 x 64 pixels are actually encoded: mjpeg 16384 x 64 and h264 16383
        // x 63 are, raw 32767 x 64 is only checked for no refusal.
        if (c.width * qint64(c.height) <= 16384 * 64) {
            QTemporaryDir dir;
            WriteRequest request;
            request.handler = codec->fccHandler;
            EXPECT_EQ(writeAviPath(dir.filePath(QStringLiteral("a.avi")), request,
                          {makeBitmap(c.width, c.height, 24, 0)}),
                kOk);
        }
        return;
    }
    EXPECT_TRUE(refusal.startsWith(codec->displayName)) << refusal.toStdString();
    EXPECT_TRUE(refusal.contains(QString::fromLatin1(c.refusal))) << refusal.toStdString();
}

// For each codec a size just inside and one just outside its dimension limit, plus sizes refused
// for their total pixel count.
INSTANTIATE_TEST_SUITE_P(Avi, FrameSizes,
    ::testing::Values(SizeCase {"raw", 32767, 64, ""},
        SizeCase {"raw", 32768, 64, "up to 32767 x 32767"},
        SizeCase {"raw", 30000, 30000, "too many pixels"}, SizeCase {"mjpeg", 16384, 64, ""},
        SizeCase {"mjpeg", 16385, 64, "up to 16384 x 16384"},
        SizeCase {"ffv1", 64, 16385, "up to 16384 x 16384"}, SizeCase {"mpeg4", 8191, 64, ""},
        SizeCase {"mpeg4", 8192, 64, "up to 8191 x 8191"}, SizeCase {"h264", 16383, 63, ""},
        SizeCase {"h264", 16385, 64, "up to 16384 x 16384"},
        SizeCase {"h264", 16384, 16384, "too many pixels"}),
    [](const auto& row) {
        return std::string(row.param.codec) + std::to_string(row.param.width) + "x"
            + std::to_string(row.param.height);
    });
