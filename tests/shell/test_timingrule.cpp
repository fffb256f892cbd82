// One timing rule in both roads: the engine's rule, the tool's --pause and --fps, and the
// window's timing fields make the same stream timing of every value, and say the same when a
// value had to change to fit the video.

#include "cli/clioptions.h"
#include "cli/slideshow.h"
#include "engine/timing.h"
#include "imagelist/imagelistview.h"
#include "platform/avireader.h"
#include "platform/aviservice.h"
#include "shell/form1.h"
#include "support/fakedialogs.h"
#include "support/testenv.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QRadioButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace stillreel;

namespace {

struct RuleCase {
    const char* name;
    bool pause; // the pause field or --pause; else images per second, --fps
    const char* text; // as typed
    FrameTiming timing; // rate, scale
    const char* note; // empty: the value is taken as given
};

void PrintTo(const RuleCase& c, std::ostream* os)
{
    *os << c.name;
}

class TimingRule : public testing::TestWithParam<RuleCase> {
protected:
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "test_timingrule";
        static char* argv[] = {name, nullptr};
        if (!QApplication::instance()) {
            new QApplication(argc, argv);
        }
    }
};

TEST_P(TimingRule, IsTheSameInTheEngineTheToolAndTheWindow)
{
    const RuleCase& c = GetParam();
    const QString text = QString::fromUtf8(c.text);
    const QString note = QString::fromUtf8(c.note);

    // The engine.
    const std::optional<double> value = readFieldNumber(text);
    ASSERT_TRUE(value.has_value());
    const std::optional<TimingChoice> choice
        = c.pause ? choosePause(*value) : chooseImagesPerSecond(*value);
    ASSERT_TRUE(choice.has_value());
    EXPECT_EQ(choice->timing, c.timing) << choice->timing.rate << "/" << choice->timing.scale;
    EXPECT_EQ(choice->note, note);

    // The tool: the run goes ahead with one line saying what changed.
    const cli::ParseOutcome parsed = cli::parseCommandLine(
        {QStringLiteral("stillreel"), c.pause ? QStringLiteral("--pause") : QStringLiteral("--fps"),
            text, QStringLiteral("-o"), QStringLiteral("out.avi"), QStringLiteral("in.jpg")});
    ASSERT_EQ(parsed.action, cli::ParseOutcome::Action::Run) << parsed.error.toStdString();
    EXPECT_EQ(cli::timingFor(parsed.options.timing), c.timing);
    if (note.isEmpty()) {
        EXPECT_TRUE(parsed.warnings.isEmpty()) << parsed.warnings.join(u'|').toStdString();
    } else {
        ASSERT_EQ(parsed.warnings.size(), 1);
        EXPECT_EQ(parsed.warnings[0].compare(note.chopped(1), Qt::CaseInsensitive), 0)
            << parsed.warnings[0].toStdString();
    }

    // The window: its fields make the video, and a box says what changed before the work.
    test::ScratchSettings settings;
    const test::RunFolders root;
    const QString& output = root.output;
    const QString& temp = root.temp;
    const QString picture = root.filePath(QStringLiteral("a.jpg"));
    QImage image(8, 6, QImage::Format_RGB32);
    image.fill(Qt::darkYellow);
    ASSERT_TRUE(image.save(picture));

    test::FakeDialogs dialogs;
    test::FakeDialogs::CompressionAnswer raw;
    raw.options.fccHandler = avi::fourcc('D', 'I', 'B', ' ');
    dialogs.compressionAnswers.push_back(raw);
    Form1 form(dialogs);
    form.createOptions().tempFolder = temp;
    (c.pause ? form.Option1 : form.Option2)->setChecked(true);
    // The other field holds what no rule would take as given, so a mix-up shows.
    form.Text1->setText(c.pause ? text : QStringLiteral("0.01"));
    form.Text2->setText(c.pause ? QStringLiteral("50") : text);
    form.Text3->setText(output);
    form.ListView1->Add(picture);
    form.PushButton2_Click();

    ASSERT_EQ(form.lastCreateResult().outcome, CreateOutcome::Written)
        << dialogs.messageTexts().join(u'|').toStdString();
    EXPECT_EQ(form.lastCreateResult().timing, c.timing);
    const QStringList shown = dialogs.messageTexts();
    ASSERT_EQ(shown.size(), note.isEmpty() ? 1 : 2) << shown.join(u'|').toStdString();
    if (!note.isEmpty()) {
        EXPECT_EQ(shown[0], note);
    }
    const test::AviWalk walk
        = test::walkAvi(test::readFile(QDir(output).filePath(QStringLiteral("output.avi"))));
    EXPECT_EQ(walk.rate, c.timing.rate);
    EXPECT_EQ(walk.scale, c.timing.scale);
}

const RuleCase kRules[] = {
    {"PauseThree", true, "3", {1, 3}, ""},
    {"PauseHalf", true, "0.5", {2, 1}, ""},
    {"PausePointFour", true, "0.4", {5, 2}, ""},
    {"PauseOfADay", true, "86400", {1, 86400}, ""},
    {"PauseOverADay", true, "100000", {1, 86400},
        "Each image shows for 1/30 second to a day (86400 seconds): a pause of 100000 seconds "
        "becomes 86400 seconds."},
    {"PauseUnderAThirtieth", true, "0.01", {30, 1},
        "Each image shows for 1/30 second to a day (86400 seconds): a pause of 0.01 seconds "
        "becomes 1/30 second."},
    {"PauseToTheMillisecond", true, "1.2346", {200, 247},
        "A pause is kept to the millisecond: a pause of 1.2346 seconds becomes 1.235 seconds."},
    {"PerSecondOne", false, "1", {1, 1}, ""},
    {"PerSecondFive", false, "5", {5, 1}, ""},
    {"PerSecondThirty", false, "30", {30, 1}, ""},
    {"PerSecondFifty", false, "50", {30, 1},
        "The video shows 1 to 30 images per second: 50 becomes 30."},
    {"PerSecondHalfToEven", false, "2.5", {2, 1},
        "The video shows a whole number of images per second: 2.5 becomes 2."},
    {"PerSecondZero", false, "0", {1, 1},
        "The video shows 1 to 30 images per second: 0 becomes 1."},
};

INSTANTIATE_TEST_SUITE_P(
    Roads, TimingRule, testing::ValuesIn(kRules), [](const auto& row) { return row.param.name; });

// No pause can be made of these: the tool refuses them, the window's error box names the
// statement and the run goes on at one frame per second, as for an empty field.
TEST(TimingRule, PauseOfZeroOrLessIsRefused)
{
    for (const char* text : {"0", "-2"}) {
        EXPECT_FALSE(choosePause(*readFieldNumber(QString::fromUtf8(text))).has_value()) << text;
        EXPECT_EQ(cli::parseCommandLine({QStringLiteral("stillreel"), QStringLiteral("--pause"),
                                            QString::fromUtf8(text), QStringLiteral("-o"),
                                            QStringLiteral("out.avi"), QStringLiteral("in.jpg")})
                      .action,
            cli::ParseOutcome::Action::UsageError)
            << text;
        EXPECT_THROW(pauseTiming(*readFieldNumber(QString::fromUtf8(text))), std::exception)
            << text;
    }
}

} // namespace
