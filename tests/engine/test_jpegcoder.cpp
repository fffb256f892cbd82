/*
 * Tests the engine's JPEG frame encoder and decoder and its planar frame helper. Frames are built
 * as bottom-up 24-bit blue-green-red DIB buffers sized with dibImageSize and dibStride, encoded by
 * JpegFrameEncoder at a step from mjpegQuantiser, then checked two ways: by reading the
 * quantisation tables straight out of the JPEG marker segments, or by decoding with QImage. One
 * parameterised test holds those tables against the avi service's Motion JPEG encoder at the same
 * quality, and skips when that encoder is absent. The decoder tests cover which inputs come back
 * NotHandled, whether the 32-bit path matches the 24-bit one, and which scale in eighths gives a
 * drawn size exactly.
 */
#include "engine/framemaker.h"
#include "engine/jpegcoder.h"
#include "platform/codecs.h"
#include "platform/compressor.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <cstring>
#include <gtest/gtest.h>
#include <set>

using namespace stillreel;

namespace {

// A file that cannot be opened yields an empty array, so a missing path reaches the decoder as
// empty input rather than failing here.
QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A frame with a colour gradient, red at the top left and blue at the bottom.
std::vector<uint8_t> gradientFrame(QSize frame)
{
    std::vector<uint8_t> dib(size_t(dibImageSize(frame)));
    for (int y = 0; y < frame.height(); ++y) {
        // DIB rows are stored bottom-up, so top row y lands at buffer row height-1-y; for a height
        // of 48, y=0 is buffer row 47.
        uint8_t* row = dib.data() + (frame.height() - 1 - y) * dibStride(frame.width());
        for (int x = 0; x < frame.width(); ++x) {
            // Each pixel is three bytes in blue, green, red order; at y=47 of 48 blue is 47*255/48
            // = 249.
            row[x * 3 + 0] = uint8_t(y * 255 / frame.height()); // blue grows downwards
            row[x * 3 + 1] = 60;
            row[x * 3 + 2] = uint8_t(255 - x * 255 / frame.width()); // red fades rightwards
        }
    }
    return dib;
}

// Every quantisation table a JPEG picture carries, as 64 values in the order stored.
std::set<std::vector<int>> quantTables(const uint8_t* data, size_t size)
{
    std::set<std::vector<int>> tables;
    // Starts past the two-byte start-of-image marker. The walk ends at the first byte that is not
    // 0xff, so any input that does not open with marker segments gives an empty set rather than an
    // error.
    for (size_t at = 2; at + 4 <= size;) {
        if (data[at] != 0xff) {
            break;
        }
        const int marker = data[at + 1];
        // The big-endian segment length counts its own two bytes but not the marker, which is why
        // the next marker sits at at + 2 + length.
        const size_t length = size_t(data[at + 2]) << 8 | data[at + 3];
        // 0xdb is the JPEG define-quantisation-table marker; one segment can hold several tables.
        if (marker == 0xdb) {
            // Each table takes 65 bytes: one precision-and-id byte, skipped by t + 1, then 64
            // one-byte values. Because they go into a set, the ids are dropped and identical
            // tables count once.
            for (size_t t = at + 4; t + 65 <= at + 2 + length; t += 65) {
                tables.insert(std::vector<int>(data + t + 1, data + t + 65));
            }
        }
        if (marker == 0xda) {
            break; // the picture data follows
        }
        at += 2 + length;
    }
    return tables;
}

// The parameter is a quality value, passed both to avi::CompressOptions::quality and to
// mjpegQuantiser.
class JpegQualityClass : public testing::TestWithParam<uint32_t> { };

// The window compresses Motion JPEG through the AVI service; frames compressed on the
// tool's worker threads must be quantised exactly as coarsely for the same quality.
TEST_P(JpegQualityClass, TablesMatchTheServicesMotionJpeg)
{
    const avi::CodecInfo* mjpeg = avi::findCodecByShortName(QStringLiteral("mjpeg"));
    if (!mjpeg) {
        GTEST_SKIP() << "no Motion JPEG encoder in this build";
    }
    const QSize frame(64, 48);
    const std::vector<uint8_t> dib = gradientFrame(frame);
    avi::CompressOptions options;
    options.fccHandler = mjpeg->fccHandler;
    options.quality = GetParam();
    const std::vector<uint8_t> format = bitmapInfoHeader(frame);
    avi::BitmapInput input;
    ASSERT_EQ(avi::parseBitmapInput(format.data(), qint64(format.size()), input), avi::kOk);
    std::unique_ptr<avi::Encoder> encoder;
    ASSERT_EQ(avi::Encoder::open(encoder, *mjpeg, options, input, 1, 1), avi::kOk);
    std::vector<uint8_t> theirs;
    // The sink overwrites theirs with every packet, so it ends up holding the last one; with a
    // single frame that is the frame's picture, whether encode or flush delivers it.
    const avi::PacketSink keep = [&](qint64, const uint8_t* data, int size, bool) {
        theirs.assign(data, data + size);
        return avi::kOk;
    };
    ASSERT_EQ(encoder->encode(dib.data(), 0, keep), avi::kOk);
    ASSERT_EQ(encoder->flush(keep), avi::kOk);

    JpegFrameEncoder ours;
    std::vector<uint8_t> picture;
    QString error;
    // The two sets are compared whole, so table order and table ids make no difference, only the
    // values.
    ASSERT_TRUE(ours.encode(dib.data(), frame, mjpegQuantiser(GetParam()), picture, error));
    ASSERT_FALSE(theirs.empty());
    EXPECT_EQ(
        quantTables(picture.data(), picture.size()), quantTables(theirs.data(), theirs.size()));
}

INSTANTIATE_TEST_SUITE_P(Cli, JpegQualityClass, testing::Values(10000u, 9000u, 5000u, 100u));

TEST(JpegFrameEncoder, LowerQualityQuantisesCoarser)
{
    const QSize frame(32, 16);
    const std::vector<uint8_t> dib = gradientFrame(frame);
    JpegFrameEncoder encoder;
    // Starting from zeros lets the first, finest quality pass the coarser-than-before checks
    // trivially.
    std::vector<int> previous(64, 0);
    // Qualities fall from one loop to the next, so each table must be at least as coarse as the
    // one before at every entry, and strictly coarser at the last entry.
    for (uint32_t quality : {10000u, 9000u, 5000u, 0u}) {
        std::vector<uint8_t> picture;
        QString error;
        ASSERT_TRUE(encoder.encode(dib.data(), frame, mjpegQuantiser(quality), picture, error));
        const auto tables = quantTables(picture.data(), picture.size());
        ASSERT_EQ(tables.size(), 1u) << "luma and chroma share one table";
        const std::vector<int>& table = *tables.begin();
        // The DC entry stays at 8 whatever the quality; only the AC entries grow.
        EXPECT_EQ(table[0], 8) << "the DC step stays";
        for (size_t i = 1; i < 64; ++i) {
            EXPECT_GE(table[i], previous[i]) << quality;
        }
        EXPECT_GT(table[63], previous[63]) << quality;
        previous = table;
    }
    // Fixes the quantiser at three qualities: 10000 gives 2, 9000 gives 5 and 0 gives 31.
    EXPECT_EQ(mjpegQuantiser(10000), 2);
    EXPECT_EQ(mjpegQuantiser(9000), 5);
    EXPECT_EQ(mjpegQuantiser(0), 31);
}

TEST(JpegFrameEncoder, PictureComesBackUprightAndClose)
{
    const QSize frame(67, 33); // odd sizes: chroma halving must not drop an edge
    const std::vector<uint8_t> dib = gradientFrame(frame);
    JpegFrameEncoder encoder;
    std::vector<uint8_t> picture;
    QString error;
    // A step of 2 is what quality 10000 maps to above, the finest the tests use, so the tolerance
    // below stays tight.
    ASSERT_TRUE(encoder.encode(dib.data(), frame, 2, picture, error)) << error.toStdString();
    const QImage decoded = QImage::fromData(picture.data(), int(picture.size()), "JPEG");
    ASSERT_EQ(decoded.size(), frame);
    // The four points lie a couple of pixels in from each corner of the 67x33 frame, where
    // dropping an odd last column or row would show.
    for (const QPoint at : {QPoint(2, 2), QPoint(64, 2), QPoint(2, 30), QPoint(64, 30)}) {
        const uint8_t* row = dib.data() + (frame.height() - 1 - at.y()) * dibStride(frame.width());
        const QRgb got = decoded.pixel(at);
        // The decoded red has to match DIB byte 2 and the decoded blue byte 0, within 8 levels,
        // which also proves the picture was not flipped.
        EXPECT_NEAR(qRed(got), row[at.x() * 3 + 2], 8) << at.x() << "," << at.y();
        EXPECT_NEAR(qBlue(got), row[at.x() * 3 + 0], 8) << at.x() << "," << at.y();
    }
}

TEST(JpegFrameEncoder, GrowsItsBufferForLargePictures)
{
    // Noise compresses badly: the picture outgrows the first output buffer.
    const QSize frame(640, 480);
    std::vector<uint8_t> dib(size_t(dibImageSize(frame)));
    // A linear congruential generator whose top byte fills each sample gives repeatable noise, so
    // the size check below does not vary between runs.
    uint32_t seed = 12345;
    for (uint8_t& byte : dib) {
        seed = seed * 1664525u + 1013904223u;
        byte = uint8_t(seed >> 24);
    }
    JpegFrameEncoder encoder;
    std::vector<uint8_t> picture;
    QString error;
    ASSERT_TRUE(encoder.encode(dib.data(), frame, 2, picture, error));
    // The picture must pass 256 KiB and still decode to the full frame, so whatever output grew
    // into is one complete picture.
    EXPECT_GT(picture.size(), size_t(256 * 1024));
    EXPECT_EQ(QImage::fromData(picture.data(), int(picture.size()), "JPEG").size(), frame);
}

TEST(JpegFrameDecoder, LeavesPicturesItCannotPlaceToTheImageReader)
{
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(qRgb(1, 2, 3));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.jpg"));
    ASSERT_TRUE(image.save(path));
    JpegFrameDecoder decoder;
    const QSize frame(80, 60);
    // The buffer is prefilled with 0xaa so a refused decode can be shown to have left it
    // untouched.
    std::vector<uint8_t> dib(size_t(dibImageSize(frame)), 0xaa);
    QString error;
    // Stored 40x30 but drawn 80x60: scaling is the image reader's job.
    EXPECT_EQ(decoder.decodeInto(bytesOf(path), {0, 0, 80, 60}, frame, dib.data(), error),
        JpegFrameDecoder::Outcome::NotHandled);
    EXPECT_EQ(dib[0], 0xaa);
    const QString notJpeg = dir.filePath(QStringLiteral("b.jpg"));
    QFile file(notJpeg);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // A GIF header and no JPEG markers at all, which the decoder must refuse without a crash.
    file.write("GIF89a and then nothing");
    file.close();
    EXPECT_EQ(decoder.decodeInto(bytesOf(notJpeg), {0, 0, 40, 30}, frame, dib.data(), error),
        JpegFrameDecoder::Outcome::NotHandled);
    // The decoder is still usable after refusing a file.
    EXPECT_EQ(decoder.decodeInto(bytesOf(path), {20, 15, 40, 30}, frame, dib.data(), error),
        JpegFrameDecoder::Outcome::Done);
}

// The 32-bit decode the scaler takes is the 24-bit one, pixel for pixel, opaque: whole or
// broken off, at every decoder scale; and a second picture reuses the first one's memory.
TEST(JpegFrameDecoder, ThirtyTwoBitDecodeMatchesTheTwentyFourBitOne)
{
    // The odd 203x117 size makes the 5/8 and 3/8 scales round, which tests that both paths round
    // the same way.
    QImage source(203, 117, QImage::Format_RGB32);
    for (int y = 0; y < source.height(); ++y) {
        for (int x = 0; x < source.width(); ++x) {
            source.setPixel(x, y, qRgb((x * 7 + y) % 256, (x * y) % 256, (y * 5) % 256));
        }
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.jpg"));
    ASSERT_TRUE(source.save(path, "JPEG", 90));
    const QByteArray whole = bytesOf(path);
    // Half the file ends partway through the picture data; the decoder still returns Done and
    // reports, through partial(), that the picture was cut.
    const QByteArray cut = whole.left(whole.size() / 2);
    JpegFrameDecoder decoder;
    std::vector<uint8_t> pixels;
    // pixels is shared by all six decodes, so its size at the end shows whether any decode grew it
    // past what the largest needed.
    for (const QByteArray& bytes : {whole, cut}) {
        for (const int eighths : {8, 5, 3}) {
            QImage expected;
            QImage got;
            QString error;
            ASSERT_EQ(decoder.decodeImage(bytes, eighths, expected, error),
                JpegFrameDecoder::Outcome::Done);
            const bool partial = decoder.partial();
            ASSERT_EQ(decoder.decodeImageInto(bytes, eighths, pixels, got, error),
                JpegFrameDecoder::Outcome::Done);
            EXPECT_EQ(decoder.partial(), partial);
            EXPECT_EQ(got.format(), QImage::Format_RGB32);
            // got has to wrap the caller's pixels buffer directly, not a copy of it.
            EXPECT_EQ(got.constBits(), pixels.data());
            EXPECT_EQ(got, expected.convertToFormat(QImage::Format_RGB32))
                << eighths << (bytes.size() < whole.size() ? " cut" : " whole");
        }
    }
    // The largest request is the whole picture at 8 eighths, 203*117 pixels of 4 bytes each.
    EXPECT_EQ(pixels.size(), size_t(203 * 117 * 4)); // never more than the largest took
}

// The scale, in eighths, that turns stored exactly into drawn, or 0 when there is none.
struct EighthsCase {
    QSize stored;
    QSize drawn;
    int eighths;
};

void PrintTo(const EighthsCase& c, std::ostream* os)
{
    *os << c.stored.width() << "x" << c.stored.height() << " to " << c.drawn.width() << "x"
        << c.drawn.height();
}

class DecoderEighths : public testing::TestWithParam<EighthsCase> { };

TEST_P(DecoderEighths, FindsTheScaleThatGivesTheDrawnSizeExactly)
{
    // For 3000x4000 drawn at 2250x3000 the answer is 6, because 3000*6/8 = 2250 and 4000*6/8 =
    // 3000.
    EXPECT_EQ(exactDecoderEighths(GetParam().stored, GetParam().drawn), GetParam().eighths);
}

// 1001 at one eighth is 125.125, which the decoder rounds up to 126; so 126 takes scale 1, while
// 125 matches no scale and gives 0.
INSTANTIATE_TEST_SUITE_P(Cli, DecoderEighths,
    testing::Values(EighthsCase {{1920, 1080}, {1920, 1080}, 8}, // unscaled
        EighthsCase {{3000, 4000}, {2250, 3000}, 6}, // a portrait photo in a landscape frame
        EighthsCase {{1080, 1920}, {675, 1200}, 5},
        EighthsCase {{1001, 1001}, {126, 126}, 1}, // the decoder rounds up
        EighthsCase {{1001, 1001}, {125, 125}, 0},
        EighthsCase {{1920, 1080}, {1919, 1080}, 0}, // a pixel off: the image reader scales
        EighthsCase {{640, 480}, {1280, 960}, 0})); // enlarging is never the decoder's

TEST(PlanarFrame, PaddingRepeatsTheLastColumnAndRowOfEachPlane)
{
    PlanarFrame frame;
    frame.reset({5, 3}); // odd both ways: chroma planes are 3x2
    EXPECT_EQ(frame.planeSize(PlanarFrame::Cb), QSize(3, 2));
    for (const auto plane : {PlanarFrame::Y, PlanarFrame::Cb, PlanarFrame::Cr}) {
        const QSize size = frame.planeSize(plane);
        for (int y = 0; y < size.height(); ++y) {
            for (int x = 0; x < size.width(); ++x) {
                // Each value is 10*y+x, so a padded byte shows which stored pixel it was copied
                // from.
                frame.row(plane, y)[x] = uint8_t(10 * y + x);
            }
        }
    }
    frame.padEdges();
    for (const auto plane : {PlanarFrame::Y, PlanarFrame::Cb}) {
        const QSize size = frame.planeSize(plane);
        const int last = size.width() - 1;
        // Column width+3 must repeat the last column: in the 5-wide Y plane that is column 4,
        // whose value is 4.
        EXPECT_EQ(frame.row(plane, 0)[size.width() + 3], last) << plane;
        // Row height+5 must repeat the last row: Y row 8 copies row 2, giving 21, and Cb row 6
        // copies row 1, giving 11.
        EXPECT_EQ(frame.row(plane, size.height() + 5)[1], 10 * (size.height() - 1) + 1) << plane;
        EXPECT_EQ(
            frame.row(plane, size.height() + 5)[size.width() + 5], 10 * (size.height() - 1) + last)
            << plane;
    }
}

TEST(PlanarFrame, BlackAroundIsNeutralAndLeavesThePicture)
{
    PlanarFrame frame;
    frame.reset({8, 8});
    for (const auto plane : {PlanarFrame::Y, PlanarFrame::Cb, PlanarFrame::Cr}) {
        for (int y = 0; y < frame.planeSize(plane).height(); ++y) {
            std::memset(frame.row(plane, y), 77, size_t(frame.planeSize(plane).width()));
        }
    }
    // The rectangle covers columns 2..5 and rows 4..5 in luma, which is columns 1..2 and row 2 in
    // the half-size chroma planes. Outside it luma becomes 0 and chroma becomes 128, the neutral
    // value.
    frame.blackAround({2, 4, 4, 2});
    EXPECT_EQ(frame.row(PlanarFrame::Y, 4)[2], 77);
    EXPECT_EQ(frame.row(PlanarFrame::Y, 4)[5], 77);
    EXPECT_EQ(frame.row(PlanarFrame::Y, 4)[6], 0);
    EXPECT_EQ(frame.row(PlanarFrame::Y, 3)[3], 0);
    EXPECT_EQ(frame.row(PlanarFrame::Y, 6)[3], 0);
    EXPECT_EQ(frame.row(PlanarFrame::Cb, 2)[1], 77);
    EXPECT_EQ(frame.row(PlanarFrame::Cr, 2)[2], 77);
    // Column 0 of chroma row 2 falls outside the halved rectangle, so it is set to neutral.
    EXPECT_EQ(frame.row(PlanarFrame::Cb, 2)[0], 128);
    EXPECT_EQ(frame.row(PlanarFrame::Cr, 3)[1], 128);
}

} // namespace
