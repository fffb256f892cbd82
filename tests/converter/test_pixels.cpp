// PNG decoding, EXIF orientation and bitmap files, and the converter program around them.

#include "converter/pixels.h"
#include "engine/videofixtures.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <png.h>

using namespace stillreel;
using namespace stillreel::test;

namespace {

// Tests for the pixels module: decoding PNGs of several colour types, bit depths and interlacing
// into upright 8-bit RGB on black, applying the file's gamma, reading EXIF orientation, writing
// 24-bit bitmaps, and running the converter program end to end. Each test builds its input in its
// own QTemporaryDir with the fixtures writePng, halves and exifOrientationBlock, so every file is
// removed when the test ends. The decoded RgbImage is checked through pixelAt and expectNear.
// Bitmaps are checked both through readBmpHeader and by reading them back with Qt.
struct Rgb {
    int r, g, b;
};

// Assumes rows are packed at 3 bytes per pixel with no padding, so pixel (6,4) of a 7-wide image
// starts at byte (4*7+6)*3 = 102. The size_t casts keep the product from overflowing int.
// Coordinates must lie inside the image.
Rgb pixelAt(const pixels::RgbImage& image, int x, int y)
{
    const uint8_t* p = image.rgb.data() + (std::size_t(y) * std::size_t(image.width) + x) * 3;
    return {p[0], p[1], p[2]};
}

// Compares each channel on its own and tags every failure with `where`, so a report shows which
// pixel and which channel drifted.
void expectNear(Rgb actual, Rgb expected, int tolerance, const char* where)
{
    EXPECT_NEAR(actual.r, expected.r, tolerance) << where;
    EXPECT_NEAR(actual.g, expected.g, tolerance) << where;
    EXPECT_NEAR(actual.b, expected.b, tolerance) << where;
}

// Converts to the local 8-bit filename encoding, so the std::string paths given to pixels name the
// same file that Qt wrote.
std::string nativePath(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

// A 7x5 picture: left part opaque orange, right part fully transparent.
QImage orangeAndNothing()
{
    // Only the colour matters in the right half: whether it survives depends on the PNG kind
    // having alpha.
    return halves(7, 5, QColor(250, 120, 10), Qt::transparent, Qt::Horizontal);
}

// A parameter row. `name` becomes the test's suffix through the generator lambda and is what
// PrintTo shows.
struct PngCase {
    const char* name;
    PngSpec spec;
    Rgb left; // what the opaque half decodes to
    Rgb right; // what the transparent half decodes to: black, or the colour when no alpha
};

// gtest calls this to print the parameter in failure messages instead of dumping raw bytes.
void PrintTo(const PngCase& c, std::ostream* os)
{
    *os << c.name;
}

class PngKinds : public ::testing::TestWithParam<PngCase> { };

TEST_P(PngKinds, DecodeToUprightRgbOnBlack)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("p.png"));
    QImage source = orangeAndNothing();
    const PngCase& c = GetParam();
    writePng(path, source, c.spec);
    pixels::RgbImage image;
    std::string error;
    // decodePng fills `error` when it returns false, so the message is shown with the failed
    // assertion.
    ASSERT_TRUE(pixels::decodePng(nativePath(path), image, error)) << error;
    ASSERT_EQ(image.width, 7);
    ASSERT_EQ(image.height, 5);
    // (0,0) and (6,4) are opposite corners, one in each half. A tolerance of 1 absorbs rounding
    // when 16-bit samples are brought down to 8 bits.
    expectNear(pixelAt(image, 0, 0), c.left, 1, "left half");
    expectNear(pixelAt(image, 6, 4), c.right, 1, "right half");
}

// Grey kinds store the red channel; without alpha the transparent half keeps its colour
// bytes, which QImage leaves at 0.
INSTANTIATE_TEST_SUITE_P(Pixels, PngKinds,
    ::testing::Values(PngCase {"rgba8", {PNG_COLOR_TYPE_RGBA, 8}, {250, 120, 10}, {0, 0, 0}},
        PngCase {"rgba16", {PNG_COLOR_TYPE_RGBA, 16}, {250, 120, 10}, {0, 0, 0}},
        PngCase {"rgb8Interlaced", {PNG_COLOR_TYPE_RGB, 8, true}, {250, 120, 10}, {0, 0, 0}},
        PngCase {"rgb16", {PNG_COLOR_TYPE_RGB, 16}, {250, 120, 10}, {0, 0, 0}},
        PngCase {"paletteWithTransparency", {PNG_COLOR_TYPE_PALETTE, 8}, {250, 120, 10}, {0, 0, 0}},
        PngCase {"grey8", {PNG_COLOR_TYPE_GRAY, 8}, {250, 250, 250}, {0, 0, 0}},
        PngCase {"grey16Interlaced", {PNG_COLOR_TYPE_GRAY, 16, true}, {250, 250, 250}, {0, 0, 0}},
        PngCase {"greyAlpha", {PNG_COLOR_TYPE_GRAY_ALPHA, 8}, {250, 250, 250}, {0, 0, 0}}),
    [](const auto& row) { return std::string(row.param.name); });

// A file that states its gamma is brought to the screen's: mid-grey in linear light is
// 255 * (128 / 255) ^ (1 / 2.2) = 186 in sRGB, opaque or not, 8 bits or 16.
TEST(PngGamma, FileGammaIsAppliedBeforeAlpha)
{
    QTemporaryDir dir;
    QImage grey(4, 3, QImage::Format_ARGB32);
    grey.fill(qRgba(128, 128, 128, 255));
    QImage faint(4, 3, QImage::Format_ARGB32);
    faint.fill(qRgba(128, 128, 128, 51));
    // `picture` is a reference, so the cases share `grey` and `faint`, which outlive the loop.
    const struct {
        const char* name;
        const QImage& picture;
        PngSpec spec;
        int expected;
    } cases[] = {
        {"rgb8", grey, {PNG_COLOR_TYPE_RGB, 8, false, 0, 1.0}, 186},
        {"rgb16", grey, {PNG_COLOR_TYPE_RGB, 16, true, 0, 1.0}, 186},
        {"rgba8", faint, {PNG_COLOR_TYPE_RGBA, 8, false, 0, 1.0}, (186 * 51 + 127) / 255},
        {"rgb8Srgb", grey, {PNG_COLOR_TYPE_RGB, 8, false, 0, 1 / 2.2}, 128},
    };
    for (const auto& c : cases) {
        const QString path = dir.filePath(QString::fromLatin1(c.name) + QStringLiteral(".png"));
        writePng(path, c.picture, c.spec);
        pixels::RgbImage image;
        std::string error;
        ASSERT_TRUE(pixels::decodePng(nativePath(path), image, error)) << c.name << error;
        // (1,1) lies inside the uniform fill, so any pixel would give the same value.
        expectNear(pixelAt(image, 1, 1), {c.expected, c.expected, c.expected}, 1, c.name);
    }
}

// Orientations 5 to 8 swap the axes, so the upright size becomes 2x4.
struct OrientationCase {
    int orientation;
    int width, height; // upright size of a 4x2 picture
    int x, y; // where the stored top-left pixel lands
};

void PrintTo(const OrientationCase& c, std::ostream* os)
{
    *os << "orientation " << c.orientation;
}

class Orientations : public ::testing::TestWithParam<OrientationCase> { };

TEST_P(Orientations, PngWithExifChunkComesOutUpright)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("o.png"));
    // A blue 4x2 picture with a single red pixel at stored (0,0). Its upright position shows the
    // rotation: orientation 3 turns it 180° to (3,1), and orientation 6 puts it at (1,0) of the
    // 2x4 result.
    QImage source(4, 2, QImage::Format_ARGB32);
    source.fill(QColor(0, 0, 255));
    source.setPixelColor(0, 0, QColor(255, 0, 0));
    const OrientationCase& c = GetParam();
    writePng(path, source, {PNG_COLOR_TYPE_RGB, 8, false, c.orientation});

    pixels::PngInfo info;
    std::string error;
    // Checks that the orientation written into the EXIF chunk is read back as is, apart from the
    // decode.
    ASSERT_TRUE(pixels::readPngInfo(nativePath(path), info, error)) << error;
    EXPECT_EQ(info.orientation, c.orientation);

    pixels::RgbImage image;
    ASSERT_TRUE(pixels::decodePng(nativePath(path), image, error)) << error;
    ASSERT_EQ(image.width, c.width);
    ASSERT_EQ(image.height, c.height);
    // Tolerance 0 is used because this 8-bit RGB file has no alpha or gamma to shift the value.
    expectNear(pixelAt(image, c.x, c.y), {255, 0, 0}, 0, "stored top-left pixel");
}

INSTANTIATE_TEST_SUITE_P(Pixels, Orientations,
    ::testing::Values(OrientationCase {1, 4, 2, 0, 0}, OrientationCase {2, 4, 2, 3, 0},
        OrientationCase {3, 4, 2, 3, 1}, OrientationCase {4, 4, 2, 0, 1},
        OrientationCase {5, 2, 4, 0, 0}, OrientationCase {6, 2, 4, 1, 0},
        OrientationCase {7, 2, 4, 1, 3}, OrientationCase {8, 2, 4, 0, 3}));

TEST(ExifOrientation, ReadsBothByteOrdersAndRefusesDamage)
{
    // Passes the QByteArray's bytes and length as the raw block that exifOrientation parses.
    const auto read = [](const QByteArray& block) {
        return pixels::exifOrientation(
            reinterpret_cast<const uint8_t*>(block.constData()), std::size_t(block.size()));
    };
    EXPECT_EQ(read(exifOrientationBlock(6)), 6);
    EXPECT_EQ(read(exifOrientationBlock(8, true)), 8);
    // Dropping the first 6 bytes removes the preamble. The orientation must still be found from
    // the byte-order header onward.
    EXPECT_EQ(read(exifOrientationBlock(3).mid(6)), 3) << "without the Exif preamble";
    // Every damaged or unknown input below falls back to 1, the upright orientation, rather than
    // failing.
    EXPECT_EQ(read(exifOrientationBlock(6).left(20)), 1) << "cut inside the entry";
    EXPECT_EQ(read(exifOrientationBlock(9)), 1) << "no such orientation";
    EXPECT_EQ(read(QByteArray("XX*\0junkjunk", 12)), 1);
    EXPECT_EQ(pixels::exifOrientation(nullptr, 0), 1);
}

// Each 5-pixel row takes 15 bytes padded to 16, so 3 rows make sizeImage 48 and the file is 54
// header bytes plus 48.
TEST(BmpFile, WritesPaddedBottomUp24BitThatQtReadsBack)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("f.bmp"));
    // 5 pixels wide: 15 bytes of a row padded to 16.
    QImage image = halves(
        5, 3, QColor(10, 20, 30), QColor(200, 100, 50), Qt::Vertical, QImage::Format_RGB888);
    // A distinct bottom-right pixel makes a flipped row order or a shifted column show up in the
    // round trip.
    image.setPixelColor(4, 2, QColor(1, 2, 3));
    std::string error;
    // The source stride is passed separately from the width, so padded source rows are read
    // correctly.
    ASSERT_TRUE(pixels::writeBmp24(
        nativePath(path), 5, 3, image.constBits(), std::size_t(image.bytesPerLine()), error))
        << error;

    pixels::BmpHeader header;
    ASSERT_TRUE(pixels::readBmpHeader(nativePath(path), header));
    EXPECT_TRUE(header.isPlain24Bit());
    EXPECT_EQ(header.sizeImage, 16u * 3u);
    EXPECT_EQ(QFile(path).size(), 54 + 48);
    const QImage back = QImage(path).convertToFormat(QImage::Format_RGB888);
    EXPECT_EQ(back, image);
}

// The converter's bitmap replaces a link planted at its name, never writing through it.
TEST(BmpFile, ALinkAtTheNameIsReplacedNotWrittenThrough)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Slide1.bmp"));
    const QString precious = dir.filePath(QStringLiteral("precious.txt"));
    QFile kept(precious);
    ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
    kept.write("precious");
    kept.close();
    const uint8_t pixel[3] = {1, 2, 3};
    // Covers two cases: a link to an existing file and a dangling link. Neither may be followed.
    for (const QString& target : {precious, dir.filePath(QStringLiteral("nowhere.txt"))}) {
        QFile::remove(path);
        ASSERT_TRUE(QFile::link(target, path));
        std::string error;
        ASSERT_TRUE(pixels::writeBmp24(nativePath(path), 1, 1, pixel, 3, error)) << error;
        EXPECT_FALSE(QFileInfo(path).isSymLink());
        // One pixel is 3 bytes, padded to 4, after the 54-byte header.
        EXPECT_EQ(QFileInfo(path).size(), 54 + 4);
    }
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("precious"));
    // The dangling link's target must not come into being.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("nowhere.txt"))));
}

TEST(BmpFile, FailedWriteSaysWhyAndLeavesNothing)
{
    std::string error;
    const uint8_t pixel[3] = {1, 2, 3};
    EXPECT_FALSE(pixels::writeBmp24("/nonexistent-folder/x.bmp", 1, 1, pixel, 3, error));
    // The error message names the path that failed.
    EXPECT_NE(error.find("nonexistent-folder"), std::string::npos);
    // /dev/full accepts opens but fails writes with "no space", so this checks that a failed write
    // is reported and not only a failed open.
    if (QFile::exists(QStringLiteral("/dev/full"))) {
        EXPECT_FALSE(pixels::writeBmp24("/dev/full", 1, 1, pixel, 3, error)) << "disk full";
    }
}

QString converterPath()
{
    // The build supplies the converter's location as a compile-time macro.
    return QStringLiteral(STILLREEL_CONVERTER_PATH);
}

TEST(ConverterProgram, WritesTheBitmapBesideThePng)
{
    QTemporaryDir dir;
    const QString png = dir.filePath(QStringLiteral("Slide3.png"));
    writePng(png, orangeAndNothing(), {PNG_COLOR_TYPE_RGBA, 16, true});
    QProcess process;
    // The bitmap is expected beside the PNG, with the same base name and a .bmp extension.
    process.start(converterPath(), {QStringLiteral("-out"), QStringLiteral("bmp"), png});
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    const QImage bmp(dir.filePath(QStringLiteral("Slide3.bmp")));
    ASSERT_EQ(bmp.size(), QSize(7, 5));
    EXPECT_EQ(bmp.pixelColor(0, 0), QColor(250, 120, 10));
    // The transparent right half of the 16-bit interlaced RGBA source comes out black.
    EXPECT_EQ(bmp.pixelColor(6, 0), QColor(0, 0, 0));
}

TEST(ConverterProgram, FailsWithOneLineOnStderr)
{
    QTemporaryDir dir;
    const QString png = dir.filePath(QStringLiteral("broken.png"));
    QFile file(png);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // A valid PNG signature followed by junk, so decoding fails after the file has been opened.
    file.write("\x89PNG\r\n\x1a\n but nothing else");
    file.close();
    struct Run {
        QStringList arguments;
        int exitCode;
    };
    // Exit code 1 covers both a broken and a missing PNG. Exit code 2 is for a command line
    // without `-out bmp`.
    for (const Run& run : {Run {{QStringLiteral("-out"), QStringLiteral("bmp"), png}, 1},
             Run {{QStringLiteral("-out"), QStringLiteral("bmp"),
                      dir.filePath(QStringLiteral("missing.png"))},
                 1},
             Run {{png}, 2}}) {
        QProcess process;
        process.start(converterPath(), run.arguments);
        ASSERT_TRUE(process.waitForFinished(10000));
        EXPECT_EQ(process.exitCode(), run.exitCode) << run.arguments.join(u' ').toStdString();
        const QByteArray err = process.readAllStandardError();
        // Exactly one newline means a single-line message on stderr.
        EXPECT_EQ(err.count('\n'), 1) << err.toStdString();
    }
    // A failed conversion leaves no partial bitmap behind.
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("broken.bmp"))));
}

} // namespace
