/*
 * Tests for the main window Form1, built over scripted fake dialogs. They cover the twip position
 * and caption of each listed control, the tab order, the busy and custom mouse pointers, a run
 * abandoned by closing the window mid-conversion, the progress bar's drawn values across two runs,
 * and the message shown when no codec takes the frame size. Each test builds its own Form1 over
 * the fixture's FakeDialogs, and the test then inspects that object's recorded messages and
 * compression calls. One QApplication is created per process before the first suite runs, because
 * no widget can exist without it.
 */
#include "create/workfolder.h"
#include "imagelist/imagelistview.h"
#include "platform/aviservice.h"
#include "platform/codecs.h"
#include "shell/form1.h"
#include "shell/progressbar.h"
#include "support/fakedialogs.h"
#include "support/testenv.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QImage>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>

using namespace stillreel;

namespace {

// QApplication takes argc by reference and keeps using argv, so both live at namespace scope for
// as long as the application object does.
int argc = 1;
char arg0[] = "test_form1";
char* argv[] = {arg0, nullptr};

class Form1Test : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Another suite in the same process may already have made the application, and a second
        // QApplication is not allowed, so one is created only when none exists.
        if (!QApplication::instance()) {
            new QApplication(argc, argv);
        }
    }
    // Each test gets a fresh FakeDialogs, so messages and compression calls recorded by one test
    // never show up in the next.
    test::FakeDialogs dialogs;
};

// One expected control: its object name, its rectangle in twips, and its button text or group
// title. A null caption skips the caption check.
struct Place {
    const char* name;
    int left, top, width, height; // twips
    const char* caption;
};

TEST_F(Form1Test, ControlsStandWhereTheLayoutPutsThem)
{
    Form1 form(dialogs);
    // Rows for controls inside a frame give positions relative to that frame, because geometry()
    // is measured in the parent's coordinates. This covers Option1 to Text2 in Frame2, Text3 and
    // PushButton9 in Frame4, and the Music and Motion rows.
    const Place places[] = {
        {"PushButton4", 120, 120, 7800, 405, "Help"},
        {"ListView1", 120, 630, 6840, 2535, nullptr},
        {"PushButton3", 7065, 630, 855, 1200, "Move Up"},
        {"PushButton6", 7065, 1950, 855, 1200, "Move Down"},
        {"PushButton1", 120, 3255, 3840, 405, "Add Image Files"},
        {"PushButton5", 4080, 3255, 3840, 405, "Add All Image Files In Folder"},
        {"PushButton7", 120, 3750, 3840, 405, "Clear List"},
        {"PushButton8", 4080, 3750, 3840, 405, "Load Sample/Example Files"},
        {"Frame2", 120, 4215, 7800, 1230, "Delay between images"},
        {"Option1", 240, 300, 3945, 285, "Pause n seconds between each image file:"},
        {"Text1", 4680, 270, 2895, 330, nullptr},
        {"Option2", 240, 750, 4305, 285, "Show n image files per second (faster option):"},
        {"Text2", 4680, 720, 2895, 330, nullptr},
        {"Frame4", 120, 5520, 7800, 810, "Save Results To This Folder"},
        {"Text3", 240, 300, 6630, 345, nullptr},
        {"PushButton9", 6960, 300, 600, 345, "..."},
        {"PushButton2", 120, 6450, 7800, 405, "Start Creating AVI File"},
        {"ProgressBar1", 120, 6970, 7800, 405, nullptr},
        {"FrameMusic", 120, 7470, 7800, 1620, "Music"},
        {"TextMusic", 240, 300, 6630, 345, nullptr},
        {"PushButtonMusic", 6960, 300, 600, 345, "..."},
        {"ComboFit", 240, 750, 2895, 345, nullptr},
        {"CheckLoop", 3300, 780, 1425, 285, "Loop music"},
        {"SpinFadeOut", 6780, 750, 780, 345, nullptr},
        {"FrameMotion", 120, 9165, 7800, 1230, "Motion"},
        {"SpinCrossfade", 2100, 300, 1035, 345, nullptr},
        {"CheckPanZoom", 3300, 330, 2400, 285, "Pan and zoom"},
        {"ComboFill", 2100, 750, 2400, 345, nullptr},
        {"ComboRate", 6780, 750, 780, 345, nullptr},
    };
    // Converting with the form's own logical DPI keeps the check independent of the screen. At 96
    // dpi, 15 twips make one pixel, so the Help button's 7800 twips become 520 pixels.
    const double dpi = form.logicalDpiX();
    for (const Place& p : places) {
        auto* w = form.findChild<QWidget*>(QLatin1String(p.name));
        ASSERT_NE(w, nullptr) << p.name;
        EXPECT_EQ(w->geometry(),
            QRect(twipsToPixels(p.left, dpi), twipsToPixels(p.top, dpi),
                twipsToPixels(p.width, dpi), twipsToPixels(p.height, dpi)))
            << p.name;
        // Lists, text boxes, combos, spin boxes and the progress bar have no caption to compare.
        if (!p.caption) {
            continue;
        }
        const QString caption = QString::fromUtf8(p.caption);
        // Buttons, including radio buttons and check boxes, carry the caption as text, and frames
        // carry it as title. A captioned widget of any other kind is passed over silently.
        if (auto* b = qobject_cast<QAbstractButton*>(w)) {
            EXPECT_EQ(b->text(), caption) << p.name;
        } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
            EXPECT_EQ(g->title(), caption) << p.name;
        }
    }
    // The window grows downward for the Music and Motion frames only: they lie below every
    // other control of the window's own surface, the Motion frame below the Music frame, and
    // everything else keeps the described client area.
    EXPECT_EQ(form.size(), QSize(twipsToPixels(8040, dpi), twipsToPixels(10515, dpi)));
    // Only direct children are checked, so a control inside a frame is judged by its frame's
    // place. Each child other than the two new frames must end by 7500 twips (500 pixels at 96
    // dpi) and above the Music frame's top.
    for (QWidget* child : form.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child != form.FrameMusic && child != form.FrameMotion) {
            EXPECT_LE(child->geometry().bottom(), twipsToPixels(7500, dpi))
                << child->objectName().toStdString();
            EXPECT_LT(child->geometry().bottom(), form.FrameMusic->geometry().top())
                << child->objectName().toStdString();
        }
    }
    EXPECT_LT(form.FrameMusic->geometry().bottom(), form.FrameMotion->geometry().top());
    EXPECT_LE(form.FrameMotion->geometry().bottom(), form.height());
    // The frame's own rect starts at 0,0, so this holds only if each child lies wholly inside the
    // frame.
    for (QWidget* inside : form.FrameMotion->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        EXPECT_TRUE(form.FrameMotion->rect().contains(inside->geometry()))
            << inside->objectName().toStdString();
    }
    for (QWidget* inside : form.FrameMusic->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        EXPECT_TRUE(form.FrameMusic->rect().contains(inside->geometry()))
            << inside->objectName().toStdString();
    }
    // Parentage is checked separately, because the frame-relative rectangles above would pass with
    // the wrong parent if the parent sat at the same spot.
    EXPECT_EQ(form.Option1->parentWidget(), form.Frame2);
    EXPECT_EQ(form.Text3->parentWidget(), form.Frame4);
    EXPECT_EQ(form.PushButton9->parentWidget(), form.Frame4);
    // The bar's resting text, which is also expected after an abandoned run.
    EXPECT_EQ(form.ProgressBar1->text(), QStringLiteral("Progress Bar"));
    EXPECT_EQ(form.ListView1->toolTip(),
        QStringLiteral("Drag and drop files here. Double-click item to remove it. Move | line "
                       "to right and out of window to reveal full names."));
}

TEST_F(Form1Test, TabOrderStartsAtTheList)
{
    Form1 form(dialogs);
    // The walk starts after the form itself and skips widgets that take no Tab focus, such as
    // frames and labels. The first widget it stops on is the first control a Tab press reaches.
    QWidget* first = form.nextInFocusChain();
    while (first && !(first->focusPolicy() & Qt::TabFocus)) {
        first = first->nextInFocusChain();
    }
    EXPECT_EQ(first, form.ListView1);
}

TEST_F(Form1Test, PointerStates)
{
    Form1 form(dialogs);
    EXPECT_EQ(form.MousePointer(), pointer::kDefault);
    form.setMousePointer(pointer::kHourglass);
    EXPECT_TRUE(form.isBusyPointer());
    EXPECT_EQ(form.cursor().shape(), Qt::WaitCursor);
    // Over every control, text boxes and the list included.
    for (QWidget* child : form.findChildren<QWidget*>()) {
        EXPECT_EQ(child->cursor().shape(), Qt::WaitCursor) << child->objectName().toStdString();
    }
    // Pressing and releasing on the list while busy leaves it so.
    form.ListView1_ItemClick(0);
    form.ListView1_MouseUp(Qt::LeftButton, Qt::NoModifier, QPoint());
    EXPECT_EQ(form.ListView1->viewport()->cursor().shape(), Qt::WaitCursor);
    // Two hourglass calls followed by a single default call bring back every control's own cursor.
    // So the busy state is not counted per call.
    form.setMousePointer(pointer::kHourglass); // a second busy command inside the first
    form.setMousePointer(pointer::kDefault);
    // Afterwards each control has its own pointer back.
    EXPECT_EQ(form.Text1->cursor().shape(), Qt::IBeamCursor);
    EXPECT_EQ(form.Text3->cursor().shape(), Qt::IBeamCursor);
    EXPECT_EQ(form.PushButton1->cursor().shape(), Qt::ArrowCursor);
    // Custom falls back to the arrow until setMouseIcon has supplied a cursor; after that, Custom
    // shows that cursor.
    form.setMousePointer(pointer::kCustom);
    EXPECT_EQ(form.cursor().shape(), Qt::ArrowCursor); // no custom cursor loaded yet
    form.setMouseIcon(QCursor(Qt::PointingHandCursor));
    form.setMousePointer(pointer::kCustom);
    EXPECT_EQ(form.cursor().shape(), Qt::PointingHandCursor);
    form.setMousePointer(pointer::kDefault);
    EXPECT_FALSE(form.isBusyPointer());
}

// A converter that never finishes; its first poll closes the window through the event queue.
class ClosingRunner : public ProcessRunner {
public:
    ClosingRunner(Form1& form, int& kills)
        : m_form(form)
        , m_kills(kills)
    { }
    // Start reports success without launching anything, so the run goes on to polling.
    bool start(const QString&, const QStringList&, QString&) override { return true; }
    // The close is queued rather than called, so it happens the next time the create command lets
    // events through, not inside this poll. Returning nullopt reports the process as still
    // running, so only the close can end the run.
    std::optional<int> waitFor(int) override
    {
        QMetaObject::invokeMethod(
            &m_form, [this] { m_form.close(); }, Qt::QueuedConnection);
        return std::nullopt;
    }
    // Counting kills lets the test check that the abandoned run stops the converter exactly once.
    void kill() override { ++m_kills; }
    QString errorOutput() override { return {}; }

private:
    // Both references point at the test's locals, so the runner must not outlive the form or the
    // counter.
    Form1& m_form;
    int& m_kills;
};

TEST_F(Form1Test, ClosingTheWindowDuringARunAbandonsItSilently)
{
    test::ScratchSettings settings;
    const test::RunFolders root;
    const QString& output = root.output;
    const QString& temp = root.temp;
    const QString outputAvi = QDir(output).filePath(QStringLiteral("output.avi"));
    // An existing output.avi whose bytes must come through the abandoned run unchanged.
    test::writeFile(outputAvi, "the old video");
    // A real PNG, so that the run gets as far as the converter, which the stand-in plays.
    const QString png = root.filePath(QStringLiteral("a.png"));
    QImage picture(4, 4, QImage::Format_RGB32);
    picture.fill(Qt::gray);
    ASSERT_TRUE(picture.save(png));

    Form1 form(dialogs);
    int kills = 0;
    // The temp folder keeps work files under the test's root. makeRunner gives each run a
    // ClosingRunner in place of a real converter process.
    form.createOptions().tempFolder = temp;
    form.createOptions().makeRunner = [&] { return std::make_unique<ClosingRunner>(form, kills); };
    // A pause of 3 seconds per picture, with the same picture added twice.
    form.Option1->setChecked(true);
    form.Text1->setText(QStringLiteral("3"));
    form.Text3->setText(output);
    form.ListView1->Add(png);
    form.ListView1->Add(png);

    // The checks below follow straight after, so the click returns only once the close has ended
    // the run.
    form.PushButton2_Click();

    EXPECT_TRUE(form.createAbandoned());
    EXPECT_EQ(form.lastCreateResult().reason, NotWrittenReason::Abandoned);
    EXPECT_EQ(kills, 1);
    // Abandoning is silent: no message of any kind, and no compression dialog shown.
    EXPECT_TRUE(dialogs.messages.empty()) << dialogs.messageTexts().join(u'|').toStdString();
    EXPECT_TRUE(dialogs.compressionCalls.empty());
    EXPECT_EQ(test::readFile(outputAvi), QByteArray("the old video"));
    // Listing hidden files too shows that nothing partial or temporary is left beside the old
    // video.
    EXPECT_EQ(QDir(output).entryList(QDir::Files | QDir::Hidden),
        QStringList {QStringLiteral("output.avi")});
    // No work folder remains under the private temp folder.
    EXPECT_TRUE(workFoldersIn(privateFolder(temp)).isEmpty());
    EXPECT_FALSE(form.isBusyPointer());
    EXPECT_EQ(form.ProgressBar1->text(), QStringLiteral("Progress Bar"));
    // The busy flag is down again: another click runs instead of being refused.
    form.PushButton2_Click();
    // AlreadyRunning would mean the busy flag stayed raised. Any other outcome passes.
    EXPECT_NE(form.lastCreateResult().outcome, CreateOutcome::AlreadyRunning);
}

// What the bar looked like each time it was drawn: its value and its maximum.
class BarPaints : public QObject {
public:
    // One pair per paint, in the order the paints happened.
    std::vector<std::pair<int, int>> shown;

protected:
    // Returning false lets the paint go ahead. The pair is read as the bar is about to draw, so it
    // is what the user sees.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            // The filter is installed only on ProgressBar1, so the static cast holds.
            const auto* bar = static_cast<QProgressBar*>(watched);
            shown.emplace_back(bar->value(), bar->maximum());
        }
        return false;
    }
};

// The bar counts the run's steps against its laid-out range, then the frames written: it is
// never drawn full before that count has started at 0, neither in a first run (a value of 50
// measured against 3 frames) nor in the next one (the conversion's steps against 3 frames).
TEST_F(Form1Test, ProgressBarIsNeverDrawnFullBeforeItsCountStarts)
{
    test::ScratchSettings settings;
    const test::RunFolders root;
    const QString& output = root.output;
    const QString& temp = root.temp;

    Form1 form(dialogs);
    form.createOptions().tempFolder = temp;
    form.Option1->setChecked(true);
    form.Text1->setText(QStringLiteral("3"));
    form.Text3->setText(output);
    for (int i = 0; i < 3; ++i) {
        const QString jpeg = root.filePath(QStringLiteral("%1.jpg").arg(i));
        QImage picture(16, 12, QImage::Format_RGB32);
        picture.fill(QColor(40 * i, 90, 200));
        ASSERT_TRUE(picture.save(jpeg));
        form.ListView1->Add(jpeg);
    }
    // The window is shown and settled before the filter goes on, so paints from showing it are not
    // recorded.
    form.show();
    QCoreApplication::processEvents();
    BarPaints paints;
    form.ProgressBar1->installEventFilter(&paints);

    // There are two runs because the second starts while the bar still holds the first run's last
    // value of 3 out of 3.
    for (int run = 1; run <= 2; ++run) {
        test::FakeDialogs::CompressionAnswer raw;
        // Each run asks the compression dialog once, so each run queues one answer with the 'DIB '
        // handler.
        raw.options.fccHandler = avi::fourcc('D', 'I', 'B', ' ');
        dialogs.compressionAnswers.push_back(raw);
        paints.shown.clear();
        form.PushButton2_Click();
        QCoreApplication::processEvents();
        ASSERT_EQ(form.lastCreateResult().outcome, CreateOutcome::Written) << "run " << run;

        // The first paint measured against 3, the number of frames, marks where frame counting
        // begins.
        const auto counting = std::find_if(paints.shown.begin(), paints.shown.end(),
            [](const auto& shown) { return shown.second == 3; });
        ASSERT_NE(counting, paints.shown.end()) << "run " << run;
        // Each earlier paint must still use the laid-out range with a value of at most 50.
        for (auto before = paints.shown.begin(); before != counting; ++before) {
            EXPECT_EQ(before->second, kProgressRange) << "run " << run;
            EXPECT_LE(before->first, 50) << "run " << run;
        }
        // Counting starts from an empty bar.
        EXPECT_EQ(counting->first, 0) << "run " << run;
        // Counting reaches full at 3 of 3.
        EXPECT_TRUE(std::find(counting, paints.shown.end(), std::pair(3, 3)) != paints.shown.end())
            << "run " << run << ": the last frame fills the bar";
    }
}

// A picture wider than any codec takes: the dialog has nothing to offer, and the message
// after it says why no video was written, with each codec's limit, not that the user
// cancelled.
TEST_F(Form1Test, NoCodecForTheFrameSizeIsSaidWithEachLimit)
{
    test::ScratchSettings settings;
    const test::RunFolders root;
    const QString& output = root.output;
    const QString& temp = root.temp;
    const QString wide = root.filePath(QStringLiteral("wide.jpg"));
    // The picture is 32768 pixels wide, one more than the 32767 the uncompressed codec allows. It
    // is only 8 pixels high so the file stays small.
    QImage picture(32768, 8, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    ASSERT_TRUE(picture.save(wide));

    Form1 form(dialogs);
    form.createOptions().tempFolder = temp;
    form.Option1->setChecked(true);
    form.Text1->setText(QStringLiteral("3"));
    form.Text3->setText(output);
    form.ListView1->Add(wide);
    form.PushButton2_Click(); // the scripted dialog is left with Cancel, its only way out

    // The dialog was still shown once, with nothing to choose.
    ASSERT_EQ(dialogs.compressionCalls.size(), 1u);
    EXPECT_EQ(form.lastCreateResult().reason, NotWrittenReason::NoCodec);
    ASSERT_FALSE(dialogs.messages.empty());
    const QString last = dialogs.messages.back().text;
    EXPECT_TRUE(last.startsWith(QStringLiteral("No video was written.\r\n\r\nNo codec takes frames "
                                               "of 32768 x 8 pixels:\r\n")))
        << last.toStdString();
    EXPECT_FALSE(last.contains(QStringLiteral("cancelled"))) << last.toStdString();
    // Each codec listed on this machine must have its own limit line, so the check follows
    // whatever availableCodecs returns.
    for (const avi::CodecInfo& codec : avi::availableCodecs()) {
        EXPECT_TRUE(last.contains(codec.displayName + QStringLiteral(": at most ")))
            << codec.displayName.toStdString();
    }
    EXPECT_TRUE(
        last.contains(QStringLiteral("Full Frames (Uncompressed): at most 32767 x 32767 pixels")));
    // No output video is created.
    EXPECT_FALSE(QFileInfo::exists(QDir(output).filePath(QStringLiteral("output.avi"))));
}

TEST(Twips, FifteenPerPixelAtNinetySixDpi)
{
    // The single-argument form is 96 dpi: 8040 / 15 = 536 and 7500 / 15 = 500. At 192 dpi there
    // are 7.5 twips per pixel, so 15 twips make 2 pixels.
    EXPECT_EQ(twipsToPixels(8040), 536);
    EXPECT_EQ(twipsToPixels(7500), 500);
    EXPECT_EQ(twipsToPixels(15, 192), 2);
}

} // namespace
