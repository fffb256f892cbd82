// Frame sizing and picture loading: the fit rule, the survey, smooth fitting on black,
// upright pictures from their EXIF orientation, and the frame timing rules.

#include "create/aviwriter.h"
#include "create/conversion.h"
#include "create/frames.h"
#include "create/workfolder.h"
#include "engine/fit.h"
#include "engine/framesize.h"
#include "engine/picturefile.h"
#include "engine/timing.h"
#include "engine/videofixtures.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <png.h>

using namespace stillreel;
using namespace stillreel::test;

namespace {

// One row of the fit table: a picture of size source fitted into a frame of size common must be
// drawn exactly at drawn, given as left, top, width, height.
struct FitCase {
    const char* name;
    QSize source, common;
    QRectF drawn;
};

// Lets GoogleTest print a failing parameter by its name rather than as raw bytes.
void PrintTo(const FitCase& c, std::ostream* os)
{
    *os << c.name;
}

class FitRule : public ::testing::TestWithParam<FitCase> { };

TEST_P(FitRule, KeepsAspectAndCentres)
{
    const FitCase& c = GetParam();
    // fitRect returns fractional coordinates, so each edge is compared as a double rather than
    // rounded to pixels.
    const QRectF drawn = fitRect(c.source, c.common);
    EXPECT_DOUBLE_EQ(drawn.left(), c.drawn.left());
    EXPECT_DOUBLE_EQ(drawn.top(), c.drawn.top());
    EXPECT_DOUBLE_EQ(drawn.width(), c.drawn.width());
    EXPECT_DOUBLE_EQ(drawn.height(), c.drawn.height());
}

// Worked rows: 1024x300 into 800x600 scales by 800/1024 = 0.78125, giving height 234.375 and top
// (600 - 234.375) / 2 = 182.8125. 300x400 into 400x300 scales by 0.75, giving width 225 and left
// (400 - 225) / 2 = 87.5.
INSTANTIATE_TEST_SUITE_P(Frames, FitRule,
    ::testing::Values(FitCase {"sameAspectFills", {640, 480}, {800, 600}, {0, 0, 800, 600}},
        FitCase {
            "widerGetsBandsAboveAndBelow", {1024, 300}, {800, 600}, {0, 182.8125, 800, 234.375}},
        FitCase {"tallerGetsBandsLeftAndRight", {300, 400}, {400, 300}, {87.5, 0, 225, 300}},
        FitCase {"ownSize", {33, 21}, {33, 21}, {0, 0, 33, 21}}),
    [](const auto& row) { return std::string(row.param.name); });

// A directory of numbered frame files and the frame size the survey must settle on.
struct SurveyCase {
    const char* name;
    std::vector<QSize> frames; // an empty size: no frame file at that position
    QSize common;
};

void PrintTo(const SurveyCase& c, std::ostream* os)
{
    *os << c.name;
}

class Survey : public ::testing::TestWithParam<SurveyCase> { };

TEST_P(Survey, LargestAreaFirstWinsMissingPassedOver)
{
    QTemporaryDir dir;
    const SurveyCase& c = GetParam();
    // Frame files are numbered from 1, so position i becomes file i + 1; an empty size leaves a
    // gap in the numbering.
    for (std::size_t i = 0; i < c.frames.size(); ++i) {
        if (!c.frames[i].isEmpty()) {
            QImage frame(c.frames[i], QImage::Format_RGB888);
            frame.fill(Qt::gray);
            ASSERT_EQ(saveFrame(frame, frameFilePath(dir.path(), qint64(i) + 1)), QString());
        }
    }
    int height = 0, width = 0;
    // FindFrameSize is given the folder and the frame count, and writes the result into height and
    // width; the noneReadable row expects both left at 0.
    FindFrameSize(dir.path(), qint64(c.frames.size()), height, width);
    EXPECT_EQ(QSize(width, height), c.common);
}

// In largestArea, 800x600 (480000) beats 640x480 (307200) and 1024x300 (307200). In firstWinsATie,
// both areas are 120000, so the first listed stays.
INSTANTIATE_TEST_SUITE_P(Frames, Survey,
    ::testing::Values(SurveyCase {"largestArea", {{640, 480}, {800, 600}, {1024, 300}}, {800, 600}},
        SurveyCase {"firstWinsATie", {{400, 300}, {300, 400}}, {400, 300}},
        SurveyCase {"missingFirstPassedOver", {{}, {31, 17}, {}}, {31, 17}},
        SurveyCase {"noneReadable", {{}, {}}, {0, 0}}),
    [](const auto& row) { return std::string(row.param.name); });

struct SizeRuleCase {
    const char* name;
    std::vector<QSize> sizes; // upright, in list order
    QSize common;
};

void PrintTo(const SizeRuleCase& c, std::ostream* os)
{
    *os << c.name;
}

class SizeRule : public ::testing::TestWithParam<SizeRuleCase> { };

// The one rule both roads size their frames by; the window's survey above and the tool's
// size from the headers both come to it.
TEST_P(SizeRule, LargestUprightAreaFirstWins)
{
    const SizeRuleCase& c = GetParam();
    // The free function and the incremental FrameSizeSurvey are fed the same list and must agree
    // on every row.
    EXPECT_EQ(largestUprightSize(c.sizes), c.common);
    FrameSizeSurvey survey;
    for (const QSize size : c.sizes) {
        survey.add(size);
    }
    EXPECT_EQ(survey.size(), c.common);
}

// A picture stored on its side and turned by its EXIF orientation counts at its upright size.
const QSize kTurnedUpright
    = PictureHeader {PictureFormat::Jpeg, {400, 300}, turnForOrientation(6)}.upright();

// tieKeepsTheFirst has three sizes of area 120000 and keeps 400x300. areaNotWidth: 1000x10 has
// area 10000, less than 60000. beyondIntArea: 60000*60000 = 3.6e9 is already past the int range,
// so 60001x60000 can win only if areas are compared in a wider type. noAreaNeverSets: a zero area
// never replaces the empty starting size.
INSTANTIATE_TEST_SUITE_P(Frames, SizeRule,
    ::testing::Values(SizeRuleCase {"emptyList", {}, QSize()},
        SizeRuleCase {"one", {{31, 17}}, {31, 17}},
        SizeRuleCase {"tieKeepsTheFirst", {{400, 300}, {300, 400}, {200, 600}}, {400, 300}},
        SizeRuleCase {"areaNotWidth", {{1000, 10}, {200, 300}}, {200, 300}},
        SizeRuleCase {"areaNotHeight", {{10, 1000}, {300, 200}}, {300, 200}},
        SizeRuleCase {"laterLargerWins", {{640, 480}, {800, 600}, {1024, 300}}, {800, 600}},
        SizeRuleCase {"turnedPictureAtItsUprightSize", {kTurnedUpright, {400, 300}}, {300, 400}},
        SizeRuleCase {"turnedPictureSetsTheSize", {{100, 100}, kTurnedUpright}, {300, 400}},
        SizeRuleCase {"noAreaNeverSets", {{0, 500}, {500, 0}}, QSize()},
        SizeRuleCase {"beyondIntArea", {{60000, 60000}, {60001, 60000}}, {60001, 60000}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(SizeRule, SurveyStartsFromASizeAlreadyFound)
{
    // A survey seeded with a size already found behaves as if that size had been added first.
    FrameSizeSurvey survey(QSize(400, 300));
    // add returns true only when the size changes; an equal area, as here, or a smaller one leaves
    // it and returns false.
    EXPECT_FALSE(survey.add({300, 400}));
    EXPECT_FALSE(survey.add({100, 100}));
    EXPECT_EQ(survey.size(), QSize(400, 300));
    EXPECT_TRUE(survey.add({401, 300}));
    EXPECT_EQ(survey.size(), QSize(401, 300));
}

TEST(FitFrame, DrawsOnBlackWithBandsWhereTheFitPutsThem)
{
    // A white portrait picture into an odd landscape frame.
    QImage white(30, 40, QImage::Format_RGB888);
    white.fill(Qt::white);
    const QSize common(101, 51);
    const QImage frame = fitFrame(white, common);
    ASSERT_EQ(frame.size(), common);
    ASSERT_EQ(frame.format(), QImage::Format_RGB888);
    // fitPixelRect gives the whole-pixel version of the fit. Here 30x40 into 101x51 scales by
    // 51/40 = 1.275, giving a width of 38.25, which is why the width is checked to within one
    // pixel.
    const QRect drawn = fitPixelRect(white.size(), common);
    EXPECT_EQ(drawn.height(), 51);
    EXPECT_NEAR(drawn.width(), 38, 1);
    // The pixels just outside the drawn rectangle on either side must be black bands.
    EXPECT_EQ(frame.pixelColor(drawn.left() - 1, 25), QColor(Qt::black));
    EXPECT_EQ(frame.pixelColor(drawn.right() + 1, 25), QColor(Qt::black));
    EXPECT_EQ(frame.pixelColor(drawn.center()), QColor(Qt::white));
    EXPECT_EQ(frame.pixelColor(drawn.left(), 0), QColor(Qt::white));
}

TEST(FitFrame, ShrinkingAveragesInsteadOfPickingPixels)
{
    // Fine black-and-white stripes shrunk 4:1 must come out grey, not black or white.
    QImage stripes(400, 100, QImage::Format_RGB888);
    for (int x = 0; x < 400; ++x) {
        for (int y = 0; y < 100; ++y) {
            stripes.setPixelColor(x, y, x % 2 ? Qt::white : Qt::black);
        }
    }
    // Each frame pixel covers four source columns, two black and two white.
    const QImage frame = fitFrame(stripes, QSize(100, 25));
    // Averaging those gives about 127.5. Picking a single source pixel would give 0 or 255, far
    // outside the tolerance of 20.
    EXPECT_NEAR(frame.pixelColor(50, 12).red(), 128, 20);
}

TEST(Pictures, JpegWithOrientationSixLoadsUpright)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("phone.jpg"));
    // Stored sideways: red on the left; upright, red is on top.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(jpegWithOrientation(
        halves(160, 120, Qt::red, Qt::blue, Qt::Horizontal, QImage::Format_RGB32), 6));
    file.close();

    // pictureSize already reports the upright 120x160 from the header, without decoding the
    // picture.
    EXPECT_EQ(pictureSize(path), QSize(120, 160));
    const LoadedPicture loaded = loadPicture(path);
    ASSERT_FALSE(loaded.image.isNull()) << loaded.error.toStdString();
    ASSERT_EQ(loaded.image.size(), QSize(120, 160));
    // Sampling the top and bottom middle of the upright image shows that the quarter turn has been
    // applied to the pixels.
    EXPECT_GT(loaded.image.pixelColor(60, 20).red(), 200);
    EXPECT_GT(loaded.image.pixelColor(60, 140).blue(), 200);
}

TEST(Pictures, PngSizeFromHeaderHonoursExifAndTransparencyIsBlack)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.png"));
    // Green left half, transparent right half, 40x10 as stored; the header's orientation makes it
    // 10x40 upright.
    writePng(path, halves(40, 10, Qt::green, Qt::transparent, Qt::Horizontal),
        {PNG_COLOR_TYPE_RGBA, 8, false, 8});
    EXPECT_EQ(pictureSize(path), QSize(10, 40));
    const LoadedPicture loaded = loadPicture(path);
    ASSERT_EQ(loaded.image.size(), QSize(10, 40));
    // Orientation 8 turns the stored left half to the bottom.
    EXPECT_EQ(loaded.image.pixelColor(5, 35), QColor(Qt::green));
    // The transparent half ends up on top and must come out black.
    EXPECT_EQ(loaded.image.pixelColor(5, 5), QColor(Qt::black));
}

TEST(Pictures, UnreadablePictureSaysWhy)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("broken.jpg"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("this is no picture");
    file.close();
    // convertPicture reports failure through ok, readFailed and error rather than throwing.
    const PictureConversion converted
        = convertPicture(path, dir.filePath(QStringLiteral("Slide1.bmp")));
    EXPECT_FALSE(converted.ok);
    EXPECT_TRUE(converted.readFailed);
    EXPECT_FALSE(converted.error.isEmpty());
    // A failed conversion must leave no output file behind.
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("Slide1.bmp"))));
    EXPECT_EQ(pictureSize(path), std::nullopt);
}

// Small files whose headers claim 60000 x 60000 pixels: 10 GB once decoded. They are
// refused from the header, before anything of that size is allocated.
QByteArray hugePng()
{
    // Builds one PNG chunk: a big-endian data length, the type and data, then a CRC over the type
    // and data.
    const auto chunk = [](const QByteArray& type, const QByteArray& data) {
        QByteArray out;
        const auto be32 = [&out](quint32 v) {
            for (int shift = 24; shift >= 0; shift -= 8) {
                out.append(char((v >> shift) & 0xff));
            }
        };
        be32(quint32(data.size()));
        out += type + data;
        // Bitwise CRC-32 with the reflected polynomial: the mask 0u - (crc & 1u) is all ones when
        // the low bit is set and zero otherwise, so no branch is needed.
        quint32 crc = 0xffffffffu;
        for (const char byte : QByteArray(type + data)) {
            crc ^= quint8(byte);
            for (int bit = 0; bit < 8; ++bit) {
                crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
            }
        }
        be32(crc ^ 0xffffffffu);
        return out;
    };
    QByteArray ihdr;
    // The IHDR data begins with width then height, each big-endian.
    for (quint32 v : {60000u, 60000u}) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            ihdr.append(char((v >> shift) & 0xff));
        }
    }
    // Bit depth 8, colour type 2, then three zero bytes for compression, filter and interlace.
    ihdr.append(char(8)).append(char(2)).append(3, char(0));
    // qCompress puts a 4-byte length in front of its zlib stream; mid(4) drops it so that IDAT
    // holds zlib data alone.
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr)
        + chunk("IDAT", qCompress(QByteArray(1024, 0)).mid(4)) + chunk("IEND", {});
}

QByteArray hugeBmp()
{
    // A 14-byte file header plus a 40-byte info header, followed by 16 zero bytes of pixel data.
    QByteArray bmp(54, 0);
    const auto le32 = [&bmp](int at, quint32 v) {
        for (int i = 0; i < 4; ++i) {
            bmp[at + i] = char((v >> (8 * i)) & 0xff);
        }
    };
    bmp[0] = 'B';
    bmp[1] = 'M';
    // The file size is 54 + 16 bytes and the pixels start at offset 54. Offset 14 holds the info
    // header size, 18 and 22 hold width and height, 26 the plane count and 28 bits per pixel.
    le32(2, 54 + 16);
    le32(10, 54);
    le32(14, 40);
    le32(18, 60000);
    le32(22, 60000);
    bmp[26] = 1;
    bmp[28] = 24;
    return bmp + QByteArray(16, 0);
}

QByteArray hugeJpeg()
{
    QByteArray jpeg = jpegWithOrientation(QImage(16, 16, QImage::Format_RGB32), 1);
    // Finds the first baseline start-of-frame marker. After the two marker bytes come a 2-byte
    // length and a precision byte, which puts height at +5 and width at +7.
    const qsizetype sof = jpeg.indexOf(QByteArray("\xff\xc0", 2));
    EXPECT_GE(sof, 0);
    for (int at : {5, 7}) { // height, then width, big-endian
        jpeg[sof + at] = char(60000 >> 8);
        jpeg[sof + at + 1] = char(60000 & 0xff);
    }
    return jpeg;
}

struct HugeCase {
    const char* name;
    // Builds the file bytes when the case runs.
    QByteArray (*bytes)();
};

void PrintTo(const HugeCase& c, std::ostream* os)
{
    *os << c.name;
}

class HugePicture : public ::testing::TestWithParam<HugeCase> { };

TEST_P(HugePicture, IsRefusedFromItsHeader)
{
    QTemporaryDir dir;
    // The case name becomes the file name, so its extension decides how the picture is treated.
    const QString path = dir.filePath(QString::fromLatin1(GetParam().name));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(GetParam().bytes());
    file.close();
    // Both the size query and the full load must refuse, and the load must give a reason.
    EXPECT_EQ(pictureSize(path), std::nullopt);
    const LoadedPicture loaded = loadPicture(path);
    EXPECT_TRUE(loaded.image.isNull());
    EXPECT_FALSE(loaded.error.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Frames, HugePicture,
    ::testing::Values(HugeCase {"huge.png", hugePng}, HugeCase {"huge.bmp", hugeBmp},
        HugeCase {"huge.jpg", hugeJpeg}),
    [](const auto& param) {
        // The test name is the text after the first point, giving png, bmp and jpg.
        return QString::fromLatin1(param.param.name).section(QLatin1Char('.'), 1).toStdString();
    });

struct KindCase {
    const char* path;
    ImageKind kind;
};

TEST(Pictures, KindByTheTextAfterTheLastPoint)
{
    // Only the file name's last extension counts, and case is ignored. A point in a folder name is
    // not an extension, and anything other than png or bmp is treated as a general picture.
    for (const KindCase& c :
        {KindCase {"/p/PHOTO.PNG", ImageKind::Png}, KindCase {"/p/photo.png", ImageKind::Png},
            KindCase {"/p/archive.bmp.png", ImageKind::Png},
            KindCase {"/p/a.BMP", ImageKind::Bitmap}, KindCase {"/p/photo.JPG", ImageKind::Picture},
            KindCase {"/my.pics/photo", ImageKind::Picture},
            KindCase {"/my.png/photo", ImageKind::Picture}}) {
        EXPECT_EQ(imageKind(QString::fromLatin1(c.path)), c.kind) << c.path;
    }
}

struct TimingCase {
    const char* name;
    bool pause;
    double value;
    FrameTiming timing;
};

void PrintTo(const TimingCase& c, std::ostream* os)
{
    *os << c.name;
}

class Timing : public ::testing::TestWithParam<TimingCase> { };

TEST_P(Timing, StreamRateAndScale)
{
    const TimingCase& c = GetParam();
    // pause is seconds per picture and is turned into pictures per second; streamTiming then
    // expresses the result as rate over scale.
    const FrameTiming timing = c.pause ? pauseTiming(c.value) : imagesPerSecondTiming(c.value);
    EXPECT_EQ(streamTiming(timing), c.timing) << timing.rate << "/" << timing.scale;
}

INSTANTIATE_TEST_SUITE_P(Frames, Timing,
    ::testing::Values(TimingCase {"pause3", true, 3, {1, 3}},
        TimingCase {"pause2", true, 2, {1, 2}}, TimingCase {"pause1", true, 1, {1, 1}},
        TimingCase {"pauseHalf", true, 0.5, {2, 1}}, TimingCase {"pause04", true, 0.4, {5, 2}},
        TimingCase {"pauseQuarter", true, 0.25, {4, 1}},
        TimingCase {"pauseTooShort", true, 0.01, {30, 1}},
        TimingCase {"pauseJustUnderAThirtieth", true, 0.0334, {30, 1}},
        TimingCase {"perSecond5", false, 5, {5, 1}}, TimingCase {"perSecond50", false, 50, {30, 1}},
        TimingCase {"perSecondHalfToEven", false, 2.5, {2, 1}},
        TimingCase {"perSecondZero", false, 0, {1, 1}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(TimingFields, PauseOfZeroOrLessIsAnError)
{
    EXPECT_THROW(pauseTiming(0), std::exception);
    EXPECT_THROW(pauseTiming(-3), std::exception);
    // Surrounding spaces are trimmed; empty or non-numeric text gives nullopt rather than 0.
    EXPECT_EQ(readFieldNumber(QStringLiteral("  0.4 ")), 0.4);
    EXPECT_EQ(readFieldNumber(QString()), std::nullopt);
    EXPECT_EQ(readFieldNumber(QStringLiteral("abc")), std::nullopt);
}

TEST(FrameOrder, SlidesByNumberThenOthersTildeNamesLeftOut)
{
    const QStringList names {QStringLiteral("Slide10.bmp"), QStringLiteral("other.bmp"),
        QStringLiteral("Slide2.bmp"), QStringLiteral("~Slide1.bmp"), QStringLiteral("Slide1.bmp")};
    // Slide numbers compare as numbers (1, 2, 10 rather than 1, 10, 2), other names come after,
    // and a name starting with a tilde is dropped.
    EXPECT_EQ(frameOrder(names),
        (QStringList {QStringLiteral("Slide1.bmp"), QStringLiteral("Slide2.bmp"),
            QStringLiteral("Slide10.bmp"), QStringLiteral("other.bmp")}));
}

TEST(WorkFolder, ConverterIsWrittenFreshNeverReused)
{
    QTemporaryDir temp;
    const QString path = temp.filePath(QStringLiteral("stillreel-pngconv"));
    QFile planted(path);
    ASSERT_TRUE(planted.open(QIODevice::WriteOnly));
    planted.write("#!/bin/sh\necho planted\n");
    planted.close();
    const QByteArray bytes = converterBytes();
    // Over 1000 bytes rules out an empty or trivial converter before it is compared with the
    // written file.
    ASSERT_GT(bytes.size(), 1000);
    // A file already at the path is replaced by the converter bytes, not kept.
    ExtractConverter(bytes, path);
    QFile written(path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), bytes);
    EXPECT_TRUE(QFileInfo(path).isExecutable());
    // Writing into a folder that does not exist throws rather than failing silently.
    EXPECT_THROW(
        ExtractConverter(bytes, QStringLiteral("/nonexistent-folder/conv")), std::exception);
}

} // namespace

int main(int argc, char** argv)
{
    // The application object is created before GoogleTest starts and lives until every test has
    // run.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
