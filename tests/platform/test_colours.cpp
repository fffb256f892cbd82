// Every codec's video shows the pictures' colours in any player: a YUV stream says which
// matrix and range it holds (or holds what players assume when not told), and its pixels
// were converted with exactly those.

#include "avireader.h"
#include "avitestutil.h"
#include "platform/avhandles.h"
#include "platform/aviservice.h"
#include "platform/codecs.h"

#include <QFile>
#include <QRgb>
#include <QTemporaryDir>
#include <QtEndian>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

using namespace stillreel;
using namespace stillreel::avi;
using namespace stillreel::test;

namespace {

// decoder is the libavcodec id used to decode the file; matrix and range are checked against the
// decoded frame only when tagged, and minPsnr bounds the whole picture's error.
struct ColourCase {
    const char* codec;
    AVCodecID decoder;
    int width, height;
    bool tagged; // the stream names its matrix, range and primaries
    AVColorSpace matrix; // what the stream holds
    AVColorRange range;
    double minPsnr;
};

void PrintTo(const ColourCase& c, std::ostream* os)
{
    *os << c.codec << " " << c.width << "x" << c.height;
}

// Flat patches of strong colours (the dark magenta shows a wrong matrix best), each an even
// number of pixels wide so 4:2:0 keeps its chroma.
const QRgb kPatches[] = {qRgb(130, 2, 123), qRgb(230, 30, 30), qRgb(30, 200, 40), qRgb(20, 40, 220),
    qRgb(250, 220, 30), qRgb(10, 10, 10), qRgb(245, 245, 245), qRgb(90, 160, 200)};
// The eight patches are laid out row-major, 4 across and 2 down.
constexpr int kColumns = 4;
constexpr int kRows = 2;

// Maps a pixel to its patch: at width 640 pixels 0 to 159 are column 0 and 160 to 319 column 1;
// the clamp keeps the last column in range, and the index is row * 4 + column.
QRgb patchAt(int x, int y, int width, int height)
{
    const int column = std::min(kColumns - 1, x * kColumns / width);
    const int row = std::min(kRows - 1, y * kRows / height);
    return kPatches[row * kColumns + column];
}

// A bottom-up 24-bit bitmap of the patches.
TestBitmap patchBitmap(int width, int height)
{
    // makeBitmap supplies the header and buffer; every pixel is then overwritten.
    TestBitmap b = makeBitmap(width, height, 24, 0);
    // Rows pad to whole 4-byte words: 801 pixels take 2403 bytes, padded to 2404.
    const int stride = (width * 3 + 3) / 4 * 4;
    for (int y = 0; y < height; ++y) {
        // Bottom-up storage puts picture row y at buffer row height - 1 - y.
        auto* row = reinterpret_cast<uint8_t*>(b.bits.data()) + (height - 1 - y) * stride;
        for (int x = 0; x < width; ++x) {
            const QRgb c = patchAt(x, y, width, height);
            row[3 * x] = uint8_t(qBlue(c));
            row[3 * x + 1] = uint8_t(qGreen(c));
            row[3 * x + 2] = uint8_t(qRed(c));
        }
    }
    return b;
}

// Maps a frame's colour space to swscale's coefficient table; SMPTE 170M and BT.470BG share the
// 601 table, and -1 means none is known.
int swsMatrixOf(AVColorSpace matrix)
{
    switch (matrix) {
    case AVCOL_SPC_BT709: return SWS_CS_ITU709;
    case AVCOL_SPC_SMPTE170M:
    case AVCOL_SPC_BT470BG: return SWS_CS_ITU601;
    default: return -1;
    }
}

// When problem is not empty the other fields are unfinished; matrix and range are as the decoder
// reported them.
struct Decoded {
    AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
    AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
    QByteArray rgb; // top-down RGB24, width * 3 per row
    QString problem;
};

// The first frame of the file, decoded by libavcodec and turned into RGB by the matrix and
// range the stream itself gives (Motion JPEG: JFIF's, which its format fixes).
Decoded decodeFirstFrame(const QByteArray& file, const ColourCase& c)
{
    Decoded out;
    const AviWalk walk = walkAvi(file);
    if (!walk.problems.isEmpty() || walk.sampleData.empty()) {
        out.problem = QStringLiteral("unreadable file: ") + walk.problems.join(u' ');
        return out;
    }
    const AVCodec* codec = avcodec_find_decoder(c.decoder);
    avi::CodecContextPtr ctx(avcodec_alloc_context3(codec));
    // Width and height come from bytes 4 and 8 of strf, the info header's width and height fields.
    const int width = qFromLittleEndian<int32_t>(walk.strf.constData() + 4);
    const int height = qFromLittleEndian<int32_t>(walk.strf.constData() + 8);
    ctx->width = width;
    ctx->height = height;
    // Bytes beyond the 40-byte info header go to the decoder as extradata, allocated with the
    // zeroed padding libavcodec requires after it.
    const int extra = int(walk.strf.size()) - 40;
    if (extra > 0) {
        ctx->extradata
            = static_cast<uint8_t*>(av_mallocz(size_t(extra) + AV_INPUT_BUFFER_PADDING_SIZE));
        std::memcpy(ctx->extradata, walk.strf.constData() + 40, size_t(extra));
        ctx->extradata_size = extra;
    }
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0) {
        out.problem = QStringLiteral("decoder does not open");
        return out;
    }
    avi::PacketPtr packet(av_packet_alloc());
    avi::FramePtr frame(av_frame_alloc());
    bool got = false;
    // The loop runs one step past the last sample to send a null packet, flushing the decoder so
    // one that holds frames back still yields the first; it stops at the first frame received.
    for (size_t i = 0; i <= walk.sampleData.size() && !got; ++i) {
        if (i < walk.sampleData.size()) {
            const QByteArray& data = walk.sampleData[i];
            av_new_packet(packet.get(), int(data.size()));
            std::memcpy(packet->data, data.constData(), size_t(data.size()));
            avcodec_send_packet(ctx.get(), packet.get());
            av_packet_unref(packet.get());
        } else {
            avcodec_send_packet(ctx.get(), nullptr);
        }
        got = avcodec_receive_frame(ctx.get(), frame.get()) == 0;
    }
    if (!got) {
        out.problem = QStringLiteral("no frame decoded");
        return out;
    }
    out.matrix = frame->colorspace;
    out.range = frame->color_range;
    const bool jfif = c.decoder == AV_CODEC_ID_MJPEG;
    // Motion JPEG always uses the 601 matrix, while other codecs use the colour space the decoded
    // frame names.
    const int matrix = jfif ? SWS_CS_ITU601 : swsMatrixOf(frame->colorspace);
    // RGB pixel formats need no matrix and skip the colourspace setup below.
    const bool rgbStream = frame->format == AV_PIX_FMT_0RGB32 || frame->format == AV_PIX_FMT_BGR0
        || frame->format == AV_PIX_FMT_GBRP;
    if (matrix < 0 && !rgbStream) {
        out.problem = QStringLiteral("the stream names no matrix");
        return out;
    }
    // Same size in and out with point sampling, so only the pixel format changes.
    avi::SwsPtr sws(sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format),
        frame->width, frame->height, AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr, nullptr));
    if (!rgbStream) {
        // Source range is full for JFIF or a JPEG-range frame, else limited; the RGB target is
        // full range, with brightness 0 and contrast and saturation at 1 << 16, which is 1.0 in
        // 16.16 fixed point.
        const int fullRange = jfif || frame->color_range == AVCOL_RANGE_JPEG ? 1 : 0;
        const int* coefficients = sws_getCoefficients(matrix);
        sws_setColorspaceDetails(
            sws.get(), coefficients, fullRange, coefficients, 1, 0, 1 << 16, 1 << 16);
    }
    // Holds the whole decoded frame, which may be larger than the picture.
    QByteArray coded(frame->width * frame->height * 3, '\0');
    uint8_t* target[4] = {reinterpret_cast<uint8_t*>(coded.data()), nullptr, nullptr, nullptr};
    int targetStride[4] = {frame->width * 3, 0, 0, 0};
    sws_scale(sws.get(), frame->data, frame->linesize, 0, frame->height, target, targetStride);
    // Only the picture itself: a codec may code a padded column and row.
    for (int y = 0; y < c.height; ++y) {
        // Copies the first c.width pixels of each of the first c.height rows, stepping through the
        // frame-wide rows.
        out.rgb.append(coded.constData() + qint64(y) * frame->width * 3, c.width * 3);
    }
    return out;
}

double psnr(const QByteArray& a, const QByteArray& b)
{
    double sum = 0;
    for (qsizetype i = 0; i < a.size(); ++i) {
        const double d = double(uint8_t(a[i])) - double(uint8_t(b[i]));
        sum += d * d;
    }
    const double mse = sum / double(a.size());
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

class StreamColours : public testing::TestWithParam<ColourCase> { };

TEST_P(StreamColours, DecodeByTheStreamsOwnTagsToThePicturesColours)
{
    const ColourCase& c = GetParam();
    const CodecInfo* codec = findCodecByShortName(QString::fromLatin1(c.codec));
    if (codec == nullptr) {
        GTEST_SKIP() << "no " << c.codec << " encoder in this build";
    }
    const TestBitmap picture = patchBitmap(c.width, c.height);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("colours.avi"));
    WriteRequest request;
    request.handler = codec->fccHandler;
    request.quality = 9000;
    // Two identical frames are written; only the first is decoded.
    ASSERT_EQ(writeAviPath(path, request, {picture, picture}), kOk);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));

    const Decoded decoded = decodeFirstFrame(file.readAll(), c);
    ASSERT_TRUE(decoded.problem.isEmpty()) << decoded.problem.toStdString();
    // Only tagged streams have their matrix and range checked; untagged ones must still decode to
    // the right colours.
    if (c.tagged) {
        EXPECT_EQ(decoded.matrix, c.matrix);
        EXPECT_EQ(decoded.range, c.range);
    }
    QByteArray expected;
    for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) {
            const QRgb rgb = patchAt(x, y, c.width, c.height);
            expected.append(char(qRed(rgb))).append(char(qGreen(rgb))).append(char(qBlue(rgb)));
        }
    }
    // Patch edges off the 2-pixel grid (odd sizes) bleed chroma, which the bound allows for.
    EXPECT_GE(psnr(decoded.rgb, expected), c.minPsnr);
    // Each patch's middle, away from its edges, is its own colour within a few steps: a wrong
    // matrix or range moves the dark magenta by ten and more.
    for (int row = 0; row < kRows; ++row) {
        for (int column = 0; column < kColumns; ++column) {
            // Each patch's centre: with width 640, column 0 is at x 80 and column 1 at x 240.
            const int x = (2 * column + 1) * c.width / (2 * kColumns);
            const int y = (2 * row + 1) * c.height / (2 * kRows);
            const auto* got = reinterpret_cast<const uint8_t*>(decoded.rgb.constData())
                + (qint64(y) * c.width + x) * 3;
            const QRgb want = kPatches[row * kColumns + column];
            // Each channel must be within 3 steps of the patch colour.
            EXPECT_NEAR(got[0], qRed(want), 3) << "patch " << row << "," << column;
            EXPECT_NEAR(got[1], qGreen(want), 3) << "patch " << row << "," << column;
            EXPECT_NEAR(got[2], qBlue(want), 3) << "patch " << row << "," << column;
        }
    }

    // A tagged stream must report limited ("tv") range, with colour space and primaries both bt709
    // for HD and smpte170m for SD.
    if (haveFfmpeg() && c.tagged) {
        const QMap<QString, QString> probed = probe(path);
        const bool hd = c.matrix == AVCOL_SPC_BT709;
        EXPECT_EQ(probed.value(QStringLiteral("color_range")), QStringLiteral("tv"));
        EXPECT_EQ(probed.value(QStringLiteral("color_space")),
            hd ? QStringLiteral("bt709") : QStringLiteral("smpte170m"));
        EXPECT_EQ(probed.value(QStringLiteral("color_primaries")),
            hd ? QStringLiteral("bt709") : QStringLiteral("smpte170m"));
    }
}

constexpr AVColorSpace kSd = AVCOL_SPC_SMPTE170M;
constexpr AVColorSpace kHd = AVCOL_SPC_BT709;

// SD at 640 x 480, HD at 1280 x 720, and an odd 801 x 451 that gets a lower bound for chroma
// bleeding at its patch edges.
INSTANTIATE_TEST_SUITE_P(Avi, StreamColours,
    testing::Values(
        ColourCase {"h264", AV_CODEC_ID_H264, 640, 480, true, kSd, AVCOL_RANGE_MPEG, 38.0},
        ColourCase {"h264", AV_CODEC_ID_H264, 1280, 720, true, kHd, AVCOL_RANGE_MPEG, 38.0},
        ColourCase {"h264", AV_CODEC_ID_H264, 801, 451, true, kSd, AVCOL_RANGE_MPEG, 30.0},
        ColourCase {"mpeg4", AV_CODEC_ID_MPEG4, 640, 480, true, kSd, AVCOL_RANGE_MPEG, 35.0},
        ColourCase {"mpeg4", AV_CODEC_ID_MPEG4, 1280, 720, true, kHd, AVCOL_RANGE_MPEG, 35.0},
        ColourCase {"mjpeg", AV_CODEC_ID_MJPEG, 640, 480, false, kSd, AVCOL_RANGE_JPEG, 35.0},
        ColourCase {"mjpeg", AV_CODEC_ID_MJPEG, 1280, 720, false, kSd, AVCOL_RANGE_JPEG, 35.0},
        ColourCase {"ffv1", AV_CODEC_ID_FFV1, 640, 480, false, kSd, AVCOL_RANGE_JPEG, 99.0},
        ColourCase {"ffv1", AV_CODEC_ID_FFV1, 1280, 720, false, kSd, AVCOL_RANGE_JPEG, 99.0}),
    [](const auto& row) {
        // Names each case like h264801x451, codec followed by size.
        return std::string(row.param.codec) + std::to_string(row.param.width) + "x"
            + std::to_string(row.param.height);
    });

} // namespace
