#include "engine/fit.h"
#include "engine/framemaker.h"
#include "engine/jpegcopy.h"
#include "engine/mjpegstream.h"
#include "engine/videofixtures.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <png.h>
#include <string>

using namespace stillreel;

namespace {

// The blue, green and red bytes of the frame's pixel (x, y), y counted from the top.
std::array<int, 3> pixelAt(const std::vector<uint8_t>& dib, QSize frame, int x, int y)
{
    const size_t at = size_t((frame.height() - 1 - y) * dibStride(frame.width()) + x * 3);
    return {dib[at], dib[at + 1], dib[at + 2]};
}

TEST(PackFrame, WritesBottomUpBgrRowsWithBlackAroundThePicture)
{
    QImage picture(2, 1, QImage::Format_RGB32);
    picture.setPixel(0, 0, qRgb(255, 0, 0));
    picture.setPixel(1, 0, qRgb(0, 0, 255));
    const QSize frame(5, 3); // 15-byte rows padded to 16
    std::vector<uint8_t> dib(size_t(dibImageSize(frame)), 0xee);
    packFrame(picture, {2, 1}, frame, dib.data());
    EXPECT_EQ(dibImageSize(frame), 48);
    EXPECT_EQ(pixelAt(dib, frame, 2, 1), (std::array {0, 0, 255}));
    EXPECT_EQ(pixelAt(dib, frame, 3, 1), (std::array {255, 0, 0}));
    for (const QPoint black : {QPoint(0, 0), QPoint(1, 1), QPoint(4, 1), QPoint(4, 2)}) {
        EXPECT_EQ(pixelAt(dib, frame, black.x(), black.y()), (std::array {0, 0, 0}));
    }
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(dib[size_t(row * 16 + 15)], 0) << "padding of row " << row;
    }
}

TEST(PackFrame, WideRowsPackFourPixelsAtATimeInOrder)
{
    QImage picture(7, 1, QImage::Format_RGB32);
    for (int x = 0; x < 7; ++x) {
        picture.setPixel(x, 0, qRgb(x, 10 + x, 20 + x));
    }
    const QSize frame(7, 1);
    std::vector<uint8_t> dib(size_t(dibImageSize(frame)));
    packFrame(picture, {0, 0}, frame, dib.data());
    for (int x = 0; x < 7; ++x) {
        EXPECT_EQ(pixelAt(dib, frame, x, 0), (std::array {20 + x, 10 + x, x})) << x;
    }
}

// The picture as a JPEG file's bytes, written by the image writer.
QByteArray jpegBytes(const QImage& image, int quality, bool progressive = false)
{
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality);
    writer.setProgressiveScanWrite(progressive);
    EXPECT_TRUE(writer.write(image));
    return jpeg;
}

class FrameMakerFiles : public testing::Test {
protected:
    QString save(const QString& name, const QImage& image, const char* format)
    {
        const QString path = m_dir.filePath(name);
        EXPECT_TRUE(image.save(path, format, 95));
        return path;
    }
    QString saveBytes(const QString& name, const QByteArray& bytes)
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        EXPECT_EQ(file.write(bytes), bytes.size());
        return path;
    }
    QTemporaryDir m_dir;
    FrameMaker m_maker;
    std::vector<uint8_t> m_dib;
    QString m_error;
};

TEST_F(FrameMakerFiles, UnreadablePictureSaysWhy)
{
    const QString path = m_dir.filePath(QStringLiteral("broken.jpg"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a picture");
    file.close();
    EXPECT_FALSE(m_maker.make(path, {4, 4}, m_dib, m_error));
    EXPECT_EQ(m_error, QStringLiteral("not a picture"));
}

// Frame files made one after another by makers that come back to a pool: each file holds its
// own picture whole, and nothing of what the maker made before (buffer, damage, file).
TEST_F(FrameMakerFiles, MakersTakenAgainCarryNothingOver)
{
    QImage detailed(160, 120, QImage::Format_RGB32);
    for (int y = 0; y < detailed.height(); ++y) {
        for (int x = 0; x < detailed.width(); ++x) {
            detailed.setPixel(x, y, qRgb(200 + (x * y) % 56, (x * 37) % 80, (y * 53) % 80));
        }
    }
    const QByteArray whole = jpegBytes(detailed, 95, false);
    const QString damaged = saveBytes(QStringLiteral("damaged.jpg"), whole.left(whole.size() / 2));
    QImage green(32, 24, QImage::Format_RGB32);
    green.fill(qRgb(0, 200, 0));
    const QString small = save(QStringLiteral("green.jpg"), green, "JPEG");
    const QString broken = saveBytes(QStringLiteral("broken.jpg"), "not a picture");

    struct Step {
        const QString& picture;
        QSize frame;
        bool made;
        bool partial;
    };
    const Step steps[] = {
        {damaged, {160, 120}, true, true}, {small, {32, 24}, true, false},
        {broken, {32, 24}, false, false},
        {small, {64, 24}, true, false}, // drawn in the middle, black either side
    };
    FrameMakerPool pool;
    const QString frameFile = m_dir.filePath(QStringLiteral("Slide1.bmp"));
    for (const Step& step : steps) {
        const QString name = QFileInfo(step.picture).fileName() + QLatin1Char(' ')
            + QString::number(step.frame.width());
        SCOPED_TRACE(name.toStdString());
        saveBytes(QStringLiteral("Slide1.bmp"), "an older frame file");
        const auto maker = pool.take();
        int saveError = -1;
        ASSERT_EQ(
            maker->makeFile(step.picture, step.frame, frameFile, m_error, &saveError), step.made);
        EXPECT_EQ(saveError, 0);
        if (!step.made) {
            EXPECT_FALSE(QFile::exists(frameFile));
            continue;
        }
        EXPECT_EQ(maker->partial(), step.partial);
        const QImage frame(frameFile, "BMP");
        ASSERT_EQ(frame.size(), step.frame);
        EXPECT_EQ(QFileInfo(frameFile).size(), 54 + dibImageSize(step.frame));
        if (step.picture == small) {
            const int left = (step.frame.width() - 32) / 2;
            EXPECT_NEAR(qGreen(frame.pixel(left + 16, 12)), 200, 4);
            EXPECT_LT(qRed(frame.pixel(left + 16, 12)), 8);
            if (left > 0) {
                EXPECT_EQ(frame.pixel(2, 12), qRgb(0, 0, 0));
                EXPECT_EQ(frame.pixel(step.frame.width() - 3, 12), qRgb(0, 0, 0));
            }
        }
    }
}

// The window draws each frame as fitFrame(loadPicture(...)); the tool must give the same
// pixels for every kind of picture, size and shape.
struct SameAsWindowCase {
    const char* name;
    const char* fileName;
    const char* format;
    QSize size;
    QImage::Format pixelFormat;
    // Scaled frames may differ by a rounding step: the window scales 24-bit pixels, which Qt
    // sometimes routes through its painter instead of its area-averaging scaler.
    int tolerance = 0;
};

void PrintTo(const SameAsWindowCase& c, std::ostream* os)
{
    *os << c.name;
}

class SameAsWindow : public FrameMakerFiles,
                     public testing::WithParamInterface<SameAsWindowCase> { };

TEST_P(SameAsWindow, FrameMatchesTheWindowsFrame)
{
    QImage picture(GetParam().size, QImage::Format_ARGB32);
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            picture.setPixel(
                x, y, qRgba((x * 7) & 255, (y * 5) & 255, (x + y) & 255, 64 + (x & 127)));
        }
    }
    picture = picture.convertToFormat(GetParam().pixelFormat);
    const QString path = save(QString::fromUtf8(GetParam().fileName), picture, GetParam().format);
    const QSize frame(96, 64);
    ASSERT_TRUE(m_maker.make(path, frame, m_dib, m_error)) << m_error.toStdString();

    const stillreel::LoadedPicture loaded = stillreel::loadPicture(path);
    ASSERT_FALSE(loaded.image.isNull()) << loaded.error.toStdString();
    const QImage expected = stillreel::fitFrame(loaded.image, frame);
    for (int y = 0; y < frame.height(); ++y) {
        for (int x = 0; x < frame.width(); ++x) {
            const QRgb want = expected.pixel(x, y);
            const auto got = pixelAt(m_dib, frame, x, y);
            const std::array wanted {qBlue(want), qGreen(want), qRed(want)};
            for (size_t c = 0; c < 3; ++c) {
                ASSERT_NEAR(got[c], wanted[c], GetParam().tolerance)
                    << "channel " << c << " at " << x << "," << y;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cli, SameAsWindow,
    testing::Values(
        SameAsWindowCase {"JpegAtFrameSize", "a.jpg", "jpeg", {96, 64}, QImage::Format_RGB32},
        SameAsWindowCase {"JpegWithBands", "w.jpg", "jpeg", {96, 50}, QImage::Format_RGB32},
        SameAsWindowCase {"JpegOddWidthWithBands", "o.jpg", "jpeg", {41, 64}, QImage::Format_RGB32},
        SameAsWindowCase {"GreyJpeg", "g.jpg", "jpeg", {96, 64}, QImage::Format_Grayscale8},
        SameAsWindowCase {
            "JpegEnlargedPortrait", "b.jpg", "jpeg", {30, 50}, QImage::Format_RGB32, 2},
        SameAsWindowCase {"PngWithAlpha", "d.png", "png", {48, 48}, QImage::Format_ARGB32},
        SameAsWindowCase {"PngOpaqueOddSize", "e.png", "png", {33, 17}, QImage::Format_RGB32},
        SameAsWindowCase {"Bitmap24", "f.bmp", "bmp", {64, 40}, QImage::Format_RGB32},
        SameAsWindowCase {"Bitmap8", "g.bmp", "bmp", {20, 20}, QImage::Format_Indexed8}),
    [](const auto& row) { return std::string(row.param.name); });

// A PNG goes into the frame, or into the scaler's 32-bit layout, without a picture in
// between: each kind (alpha, interlacing, palettes, 16 bits), as stored or scaled, must come
// out as its decoded pixels scaled and packed the usual way, in colour order, row placement
// and the black around it.
TEST_F(FrameMakerFiles, PngMatchesItsDecodedPixelsScaledAndPacked)
{
    QImage picture(21, 14, QImage::Format_ARGB32);
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            picture.setPixel(x, y, qRgba(x * 12, y * 18, 255 - x * 7, x < 5 ? 40 * y : 255));
        }
    }
    const struct {
        const char* name;
        test::PngSpec spec;
        QSize frame; // the picture fits it, filling one side
    } cases[] = {
        {"rgb8", {PNG_COLOR_TYPE_RGB, 8}, {21, 20}},
        {"rgba8", {PNG_COLOR_TYPE_RGBA, 8}, {27, 14}},
        {"rgb8Interlaced", {PNG_COLOR_TYPE_RGB, 8, true}, {21, 17}},
        {"rgba16Interlaced", {PNG_COLOR_TYPE_RGBA, 16, true}, {30, 14}},
        {"palette", {PNG_COLOR_TYPE_PALETTE, 8}, {21, 14}},
        {"grey16", {PNG_COLOR_TYPE_GRAY, 16}, {21, 15}},
        {"rgb8Enlarged", {PNG_COLOR_TYPE_RGB, 8}, {50, 40}},
        {"rgba8Shrunk", {PNG_COLOR_TYPE_RGBA, 8}, {16, 9}},
        {"rgba16InterlacedEnlarged", {PNG_COLOR_TYPE_RGBA, 16, true}, {64, 30}},
        {"paletteShrunk", {PNG_COLOR_TYPE_PALETTE, 8}, {10, 10}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = m_dir.filePath(QString::fromLatin1(c.name) + QStringLiteral(".png"));
        const bool palette = c.spec.colorType == PNG_COLOR_TYPE_PALETTE;
        test::writePng(path,
            palette ? picture.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither)
                    : picture,
            c.spec);
        pixels::RgbImage decoded;
        std::string why;
        ASSERT_TRUE(pixels::decodePng(QFile::encodeName(path).toStdString(), decoded, why)) << why;
        const QImage image(decoded.rgb.data(), decoded.width, decoded.height, decoded.width * 3,
            QImage::Format_RGB888);
        const QRect drawn = fitPixelRect(picture.size(), c.frame);
        std::vector<uint8_t> expected(size_t(dibImageSize(c.frame)));
        packFrame(drawn.size() == image.size() ? image : scaledPicture(image, drawn.size()),
            drawn.topLeft(), c.frame, expected.data());

        m_dib.assign(m_dib.size(), 0x5a); // what the frame held before must not show
        ASSERT_TRUE(m_maker.make(path, c.frame, m_dib, m_error)) << m_error.toStdString();
        EXPECT_EQ(m_dib, expected);
    }
}

TEST_F(FrameMakerFiles, ShrinkingAveragesTheCoveredArea)
{
    // One-pixel black and white columns shrunk to two thirds: averaging gives a third or two
    // thirds grey everywhere, sampling would keep pure black and white stripes.
    QImage picture(150, 40, QImage::Format_RGB32);
    for (int x = 0; x < picture.width(); ++x) {
        for (int y = 0; y < picture.height(); ++y) {
            picture.setPixel(x, y, x % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
        }
    }
    const QString path = save(QStringLiteral("stripes.bmp"), picture, "bmp");
    const QSize frame(100, 100);
    ASSERT_TRUE(m_maker.make(path, frame, m_dib, m_error));
    const QRect drawn = stillreel::fitPixelRect(picture.size(), frame);
    for (int x = drawn.left() + 1; x < drawn.right(); ++x) {
        EXPECT_NEAR(pixelAt(m_dib, frame, x, 50)[1], 128, 50) << "column " << x;
    }
}

// A JPEG with an EXIF block giving its orientation (6: turn a quarter clockwise to show).
QByteArray withOrientation(const QByteArray& jpeg, int orientation = 6)
{
    const QByteArray tiff = QByteArray("II*\0\x08\0\0\0", 8) // little-endian, first IFD at 8
        + QByteArray("\x01\0", 2) // one entry
        + QByteArray("\x12\x01\x03\0\x01\0\0\0", 8) // Orientation, SHORT, count 1
        + char(orientation) + QByteArray("\0\0\0", 3) // its value
        + QByteArray("\0\0\0\0", 4); // no next IFD
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    const int length = int(payload.size()) + 2;
    const QByteArray app1
        = QByteArray("\xff\xe1", 2) + char(length >> 8) + char(length & 0xff) + payload;
    return jpeg.left(2) + app1 + jpeg.mid(2);
}

TEST_F(FrameMakerFiles, PicturesComeOutUpright)
{
    // Stored 40x20 with its left half red; shown upright it is 20x40 with the red on top.
    QImage stored(40, 20, QImage::Format_RGB32);
    stored.fill(qRgb(0, 0, 255));
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 20; ++x) {
            stored.setPixel(x, y, qRgb(255, 0, 0));
        }
    }
    const QString path
        = saveBytes(QStringLiteral("turned.jpg"), withOrientation(jpegBytes(stored, 100)));

    ASSERT_TRUE(m_maker.make(path, {20, 40}, m_dib, m_error)) << m_error.toStdString();
    EXPECT_GT(pixelAt(m_dib, {20, 40}, 10, 5)[2], 200) << "red on top";
    EXPECT_GT(pixelAt(m_dib, {20, 40}, 10, 35)[0], 200) << "blue below";
}

struct TurnCase {
    const char* name;
    int orientation;
    QSize frame; // the picture is stored 64x48
    int tolerance;
};

void PrintTo(const TurnCase& c, std::ostream* os)
{
    *os << c.name;
}

class TurnedJpeg : public FrameMakerFiles, public testing::WithParamInterface<TurnCase> { };

// Photos carry their orientation beside pixels stored as the camera saw them; the decoder
// turns them on the way into the frame and must agree with the window pixel for pixel, or
// within a rounding step where the decoder also scales.
TEST_P(TurnedJpeg, ComesOutAsTheWindowShowsIt)
{
    QImage stored(64, 48, QImage::Format_RGB32);
    for (int y = 0; y < stored.height(); ++y) {
        for (int x = 0; x < stored.width(); ++x) {
            // Smooth, and every way of turning it shows: red grows to the right,
            // green downwards, blue towards the top right.
            stored.setPixel(x, y, qRgb(40 + 3 * x, 30 + 4 * y, 100 + x - y));
        }
    }
    const QString path = saveBytes(QStringLiteral("turned.jpg"),
        withOrientation(jpegBytes(stored, 95), GetParam().orientation));

    const QSize frame = GetParam().frame;
    ASSERT_TRUE(m_maker.make(path, frame, m_dib, m_error)) << m_error.toStdString();
    const QImage expected = stillreel::fitFrame(stillreel::loadPicture(path).image, frame);
    for (int y = 0; y < frame.height(); ++y) {
        for (int x = 0; x < frame.width(); ++x) {
            const QRgb want = expected.pixel(x, y);
            const auto got = pixelAt(m_dib, frame, x, y);
            ASSERT_NEAR(got[0], qBlue(want), GetParam().tolerance) << x << "," << y;
            ASSERT_NEAR(got[1], qGreen(want), GetParam().tolerance) << x << "," << y;
            ASSERT_NEAR(got[2], qRed(want), GetParam().tolerance) << x << "," << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cli, TurnedJpeg,
    testing::Values(TurnCase {"Upright", 1, {64, 48}, 0}, TurnCase {"Mirrored", 2, {64, 48}, 0},
        TurnCase {"HalfTurn", 3, {64, 48}, 0}, TurnCase {"Flipped", 4, {64, 48}, 0},
        TurnCase {"MirroredQuarterAnticlockwise", 5, {48, 64}, 0},
        TurnCase {"QuarterClockwise", 6, {48, 64}, 0},
        TurnCase {"MirroredQuarterClockwise", 7, {48, 64}, 0},
        TurnCase {"QuarterAnticlockwise", 8, {48, 64}, 0},
        // A portrait photo in a landscape frame: six eighths and turned, with bands.
        TurnCase {"QuarterClockwiseScaled", 6, {96, 48}, 6},
        TurnCase {"MirroredScaled", 2, {96, 36}, 6}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(FrameMakerFiles, LargeShrinkOfAJpegStillFillsItsRectangle)
{
    // A panorama far wider than the frame takes the decoder's own scaling.
    QImage picture(1600, 100, QImage::Format_RGB32);
    picture.fill(qRgb(0, 200, 0));
    const QString path = save(QStringLiteral("wide.jpg"), picture, "jpeg");
    const QSize frame(200, 200);
    ASSERT_TRUE(m_maker.make(path, frame, m_dib, m_error));
    const QRect drawn = stillreel::fitPixelRect({1600, 100}, frame);
    EXPECT_EQ(drawn, QRect(0, 94, 200, 12));
    EXPECT_NEAR(pixelAt(m_dib, frame, 100, 100)[1], 200, 3);
    EXPECT_EQ(pixelAt(m_dib, frame, 100, 92), (std::array {0, 0, 0}));
    EXPECT_EQ(pixelAt(m_dib, frame, 100, 106), (std::array {0, 0, 0}));
}

// Gradients in every colour: chroma placed a row or a column off, or a band in the wrong
// colour, shows up as a large difference somewhere.
QImage smoothPicture(QSize size)
{
    QImage picture(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            picture.setPixel(x, y,
                qRgb(40 + 180 * x / size.width(), 200 - 150 * y / size.height(),
                    60 + 90 * (x + y) / (size.width() + size.height())));
        }
    }
    return picture;
}

struct MotionJpegCase {
    const char* name;
    QSize picture;
    QSize frame;
    JpegFrameDecoder::Outcome planar; // which road the picture takes
    bool progressive = false;
    QImage::Format format = QImage::Format_RGB32;
    bool turned = false;
};

void PrintTo(const MotionJpegCase& c, std::ostream* os)
{
    *os << c.name;
}

class MotionJpegRoads : public FrameMakerFiles,
                        public testing::WithParamInterface<MotionJpegCase> { };

// Photos that land unscaled go from their own colour planes into the compressor; the
// picture must come out where and as the bitmap road puts it.
TEST_P(MotionJpegRoads, PictureMatchesTheBitmapRoad)
{
    const MotionJpegCase& row = GetParam();
    const QByteArray jpeg
        = jpegBytes(smoothPicture(row.picture).convertToFormat(row.format), 95, row.progressive);
    const QString path
        = saveBytes(QStringLiteral("p.jpg"), row.turned ? withOrientation(jpeg) : jpeg);

    PlanarFrame planes;
    planes.reset(row.frame);
    EXPECT_EQ(m_maker.makePlanar(path, planes, m_error), row.planar);

    MotionJpegFrameMaker maker;
    std::vector<uint8_t> picture;
    ASSERT_TRUE(maker.make(path, row.frame, 2, picture, m_error)) << m_error.toStdString();
    const QImage decoded = QImage::fromData(picture.data(), int(picture.size()), "JPEG");
    ASSERT_EQ(decoded.size(), row.frame);
    // The bitmap road compressed the same way: both show the same ringing at the edges.
    ASSERT_TRUE(m_maker.make(path, row.frame, m_dib, m_error));
    JpegFrameEncoder encoder;
    std::vector<uint8_t> viaBitmap;
    ASSERT_TRUE(encoder.encode(m_dib.data(), row.frame, 2, viaBitmap, m_error));
    const QImage expected = QImage::fromData(viaBitmap.data(), int(viaBitmap.size()), "JPEG");
    for (int y = 0; y < row.frame.height(); ++y) {
        for (int x = 0; x < row.frame.width(); ++x) {
            const QRgb got = decoded.pixel(x, y);
            const QRgb want = expected.pixel(x, y);
            ASSERT_NEAR(qBlue(got), qBlue(want), 6) << x << "," << y;
            ASSERT_NEAR(qGreen(got), qGreen(want), 6) << x << "," << y;
            ASSERT_NEAR(qRed(got), qRed(want), 6) << x << "," << y;
        }
    }
}

using Outcome = JpegFrameDecoder::Outcome;

INSTANTIATE_TEST_SUITE_P(Cli, MotionJpegRoads,
    testing::Values(MotionJpegCase {"BandsAboveAndBelow", {64, 40}, {64, 64}, Outcome::Done},
        MotionJpegCase {"OddFrameHeight", {64, 40}, {64, 63}, Outcome::Done},
        // 40 columns end inside a block: the decoder's spill must not reach the band.
        MotionJpegCase {"BandsLeftAndRight", {40, 64}, {96, 64}, Outcome::Done},
        // 62 rows end inside a block: the rows below must repeat the picture's last row.
        MotionJpegCase {"PictureOnTheFrameEdge", {40, 62}, {96, 62}, Outcome::Done},
        MotionJpegCase {"Progressive", {64, 40}, {64, 64}, Outcome::Done, true},
        // Centred on an odd row, the halved chroma rows would sit half a row off.
        MotionJpegCase {"OddOffset", {64, 40}, {64, 61}, Outcome::NotHandled},
        MotionJpegCase {
            "Grey", {64, 40}, {64, 64}, Outcome::NotHandled, false, QImage::Format_Grayscale8},
        MotionJpegCase {"Scaled", {128, 80}, {64, 64}, Outcome::NotHandled},
        MotionJpegCase {
            "Turned", {40, 64}, {64, 64}, Outcome::NotHandled, false, QImage::Format_RGB32, true}),
    [](const auto& row) { return std::string(row.param.name); });

// A worker's maker lends its planes' memory to the bitmap frame of a picture that goes that
// way, and gives it up while a large picture is scaled: pictures that alternate ways must
// each come out as from a maker of their own.
TEST_F(FrameMakerFiles, PicturesAlternatingWaysComeOutAsFromNewMakers)
{
    const QSize frame(64, 64);
    const QString planar = saveBytes(QStringLiteral("planar.jpg"),
        jpegBytes(smoothPicture({64, 40}).convertToFormat(QImage::Format_RGB32), 95));
    const QImage other = smoothPicture({64, 48}).mirrored(true, false);
    const QString planarToo = saveBytes(QStringLiteral("planar2.jpg"), jpegBytes(other, 90));
    const QString scaled = saveBytes(QStringLiteral("scaled.jpg"),
        jpegBytes(smoothPicture({70, 100}).convertToFormat(QImage::Format_RGB32), 95));
    QImage tall = smoothPicture({40, 64});
    tall.fill(qRgb(250, 10, 10));
    const QString png = save(QStringLiteral("tall.png"), tall, "PNG");
    // Scaled from 35 MB of pixels: the worker gives its planes' memory up meanwhile.
    QImage large(4000, 2200, QImage::Format_RGB32);
    large.fill(qRgb(20, 90, 200));
    for (int i = 0; i < 40; ++i) {
        large.setPixel(i * 97, i * 53, qRgb(255, 255, 0));
    }
    const QString huge = save(QStringLiteral("large.png"), large, "PNG");
    const QString order[]
        = {planar, scaled, planar, huge, png, planarToo, huge, scaled, png, planar};

    MotionJpegFrameMaker worker;
    for (const QString& path : order) {
        std::vector<uint8_t> got;
        ASSERT_TRUE(worker.make(path, frame, 4, got, m_error)) << m_error.toStdString();
        MotionJpegFrameMaker fresh;
        std::vector<uint8_t> want;
        ASSERT_TRUE(fresh.make(path, frame, 4, want, m_error)) << m_error.toStdString();
        EXPECT_EQ(got, want) << QFileInfo(path).fileName().toStdString();
    }
}

// A segment with its marker and length before the body.
QByteArray segment(uint8_t marker, const QByteArray& body)
{
    const qsizetype length = body.size() + 2;
    return QByteArray("\xff", 1) + char(marker) + char(length >> 8) + char(length & 0xff) + body;
}

// The bytes with a segment put right after the start marker.
QByteArray withSegment(const QByteArray& jpeg, uint8_t marker, const QByteArray& body)
{
    return jpeg.left(2) + segment(marker, body) + jpeg.mid(2);
}

// The bytes with one byte of the frame header changed: `at` counts from its marker.
QByteArray withFrameHeaderByte(QByteArray jpeg, int at, char value)
{
    const qsizetype frame = jpeg.indexOf(QByteArray("\xff\xc0", 2));
    EXPECT_GT(frame, 0);
    jpeg[frame + at] = value;
    return jpeg;
}

// The bytes with the three components renamed, in the frame header and the scan alike.
QByteArray withComponentNames(QByteArray jpeg, const char (&names)[4])
{
    const qsizetype frame = jpeg.indexOf(QByteArray("\xff\xc0", 2));
    const qsizetype scan = jpeg.indexOf(QByteArray("\xff\xda", 2));
    EXPECT_GT(frame, 0);
    EXPECT_GT(scan, frame);
    for (int c = 0; c < 3; ++c) {
        jpeg[frame + 10 + 3 * c] = names[c];
        jpeg[scan + 5 + 2 * c] = names[c];
    }
    return jpeg;
}

// Markers of a JPEG's header, up to its first scan.
std::vector<int> headerMarkers(const uint8_t* data, size_t size)
{
    std::vector<int> markers;
    for (size_t at = 2; at + 4 <= size && data[at] == 0xff;) {
        markers.push_back(data[at + 1]);
        if (data[at + 1] == 0xda) {
            break;
        }
        at += 2 + (size_t(data[at + 2]) << 8 | data[at + 3]);
    }
    return markers;
}

struct KeptCase {
    const char* name;
    std::function<QByteArray(const QByteArray&)> make; // from a 4:2:0 baseline photo
    bool kept;
};

void PrintTo(const KeptCase& c, std::ostream* os)
{
    *os << c.name;
}

class PhotosKept : public FrameMakerFiles, public testing::WithParamInterface<KeptCase> { };

// With photos kept, a photo that fills the frame as it is becomes the frame with nothing of
// its picture changed: the frame decodes to exactly what the photo decodes to, and its EXIF,
// comments and trailing bytes are gone. Any other picture is compressed as without the choice.
TEST_P(PhotosKept, FrameDecodesToThePhotoOrIsCompressedAsUsual)
{
    const KeptCase& row = GetParam();
    const QSize frame(96, 64);
    const QByteArray photo
        = withSegment(withSegment(jpegBytes(smoothPicture(frame), 80), 0xfe, "made by a camera"),
            0xe1, QByteArray("Exif\0\0MM\0*\0\0\0\x08\0\0", 16));
    const QByteArray bytes = row.make(photo);
    const QString path = saveBytes(QStringLiteral("photo.jpg"), bytes);

    MotionJpegFrameMaker keeping;
    keeping.setKeepFittingPhotos(true);
    std::vector<uint8_t> kept;
    ASSERT_TRUE(keeping.make(path, frame, 2, kept, m_error)) << m_error.toStdString();
    MotionJpegFrameMaker usual;
    std::vector<uint8_t> compressed;
    ASSERT_TRUE(usual.make(path, frame, 2, compressed, m_error)) << m_error.toStdString();
    if (!row.kept) {
        EXPECT_EQ(kept, compressed);
        return;
    }
    EXPECT_LT(kept.size(), size_t(bytes.size()));
    for (const int marker : headerMarkers(kept.data(), kept.size())) {
        EXPECT_TRUE(marker < 0xe0 || marker > 0xef) << "application block " << marker;
        EXPECT_NE(marker, 0xfe) << "comment";
    }
    EXPECT_EQ(kept[kept.size() - 2], 0xff);
    EXPECT_EQ(kept[kept.size() - 1], 0xd9); // ends with the picture
    const QImage own = QImage::fromData(bytes, "JPEG");
    const QImage fromFrame = QImage::fromData(kept.data(), int(kept.size()), "JPEG");
    ASSERT_EQ(own.size(), frame);
    EXPECT_EQ(fromFrame, own);
}

INSTANTIATE_TEST_SUITE_P(FrameMaker, PhotosKept,
    testing::Values(KeptCase {"FillsTheFrame", [](const QByteArray& b) { return b; }, true},
        KeptCase {"TrailingBytes",
            // The return type is spelt out: a deduced one would be a string builder holding
            // a reference to the temporary.
            [](const QByteArray& b) -> QByteArray {
                return b + QByteArray("a second picture's data");
            },
            true},
        KeptCase {"Progressive",
            [](const QByteArray&) {
                return jpegBytes(smoothPicture({96, 64}), 80, true);
            },
            false},
        KeptCase {"SmallerThanTheFrame",
            [](const QByteArray&) {
                return jpegBytes(smoothPicture({64, 48}), 80);
            },
            false},
        KeptCase {"Turned",
            [](const QByteArray&) {
                return withOrientation(jpegBytes(smoothPicture({64, 96}), 80));
            },
            false},
        KeptCase {"CutShort", [](const QByteArray& b) { return b.left(b.size() - 40); }, false},
        // Chroma at full size (the header says so; the check never reaches the data).
        KeptCase {"ChromaNotHalved",
            [](const QByteArray& b) { return withFrameHeaderByte(b, 11, 0x11); }, false},
        // Components named R, G, B: RGB that a player would take for YCbCr.
        KeptCase {"RgbNamedComponents",
            [](const QByteArray& b) { return withComponentNames(b, "RGB"); }, false},
        // An Adobe block whose transform is 0: the samples are RGB.
        KeptCase {"AdobeSaysRgb",
            [](const QByteArray& b) {
                return withSegment(b, 0xee, QByteArray("Adobe\0\x64\0\0\0\0\0", 12));
            },
            false}),
    [](const auto& row) { return std::string(row.param.name); });

// The window compresses frame files, each made from a picture. A picture that needs no bitmap
// frame is compressed from the picture itself, as the tool's maker does it; with photos kept,
// one that fits is kept instead, in the frames' order. A picture gone by the time its frame
// is written costs nothing: its frame is compressed from the frame's pixels.
TEST_F(FrameMakerFiles, QueueCompressesAsTheToolDoesAndKeepsThePhotosThatFit)
{
    const QSize frame(96, 64);
    const QByteArray fitting = jpegBytes(smoothPicture(frame), 80);
    const QString photo = saveBytes(QStringLiteral("photo.jpg"), fitting);
    const QString small = save(
        QStringLiteral("small.jpg"), stillreel::test::withGrain(smoothPicture({64, 48})), "jpeg");
    const QString png = save(
        QStringLiteral("picture.png"), stillreel::test::withGrain(smoothPicture({64, 48})), "png");
    const QString gone = QFileInfo(photo).absolutePath() + QStringLiteral("/gone.jpg");
    std::vector<uint8_t> own;
    ASSERT_TRUE(keptJpegFrame(fitting, own));

    struct Frame {
        QString picture;
        std::vector<uint8_t> pixels;
    };
    std::vector<Frame> frames;
    for (const QString& path : {photo, small, png}) {
        ASSERT_TRUE(m_maker.make(path, frame, m_dib, m_error)) << m_error.toStdString();
        frames.push_back({path, m_dib});
    }
    frames.push_back({gone, frames[0].pixels});
    frames.push_back({QString(), frames[1].pixels});
    frames.push_back({photo, frames[0].pixels});

    for (const bool keep : {false, true}) {
        MotionJpegQueue queue(frame, 4, keep);
        for (const Frame& f : frames) {
            queue.submit(f.pixels, f.picture);
        }
        MotionJpegFrameMaker tool;
        tool.setKeepFittingPhotos(keep);
        JpegFrameEncoder encoder;
        for (const Frame& f : frames) {
            std::vector<uint8_t> got, want;
            QString why;
            ASSERT_TRUE(queue.takeOldest(got, why)) << why.toStdString();
            const bool known = !f.picture.isEmpty() && QFileInfo::exists(f.picture);
            ASSERT_TRUE(known ? tool.make(f.picture, frame, 4, want, why)
                              : encoder.encode(f.pixels.data(), frame, 4, want, why))
                << why.toStdString();
            EXPECT_TRUE(got == want) << f.picture.toStdString() << (keep ? " kept" : "");
            EXPECT_EQ(got == own, keep && f.picture == photo) << f.picture.toStdString();
        }
    }
}

TEST_F(FrameMakerFiles, JpegShrunkByWholeEighthsStaysCloseToTheWindowsFrame)
{
    // 64x96 drawn at 48x72 is six eighths: the decoder scales while decoding.
    const QString path = save(QStringLiteral("tall.jpg"), smoothPicture({64, 96}), "jpeg");
    const QSize frame(96, 72);
    ASSERT_TRUE(m_maker.make(path, frame, m_dib, m_error)) << m_error.toStdString();
    const QImage expected = stillreel::fitFrame(stillreel::loadPicture(path).image, frame);
    ASSERT_EQ(stillreel::fitPixelRect({64, 96}, frame), QRect(24, 0, 48, 72));
    for (int y = 0; y < frame.height(); ++y) {
        for (int x = 0; x < frame.width(); ++x) {
            const QRgb want = expected.pixel(x, y);
            const auto got = pixelAt(m_dib, frame, x, y);
            ASSERT_NEAR(got[0], qBlue(want), 6) << x << "," << y;
            ASSERT_NEAR(got[1], qGreen(want), 6) << x << "," << y;
            ASSERT_NEAR(got[2], qRed(want), 6) << x << "," << y;
        }
    }
}

} // namespace
