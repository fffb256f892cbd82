// The picture engine's rules: what a file is, by content; its size from the header; and the
// reason in our words when it cannot be read, with nothing written to the terminal.

#include "engine/picturefile.h"
#include "support/testenv.h"
#include "videofixtures.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace stillreel;
using namespace stillreel::test;

namespace {

QByteArray encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format));
    return bytes;
}

QImage sample(QSize size)
{
    return halves(size.width(), size.height(), Qt::red, Qt::blue, Qt::Horizontal);
}

QByteArray pngHeaderOnly(uint32_t width, uint32_t height)
{
    QByteArray bytes("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    for (const uint32_t v : {width, height}) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            bytes += char((v >> shift) & 0xff);
        }
    }
    bytes += QByteArray("\x08\x02\0\0\0\0\0\0\0", 9);
    return bytes;
}

// Segments of an application's own data put before everything else of a JPEG, so that
// its header runs on for `bytes` more than its own.
QByteArray withLeadingSegments(const QByteArray& jpeg, qsizetype bytes)
{
    QByteArray padding;
    constexpr qsizetype kLargest = 0xffff - 2;
    for (qsizetype left = bytes; left > 0; left -= kLargest) {
        const qsizetype length = std::min(left, kLargest) + 2;
        padding += QByteArray("\xff\xe9", 2) + char(length >> 8) + char(length & 0xff);
        padding += QByteArray(length - 2, 'x');
    }
    return jpeg.left(2) + padding + jpeg.mid(2);
}

// A picture of noise: its JPEG data reaches far past its header.
QImage noise(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    uint32_t state = 12345;
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            state = state * 1664525u + 1013904223u;
            image.setPixel(x, y, 0xff000000u | (state >> 8));
        }
    }
    return image;
}

// A PNG of the image through libpng, with an EXIF orientation when not 0.
QByteArray pngOf(const QImage& image, int orientation)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("made.png"));
    writePng(path, image, {PNG_COLOR_TYPE_RGB, 8, false, orientation});
    return readFile(path);
}

// Bytes for a case, written under the case's file name.
struct RuleCase {
    const char* name;
    const char* fileName;
    std::function<QByteArray()> bytes;
    QSize upright; // empty: refused
    const char* reason; // when refused
};

void PrintTo(const RuleCase& c, std::ostream* os)
{
    *os << c.name;
}

class Rules : public testing::TestWithParam<RuleCase> { };

// What a run does with stderr while the picture is read: nothing.
QByteArray stderrDuring(const std::function<void()>& work)
{
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("stderr")));
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    std::FILE* capture = std::fopen(path.constData(), "w");
    ::dup2(::fileno(capture), STDERR_FILENO);
    work();
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    std::fclose(capture);
    return readFile(QFile::decodeName(path));
}

TEST_P(Rules, SizeOrReasonAndNothingOnTheTerminal)
{
    const RuleCase& c = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath(QString::fromUtf8(c.fileName));
    writeFile(path, c.bytes());
    std::optional<PictureHeader> header;
    QString why;
    DecodedPicture decoded;
    const QByteArray printed = stderrDuring([&] {
        header = readPictureHeader(path, why);
        decoded = decodePicture(path);
    });
    EXPECT_TRUE(printed.isEmpty()) << printed.toStdString();
    if (c.upright.isEmpty()) {
        EXPECT_FALSE(header);
        EXPECT_EQ(why, QString::fromUtf8(c.reason));
        EXPECT_TRUE(decoded.image.isNull());
        EXPECT_EQ(decoded.why, QString::fromUtf8(c.reason));
        return;
    }
    ASSERT_TRUE(header) << why.toStdString();
    EXPECT_EQ(header->upright(), c.upright);
    EXPECT_EQ(decoded.image.size(), c.upright) << decoded.why.toStdString();
    EXPECT_FALSE(decoded.partial);
}

const RuleCase kRuleCases[] = {
    {"JpegNamedBitmap", "photo.bmp",
        [] {
            return jpegWithOrientation(sample({70, 50}), 0);
        },
        {70, 50}, ""},
    {"PngNamedJpeg", "photo.jpg",
        [] {
            return encoded(sample({30, 20}), "PNG");
        },
        {30, 20}, ""},
    {"BitmapNamedPng", "photo.png",
        [] {
            return encoded(sample({21, 13}), "BMP");
        },
        {21, 13}, ""},
    {"GifNamedTxt", "photo.txt",
        [] {
            return gifOf(sample({9, 7}));
        },
        {9, 7}, ""},
    {"ExifTurned", "turned.jpg",
        [] {
            return jpegWithOrientation(sample({40, 30}), 6);
        },
        {30, 40}, ""},
    {"Empty", "empty.jpg", [] { return QByteArray(); }, {}, "not a picture"},
    {"Text", "notes.jpg", [] { return QByteArray("just words\n"); }, {}, "not a picture"},
    {"PngCutAfterHeader", "cut.png", [] { return pngHeaderOnly(3000, 2000); }, {}, "cut short"},
    {"PngTooLarge", "huge.png",
        // The return type is spelled out: a deduced one would be the string builder, holding
        // references to the two temporaries after they are gone.
        []() -> QByteArray {
            return pngHeaderOnly(40000, 30000)
                + QByteArray("\0\0\0\0IDAT\0\0\0\0\0\0\0\0IEND\0\0\0\0", 24);
        },
        {}, "too large (40000 x 30000)"},
    {"BitmapShorterThanItsHeader", "lying.bmp",
        [] {
            QByteArray bytes = encoded(sample({400, 300}), "BMP");
            return bytes.left(154);
        },
        {}, "cut short"},
    // The survey reads a JPEG's header, not its data: whatever the header's length, the
    // size and turn come out as from the whole file, and a header cut off still reads short.
    {"JpegHeaderLongerThanTheFirstRead", "long.jpg",
        [] {
            return withLeadingSegments(jpegWithOrientation(sample({40, 30}), 6), 300 * 1024);
        },
        {30, 40}, ""},
    {"JpegCutInsideALongHeader", "longcut.jpg",
        [] {
            return withLeadingSegments(jpegWithOrientation(sample({40, 30}), 6), 300 * 1024)
                .left(200 * 1024);
        },
        {}, "cut short"},
    {"JpegDataLongerThanItsHeader", "noise.jpg",
        [] {
            const QByteArray bytes = jpegWithOrientation(noise({500, 400}), 8);
            EXPECT_GT(bytes.size(), 128 * 1024);
            return bytes;
        },
        {400, 500}, ""},
    {"JpegWithoutImage", "header.jpg",
        [] {
            return jpegWithOrientation(sample({40, 30}), 0).left(40);
        },
        {}, "cut short"},
    // A PNG's chunks and a bitmap's rows are judged without reading the pixels: past the
    // survey's first read, the verdicts are still those of the whole file.
    {"PngLongerThanTheFirstRead", "noise.png",
        [] {
            const QByteArray bytes = pngOf(noise({400, 300}), 6);
            EXPECT_GT(bytes.size(), 128 * 1024);
            return bytes;
        },
        {300, 400}, ""},
    {"PngCutInItsData", "noisecut.png",
        [] {
            return pngOf(noise({400, 300}), 0).left(150 * 1024);
        },
        {}, "cut short"},
    {"BitmapLongerThanTheFirstRead", "large.bmp",
        [] {
            return encoded(sample({400, 300}), "BMP");
        },
        {400, 300}, ""},
    {"BitmapCutInItsRows", "largecut.bmp",
        [] {
            return encoded(sample({400, 300}), "BMP").left(200 * 1024);
        },
        {}, "cut short"},
};

INSTANTIATE_TEST_SUITE_P(PictureFile, Rules, testing::ValuesIn(kRuleCases),
    [](const auto& row) { return row.param.name; });

// The frame is sized by the header before any picture is decoded, so pixels of another size
// than the header said must not reach it. Here the screen is 2 x 16386 and the image 512 x 512.
TEST(PictureFile, GifWhosePixelsDisagreeWithItsHeaderIsDamaged)
{
    const QByteArray gif("GIF89a\x02\x00\x02\x40\x80\x00\x00\x00\x00\x00\xff\xff\xff"
                         "\x2c\x00\x00\x00\x00\x00\x02\x00\x02\x00\x02\x02\x44\x01\x00\x3b",
        35);
    QString why;
    const std::optional<PictureHeader> header = readPictureHeader(gif, why);
    ASSERT_TRUE(header) << why.toStdString();
    const DecodedPicture decoded = decodePicture(gif, *header);
    EXPECT_TRUE(decoded.image.isNull()) << decoded.image.width() << "x" << decoded.image.height();
    EXPECT_EQ(decoded.why, QStringLiteral("damaged"));
}

// What this process has read from files so far, by the kernel's count.
qint64 bytesReadSoFar()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : io.readAll().split('\n')) {
        if (line.startsWith("rchar:")) {
            return line.mid(6).trimmed().toLongLong();
        }
    }
    return -1;
}

// A header is kilobytes: the survey of a photo-sized PNG or bitmap reads that, not the file.
TEST(PictureFile, HeaderOfALargePngOrBitmapReadsKilobytes)
{
    QTemporaryDir dir;
    const QString png = dir.filePath(QStringLiteral("large.png"));
    const QString bmp = dir.filePath(QStringLiteral("large.bmp"));
    writeFile(png, pngOf(noise({1200, 900}), 0));
    writeFile(bmp, encoded(sample({1200, 900}), "BMP"));
    for (const QString& path : {png, bmp}) {
        ASSERT_GT(QFileInfo(path).size(), 2 * 1024 * 1024);
        const qint64 before = bytesReadSoFar();
        ASSERT_GE(before, 0);
        QString why;
        const std::optional<PictureHeader> header = readPictureHeader(path, why);
        ASSERT_TRUE(header) << why.toStdString();
        EXPECT_EQ(header->upright(), QSize(1200, 900));
        EXPECT_LT(bytesReadSoFar() - before, 256 * 1024) << path.toStdString();
    }
}

TEST(PictureFile, SpecialFilesAreRefusedWithoutBlocking)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("pipe.jpg"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QString why;
    EXPECT_FALSE(readPictureHeader(fifo, why));
    EXPECT_EQ(why, QStringLiteral("not a regular file"));
    EXPECT_EQ(decodePicture(fifo).why, QStringLiteral("not a regular file"));
    EXPECT_FALSE(readPictureHeader(dir.path(), why));
    EXPECT_EQ(why, QStringLiteral("not a regular file"));
    EXPECT_FALSE(readPictureHeader(dir.filePath(QStringLiteral("missing.jpg")), why));
    EXPECT_TRUE(why.startsWith(QStringLiteral("cannot be opened"))) << why.toStdString();
}

// A JPEG whose data stops part-way is kept: the rows that arrived, told as partial.
TEST(PictureFile, PartlyDecodableJpegIsKeptAndMarked)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("half.jpg"));
    // Reddish with detail everywhere, so that the data runs to the last row.
    QImage picture(160, 120, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            picture.setPixel(x, y, qRgb(200 + (x * y) % 56, (x * 37) % 80, (y * 53) % 80));
        }
    }
    const QByteArray whole = jpegWithOrientation(picture, 0);
    writeFile(path, whole.left(whole.size() * 6 / 10));
    DecodedPicture decoded;
    const QByteArray printed = stderrDuring([&] { decoded = decodePicture(path); });
    EXPECT_TRUE(printed.isEmpty()) << printed.toStdString();
    ASSERT_FALSE(decoded.image.isNull()) << decoded.why.toStdString();
    EXPECT_EQ(decoded.image.size(), QSize(160, 120));
    EXPECT_TRUE(decoded.partial);
    // The top is the picture's own red; the missing bottom is not.
    EXPECT_GT(qRed(decoded.image.pixel(10, 5)), 160);
    EXPECT_LT(qRed(decoded.image.pixel(10, 115)), 160);
}

TEST(PictureFile, TurnsFollowExifOrientation)
{
    // Quarter turns swap the sides; every orientation from 5 on has one.
    for (int orientation = 1; orientation <= 8; ++orientation) {
        EXPECT_EQ(turnForOrientation(orientation).quarter, orientation >= 5) << orientation;
    }
    EXPECT_TRUE(turnForOrientation(0).none());
    EXPECT_TRUE(turnForOrientation(9).none());
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
