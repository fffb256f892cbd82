// The same list through both roads to a video: the window's create command (with a scripted
// host) and the command-line tool's run. Both must give the same frames, size and rate, and
// name the same pictures.

#include "cli/run.h"
#include "core/errorbox.h"
#include "create/createvideo.h"
#include "engine/jpegcopy.h"
#include "engine/videofixtures.h"
#include "imagelist/folderlister.h"
#include "imagelist/paths.h"
#include "platform/avireader.h"
#include "platform/codecs.h"
#include "platform/nativepath.h"
#include "support/fakedialogs.h"
#include "support/testenv.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace stillreel;
using namespace stillreel::test;

namespace {

// A picture with detail everywhere, so a wrong scale, turn or offset shows in the frames.
QImage pattern(QSize size, bool alpha = false)
{
    QImage image(size, QImage::Format_ARGB32);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            const int a = alpha ? (x * 255 / std::max(1, size.width() - 1)) : 255;
            image.setPixel(x, y,
                qRgba(x * 255 / std::max(1, size.width() - 1),
                    y * 255 / std::max(1, size.height() - 1), (x / 8 + y / 8) % 2 ? 220 : 30, a));
        }
    }
    return image;
}

QByteArray encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format, 95));
    return bytes;
}

// A folder of pictures made for one case; each maker returns the list in order.
class Folder {
public:
    explicit Folder(const QString& root)
        : m_root(root)
    { }
    QString jpeg(const QString& name, QSize size, int orientation = 0)
    {
        return put(name, jpegWithOrientation(pattern(size), orientation));
    }
    QString png(const QString& name, QSize size, const PngSpec& spec)
    {
        const QString path = m_root + QLatin1Char('/') + name;
        // A palette holds at most 256 colours: bands of a few.
        const QImage picture = spec.colorType == PNG_COLOR_TYPE_PALETTE
            ? halves(size.width(), size.height(), Qt::red, Qt::blue, Qt::Vertical)
            : pattern(size, spec.colorType & PNG_COLOR_MASK_ALPHA);
        writePng(path, picture, spec);
        return path;
    }
    QString gif(const QString& name, QSize size)
    {
        return put(name, gifOf(pattern(size).convertToFormat(QImage::Format_Indexed8)));
    }
    QString bmp(const QString& name, QSize size, QImage::Format format)
    {
        return put(name, encoded(pattern(size).convertToFormat(format), "BMP"));
    }
    QString put(const QString& name, const QByteArray& bytes)
    {
        const QString path = m_root + QLatin1Char('/') + name;
        writeFile(path, bytes);
        return path;
    }
    const QString& root() const { return m_root; }
    // A folder, made from the name's own bytes (Qt's conversion would change a name that is
    // not UTF-8).
    QString folder(const QString& name)
    {
        const QString path = m_root + QLatin1Char('/') + name;
        EXPECT_EQ(::mkdir(nativePath(path).constData(), 0700), 0) << name.size();
        return path;
    }
    // A picture that is there but cannot be read. Where the tests run with the rights to read
    // any file, a link to a kernel setting that nobody may read stands in for it.
    QString unreadable(const QString& name)
    {
        const QString path = jpeg(name, {32, 24});
        const QByteArray native = nativePath(path);
        EXPECT_EQ(::chmod(native.constData(), 0), 0);
        if (::access(native.constData(), R_OK) == 0) {
            EXPECT_EQ(::unlink(native.constData()), 0);
            EXPECT_EQ(::symlink("/proc/sys/vm/compact_memory", native.constData()), 0);
            EXPECT_NE(::access(native.constData(), R_OK), 0);
        }
        return path;
    }
    QString fifo(const QString& name)
    {
        const QString path = m_root + QLatin1Char('/') + name;
        EXPECT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        return path;
    }

private:
    QString m_root;
};

// A PNG whose header claims 3000x2000 and which ends right after it.
QByteArray pngCutAfterHeader()
{
    QByteArray bytes("\x89PNG\r\n\x1a\n", 8);
    bytes += QByteArray("\0\0\0\x0dIHDR", 8);
    bytes += QByteArray("\0\0\x0b\xb8\0\0\x07\xd0\x08\x06\0\0\0", 13);
    bytes += QByteArray("\0\0\0\0", 4);
    return bytes;
}

// A 154-byte bitmap whose header claims 4000x3000 at 24 bits.
QByteArray lyingBitmap()
{
    QByteArray bytes(154, '\0');
    const auto put32 = [&](int at, uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            bytes[at + i] = char((v >> (8 * i)) & 0xff);
        }
    };
    bytes[0] = 'B';
    bytes[1] = 'M';
    put32(2, 154);
    put32(10, 54);
    put32(14, 40);
    put32(18, 4000);
    put32(22, 3000);
    bytes[26] = 1;
    bytes[28] = 24;
    return bytes;
}

// A progressive JPEG whose header is sound but whose second scan asks for coefficients past
// the last: nothing of it decodes, though the header gives its size.
QByteArray jpegWithBrokenLaterScan(QSize size)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(true);
    EXPECT_TRUE(writer.write(pattern(size)));
    const qsizetype first = bytes.indexOf("\xff\xda");
    const qsizetype second = bytes.indexOf("\xff\xda", first + 2);
    EXPECT_GT(first, 0);
    EXPECT_GT(second, first);
    const int components = uint8_t(bytes[second + 4]);
    bytes[second + 5 + 2 * components] = char(70); // the scan's first coefficient
    return bytes;
}

// A JPEG whose data stops part-way: the first rows decode, the rest does not exist.
QByteArray jpegCutShort(QSize size)
{
    const QByteArray whole = jpegWithOrientation(pattern(size), 0);
    return whole.left(whole.size() * 6 / 10);
}

// The pixels of a frame as the video holds them: 24-bit rows, bottom row first.
QImage frameImage(const QByteArray& dib, QSize size)
{
    QImage image(size, QImage::Format_RGB888);
    const qsizetype stride = (qsizetype(size.width()) * 3 + 3) & ~qsizetype(3);
    if (dib.size() < stride * size.height()) {
        return QImage();
    }
    for (int y = 0; y < size.height(); ++y) {
        const auto* row
            = reinterpret_cast<const uint8_t*>(dib.constData()) + (size.height() - 1 - y) * stride;
        uint8_t* out = image.scanLine(y);
        for (int x = 0; x < size.width(); ++x) {
            out[x * 3] = row[x * 3 + 2];
            out[x * 3 + 1] = row[x * 3 + 1];
            out[x * 3 + 2] = row[x * 3];
        }
    }
    return image;
}

// The largest difference of any channel between two pictures of one size; 256 when the
// sizes differ.
int largestDifference(const QImage& a, const QImage& b)
{
    if (a.size() != b.size()) {
        return 256;
    }
    const QImage x = a.convertToFormat(QImage::Format_RGB888);
    const QImage y = b.convertToFormat(QImage::Format_RGB888);
    int largest = 0;
    for (int row = 0; row < x.height(); ++row) {
        for (int i = 0; i < x.width() * 3; ++i) {
            largest = std::max(
                largest, std::abs(int(x.constScanLine(row)[i]) - int(y.constScanLine(row)[i])));
        }
    }
    return largest;
}

// A 24-bit bitmap whose rows are stored top row first, as a negative height says.
QByteArray topDownBitmap(const QImage& picture)
{
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    const int stride = (rgb.width() * 3 + 3) & ~3;
    QByteArray bytes(54 + stride * rgb.height(), '\0');
    const auto put32 = [&](int at, uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            bytes[at + i] = char((v >> (8 * i)) & 0xff);
        }
    };
    bytes[0] = 'B';
    bytes[1] = 'M';
    put32(2, uint32_t(bytes.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, uint32_t(rgb.width()));
    put32(22, uint32_t(-rgb.height()));
    bytes[26] = 1;
    bytes[28] = 24;
    put32(34, uint32_t(stride * rgb.height()));
    for (int y = 0; y < rgb.height(); ++y) {
        for (int x = 0; x < rgb.width(); ++x) {
            const uint8_t* p = rgb.constScanLine(y) + x * 3;
            char* out = bytes.data() + 54 + y * stride + x * 3;
            out[0] = char(p[2]);
            out[1] = char(p[1]);
            out[2] = char(p[0]);
        }
    }
    return bytes;
}

// Where a JPEG's entropy-coded data begins: right after its (first) scan header.
qsizetype scanDataStart(const QByteArray& jpeg)
{
    const qsizetype scan = jpeg.indexOf("\xff\xda");
    EXPECT_GT(scan, 0);
    return scan + 2 + (uint8_t(jpeg[scan + 2]) << 8 | uint8_t(jpeg[scan + 3]));
}

// A JPEG whose last fifth of data is overwritten with garbage, markers and all, as a failing
// card or an interrupted copy leaves it: the first four fifths are the picture.
QByteArray jpegWithLateGarbage(QSize size)
{
    QByteArray bytes = jpegWithOrientation(pattern(size), 0);
    const qsizetype data = scanDataStart(bytes);
    const qsizetype end = bytes.size() - 2; // the end-of-image marker stays
    uint32_t seed = 12345;
    for (qsizetype i = data + (end - data) * 4 / 5; i < end; ++i) {
        seed = seed * 1103515245u + 12345u;
        bytes[i] = char(seed >> 16);
    }
    return bytes;
}

// A JPEG that stops a few bytes into its data: not one row of it arrived.
QByteArray jpegCutAtScan(QSize size)
{
    const QByteArray bytes = jpegWithOrientation(pattern(size), 0);
    return bytes.left(scanDataStart(bytes) + 10);
}

// A JPEG of 12-bit samples (extended sequential, as cameras and scanners write them): an
// 8-bit one's tables and data fit that frame as they stand.
QByteArray twelveBitJpeg(QSize size)
{
    QByteArray bytes = jpegWithOrientation(pattern(size), 0);
    const qsizetype frame = bytes.indexOf("\xff\xc0");
    EXPECT_GT(frame, 0);
    bytes[frame + 1] = char(0xc1); // SOF1
    bytes[frame + 4] = char(12); // sample precision
    return bytes;
}

// The picture as viewers show it on black: each channel weighed by alpha in its own values.
QImage onBlack(const QImage& picture)
{
    const QImage argb = picture.convertToFormat(QImage::Format_ARGB32);
    QImage out(argb.size(), QImage::Format_RGB888);
    for (int y = 0; y < argb.height(); ++y) {
        for (int x = 0; x < argb.width(); ++x) {
            const QRgb p = argb.pixel(x, y);
            const auto weigh = [a = qAlpha(p)](int c) { return (2 * c * a + 255) / 510; };
            out.setPixel(x, y, qRgb(weigh(qRed(p)), weigh(qGreen(p)), weigh(qBlue(p))));
        }
    }
    return out;
}

// Every frame is its picture as the image reader (libpng's classic interface underneath)
// decodes it, on black.
void framesAreTheirPictures(const std::vector<QImage>& frames, const QStringList& list)
{
    ASSERT_EQ(frames.size(), size_t(list.size()));
    for (qsizetype i = 0; i < list.size(); ++i) {
        QImage picture(list[i]);
        ASSERT_FALSE(picture.isNull()) << list[i].toStdString();
        EXPECT_LE(largestDifference(frames[size_t(i)], onBlack(picture)), 1)
            << list[i].toStdString();
    }
}

struct RoadCase {
    const char* name;
    std::function<QStringList(Folder&)> make;
    int frames;
    QSize size;
    std::vector<const char*> named; // file names the run must name, in any order
    const char* says = nullptr; // a reason both roads must give
    // Looks at the frames one road made (the same in both) against what the list's pictures
    // hold by another reader's account.
    std::function<void(const std::vector<QImage>& frames, const QStringList& list)> check = {};
    const char* codec = "raw"; // its short name, as the tool takes it
};

void PrintTo(const RoadCase& c, std::ostream* os)
{
    *os << c.name;
}

struct RoadResult {
    QByteArray video;
    QStringList named; // which of the list's file names the messages mention
    QString messages;
};

// The pictures a list stands for: its files, and every file in the trees of its folders.
QStringList picturesOf(const QStringList& list)
{
    QStringList pictures;
    for (const QString& entry : list) {
        if (!IsFolder(entry)) {
            pictures << entry;
            continue;
        }
        QDirIterator files(entry, QDir::Files | QDir::System, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            pictures << files.next();
        }
    }
    return pictures;
}

QStringList namedIn(const QString& messages, const QStringList& list)
{
    QStringList named;
    for (const QString& path : picturesOf(list)) {
        if (messages.contains(path)) {
            named << QFileInfo(path).fileName();
        }
    }
    named.sort();
    return named;
}

class Roads : public testing::Test {
protected:
    // quality: the tool's 1..100; the dialog's slider holds a hundred times that.
    RoadResult window(const QStringList& list, const char* codec = "raw", int quality = 90)
    {
        const QString out = m_root.filePath(QStringLiteral("window"));
        QDir().mkpath(out);
        FakeDialogs dialogs;
        FakeDialogs::CompressionAnswer answer;
        answer.options.fccHandler = avi::findCodecByShortName(QLatin1String(codec))->fccHandler;
        answer.options.quality = uint32_t(quality) * 100;
        answer.options.keepFittingPhotos = m_keepPhotos;
        dialogs.compressionAnswers.push_back(answer);
        RecordingHost host(dialogs);
        CreateInputs inputs;
        inputs.option1 = true;
        inputs.text1 = QStringLiteral("3");
        inputs.text3 = out;
        // A folder is added as the window adds a dropped one: its tree scanned for every file.
        QStringList entries;
        for (const QString& entry : list) {
            if (!IsFolder(entry)) {
                entries << entry;
                continue;
            }
            QStringList folders {folderListEntry(entry)};
            GetSubDirectories2016(folders, true, dialogs, [] { return true; });
            GuardedProcedure gp(dialogs, origin::kAddFolder);
            entries << FilesInFolders(folders, QStringLiteral("*.*"), gp);
        }
        inputs.motion = m_motion;
        inputs.count = [&] { return qint64(entries.size()); };
        inputs.itemText = [&](qint64 i) { return entries.at(i - 1); };
        CreateOptions options;
        options.tempFolder = m_root.filePath(QStringLiteral("temp"));
        QDir().mkpath(options.tempFolder);
        bool busy = false;
        CreateVideo(host, inputs, busy, options);
        const QString messages = dialogs.messageTexts().join(u'\n');
        return {readFile(out + QStringLiteral("/output.avi")), namedIn(messages, list), messages};
    }

    RoadResult tool(const QStringList& list, const char* codec = "raw", int quality = 90)
    {
        const QString out = m_root.filePath(QStringLiteral("tool"));
        QDir().mkpath(out);
        QStringList arguments {QStringLiteral("stillreel"), QStringLiteral("--pause"),
            QStringLiteral("3"), QStringLiteral("--codec"), QLatin1String(codec),
            QStringLiteral("--quality"), QString::number(quality), QStringLiteral("-o"), out};
        arguments << m_toolMotion;
        if (m_keepPhotos) {
            arguments << QStringLiteral("--mjpeg-copy");
        }
        arguments << list;
        // The tool writes its messages to stderr: catch them in a file for the run.
        const QString errors = m_root.filePath(QStringLiteral("stderr.txt"));
        std::fflush(stderr);
        const int saved = ::dup(STDERR_FILENO);
        std::FILE* capture = std::fopen(QFile::encodeName(errors).constData(), "w");
        ::dup2(::fileno(capture), STDERR_FILENO);
        cli::run(arguments);
        std::fflush(stderr);
        ::dup2(saved, STDERR_FILENO);
        ::close(saved);
        std::fclose(capture);
        const QString messages = QString::fromUtf8(readFile(errors));
        return {readFile(out + QStringLiteral("/output.avi")), namedIn(messages, list), messages};
    }

    // Qt cannot remove what it cannot name: the tree goes by its own bytes.
    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(nativePath(m_root.path()).toStdString(), ignored);
    }

    QTemporaryDir m_root;
    // A moving show: the window's Motion frame, and the tool's flags for the same.
    MotionChoice m_motion;
    QStringList m_toolMotion;
    // Photos that fit kept as they are: the dialog's box, and the tool's --mjpeg-copy.
    bool m_keepPhotos = false;
};

class TwoRoads : public Roads, public testing::WithParamInterface<RoadCase> { };

// Quality 90 in the compression dialog and --quality 90 are one choice: the same pictures.
TEST_F(Roads, SameMotionJpegForTheSameQuality)
{
    const QString pictures = m_root.filePath(QStringLiteral("pictures"));
    QDir().mkpath(pictures);
    Folder folder(pictures);
    // Grainy photos at the video's size and smaller, which the tool compresses from their
    // own colour planes; a picture's grain lost on one road shows as different pictures.
    const QStringList list {folder.jpeg(QStringLiteral("a.jpg"), {160, 120}),
        folder.png(QStringLiteral("b.png"), {120, 160}, {PNG_COLOR_TYPE_RGB, 8}),
        folder.jpeg(QStringLiteral("c.jpg"), {320, 240}, 6),
        folder.put(QStringLiteral("d.jpg"), encoded(withGrain(pattern({240, 320})), "JPEG")),
        folder.put(QStringLiteral("e.jpg"), encoded(withGrain(pattern({200, 160})), "JPEG"))};
    for (const int quality : {90, 40}) {
        const AviWalk a = walkAvi(window(list, "mjpeg", quality).video);
        const AviWalk b = walkAvi(tool(list, "mjpeg", quality).video);
        ASSERT_EQ(a.sampleData.size(), size_t(5)) << "quality " << quality;
        ASSERT_EQ(b.sampleData.size(), size_t(5)) << "quality " << quality;
        for (size_t i = 0; i < a.sampleData.size(); ++i) {
            EXPECT_TRUE(a.sampleData[i] == b.sampleData[i])
                << "quality " << quality << ", frame " << i;
        }
    }
}

// One motion renderer draws a moving show in both roads, from the pictures themselves: the
// same frames, held frames stored alike, at the same rate.
TEST_F(Roads, SameMovingShowInBothRoads)
{
    const QString pictures = m_root.filePath(QStringLiteral("pictures"));
    QDir().mkpath(pictures);
    Folder folder(pictures);
    const QStringList list {folder.jpeg(QStringLiteral("a.jpg"), {160, 120}),
        folder.png(QStringLiteral("b.png"), {120, 160}, {PNG_COLOR_TYPE_RGB, 8}),
        folder.jpeg(QStringLiteral("c.jpg"), {320, 240}, 6)};
    m_motion.on = true;
    m_motion.crossfadeMilliseconds = 1000;
    m_motion.options.panZoom = true;
    m_motion.options.fill = MotionFill::Blur;
    m_motion.rate = 25;
    m_toolMotion = QStringList {QStringLiteral("--crossfade"), QStringLiteral("1"),
        QStringLiteral("--pan-zoom"), QStringLiteral("--fill"), QStringLiteral("blur"),
        QStringLiteral("--motion-fps"), QStringLiteral("25")};
    for (const char* codec : {"raw", "mjpeg"}) {
        const RoadResult fromWindow = window(list, codec);
        const RoadResult fromTool = tool(list, codec);
        const AviWalk a = walkAvi(fromWindow.video);
        const AviWalk b = walkAvi(fromTool.video);
        ASSERT_TRUE(a.problems.isEmpty()) << a.problems.join(u' ').toStdString();
        ASSERT_TRUE(b.problems.isEmpty()) << b.problems.join(u' ').toStdString();
        EXPECT_EQ(a.sampleData.size(), size_t(3 * 3 * 25))
            << codec << fromWindow.messages.toStdString();
        EXPECT_EQ(a.rate, 25u);
        EXPECT_EQ(a.scale, 1u);
        EXPECT_EQ(b.rate, a.rate);
        EXPECT_EQ(b.scale, a.scale);
        EXPECT_TRUE(a.sampleData == b.sampleData) << codec;
    }
}

// With photos kept, a baseline 4:2:0 JPEG of the video's size becomes its frame as it is, but
// for its comment: the frame decodes exactly as the photo does. A photo of another size, and
// any other kind of picture, is compressed as without the choice. The tool makes the same
// video.
TEST_F(Roads, PhotosThatFitAreKeptAsTheyAreInBothRoads)
{
    const QString pictures = m_root.filePath(QStringLiteral("pictures"));
    QDir().mkpath(pictures);
    Folder folder(pictures);
    const auto photo = [](QSize size) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        EXPECT_TRUE(pattern(size).save(&buffer, "JPEG", 80)); // chroma halved both ways
        return bytes;
    };
    const QByteArray comment("\xff\xfe\x00\x0a"
                             "a camera",
        12);
    const QSize video(160, 120);
    const QByteArray plain = photo(video);
    const QStringList list {folder.put(QStringLiteral("a.jpg"), plain),
        folder.put(QStringLiteral("b.jpg"), plain.left(2) + comment + plain.mid(2)),
        folder.put(QStringLiteral("small.jpg"), photo({120, 90})),
        folder.png(QStringLiteral("d.png"), video, {PNG_COLOR_TYPE_RGB, 8})};
    const AviWalk usual = walkAvi(window(list, "mjpeg").video);
    m_keepPhotos = true;
    const RoadResult fromWindow = window(list, "mjpeg");
    const AviWalk kept = walkAvi(fromWindow.video);
    const AviWalk fromTool = walkAvi(tool(list, "mjpeg").video);
    ASSERT_TRUE(kept.problems.isEmpty()) << kept.problems.join(u' ').toStdString();
    ASSERT_EQ(kept.sampleData.size(), size_t(4)) << fromWindow.messages.toStdString();
    ASSERT_EQ(usual.sampleData.size(), size_t(4));

    std::vector<uint8_t> own;
    ASSERT_TRUE(keptJpegFrame(plain, own));
    const QByteArray ownData(reinterpret_cast<const char*>(own.data()), qsizetype(own.size()));
    const QImage photoItself = QImage::fromData(plain, "JPEG");
    ASSERT_EQ(photoItself.size(), video);
    for (const int i : {0, 1}) {
        EXPECT_EQ(kept.sampleData[size_t(i)], ownData) << i;
        EXPECT_NE(usual.sampleData[size_t(i)], ownData) << i;
        EXPECT_EQ(QImage::fromData(kept.sampleData[size_t(i)], "JPEG"), photoItself) << i;
    }
    for (const int i : {2, 3}) {
        EXPECT_EQ(kept.sampleData[size_t(i)], usual.sampleData[size_t(i)]) << i;
    }
    ASSERT_EQ(fromTool.sampleData.size(), kept.sampleData.size());
    for (size_t i = 0; i < kept.sampleData.size(); ++i) {
        EXPECT_EQ(kept.sampleData[i], fromTool.sampleData[i]) << i;
    }
}

TEST_P(TwoRoads, SameFramesSizeRateAndNames)
{
    const RoadCase& c = GetParam();
    const QString pictures = m_root.filePath(QStringLiteral("pictures"));
    QDir().mkpath(pictures);
    Folder folder(pictures);
    const QStringList list = c.make(folder);

    const RoadResult fromWindow = window(list, c.codec);
    const RoadResult fromTool = tool(list, c.codec);

    QStringList named;
    for (const char* name : c.named) {
        named << QString::fromUtf8(name);
    }
    named.sort();
    EXPECT_EQ(fromWindow.named, named) << fromWindow.messages.toStdString();
    EXPECT_EQ(fromTool.named, named) << fromTool.messages.toStdString();

    const AviWalk a = walkAvi(fromWindow.video);
    const AviWalk b = walkAvi(fromTool.video);
    ASSERT_TRUE(a.problems.isEmpty()) << a.problems.join(u' ').toStdString();
    ASSERT_TRUE(b.problems.isEmpty()) << b.problems.join(u' ').toStdString();
    EXPECT_EQ(int(a.sampleData.size()), c.frames) << fromWindow.messages.toStdString();
    EXPECT_EQ(int(b.sampleData.size()), c.frames) << fromTool.messages.toStdString();
    EXPECT_EQ(QSize(int(a.avihWidth), int(a.avihHeight)), c.size);
    EXPECT_EQ(QSize(int(b.avihWidth), int(b.avihHeight)), c.size);
    EXPECT_EQ(a.scale, b.scale);
    EXPECT_EQ(a.rate, b.rate);
    if (c.says) {
        EXPECT_TRUE(fromWindow.messages.contains(QLatin1String(c.says)))
            << fromWindow.messages.toStdString();
        EXPECT_TRUE(fromTool.messages.contains(QLatin1String(c.says)))
            << fromTool.messages.toStdString();
    }
    // One engine decodes, scales and lays out every frame in both roads: the same bytes.
    const size_t frames = std::min(a.sampleData.size(), b.sampleData.size());
    for (size_t f = 0; f < frames; ++f) {
        EXPECT_TRUE(a.sampleData[f] == b.sampleData[f]) << "frame " << f;
    }
    if (c.check) {
        std::vector<QImage> images;
        for (const QByteArray& dib : a.sampleData) {
            images.push_back(frameImage(dib, c.size));
        }
        c.check(images, list);
    }
}

// The damaged picture is the larger, so it sets the frame size and is drawn unscaled.
QStringList lateGarbageAtFrameSize(Folder& f)
{
    return QStringList {f.jpeg(QStringLiteral("small.jpg"), {64, 48}),
        f.put(QStringLiteral("late.jpg"), jpegWithLateGarbage({320, 240}))};
}

const RoadCase kCases[] = {
    {"MixedFolder",
        [](Folder& f) {
            return QStringList {f.jpeg(QStringLiteral("01.jpg"), {640, 480}),
                f.png(QStringLiteral("02.png"), {800, 600}, {PNG_COLOR_TYPE_RGBA, 8}),
                f.gif(QStringLiteral("03.gif"), {320, 240}),
                f.bmp(QStringLiteral("04.bmp"), {300, 200}, QImage::Format_RGB888),
                f.put(QStringLiteral("05.bmp"), jpegWithOrientation(pattern({700, 500}), 0)),
                f.put(QStringLiteral("06.png"), pngCutAfterHeader()),
                f.put(QStringLiteral("07.bmp"), lyingBitmap()),
                f.put(QStringLiteral("08.jpg"), QByteArray()),
                f.put(QStringLiteral("09.jpg"), "this is text, not a picture\n"),
                f.jpeg(QStringLiteral("10.jpg"), {400, 300}, 6)};
        },
        6, {800, 600}, {"06.png", "07.bmp", "08.jpg", "09.jpg"}},
    {"ExifTurned",
        [](Folder& f) {
            QStringList list;
            for (int o = 1; o <= 8; ++o) {
                list << f.jpeg(QStringLiteral("o%1.jpg").arg(o), {48, 32}, o);
            }
            return list;
        },
        8, {48, 32}, {}},
    {"PngKinds",
        [](Folder& f) {
            return QStringList {
                f.png(QStringLiteral("alpha.png"), {60, 40}, {PNG_COLOR_TYPE_RGBA, 8}),
                f.png(QStringLiteral("palette.png"), {60, 40}, {PNG_COLOR_TYPE_PALETTE, 8}),
                f.png(QStringLiteral("deep.png"), {60, 40}, {PNG_COLOR_TYPE_RGB, 16}),
                f.png(QStringLiteral("interlaced.png"), {90, 60}, {PNG_COLOR_TYPE_RGB, 8, true})};
        },
        4, {90, 60}, {}},
    {"GifAndBitmaps",
        [](Folder& f) {
            return QStringList {f.gif(QStringLiteral("a.gif"), {50, 40}),
                f.bmp(QStringLiteral("eight.bmp"), {64, 48}, QImage::Format_Indexed8),
                f.bmp(QStringLiteral("full.bmp"), {80, 60}, QImage::Format_RGB888)};
        },
        3, {80, 60}, {}},
    {"OddSizes",
        [](Folder& f) {
            return QStringList {f.jpeg(QStringLiteral("a.jpg"), {101, 75}),
                f.png(QStringLiteral("b.png"), {33, 17}, {PNG_COLOR_TYPE_RGB, 8}),
                f.jpeg(QStringLiteral("c.jpg"), {17, 99})};
        },
        3, {101, 75}, {}},
    {"OnePicture",
        [](Folder& f) {
            return QStringList {f.jpeg(QStringLiteral("only.jpg"), {64, 48})};
        },
        1, {64, 48}, {}},
    {"Fifo",
        [](Folder& f) {
            return QStringList {f.jpeg(QStringLiteral("a.jpg"), {64, 48}),
                f.fifo(QStringLiteral("pipe.jpg")), f.fifo(QStringLiteral("pipe.bmp")),
                f.fifo(QStringLiteral("pipe.png")),
                f.png(QStringLiteral("b.png"), {32, 24}, {PNG_COLOR_TYPE_RGB, 8})};
        },
        2, {64, 48}, {"pipe.bmp", "pipe.jpg", "pipe.png"}},
    {"PartlyDecodableJpeg",
        [](Folder& f) {
            return QStringList {f.jpeg(QStringLiteral("whole.jpg"), {64, 48}),
                f.put(QStringLiteral("half.jpg"), jpegCutShort({160, 120}))};
        },
        2, {160, 120}, {"half.jpg"}},
    {"DamagedJpegNamedBmp",
        [](Folder& f) {
            return QStringList {f.jpeg(QStringLiteral("whole.jpg"), {64, 48}),
                f.put(QStringLiteral("half.bmp"), jpegCutShort({160, 120}))};
        },
        2, {160, 120}, {"half.bmp"}},
    {"SoundHeaderDamagedData",
        [](Folder& f) {
            return QStringList {f.jpeg(QStringLiteral("small.jpg"), {64, 48}),
                f.put(QStringLiteral("large.jpg"), jpegWithBrokenLaterScan({200, 150})),
                f.jpeg(QStringLiteral("wide.jpg"), {80, 20})};
        },
        2, {64, 48}, {"large.jpg"}},
    // The bitmap and the PNG are drawn ahead at the size the headers promise; the video takes
    // a smaller one, and they are drawn at that from their own frame files.
    {"SoundHeaderDamagedDataBesideABitmapAndAPng",
        [](Folder& f) {
            return QStringList {f.jpeg(QStringLiteral("small.jpg"), {64, 48}),
                f.put(QStringLiteral("large.jpg"), jpegWithBrokenLaterScan({200, 150})),
                f.bmp(QStringLiteral("b.bmp"), {50, 40}, QImage::Format_RGB888),
                f.png(QStringLiteral("p.png"), {30, 50}, {PNG_COLOR_TYPE_RGB, 8})};
        },
        3, {64, 48}, {"large.jpg"}},
    {"TopDownBitmap",
        [](Folder& f) {
            return QStringList {
                f.put(QStringLiteral("topdown.bmp"), topDownBitmap(pattern({60, 40}))),
                f.jpeg(QStringLiteral("small.jpg"), {30, 20})};
        },
        2, {60, 40}, {}, nullptr,
        [](const std::vector<QImage>& frames, const QStringList&) {
            ASSERT_FALSE(frames.empty());
            EXPECT_EQ(largestDifference(frames[0], pattern({60, 40})), 0);
        }},
    {"TwelveBitJpeg",
        [](Folder& f) {
            return QStringList {f.jpeg(QStringLiteral("plain.jpg"), {64, 48}),
                f.put(QStringLiteral("deep.jpg"), twelveBitJpeg({160, 120}))};
        },
        1, {64, 48}, {"deep.jpg"}, "deep.jpg: 12-bit JPEG, not supported"},
    {"JpegWithLateGarbage", lateGarbageAtFrameSize, 2, {320, 240}, {"late.jpg"},
        "late.jpg is damaged: only a part of it could be read",
        [](const std::vector<QImage>& frames, const QStringList&) {
            ASSERT_EQ(frames.size(), size_t(2));
            // The top half is the picture as the undamaged file gives it.
            const QImage whole
                = QImage::fromData(jpegWithOrientation(pattern({320, 240}), 0), "JPG");
            EXPECT_LE(
                largestDifference(frames[1].copy(0, 0, 320, 120), whole.copy(0, 0, 320, 120)), 1);
        }},
    // Unscaled, so the tool could compress the damaged picture from its own colour planes.
    {"JpegWithLateGarbageAsMotionJpeg", lateGarbageAtFrameSize, 2, {320, 240}, {"late.jpg"},
        "late.jpg is damaged: only a part of it could be read", {}, "mjpeg"},
    {"JpegCutAtScan",
        [](Folder& f) {
            return QStringList {f.jpeg(QStringLiteral("small.jpg"), {64, 48}),
                f.put(QStringLiteral("cut.jpg"), jpegCutAtScan({400, 300})),
                f.jpeg(QStringLiteral("wide.jpg"), {80, 20})};
        },
        2, {64, 48}, {"cut.jpg"}, "cut.jpg: cut short"},
    {"SixteenBitInterlacedPngs",
        [](Folder& f) {
            // Every channel, grey's (red) too, changes from row to row, so a row out of place
            // shows.
            QImage picture(61, 47, QImage::Format_ARGB32);
            for (int y = 0; y < picture.height(); ++y) {
                for (int x = 0; x < picture.width(); ++x) {
                    picture.setPixel(x, y,
                        qRgba((x * 4 + y * 9) % 256, y * 5, (x / 8 + y / 8) % 2 ? 220 : 30,
                            (x * 3 + y * 7) % 256));
                }
            }
            QStringList list;
            for (const int type : {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA,
                     PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA}) {
                list << f.root() + QStringLiteral("/deep%1.png").arg(type);
                writePng(list.back(), picture, {type, 16, true});
            }
            return list;
        },
        4, {61, 47}, {}, nullptr, framesAreTheirPictures},
    {"SemiTransparentPng",
        [](Folder& f) {
            const QString faint = f.root() + QStringLiteral("/faint.png");
            QImage pale(40, 30, QImage::Format_ARGB32);
            pale.fill(qRgba(205, 229, 253, 21));
            writePng(faint, pale, {PNG_COLOR_TYPE_RGB_ALPHA, 8});
            return QStringList {faint,
                f.png(QStringLiteral("fading.png"), {40, 30}, {PNG_COLOR_TYPE_RGB_ALPHA, 8})};
        },
        2, {40, 30}, {}, nullptr,
        [](const std::vector<QImage>& frames, const QStringList& list) {
            ASSERT_EQ(frames.size(), size_t(2));
            EXPECT_EQ(frames[0].pixel(20, 15), qRgb(17, 19, 21));
            framesAreTheirPictures(frames, list);
        }},
    {"NamesThatAreNotUtf8",
        [](Folder& f) {
            const QString scanned = f.folder(QStringLiteral("scanned"));
            const QString odd = QStringLiteral("scanned/") + pathFromNative("caf\xe9 \xff");
            f.folder(odd);
            f.jpeg(odd + QStringLiteral("/in\u00e4.jpg"), {64, 48});
            f.jpeg(odd + pathFromNative("/Bild\xfc.jpg"), {64, 48});
            return QStringList {f.jpeg(pathFromNative("given\xe4.jpg"), {64, 48}), scanned};
        },
        3, {64, 48}, {}},
    {"DeepFolders",
        [](Folder& f) {
            // Pictures below folders of 400 and of 480 characters, one found by a scan, one
            // given by name.
            QString deep = QStringLiteral("top");
            f.folder(deep);
            for (char level = 'a'; level <= 'e'; ++level) {
                deep += QLatin1Char('/') + QString(95, QLatin1Char(level));
                f.folder(deep);
            }
            const QString shallower = deep.section(QLatin1Char('/'), 0, 4);
            const QString inScan = f.jpeg(shallower + QStringLiteral("/scanned.jpg"), {64, 48});
            EXPECT_GE(FolderPart(inScan).size(), 400);
            const QString given = f.jpeg(deep + QStringLiteral("/given.jpg"), {64, 48});
            EXPECT_GE(FolderPart(given).size(), 480);
            return QStringList {given, FolderPart(given).section(QLatin1Char('/'), 0, -7)};
        },
        3, {64, 48}, {}},
    {"UnreadablePictureInAScan",
        [](Folder& f) {
            f.folder(QStringLiteral("scanned"));
            f.jpeg(QStringLiteral("scanned/a.jpg"), {64, 48});
            f.unreadable(QStringLiteral("scanned/locked.jpg"));
            return QStringList {f.jpeg(QStringLiteral("given.jpg"), {64, 48}),
                f.unreadable(QStringLiteral("given-locked.jpg")),
                FolderPart(f.jpeg(QStringLiteral("scanned/b.jpg"), {64, 48}))};
        },
        3, {64, 48}, {"given-locked.jpg", "locked.jpg"}},
    {"BitmapNeedingScaling",
        [](Folder& f) {
            return QStringList {f.jpeg(QStringLiteral("large.jpg"), {200, 150}),
                f.bmp(QStringLiteral("small.bmp"), {90, 60}, QImage::Format_RGB888),
                f.png(QStringLiteral("small.png"), {90, 60}, {PNG_COLOR_TYPE_RGB, 8}),
                f.bmp(QStringLiteral("eight.bmp"), {90, 60}, QImage::Format_Indexed8)};
        },
        4, {200, 150}, {}, nullptr,
        [](const std::vector<QImage>& frames, const QStringList&) {
            ASSERT_EQ(frames.size(), size_t(4));
            // The same pixels scale the same, whatever kind of file holds them.
            EXPECT_EQ(frames[1], frames[2]);
        }},
};

INSTANTIATE_TEST_SUITE_P(
    Lists, TwoRoads, testing::ValuesIn(kCases), [](const auto& row) { return row.param.name; });

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
