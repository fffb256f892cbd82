// The whole road of one video through the window: a mixed list, a click on "Start Creating
// AVI File", and output.avi checked with ffprobe and a full ffmpeg decode.

#include "create/workfolder.h"
#include "engine/fit.h"
#include "engine/videofixtures.h"
#include "imagelist/imagelistview.h"
#include "platform/codecs.h"
#include "shell/form1.h"
#include "support/fakedialogs.h"
#include "support/testenv.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <png.h>

using namespace stillreel;
using namespace stillreel::test;

namespace {

// argc and argv live at file scope because QApplication keeps references to them for as long as it
// exists, and the application created below is never deleted.
int argc = 1;
char arg0[] = "test_pipeline";
char* argv[] = {arg0, nullptr};

// There is one entry for each readable picture, in the order the pictures are added to the list,
// so entry i pairs with decoded frame i; broken.jpg has no entry because it yields no frame.
struct Expected {
    QString path; // the input picture
    // Sample points in picture coordinates (0..1) and the colour there.
    std::vector<std::pair<QPointF, QColor>> samples;
};

// Blocks for up to two minutes, expects exit code 0 and returns everything written to standard
// output. The exit-code message is only built when that check fails, so on success standard error
// is still unread and can be handed back through errors.
QByteArray runTool(const QString& program, const QStringList& arguments, QByteArray* errors)
{
    QProcess process;
    process.start(program, arguments);
    EXPECT_TRUE(process.waitForFinished(120000)) << program.toStdString();
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    if (errors) {
        *errors = process.readAllStandardError();
    }
    return process.readAllStandardOutput();
}

class PipelineTest : public ::testing::Test {
protected:
    // The window's widgets need a QApplication, so one is created for the whole suite, and only if
    // none exists yet.
    static void SetUpTestSuite()
    {
        if (!QApplication::instance()) {
            new QApplication(argc, argv);
        }
    }

    // TEMP is pointed inside this test's own temporary root, so the temporary files of a run land
    // there and are removed with root.
    void SetUp() override
    {
        qputenv("TEMP", root.filePath(QStringLiteral("temp")).toLocal8Bit());
        QDir().mkpath(root.filePath(QStringLiteral("temp")));
        QDir().mkpath(root.filePath(QStringLiteral("out")));
        makePictures();
    }
    void TearDown() override { qunsetenv("TEMP"); }

    QString file(const QString& name) const { return root.filePath(name); }

    void write(const QString& path, const QByteArray& bytes) { writeFile(path, bytes); }

    // The pictures are written in the order createWith adds them; only the five readable ones go
    // into expected.
    void makePictures()
    {
        // 1. A phone photo stored sideways (160x120, red left), upright 120x160, red on top.
        write(file(QStringLiteral("phone.jpg")),
            jpegWithOrientation(
                halves(160, 120, Qt::red, Qt::blue, Qt::Horizontal, QImage::Format_RGB32), 6));
        // Orientation 6 turns the sideways 160x120 photo upright, so the samples are taken at the
        // top (red) and the bottom (blue) of the upright picture.
        expected.push_back(
            {file(QStringLiteral("phone.jpg")), {{{0.5, 0.2}, Qt::red}, {{0.5, 0.8}, Qt::blue}}});
        // 2. A landscape PNG whose right half is transparent: black there.
        writePng(file(QStringLiteral("alpha.png")),
            halves(200, 100, Qt::green, Qt::transparent, Qt::Horizontal), {PNG_COLOR_TYPE_RGBA, 8});
        // Transparent pixels are expected to come out black in the frame, not showing the green or
        // any other colour.
        expected.push_back({file(QStringLiteral("alpha.png")),
            {{{0.25, 0.5}, Qt::green}, {{0.75, 0.5}, Qt::black}}});
        // 3. A GIF of odd size.
        QImage yellow(33, 21, QImage::Format_RGB32);
        yellow.fill(Qt::yellow);
        write(file(QStringLiteral("odd.gif")), gifOf(yellow));
        expected.push_back({file(QStringLiteral("odd.gif")), {{{0.5, 0.5}, Qt::yellow}}});
        // 4. Unreadable.
        write(file(QStringLiteral("broken.jpg")), "\xff\xd8\xff\xe0 broken");
        // 5. An 8-bit bitmap, portrait.
        QImage indexed = halves(100, 150, Qt::magenta, Qt::cyan, Qt::Vertical, QImage::Format_RGB32)
                             .convertToFormat(QImage::Format_Indexed8);
        // Converting to Format_Indexed8 gives a palette picture, which is saved as an 8-bit
        // bitmap.
        ASSERT_TRUE(indexed.save(file(QStringLiteral("eight.bmp"))));
        expected.push_back({file(QStringLiteral("eight.bmp")),
            {{{0.5, 0.25}, Qt::magenta}, {{0.5, 0.75}, Qt::cyan}}});
        // 6. A 24-bit bitmap, the largest area; 242 wide so its rows need padding.
        QImage big
            = halves(242, 135, Qt::white, Qt::darkBlue, Qt::Horizontal, QImage::Format_RGB888);
        // This picture has the largest area and sets the video size: 242x135, the value of common.
        ASSERT_TRUE(big.save(file(QStringLiteral("big.bmp"))));
        expected.push_back({file(QStringLiteral("big.bmp")),
            {{{0.25, 0.5}, Qt::white}, {{0.75, 0.5}, Qt::darkBlue}}});
    }

    // Runs the window's create command with the codec chosen in the compression dialog.
    QString createWith(const char* codecName)
    {
        // With FakeDialogs, message boxes and the compression dialog are recorded and answered
        // from queued answers, so nothing waits for a user.
        Form1 form(dialogs);
        for (const QString& name : {QStringLiteral("phone.jpg"), QStringLiteral("alpha.png"),
                 QStringLiteral("odd.gif"), QStringLiteral("broken.jpg"),
                 QStringLiteral("eight.bmp"), QStringLiteral("big.bmp")}) {
            // The order of Add is the frame order of the video.
            form.ListView1->Add(file(name));
        }
        form.Option1->setChecked(true);
        // With Option1 checked and 0.4 in Text1, the test expects stream rate 5 and scale 2, which
        // is 2.5 frames a second, or 0.4 seconds for each picture.
        form.Text1->setText(QStringLiteral("0.4"));
        form.Text3->setText(file(QStringLiteral("out")));
        FakeDialogs::CompressionAnswer answer;
        answer.options.fccHandler = avi::findCodecByShortName(QLatin1String(codecName))->fccHandler;
        answer.options.quality = avi::kDefaultQuality;
        // The single queued answer serves the one compression dialog call the test expects.
        dialogs.compressionAnswers.push_back(answer);
        // The click runs the whole create command before it returns; afterwards the busy pointer
        // must be back to the default.
        form.PushButton2->click();
        EXPECT_EQ(form.MousePointer(), pointer::kDefault);
        // The run is expected to write its video as output.avi in the folder given in Text3.
        return file(QStringLiteral("out/output.avi"));
    }

    // -v error prints only errors and -xerror stops at the first one, so any text on standard
    // error counts as a decode failure. Frames come as packed rgb24, width*height*3 bytes each:
    // for 242x135 that is 98010 bytes, and five frames make 490050.
    std::vector<QImage> decode(const QString& avi, QSize size)
    {
        QByteArray errors;
        const QByteArray raw = runTool(QStringLiteral("ffmpeg"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-xerror"),
                QStringLiteral("-i"), avi, QStringLiteral("-f"), QStringLiteral("rawvideo"),
                QStringLiteral("-pix_fmt"), QStringLiteral("rgb24"), QStringLiteral("-")},
            &errors);
        EXPECT_TRUE(errors.isEmpty()) << errors.toStdString();
        const qsizetype frameBytes = qsizetype(size.width()) * size.height() * 3;
        std::vector<QImage> frames;
        // Only whole frames are taken; a trailing part is dropped here and reported by the
        // remainder check after the loop.
        for (qsizetype at = 0; at + frameBytes <= raw.size(); at += frameBytes) {
            QImage frame(size, QImage::Format_RGB888);
            for (int y = 0; y < size.height(); ++y) {
                // QImage rows are padded to 4 bytes (242*3 = 726 becomes 728), so the tightly
                // packed raw rows are copied one at a time.
                std::memcpy(frame.scanLine(y),
                    raw.constData() + at + qsizetype(y) * size.width() * 3,
                    std::size_t(size.width()) * 3);
            }
            frames.push_back(frame);
        }
        EXPECT_EQ(raw.size() % frameBytes, 0);
        return frames;
    }

    QTemporaryDir root;
    ScratchSettings settings;
    FakeDialogs dialogs;
    std::vector<Expected> expected;
    // The size of big.bmp, which every frame of the video must have.
    const QSize common {242, 135};
};

TEST_F(PipelineTest, MixedListBecomesAPlayableMotionJpegVideo)
{
    const QString avi = createWith("mjpeg");
    const QStringList shown = dialogs.messageTexts();
    // Two messages are expected: the error for broken.jpg, then the final Done message.
    ASSERT_EQ(shown.size(), 2) << shown.join(u'|').toStdString();
    EXPECT_TRUE(shown[0].contains(QStringLiteral("broken.jpg")));
    EXPECT_TRUE(shown[0].contains(QStringLiteral("PushButton2_Click at line 156")));
    EXPECT_TRUE(shown[1].startsWith(QStringLiteral("Done.\r\n\r\nPlease open with")));
    ASSERT_EQ(dialogs.compressionCalls.size(), 1u);
    EXPECT_EQ(dialogs.compressionCalls[0].stream.rate, 5u);
    EXPECT_EQ(dialogs.compressionCalls[0].stream.scale, 2u);

    const QString probe = QString::fromUtf8(runTool(QStringLiteral("ffprobe"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_frames"),
            QStringLiteral("-select_streams"), QStringLiteral("v:0"),
            QStringLiteral("-show_entries"),
            QStringLiteral("stream=codec_name,width,height,r_frame_rate,nb_read_frames"),
            QStringLiteral("-of"), QStringLiteral("default=nw=1"), avi},
        nullptr));
    EXPECT_TRUE(probe.contains(QStringLiteral("codec_name=mjpeg"))) << probe.toStdString();
    EXPECT_TRUE(probe.contains(QStringLiteral("width=242"))) << probe.toStdString();
    EXPECT_TRUE(probe.contains(QStringLiteral("height=135"))) << probe.toStdString();
    EXPECT_TRUE(probe.contains(QStringLiteral("r_frame_rate=5/2"))) << probe.toStdString();
    // Five frames: six pictures minus the unreadable one.
    EXPECT_TRUE(probe.contains(QStringLiteral("nb_read_frames=5"))) << probe.toStdString();

    const std::vector<QImage> frames = decode(avi, common);
    ASSERT_EQ(frames.size(), expected.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const QSize source = *pictureSize(expected[i].path);
        // drawn is where the picture lies inside the 242x135 frame. A sample at (0.5, 0.25) maps
        // to drawn.left() + width/2 and drawn.top() + height/4.
        const QRect drawn = fitPixelRect(source, common);
        for (const auto& [where, colour] : expected[i].samples) {
            const QPoint at(drawn.left() + int(where.x() * drawn.width()),
                drawn.top() + int(where.y() * drawn.height()));
            const QColor got = frames[i].pixelColor(at);
            // A tolerance of 40 for each channel allows for the loss of motion JPEG.
            EXPECT_NEAR(got.red(), colour.red(), 40) << "frame " << i + 1;
            EXPECT_NEAR(got.green(), colour.green(), 40) << "frame " << i + 1;
            EXPECT_NEAR(got.blue(), colour.blue(), 40) << "frame " << i + 1;
        }
        // The black bands the fit leaves.
        if (drawn.left() > 4) {
            // The bands are checked only when they are wider than 4 pixels. The sample is taken 1
            // pixel in from the frame edge, and its lightness must be under 30.
            EXPECT_LT(frames[i].pixelColor(1, common.height() / 2).lightness(), 30) << i + 1;
        }
        if (drawn.top() > 4) {
            EXPECT_LT(frames[i].pixelColor(common.width() / 2, 1).lightness(), 30) << i + 1;
        }
    }
    // A finished run leaves no work folder behind.
    EXPECT_TRUE(workFoldersIn(privateFolder()).isEmpty());
}

TEST_F(PipelineTest, UncompressedVideoHoldsTheFittedFramesExactly)
{
    for (const Expected& e : expected) {
        // Every expected picture must load, or the frame comparison below would be meaningless;
        // the load error is printed.
        EXPECT_FALSE(loadPicture(e.path).image.isNull())
            << e.path.toStdString() << " " << loadPicture(e.path).error.toStdString();
    }
    // The raw codec is lossless, so each decoded frame must match fitFrame's output exactly.
    const QString avi = createWith("raw");
    const std::vector<QImage> frames = decode(avi, common);
    ASSERT_EQ(frames.size(), expected.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const QImage fitted = fitFrame(loadPicture(expected[i].path).image, common);
        EXPECT_TRUE(frames[i] == fitted) << "frame " << i + 1;
    }
}

} // namespace
