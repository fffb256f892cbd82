// The create command through a recording host: its checks, the busy flag, the converter
// wait, and every way a run can end without a video.

#include "core/apptitle.h"
#include "platform/codecs.h"
#include "support/testenv.h"
#include "video/createvideo.h"
#include "video/timing.h"
#include "video/workfolder.h"
#include "videofixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>
#include <png.h>

using namespace stillreel;
using namespace stillreel::test;

namespace {

// A converter stand-in: exits after a number of polls with a code, or never.
class ScriptedRunner : public ProcessRunner {
public:
    // start says whether start() succeeds. exitAfterPolls is the waitFor() call on which exitCode
    // comes back, and any negative value means no exit code ever comes back. errors is what
    // errorOutput() hands back.
    struct Script {
        bool starts = true;
        int exitAfterPolls = 1; // -1: hangs
        int exitCode = 0;
        QString errors;
    };
    // killed, when given, is a counter owned by the test that kill() increments, so a test can
    // count kills. It must outlive the runner.
    explicit ScriptedRunner(Script script, int* killed = nullptr)
        : m_script(std::move(script))
        , m_killed(killed)
    { }
    // Records the program and its arguments as one list for later checks. On a scripted start
    // failure it fills error with a fixed text and returns false.
    bool start(const QString& program, const QStringList& arguments, QString& error) override
    {
        startedWith = QStringList {program} + arguments;
        if (!m_script.starts) {
            error = QStringLiteral("No such file");
        }
        return m_script.starts;
    }
    // The timeout is ignored and each call counts as one poll. With exitAfterPolls 1 the first
    // poll returns the exit code; with 400 the first 399 polls return nullopt.
    std::optional<int> waitFor(int) override
    {
        ++m_polls;
        if (m_script.exitAfterPolls >= 0 && m_polls >= m_script.exitAfterPolls) {
            return m_script.exitCode;
        }
        return std::nullopt;
    }
    void kill() override
    {
        if (m_killed) {
            ++*m_killed;
        }
    }
    QString errorOutput() override { return m_script.errors; }
    QStringList startedWith;

private:
    Script m_script;
    int* m_killed;
    int m_polls = 0;
};

// Writes raw bytes without any image encoding, for an old video or a file that is not a picture. A
// failed open or a short write fails the test and returns early.
void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Each test gets a fresh scratch root holding made "out" and "temp" folders, a host that records
// into a FakeDialogs, and inputs wired to the list. Anything a test changes before run() shapes
// that run.
class CreateVideoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        output = root.filePath(QStringLiteral("out"));
        ASSERT_TRUE(QDir().mkpath(output));
        options.tempFolder = root.filePath(QStringLiteral("temp"));
        ASSERT_TRUE(QDir().mkpath(options.tempFolder));
        // By default the pause option is chosen with a pause of 3 and 5 images per second, and the
        // output folder exists, so a run passes its checks once the list holds a picture.
        inputs.option1 = true;
        inputs.text1 = QStringLiteral("3");
        inputs.text2 = QStringLiteral("5");
        inputs.text3 = output;
        inputs.count = [this] { return qint64(list.size()); };
        // The run asks for items by 1-based position: position 1 maps to list.at(0), the first
        // picture.
        inputs.itemText = [this](qint64 i) { return list.at(i - 1); };
    }

    // QImage::save picks the file format from the name's suffix, so "a.jpg", "b.bmp" and "p0.png"
    // give files in different formats.
    QString picture(const QString& name, QColor colour, QSize size = {64, 48})
    {
        const QString path = root.filePath(name);
        QImage image(size, QImage::Format_RGB32);
        image.fill(colour);
        EXPECT_TRUE(image.save(path));
        return path;
    }
    // A file named .jpg whose content cannot be decoded as a picture, so the run fails to read it.
    QString brokenJpeg()
    {
        const QString path = root.filePath(QStringLiteral("broken.jpg"));
        writeBytes(path, "\xff\xd8 not really a jpeg");
        return path;
    }
    // The answer keeps the default result of 1, so the codec's handler and the default quality
    // reach the run's options. A short name no codec has fails the test.
    void chooseCodec(const char* shortName)
    {
        FakeDialogs::CompressionAnswer answer;
        const avi::CodecInfo* codec = avi::findCodecByShortName(QLatin1String(shortName));
        ASSERT_NE(codec, nullptr);
        answer.options.fccHandler = codec->fccHandler;
        answer.options.quality = avi::kDefaultQuality;
        dialogs.compressionAnswers.push_back(answer);
    }
    CreateResult run() { return CreateVideo(host, inputs, busy, options); }
    QString outputAvi() const { return QDir(output).filePath(QStringLiteral("output.avi")); }
    QStringList workFiles() const
    {
        // Lists only the files in the work folder derived from tempFolder, so a test can check
        // that a run left it empty.
        return QDir(workPaths(options.tempFolder).workFolder).entryList(QDir::Files);
    }

    QTemporaryDir root;
    QString output;
    FakeDialogs dialogs;
    RecordingHost host {dialogs};
    CreateInputs inputs;
    CreateOptions options;
    QStringList list;
    bool busy = false;
};

// entries pictures are added. folderExists false points text3 at a folder that is never made.
// message is the box expected from the first check that fails.
struct CheckCase {
    const char* name;
    int entries;
    bool folderExists;
    const char* text1;
    const char* text2;
    const char* message;
};

void PrintTo(const CheckCase& c, std::ostream* os)
{
    *os << c.name;
}

class CreateChecks : public CreateVideoTest, public ::testing::WithParamInterface<CheckCase> { };

TEST_P(CreateChecks, FirstFailingCheckIsTheOnlyMessage)
{
    const CheckCase& c = GetParam();
    for (int i = 0; i < c.entries; ++i) {
        list << picture(QStringLiteral("p%1.png").arg(i), Qt::red);
    }
    if (!c.folderExists) {
        inputs.text3 = root.filePath(QStringLiteral("nowhere"));
    }
    inputs.text1 = QString::fromLatin1(c.text1);
    inputs.text2 = QString::fromLatin1(c.text2);
    run();
    // The pause is read before the checks: an unreadable one has its own error box first.
    const bool pauseUnreadable = !readFieldNumber(inputs.text1).has_value();
    // The box count uses the same readFieldNumber as the run, so a row need not say whether its
    // pause parses. The check's own box is always the last one.
    ASSERT_EQ(dialogs.messages.size(), pauseUnreadable ? 2u : 1u);
    if (pauseUnreadable) {
        EXPECT_TRUE(dialogs.messages[0].text.contains(QStringLiteral("at line 106")));
    }
    const ShownMessage& check = dialogs.messages.back();
    EXPECT_EQ(check.text, QString::fromLatin1(c.message));
    EXPECT_EQ(check.title, appTitle());
    EXPECT_EQ(check.icon, MessageIcon::None);
    // A failed check leaves no trace: busy is cleared, the pointer never changes, no progress
    // value is set and no work folder base is made.
    EXPECT_FALSE(busy);
    EXPECT_TRUE(host.pointer.empty()) << "no hourglass for a failed check";
    EXPECT_TRUE(host.values.empty());
    EXPECT_FALSE(QFile::exists(workPaths(options.tempFolder).base));
}

// emptyListFirst also has a missing folder and an empty pause, yet only the list message is
// expected, so the list check comes before the others.
INSTANTIATE_TEST_SUITE_P(CreateVideo, CreateChecks,
    ::testing::Values(CheckCase {"emptyListFirst", 0, false, "", "", "No files added."},
        CheckCase {"emptyListWithTiming", 0, true, "3", "", "No files added."},
        CheckCase {"folderMissing", 1, false, "3", "",
            "Folder does not exist. Please select another folder."},
        CheckCase {"noDelay", 1, true, " ", "x", "You must enter a delay."}),
    [](const auto& row) { return std::string(row.param.name); });

// A busy flag that is already set makes the run return AlreadyRunning with no box. The flag stays
// set for the run that owns it.
TEST_F(CreateVideoTest, SecondRunWhileBusyDoesNothing)
{
    list << picture(QStringLiteral("a.png"), Qt::red);
    busy = true;
    EXPECT_EQ(run().outcome, CreateOutcome::AlreadyRunning);
    EXPECT_TRUE(dialogs.messages.empty());
    EXPECT_TRUE(busy);
}

TEST_F(CreateVideoTest, CancelledDialogKeepsTheOldVideoAndSaysSo)
{
    writeBytes(outputAvi(), "the old video");
    list << picture(QStringLiteral("a.jpg"), Qt::red) << picture(QStringLiteral("b.bmp"), Qt::blue);
    // {0, {}} is a cancel, so the run's options are left untouched.
    dialogs.compressionAnswers.push_back({0, {}});
    const CreateResult result = run();
    EXPECT_EQ(result.outcome, CreateOutcome::NotWritten);
    EXPECT_EQ(dialogs.messageTexts(),
        QStringList {QStringLiteral("No video was written.\r\n\r\nThe compression dialog was "
                                    "cancelled.")});
    // The old file must survive byte for byte, and no other file, hidden ones included, may be
    // left in the output folder.
    EXPECT_EQ(readFile(outputAvi()), QByteArray("the old video"));
    EXPECT_EQ(QDir(output).entryList(QDir::Files | QDir::Hidden),
        QStringList {QStringLiteral("output.avi")});
    EXPECT_TRUE(workFiles().isEmpty());
    // The pointer goes busy once and comes back once, and the bar returns to 0 with its resting
    // text.
    EXPECT_EQ(host.pointer, (std::vector<bool> {true, false}));
    EXPECT_EQ(host.value, 0);
    EXPECT_EQ(host.text, QStringLiteral("Progress Bar"));
    EXPECT_FALSE(busy);
}

// The writer cannot work with this handler, so two boxes are expected: the writer's own error,
// then the summary. No partial or temporary file is left beside the old video.
TEST_F(CreateVideoTest, FailingWriterKeepsTheOldVideoAndLeavesNoPartialFile)
{
    writeBytes(outputAvi(), "the old video");
    list << picture(QStringLiteral("a.jpg"), Qt::red);
    FakeDialogs::CompressionAnswer answer;
    answer.options.fccHandler = avi::fourcc('N', 'O', 'N', 'E');
    dialogs.compressionAnswers.push_back(answer);
    EXPECT_EQ(run().reason, NotWrittenReason::WriteFailed);
    EXPECT_EQ(dialogs.messageTexts(),
        (QStringList {QStringLiteral("There was an error writing to file"),
            QStringLiteral("No video was written.\r\n\r\nThe video file could not be written.")}));
    EXPECT_EQ(readFile(outputAvi()), QByteArray("the old video"));
    EXPECT_EQ(QDir(output).entryList(QDir::Files | QDir::Hidden),
        QStringList {QStringLiteral("output.avi")});
}

// A picture that cannot be read gets its own error box naming the file. With no picture left, the
// run stops before the compression dialog is ever shown.
TEST_F(CreateVideoTest, NoReadablePictureMeansNoVideoAndNoDialog)
{
    list << brokenJpeg();
    EXPECT_EQ(run().reason, NotWrittenReason::NoPicture);
    ASSERT_EQ(dialogs.messages.size(), 2u);
    EXPECT_EQ(dialogs.messages[0].title, QStringLiteral("Application Error"));
    EXPECT_TRUE(dialogs.messages[0].text.contains(QStringLiteral("PushButton2_Click at line 156")))
        << dialogs.messages[0].text.toStdString();
    EXPECT_TRUE(dialogs.messages[0].text.contains(QStringLiteral("broken.jpg")));
    EXPECT_EQ(dialogs.messages[1].text,
        QStringLiteral("No video was written.\r\n\r\nNone of the pictures could be read."));
    EXPECT_TRUE(dialogs.compressionCalls.empty());
    EXPECT_FALSE(QFile::exists(outputAvi()));
}

TEST_F(CreateVideoTest, StaleFramesOfAnEarlierRunNeverEnterTheVideo)
{
    const WorkPaths paths = workPaths(options.tempFolder);
    QString error;
    // The folder is prepared first so the stale frame has a place to go. The run must still keep
    // that file out of the video.
    ASSERT_TRUE(prepareWorkFolder(paths, error));
    // Left by an interrupted run: a frame number this run does not write.
    QImage stale(64, 48, QImage::Format_RGB888);
    stale.fill(Qt::green);
    ASSERT_TRUE(stale.save(frameFilePath(paths.workFolder, 2)));
    list << picture(QStringLiteral("a.jpg"), Qt::red);
    chooseCodec("raw");
    const CreateResult result = run();
    EXPECT_EQ(result.outcome, CreateOutcome::Written);
    // Only one picture is listed, so framesWritten 1 shows that the stale frame 2 was not taken
    // in.
    EXPECT_EQ(result.framesWritten, 1);
}

struct ConverterCase {
    const char* name;
    ScriptedRunner::Script script;
    const char* reason; // in the error box
    bool killed;
};

void PrintTo(const ConverterCase& c, std::ostream* os)
{
    *os << c.name;
}

class FailingConverter : public CreateVideoTest,
                         public ::testing::WithParamInterface<ConverterCase> { };

// The RGBA PNG needs the converter and fails there in each row's way. The JPEG after it is still
// written, so one frame is made and the last box begins with "Done.".
TEST_P(FailingConverter, PngGetsNoFrameTheRestIsWritten)
{
    const ConverterCase& c = GetParam();
    int kills = 0;
    // Caps the waiting: a converter that never exits is given up on after this many polls.
    options.converterPollLimit = 5;
    // Each conversion gets a new runner built from the row's script. The lambda holds c and kills
    // by reference, and both outlive run().
    options.makeRunner = [&] { return std::make_unique<ScriptedRunner>(c.script, &kills); };
    const QString png = root.filePath(QStringLiteral("alpha.png"));
    writePng(
        png, halves(20, 20, Qt::green, Qt::transparent, Qt::Horizontal), {PNG_COLOR_TYPE_RGBA, 8});
    list << png << picture(QStringLiteral("b.jpg"), Qt::red);
    chooseCodec("raw");
    const CreateResult result = run();
    ASSERT_EQ(dialogs.messages.size(), 2u) << dialogs.messageTexts().join(u'|').toStdString();
    EXPECT_TRUE(dialogs.messages[0].text.contains(QStringLiteral("at line 154")));
    EXPECT_TRUE(dialogs.messages[0].text.contains(QLatin1String(c.reason)))
        << dialogs.messages[0].text.toStdString();
    EXPECT_TRUE(dialogs.messages[1].text.startsWith(QStringLiteral("Done.")));
    EXPECT_EQ(result.framesWritten, 1);
    EXPECT_EQ(kills, c.killed ? 1 : 0);
}

// Only hangs reaches the poll limit, so it is the one row that expects a kill. cannotStart fails
// in start() and never polls.
INSTANTIATE_TEST_SUITE_P(CreateVideo, FailingConverter,
    ::testing::Values(
        ConverterCase {"exitsNonZero", {true, 1, 3, QStringLiteral("bad PNG")}, "bad PNG", false},
        ConverterCase {"writesNothing", {true, 1, 0, {}}, "made no bitmap", false},
        ConverterCase {"hangs", {true, -1, 0, {}}, "did not finish in time", true},
        ConverterCase {"cannotStart", {false, 1, 0, {}}, "could not be started", false}),
    [](const auto& row) { return std::string(row.param.name); });

// A script is planted at the converter's path before the run. The PNG is still converted into one
// frame, and afterwards neither the converter file nor any work file remains.
TEST_F(CreateVideoTest, RealConverterIsWrittenFreshRunAndRemoved)
{
    const WorkPaths paths = workPaths(options.tempFolder);
    QString error;
    ASSERT_TRUE(prepareWorkFolder(paths, error));
    writeBytes(paths.converterFile, "#!/bin/sh\nexit 0\n"); // must never run
    const QString png = root.filePath(QStringLiteral("alpha.png"));
    writePng(
        png, halves(20, 20, Qt::green, Qt::transparent, Qt::Horizontal), {PNG_COLOR_TYPE_RGBA, 8});
    list << png;
    chooseCodec("raw");
    const CreateResult result = run();
    EXPECT_EQ(result.outcome, CreateOutcome::Written)
        << dialogs.messageTexts().join(u'|').toStdString();
    EXPECT_EQ(result.framesWritten, 1);
    EXPECT_FALSE(QFile::exists(paths.converterFile));
    EXPECT_TRUE(workFiles().isEmpty());
}

struct AbandonCase {
    const char* name;
    const char* text; // the progress text of the phase the window is closed in
    int yieldsInto; // yields of that phase before the close
    bool hangingConverter;
    const char* neverShown; // a progress text of the work that must not happen any more
    int compressionDialogs;
    qint64 framesWritten;
};

void PrintTo(const AbandonCase& c, std::ostream* os)
{
    *os << c.name;
}

class AbandonedRun : public CreateVideoTest, public ::testing::WithParamInterface<AbandonCase> { };

TEST_P(AbandonedRun, StopsSilentlyKeepsTheOldVideoAndEmptiesTheWorkFolder)
{
    const AbandonCase& c = GetParam();
    int kills = 0;
    // Only the converterRunning row uses a converter that never exits, so closing the window while
    // it is awaited must kill it exactly once.
    if (c.hangingConverter) {
        options.makeRunner = [&] {
            return std::make_unique<ScriptedRunner>(
                ScriptedRunner::Script {true, -1, 0, {}}, &kills);
        };
    }
    writeBytes(outputAvi(), "the old video");
    const QString png = root.filePath(QStringLiteral("b.png"));
    writePng(png, halves(32, 24, Qt::green, Qt::blue, Qt::Vertical), {PNG_COLOR_TYPE_RGB, 8});
    // The order is a, b.png, c, d, with d a different size. Each row's phase text and the text
    // that must never follow are named after these files.
    list << picture(QStringLiteral("a.jpg"), Qt::red) << png
         << picture(QStringLiteral("c.bmp"), Qt::blue)
         << picture(QStringLiteral("d.jpg"), Qt::yellow, {80, 40});
    chooseCodec("raw");
    int seen = 0;
    // Yields whose progress text starts with the row's text are counted. Once yieldsInto of them
    // are seen, leaving is set as a closed window would set it, and the run must stop with no box.
    host.onYield = [&] {
        if (host.text.startsWith(QLatin1String(c.text)) && ++seen >= c.yieldsInto) {
            host.leaving = true;
        }
    };

    const CreateResult result = run();

    ASSERT_TRUE(host.leaving) << "the run never reached " << c.text;
    EXPECT_EQ(result.outcome, CreateOutcome::NotWritten);
    EXPECT_EQ(result.reason, NotWrittenReason::Abandoned);
    EXPECT_TRUE(dialogs.messages.empty()) << dialogs.messageTexts().join(u'|').toStdString();
    EXPECT_EQ(int(dialogs.compressionCalls.size()), c.compressionDialogs);
    EXPECT_EQ(result.framesWritten, c.framesWritten);
    // neverShown is progress text from work after the close. Seeing it would mean the run carried
    // on after leaving.
    EXPECT_FALSE(std::count(host.texts.begin(), host.texts.end(), QLatin1String(c.neverShown)))
        << c.neverShown;
    EXPECT_EQ(kills, c.hangingConverter ? 1 : 0);
    EXPECT_EQ(readFile(outputAvi()), QByteArray("the old video"));
    EXPECT_EQ(QDir(output).entryList(QDir::Files | QDir::Hidden),
        QStringList {QStringLiteral("output.avi")});
    EXPECT_TRUE(workFiles().isEmpty()) << workFiles().join(u' ').toStdString();
    EXPECT_FALSE(QFile::exists(workPaths(options.tempFolder).converterFile));
    EXPECT_EQ(host.pointer, (std::vector<bool> {true, false}));
    EXPECT_FALSE(busy);
}

// converterRunning stops on the third yield of b.png's phase, while the hanging converter is
// polled. writing stops on the second yield of the writing phase, after the one compression dialog
// and one written frame.
INSTANTIATE_TEST_SUITE_P(CreateVideo, AbandonedRun,
    ::testing::Values(
        AbandonCase {"converting", "Processing: c.bmp", 1, false, "Processing: d.jpg", 0, 0},
        AbandonCase {"converterRunning", "Processing: b.png", 3, true, "Processing: c.bmp", 0, 0},
        AbandonCase {"sizing", "Processing: Image sizes calculation (2)", 1, false,
            "Processing: Image sizes calculation (3)", 0, 0},
        AbandonCase {"writing", "Processing: Video file writing", 2, false, "", 1, 1}),
    [](const auto& row) { return std::string(row.param.name); });

// The runner answers its 400th poll with code 7, which RunAndWait returns unchanged. The text
// counts polls from 0, the last counted text reads 350, and the plain text returns once the
// converter ends.
TEST(RunAndWaitTest, PleaseWaitTextAndStepsWhileTheConverterRuns)
{
    FakeDialogs dialogs;
    RecordingHost host(dialogs);
    ScriptedRunner runner({true, 400, 7, {}});
    const QString text = QStringLiteral("Processing: photo.png");
    EXPECT_EQ(
        RunAndWait(runner, QStringLiteral("/conv"), {QStringLiteral("-out")}, &host, text, 7, 3),
        7);
    EXPECT_EQ(runner.startedWith, (QStringList {QStringLiteral("/conv"), QStringLiteral("-out")}));
    ASSERT_FALSE(host.texts.empty());
    EXPECT_EQ(host.texts.front(), QStringLiteral("Processing: photo.png, Please wait.. 0"));
    EXPECT_EQ(host.texts[host.texts.size() - 2],
        QStringLiteral("Processing: photo.png, Please wait.. 350"));
    EXPECT_EQ(host.texts.back(), text);
    // 100/3/10 = 3.33 -> step 3; values at the 50th, 200th and 350th poll.
    EXPECT_EQ(host.values, (std::vector<double> {7, 10, 13}));
}

TEST(RunAndWaitTest, StepsStopAtTheLimitAndEmptyTextRestoresTheRestingText)
{
    FakeDialogs dialogs;
    RecordingHost host(dialogs);
    // Polls reach 50 + 150 * 12 + 1, which is thirteen steps of 10 from 0 and would pass 90. The
    // bar still stops at its limit.
    ScriptedRunner runner({true, 50 + 150 * 12 + 1, 0, {}});
    RunAndWait(runner, QStringLiteral("/conv"), {}, &host, QString(), 0, 1, 100000);
    EXPECT_EQ(host.texts.front(), QStringLiteral("Please wait.. 0"));
    // count 1: step 10, limit 100/1 + 0 - 10 = 90.
    EXPECT_EQ(host.values.back(), 90);
    EXPECT_EQ(host.text, QStringLiteral("Progress Bar"));
}

// A start failure returns kRunFailureBase + kRunFileNotFound before any text or value reaches the
// host, so the bar keeps whatever it showed.
TEST(RunAndWaitTest, StartFailureReturnsAtOnceWithoutTouchingTheBar)
{
    FakeDialogs dialogs;
    RecordingHost host(dialogs);
    ScriptedRunner runner({false, 1, 0, {}});
    EXPECT_EQ(RunAndWait(runner, QStringLiteral("/conv"), {}, &host, QStringLiteral("x"), 5, 2),
        kRunFailureBase + kRunFileNotFound);
    EXPECT_TRUE(host.texts.empty());
    EXPECT_TRUE(host.values.empty());
}

} // namespace

// A core Qt application is made before the test framework reads its flags and is kept alive for
// every test. No widgets are used here.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
