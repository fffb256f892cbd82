// The window's Motion frame: its fields, what it remembers, what it hands the create command,
// and a moving show made through the window from start to finish.

#include "core/settings.h"
#include "imagelist/imagelistview.h"
#include "platform/codecs.h"
#include "shell/form1.h"
#include "support/fakedialogs.h"
#include "support/testenv.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace stillreel;

namespace {

// QApplication keeps using argc and argv for its whole life, so they stay at namespace scope.
int argc = 1;
char arg0[] = "test_motionframe";
char* argv[] = {arg0, nullptr};

// Failures are recorded as non-fatal expectations, so the caller still gets whatever output there
// was. The wait allows up to two minutes for encoding and decoding the test videos.
QByteArray runQuietly(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    EXPECT_TRUE(process.waitForFinished(120000)) << program.toStdString();
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return process.readAllStandardOutput();
}

// Prints one entry of the first video stream, or of the container for format entries, with no key
// or section wrapper. The trimmed text can then be compared directly, for example 6.000000 for
// format=duration.
QString probeValue(const QString& video, const QString& entry)
{
    return QString::fromUtf8(runQuietly(QStringLiteral("ffprobe"),
                                 {QStringLiteral("-v"), QStringLiteral("error"),
                                     QStringLiteral("-select_streams"), QStringLiteral("v:0"),
                                     QStringLiteral("-show_entries"), entry, QStringLiteral("-of"),
                                     QStringLiteral("default=noprint_wrappers=1:nokey=1"), video}))
        .trimmed();
}

class MotionFrameTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!QApplication::instance()) {
            new QApplication(argc, argv);
        }
    }

    // While the test runs, anything that reads TEMP uses the scratch folder. The temp and out
    // folders exist before any form is built.
    void SetUp() override
    {
        qputenv("TEMP", m_dir.filePath(QStringLiteral("temp")).toLocal8Bit());
        QDir().mkpath(m_dir.filePath(QStringLiteral("temp")));
        QDir().mkpath(m_dir.filePath(QStringLiteral("out")));
    }
    void TearDown() override { qunsetenv("TEMP"); }

    // QImage picks the file format from the name's extension. The 64 x 48 default is what
    // kFrameBytes assumes in the moving-show test.
    QString picture(const QString& name, QRgb colour, QSize size = {64, 48})
    {
        QImage image(size, QImage::Format_RGB32);
        image.fill(colour);
        const QString path = m_dir.filePath(name);
        EXPECT_TRUE(image.save(path));
        return path;
    }

    // A sound file of `seconds` made by the ffmpeg tool in the scratch folder.
    QString tone(const QString& name, double seconds)
    {
        // Uses lavfi's sine source at 48000 samples per second for the given seconds. The
        // container follows the file name, WAV here.
        const QString path = m_dir.filePath(name);
        runQuietly(QStringLiteral("ffmpeg"),
            {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                QStringLiteral("-nostdin"), QStringLiteral("-y"), QStringLiteral("-f"),
                QStringLiteral("lavfi"), QStringLiteral("-i"),
                QStringLiteral("sine=d=%1:r=48000").arg(seconds), path});
        return path;
    }

    // Black, white, black, each shown for the pause, made into output.avi through the window
    // with the codec chosen in the compression dialog.
    QString createThroughTheWindow(Form1& form, const char* codec, const QString& pause)
    {
        // With black, white and black pictures, the video's sampled pixel is dark, then light,
        // then dark, and a fade between two pictures passes through mid-grey.
        for (const auto& [name, colour] : {std::pair {"1.png", qRgb(0, 0, 0)},
                 std::pair {"2.png", qRgb(255, 255, 255)}, std::pair {"3.png", qRgb(0, 0, 0)}}) {
            form.ListView1->Add(picture(QString::fromLatin1(name), colour));
        }
        form.Option1->setChecked(true);
        form.Text1->setText(pause);
        form.Text3->setText(m_dir.filePath(QStringLiteral("out")));
        test::FakeDialogs::CompressionAnswer answer;
        // The codec must be available, because its handler code is what the scripted dialog
        // answers with.
        answer.options.fccHandler = avi::findCodecByShortName(QLatin1String(codec))->fccHandler;
        answer.options.quality = avi::kDefaultQuality;
        dialogs.compressionAnswers.push_back(answer);
        // Clicking the button, rather than calling its handler, goes through the same path as a
        // user's click.
        form.PushButton2->click();
        // The path is returned even when nothing was written, so callers check lastCreateResult
        // first.
        return m_dir.filePath(QStringLiteral("out/output.avi"));
    }

    static bool toolsMissing()
    {
        return QStandardPaths::findExecutable(QStringLiteral("ffprobe")).isEmpty()
            || QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty();
    }

    // Each test starts from its own settings store. Within one test the forms share it, which is
    // how remembering is checked.
    test::ScratchSettings settings;
    test::FakeDialogs dialogs;
    // Pictures, sounds, temp and out all live here and are removed with the fixture.
    QTemporaryDir m_dir;
};

TEST_F(MotionFrameTest, FirstStartIsAStillShow)
{
    Form1 form(dialogs);
    form.restoreMotionFields();
    EXPECT_EQ(form.FrameMotion->title(), QStringLiteral("Motion"));
    EXPECT_EQ(form.SpinCrossfade->value(), 0);
    EXPECT_EQ(form.SpinCrossfade->minimum(), 0);
    EXPECT_EQ(form.SpinCrossfade->maximum(), kMaxCrossfadeSeconds);
    EXPECT_FALSE(form.CheckPanZoom->isChecked());
    EXPECT_EQ(form.ComboFill->currentText(), QStringLiteral("Black bars"));
    EXPECT_EQ(form.ComboFill->count(), 3);
    EXPECT_EQ(form.ComboRate->currentText(), QStringLiteral("30"));
    EXPECT_EQ(form.ComboRate->count(), 4);
    // The rate of a moving show means nothing while the show stands still.
    EXPECT_FALSE(form.ComboRate->isEnabled());
    EXPECT_FALSE(form.createInputs().motion.on);
    // Each Motion field and its label explains itself by tooltip.
    for (QWidget* w : {static_cast<QWidget*>(form.SpinCrossfade),
             static_cast<QWidget*>(form.LabelCrossfade), static_cast<QWidget*>(form.CheckPanZoom),
             static_cast<QWidget*>(form.ComboFill), static_cast<QWidget*>(form.LabelFill),
             static_cast<QWidget*>(form.ComboRate), static_cast<QWidget*>(form.LabelRate)}) {
        EXPECT_FALSE(w->toolTip().isEmpty()) << w->objectName().toStdString();
    }
    // Below the described controls and the Music frame, inside the window.
    EXPECT_GE(form.FrameMotion->geometry().top(), form.FrameMusic->geometry().bottom());
    EXPECT_LE(form.FrameMotion->geometry().bottom(), form.height());
    EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(MotionFrameTest, FieldsAreRememberedForTheNextStart)
{
    {
        Form1 form(dialogs);
        form.SpinCrossfade->setValue(1.25);
        form.CheckPanZoom->setChecked(true);
        form.ComboFill->setCurrentIndex(2);
        form.ComboRate->setCurrentText(QStringLiteral("50"));
    }
    EXPECT_EQ(ReadSetting(key::kMotionCrossfade), QStringLiteral("1.25"));
    Form1 again(dialogs);
    again.restoreMotionFields();
    EXPECT_EQ(again.SpinCrossfade->value(), 1.25);
    EXPECT_TRUE(again.CheckPanZoom->isChecked());
    EXPECT_EQ(again.ComboFill->currentIndex(), 2);
    EXPECT_EQ(again.ComboRate->currentText(), QStringLiteral("50"));
    EXPECT_TRUE(again.ComboRate->isEnabled());

    // third is built while again still exists, so each change must be stored as it is made, not
    // when the form is destroyed.
    again.SpinCrossfade->setValue(0);
    again.CheckPanZoom->setChecked(false);
    again.ComboFill->setCurrentIndex(0);
    Form1 third(dialogs);
    third.restoreMotionFields();
    EXPECT_EQ(third.SpinCrossfade->value(), 0);
    EXPECT_FALSE(third.CheckPanZoom->isChecked());
    EXPECT_EQ(third.ComboFill->currentIndex(), 0);
    EXPECT_EQ(third.ComboRate->currentText(), QStringLiteral("50"));
    // With crossfade 0, pan-zoom off and fill index 0 the show stands still. The remembered rate
    // of 50 is kept, but its box is disabled.
    EXPECT_FALSE(third.ComboRate->isEnabled());
}

TEST_F(MotionFrameTest, BrokenStoredValuesFallBackToTheDefaults)
{
    struct Case {
        const char* crossfade;
        const char* panZoom;
        const char* fill;
        const char* rate;
    };
    // Each row breaks all four stored values at once. The values are out of range, not numbers,
    // empty, or rates such as 24 or 30.5 that are not among the four offered.
    const Case cases[] = {
        {"-1", "maybe", "3", "24"},
        {"61", "", "-1", "0"},
        {"x", "yes", "blur", "thirty"},
        {"nan", "2.5.1", "", "30.5"},
        {"inf", "on", "1.0", ""},
    };
    for (const Case& c : cases) {
        WriteSetting(key::kMotionCrossfade, QString::fromUtf8(c.crossfade));
        WriteSetting(key::kMotionPanZoom, QString::fromUtf8(c.panZoom));
        WriteSetting(key::kMotionFill, QString::fromUtf8(c.fill));
        WriteSetting(key::kMotionRate, QString::fromUtf8(c.rate));
        Form1 form(dialogs);
        form.restoreMotionFields();
        EXPECT_EQ(form.SpinCrossfade->value(), 0) << c.crossfade;
        EXPECT_FALSE(form.CheckPanZoom->isChecked()) << c.panZoom;
        EXPECT_EQ(form.ComboFill->currentIndex(), 0) << c.fill;
        EXPECT_EQ(form.ComboRate->currentText(), QStringLiteral("30")) << c.rate;
        // A bad stored value falls back without being reported to the user.
        EXPECT_TRUE(dialogs.messages.empty());
    }
}

TEST_F(MotionFrameTest, TheCreateCommandIsHandedTheMotionChoice)
{
    struct Case {
        double crossfade;
        bool panZoom;
        int fill;
        const char* rate;
        bool on;
        int64_t milliseconds;
        MotionFill expectedFill;
        uint32_t expectedRate;
    };
    // Motion is on when crossfade, pan-zoom or any fill other than index 0 is set. Seconds become
    // milliseconds (0.25 gives 250), and fill indexes 0, 1 and 2 map to Black, Crop and Blur.
    const Case cases[] = {
        {0, false, 0, "60", false, 0, MotionFill::Black, 60},
        {1.5, false, 0, "30", true, 1500, MotionFill::Black, 30},
        {0.25, false, 0, "25", true, 250, MotionFill::Black, 25},
        {0, true, 0, "50", true, 0, MotionFill::Black, 50},
        {0, false, 1, "30", true, 0, MotionFill::Crop, 30},
        {2, true, 2, "60", true, 2000, MotionFill::Blur, 60},
    };
    for (const Case& c : cases) {
        Form1 form(dialogs);
        form.SpinCrossfade->setValue(c.crossfade);
        form.CheckPanZoom->setChecked(c.panZoom);
        form.ComboFill->setCurrentIndex(c.fill);
        form.ComboRate->setCurrentText(QString::fromLatin1(c.rate));
        const MotionChoice motion = form.createInputs().motion;
        EXPECT_EQ(motion.on, c.on) << c.crossfade << " " << c.panZoom << " " << c.fill;
        EXPECT_EQ(motion.crossfadeMilliseconds, c.milliseconds);
        EXPECT_EQ(motion.options.panZoom, c.panZoom);
        EXPECT_EQ(motion.options.fill, c.expectedFill);
        EXPECT_EQ(motion.rate, c.expectedRate);
        // The rate box is enabled exactly when motion is on.
        EXPECT_EQ(form.ComboRate->isEnabled(), c.on);
    }
}

// With three pictures of 2 seconds each, the show lasts 6 seconds whatever the crossfade: 180
// frames at 30 and 300 at 50. The first fade is half done at 2 seconds, frame 60 at 30 and frame
// 100 at 50.
struct RunCase {
    const char* name;
    const char* codec;
    bool panZoom;
    int rate;
    int64_t frames; // the sum of the pictures' times at the rate
    int64_t midFade; // the middle of the fade from the first picture to the second
};

// gtest prints the case by its name in failure output instead of as raw bytes.
void PrintTo(const RunCase& c, std::ostream* os)
{
    *os << c.name;
}

class MovingShowThroughTheWindow : public MotionFrameTest,
                                   public testing::WithParamInterface<RunCase> { };

TEST_P(MovingShowThroughTheWindow, LastsTheSumOfThePicturesTimesAndFadesThroughGrey)
{
    const RunCase& c = GetParam();
    // The test is skipped, not failed, on machines without the codec or the tools.
    if (toolsMissing() || !avi::findCodecByShortName(QLatin1String(c.codec))) {
        GTEST_SKIP() << "the codec, ffmpeg or ffprobe is not available";
    }
    Form1 form(dialogs);
    form.SpinCrossfade->setValue(1);
    form.CheckPanZoom->setChecked(c.panZoom);
    form.ComboRate->setCurrentText(QString::number(c.rate));
    // A pause of 2 seconds per picture gives the 6-second duration checked below.
    const QString video = createThroughTheWindow(form, c.codec, QStringLiteral("2"));
    ASSERT_EQ(form.lastCreateResult().outcome, CreateOutcome::Written)
        << dialogs.messageTexts().join(u'|').toStdString();
    EXPECT_EQ(dialogs.messageTexts().size(), 1) << dialogs.messageTexts().join(u'|').toStdString();
    // The compression dialog is shown the moving show's stream.
    ASSERT_EQ(dialogs.compressionCalls.size(), 1u);
    // The dialog is offered whole frames per second: rate c.rate over scale 1.
    EXPECT_EQ(dialogs.compressionCalls[0].stream.rate, uint32_t(c.rate));
    EXPECT_EQ(dialogs.compressionCalls[0].stream.scale, 1u);

    EXPECT_EQ(probeValue(video, QStringLiteral("format=duration")), QStringLiteral("6.000000"));
    EXPECT_EQ(probeValue(video, QStringLiteral("stream=nb_frames")).toLongLong(), c.frames);
    EXPECT_EQ(probeValue(video, QStringLiteral("stream=r_frame_rate")),
        QStringLiteral("%1/1").arg(c.rate));
    // Decodes the video back at the show's rate to one grey byte per pixel. -xerror makes any
    // decoding error fail the run.
    const QByteArray grey = runQuietly(QStringLiteral("ffmpeg"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-xerror"),
            QStringLiteral("-i"), video, QStringLiteral("-vf"),
            QStringLiteral("fps=%1").arg(c.rate), QStringLiteral("-f"), QStringLiteral("rawvideo"),
            QStringLiteral("-pix_fmt"), QStringLiteral("gray"), QStringLiteral("-")});
    constexpr qsizetype kFrameBytes = 64 * 48;
    // 64 x 48 = 3072 bytes per frame, so 180 frames give 552960 bytes, one frame per expected
    // frame.
    ASSERT_EQ(grey.size(), kFrameBytes * c.frames);
    // Reads byte 1536 of frame k, which is the start of row 24. The pictures are solid, so any
    // pixel stands for the frame.
    const auto level = [&](int64_t k) {
        return int(uint8_t(grey[qsizetype(k) * kFrameBytes + kFrameBytes / 2]));
    };
    // Three levels of slack allow for lossy codecs. Frame c.frames / 2 (90 of 180) lies at 3
    // seconds, inside the white picture and clear of both fades.
    EXPECT_LE(level(0), 3);
    EXPECT_NEAR(level(c.midFade), 128, 3);
    EXPECT_GE(level(c.frames / 2), 252);
    EXPECT_LE(level(c.frames - 1), 3);
}

// The third argument names each instance after its case instead of its index.
INSTANTIATE_TEST_SUITE_P(Window, MovingShowThroughTheWindow,
    testing::Values(RunCase {"MotionJpeg", "mjpeg", false, 30, 180, 60},
        RunCase {"H264PanZoom", "h264", true, 30, 180, 60},
        RunCase {"FullFramesAt50", "raw", false, 50, 300, 100}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(MotionFrameTest, FittedToTheMusicAMovingShowLastsTheMusic)
{
    if (toolsMissing()) {
        GTEST_SKIP() << "ffmpeg or ffprobe is not available";
    }
    Form1 form(dialogs);
    form.SpinCrossfade->setValue(1);
    // A 5-second tone, with fit index 1 making the show follow the music.
    form.TextMusic->setText(tone(QStringLiteral("tone.wav"), 5));
    form.ComboFit->setCurrentIndex(1);
    // Three pictures at a pause of 3 would last 9 seconds. Fitted, the show lasts the music's 5
    // seconds, 150 frames at the default 30.
    const QString video = createThroughTheWindow(form, "mjpeg", QStringLiteral("3"));
    ASSERT_EQ(form.lastCreateResult().outcome, CreateOutcome::Written)
        << dialogs.messageTexts().join(u'|').toStdString();
    EXPECT_EQ(probeValue(video, QStringLiteral("format=duration")), QStringLiteral("5.000000"));
    EXPECT_EQ(probeValue(video, QStringLiteral("stream=nb_frames")), QStringLiteral("150"));
    // Every sample of the music is under the pictures, and no more.
    const QByteArray sound = runQuietly(QStringLiteral("ffmpeg"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), video,
            QStringLiteral("-map"), QStringLiteral("0:a"), QStringLiteral("-ac"),
            QStringLiteral("1"), QStringLiteral("-ar"), QStringLiteral("48000"),
            QStringLiteral("-f"), QStringLiteral("s16le"), QStringLiteral("-")});
    // 5 s x 48000 samples x 2 bytes of mono 16-bit gives 480000 bytes.
    EXPECT_EQ(sound.size(), 5 * 48000 * 2);
}

TEST_F(MotionFrameTest, ACrossfadeLongerThanAPictureIsRefusedNamingItAndTheLongestThatFits)
{
    struct Case {
        double crossfade;
        const char* pause;
        const char* message;
    };
    // Each picture lasts the pause, so the longest crossfade that fits equals the pause. The
    // message says 1 second in the singular, but 2 seconds and 0.5 seconds.
    const Case cases[] = {
        {2.5, "2",
            "No video was written.\r\n\r\nA crossfade of 2.5 seconds is too long: 2.png shows "
            "for 2 seconds; the longest crossfade that fits is 2 seconds."},
        {1, "0.5",
            "No video was written.\r\n\r\nA crossfade of 1 second is too long: 2.png shows for "
            "0.5 seconds; the longest crossfade that fits is 0.5 seconds."},
    };
    for (const Case& c : cases) {
        // An old output is written before each case and must come through untouched.
        const QString old = m_dir.filePath(QStringLiteral("out/output.avi"));
        test::writeFile(old, "the old video");
        // The fixture's dialogs object is shared by all cases, so its records are cleared for each
        // one.
        dialogs.messages.clear();
        dialogs.compressionCalls.clear();
        Form1 form(dialogs);
        form.SpinCrossfade->setValue(c.crossfade);
        createThroughTheWindow(form, "mjpeg", QString::fromLatin1(c.pause));
        // A refused run never takes the answer that createThroughTheWindow queued, so the answer
        // is dropped before the next case queues its own.
        dialogs.compressionAnswers.clear();
        EXPECT_EQ(form.lastCreateResult().reason, NotWrittenReason::Motion);
        EXPECT_EQ(dialogs.messageTexts(), QStringList {QString::fromUtf8(c.message)})
            << dialogs.messageTexts().join(u'|').toStdString();
        // Refused before any work: no compression dialog, the old video kept.
        EXPECT_TRUE(dialogs.compressionCalls.empty());
        EXPECT_EQ(test::readFile(old), QByteArray("the old video"));
        // The refusal leaves the pointer at its default.
        EXPECT_EQ(form.MousePointer(), pointer::kDefault);
    }
}

} // namespace
