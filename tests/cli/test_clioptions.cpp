/*
 * Tests the command-line front end in-process, without starting the tool. The tests cover
 * parseCommandLine's outcome for wrong and valid flags, how the output name and --format choose
 * container and video codec, and which sound codec each container takes. They also cover the help
 * and codec-list texts, the scale/rate chosen for --pause and --fps, and how message boxes, file
 * names and progress are made into single terminal lines. Tables of cases run through
 * parameterised suites, and each instance is named by its row's name field.
 */
#include "cli/clioptions.h"
#include "cli/slideshow.h"
#include "cli/terminal.h"
#include "cli/terminaldialogs.h"
#include "cli/terminalhost.h"
#include "engine/audioencoder.h"
#include "engine/videowriter.h"
#include "platform/codecs.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace stillreel::cli;
using Action = ParseOutcome::Action;
using stillreel::AudioCodec;
using stillreel::soundCodecFor;

namespace {

// parseCommandLine expects argv with the program name first, so it is put in front of the tests'
// bare arguments.
ParseOutcome parse(const QStringList& arguments)
{
    return parseCommandLine(QStringList {QStringLiteral("stillreel")} + arguments);
}

// Splitting on single spaces, with empty parts skipped, means doubled spaces add no empty
// argument, and no argument can contain a space.
QStringList words(const char* text)
{
    return QString::fromUtf8(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// One refused command line: a test name, the arguments as one space-separated line, and a fragment
// the usage error must contain.
struct BadCase {
    const char* name;
    const char* arguments;
    const char* errorPart; // the usage error must say this
};

// gtest uses this overload to print a failing row by its name rather than by its raw bytes.
void PrintTo(const BadCase& c, std::ostream* os)
{
    *os << c.name;
}

class BadCommandLine : public testing::TestWithParam<BadCase> { };

TEST_P(BadCommandLine, IsAUsageErrorThatSaysWhy)
{
    const ParseOutcome outcome = parse(words(GetParam().arguments));
    EXPECT_EQ(outcome.action, Action::UsageError);
    EXPECT_TRUE(outcome.error.contains(QString::fromUtf8(GetParam().errorPart)))
        << outcome.error.toStdString();
    // A usage error is a single line: it must not contain a line break.
    EXPECT_FALSE(outcome.error.contains(QLatin1Char('\n')));
}

// Each line ends in "-o out in", giving one output and one input, so the flag under test is the
// only fault; NoOutput and NoInput drop one side and MissingValue leaves -o bare. The lambda names
// each instance after its row, as in BadCommandLine.IsAUsageErrorThatSaysWhy/PauseZero.
INSTANTIATE_TEST_SUITE_P(Cli, BadCommandLine,
    testing::Values(BadCase {"UnknownFlag", "--bogus -o out in", "bogus"},
        BadCase {"PauseAndFps", "--pause 2 --fps 3 -o out in", "--pause and --fps"},
        BadCase {"FpsWord", "--fps fast -o out in", "'fast'"},
        BadCase {"PauseZero", "--pause 0 -o out in", "above 0"},
        BadCase {"PauseNegative", "--pause -1 -o out in", "above 0"},
        BadCase {"PauseWord", "--pause long -o out in", "'long'"},
        BadCase {"QualityZero", "--quality 0 -o out in", "1 to 100"},
        BadCase {"QualityTooHigh", "--quality 101 -o out in", "1 to 100"},
        BadCase {"KeyFramesZero", "--keyframe-every 0 -o out in", "1 to 10000"},
        BadCase {"UnknownCodec", "--codec divx -o out in", "unknown codec 'divx'"},
        BadCase {"NoOutput", "in", "-o"}, BadCase {"NoInput", "-o out", "no input"},
        BadCase {"MissingValue", "-o", "Missing value"},
        BadCase {"EmptyExtension", "--ext . -o out in", "--ext"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(CommandLine, DefaultsShowEachImageThreeSecondsWithMotionJpeg)
{
    const ParseOutcome outcome = parse(words("-o out a.jpg folder"));
    ASSERT_EQ(outcome.action, Action::Run) << outcome.error.toStdString();
    EXPECT_EQ(outcome.options.timing.pauseSeconds, 3.0);
    EXPECT_FALSE(outcome.options.timing.imagesPerSecond);
    // The default codec is checked only when Motion JPEG is built in, since otherwise it cannot be
    // the default.
    if (stillreel::avi::findCodecByShortName(QStringLiteral("mjpeg"))) {
        EXPECT_EQ(outcome.options.codec, QStringLiteral("mjpeg"));
    }
    EXPECT_EQ(outcome.options.quality, kDefaultQuality);
    EXPECT_EQ(outcome.options.output, QStringLiteral("out"));
    EXPECT_EQ(outcome.options.inputs, words("a.jpg folder"));
    EXPECT_FALSE(outcome.options.quiet);
}

TEST(CommandLine, ReadsEveryFlagAndKeepsInputOrder)
{
    // RAW is expected back as raw and ".png" as png; -q takes no value, so z.jpg is an input, and
    // the inputs keep their command-line order around -o.
    const ParseOutcome outcome = parse(
        words("--fps 12 --codec RAW --keyframe-every 25 --ext .png -q z.jpg -o out.avi a.jpg"));
    ASSERT_EQ(outcome.action, Action::Run) << outcome.error.toStdString();
    EXPECT_EQ(outcome.options.timing.imagesPerSecond, 12);
    EXPECT_FALSE(outcome.options.timing.pauseSeconds);
    EXPECT_EQ(outcome.options.codec, QStringLiteral("raw"));
    EXPECT_EQ(outcome.options.keyFrameEvery, 25);
    EXPECT_EQ(outcome.options.extension, QStringLiteral("png"));
    EXPECT_TRUE(outcome.options.quiet);
    EXPECT_EQ(outcome.options.inputs, words("z.jpg a.jpg"));
}

TEST(CommandLine, QualityOnALosslessCodecIsAWarningNotAnError)
{
    const ParseOutcome outcome = parse(words("--codec raw --quality 50 -o out in"));
    ASSERT_EQ(outcome.action, Action::Run);
    // Exactly one warning: asking for a quality with raw does not stop the run.
    ASSERT_EQ(outcome.warnings.size(), 1);
    EXPECT_TRUE(outcome.warnings[0].contains(QStringLiteral("lossless")));
}

// Keeping photos as they are is asked for by name only, and means nothing to other codecs.
TEST(CommandLine, MjpegCopyIsOffUnlessAskedAndWarnsOnOtherCodecs)
{
    // One command line, whether photos are kept as they are, and how many warnings are expected.
    struct Case {
        const char* line;
        bool keep;
        int warnings;
    };
    for (const Case c : {Case {"-o out in", false, 0}, Case {"--mjpeg-copy -o out in", true, 0},
             Case {"--codec mjpeg --mjpeg-copy -o out in", true, 0},
             Case {"--codec raw --mjpeg-copy -o out in", true, 1}}) {
        const ParseOutcome outcome = parse(words(c.line));
        ASSERT_EQ(outcome.action, Action::Run) << c.line;
        EXPECT_EQ(outcome.options.keepFittingPhotos, c.keep) << c.line;
        ASSERT_EQ(outcome.warnings.size(), c.warnings) << c.line;
        if (c.warnings > 0) {
            EXPECT_EQ(
                outcome.warnings[0], QStringLiteral("--mjpeg-copy has no effect on the codec raw"));
        }
    }
}

// The output's name sets the file type (AVI, MP4, Matroska) and --format does for a folder;
// a name for another format is refused up front, as is a codec the file type cannot carry,
// while folders (even with a dot in their name) pass.
TEST(CommandLine, OutputNameAndFormatChooseTheFileType)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // An existing folder with a dot in its name must pass as a folder, unlike the missing
    // missing.folder row, which is taken as a file name with an unknown extension.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("holiday.2024")));
    const QString existingDottedFolder = dir.filePath(QStringLiteral("holiday.2024"));
    using stillreel::media::Container;
    // A row is accepted when container is set; then codec, if not empty, is checked too. Otherwise
    // inError must appear in the refusal.
    struct Row {
        QString output;
        QStringList more; // further options
        std::optional<Container> container; // nullopt: refused
        QString codec; // expected when accepted; empty: the default
        QString inError; // expected in the refusal
    };
    // A name without an extension is taken as a folder and gives AVI; out.d/ with --format mkv
    // gives Matroska. trip.avi with --format mp4 is refused because the name and the format
    // disagree.
    const Row rows[] = {
        {QStringLiteral("trip.mov"), {}, std::nullopt, {}, QStringLiteral(".mp4")},
        {QStringLiteral("trip.webm"), {}, std::nullopt, {}, QStringLiteral("AVI")},
        {dir.filePath(QStringLiteral("missing.folder")), {}, std::nullopt, {},
            QStringLiteral(".mkv")},
        {QStringLiteral("trip.avi"), {}, Container::Avi, {}, {}},
        {QStringLiteral("TRIP.AVI"), {}, Container::Avi, {}, {}},
        {QStringLiteral("trip.mp4"), {}, Container::Mp4, QStringLiteral("h264"), {}},
        {QStringLiteral("trip.mp4"), {QStringLiteral("--codec"), QStringLiteral("mpeg4")},
            Container::Mp4, QStringLiteral("mpeg4"), {}},
        {QStringLiteral("trip.mp4"), {QStringLiteral("--codec"), QStringLiteral("mjpeg")},
            std::nullopt, {}, QStringLiteral("MP4 takes H.264 or MPEG-4 video")},
        {QStringLiteral("videos/trip.MKV"), {}, Container::Matroska, {}, {}},
        {QStringLiteral("out"), {}, Container::Avi, {}, {}}, // a missing folder is the run's
        {QStringLiteral("out.d/"), {QStringLiteral("--format"), QStringLiteral("mkv")},
            Container::Matroska, {}, {}},
        {existingDottedFolder, {QStringLiteral("--format"), QStringLiteral("mp4")}, Container::Mp4,
            QStringLiteral("h264"), {}},
        {QStringLiteral("trip.avi"), {QStringLiteral("--format"), QStringLiteral("mp4")},
            std::nullopt, {}, QStringLiteral("AVI")},
        {QStringLiteral("out"), {QStringLiteral("--format"), QStringLiteral("mov")}, std::nullopt,
            {}, QStringLiteral("--format must be avi, mp4 or mkv")},
    };
    for (const Row& row : rows) {
        // Each run is -o, the output, the row's extra options and one input, in.
        const ParseOutcome outcome = parse(QStringList {QStringLiteral("-o"), row.output} + row.more
            + QStringList {QStringLiteral("in")});
        const std::string what
            = QString(row.output + QLatin1Char(' ') + row.more.join(QLatin1Char(' ')))
                  .toStdString();
        if (row.container) {
            EXPECT_EQ(outcome.action, Action::Run) << what << ": " << outcome.error.toStdString();
            EXPECT_EQ(outcome.options.container, *row.container) << what;
            if (!row.codec.isEmpty()) {
                EXPECT_EQ(outcome.options.codec, row.codec) << what;
            }
            continue;
        }
        EXPECT_EQ(outcome.action, Action::UsageError) << what;
        EXPECT_TRUE(outcome.error.contains(row.inError)) << outcome.error.toStdString();
        // The refusal has to name the output only when no --format is given.
        if (!row.more.contains(QStringLiteral("--format"))) {
            EXPECT_TRUE(outcome.error.contains(row.output)) << outcome.error.toStdString();
        }
    }
}

// The sound follows the file type: each type's usual codec unless another it carries is
// asked for; one it does not carry is refused up front, naming those it does.
TEST(CommandLine, SoundCodecFitsTheFileType)
{
    // One command line for a show with music, and the sound codec it resolves to; nullopt marks a
    // refusal whose message must contain inError.
    struct Row {
        const char* arguments;
        std::optional<AudioCodec> sound; // nullopt: refused
        const char* inError;
    };
    const Row rows[] = {
        {"-o trip.avi", AudioCodec::Pcm, ""},
        {"--audio-codec MP3 -o trip.avi", AudioCodec::Mp3, ""},
        {"--audio-codec aac -o trip.avi", std::nullopt,
            "--audio-codec: AVI carries pcm or mp3 sound, not aac"},
        {"-o trip.mp4", AudioCodec::Aac, ""},
        {"--audio-codec aac -o trip.mp4", AudioCodec::Aac, ""},
        {"--audio-codec pcm -o trip.mp4", std::nullopt, "MP4 carries aac sound, not pcm"},
        {"-o trip.mkv", AudioCodec::Flac, ""},
        {"--audio-codec pcm -o trip.mkv", AudioCodec::Pcm, ""},
        {"--audio-codec mp3 --format mkv -o out", std::nullopt,
            "Matroska carries flac or pcm sound, not mp3"},
        {"--audio-codec ogg -o trip.mkv", std::nullopt, "must be pcm, mp3, aac or flac, not 'ogg'"},
    };
    for (const Row& row : rows) {
        const ParseOutcome outcome
            = parse(words("--music a.mp3") + words(row.arguments) + words("in"));
        if (row.sound) {
            ASSERT_EQ(outcome.action, Action::Run)
                << row.arguments << ": " << outcome.error.toStdString();
            // soundCodecFor resolves the parsed choice against the container, so rows without
            // --audio-codec check each container's default: pcm for AVI, aac for MP4, flac for
            // Matroska.
            EXPECT_EQ(
                soundCodecFor(outcome.options.container, outcome.options.music.codec), *row.sound)
                << row.arguments;
            continue;
        }
        EXPECT_EQ(outcome.action, Action::UsageError) << row.arguments;
        EXPECT_TRUE(outcome.error.contains(QLatin1String(row.inError)))
            << outcome.error.toStdString();
    }
}

TEST(CommandLine, HelpVersionAndCodecListNeedNothingElse)
{
    EXPECT_EQ(parse(words("--help")).action, Action::Help);
    // Help wins even when another flag is out of range, here --fps 99.
    EXPECT_EQ(parse(words("-h --fps 99")).action, Action::Help);
    EXPECT_EQ(parse(words("--version")).action, Action::Version);
    EXPECT_EQ(parse(words("--codec list")).action, Action::ListCodecs);
}

TEST(CommandLine, CodecListNamesEveryCodecOnItsOwnLine)
{
    // The codec list gives one line per codec, in availableCodecs order; empty parts are skipped
    // so a final newline adds no line.
    const QStringList lines = codecListText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const auto& codecs = stillreel::avi::availableCodecs();
    ASSERT_EQ(size_t(lines.size()), codecs.size());
    for (size_t i = 0; i < codecs.size(); ++i) {
        EXPECT_TRUE(lines[qsizetype(i)].startsWith(codecs[i].shortName));
        EXPECT_TRUE(lines[qsizetype(i)].contains(codecs[i].displayName));
    }
}

TEST(CommandLine, HelpShowsTheSynopsisAndExitCodes)
{
    const QString help = helpText();
    // The help opens with the same synopsis that usage errors print.
    EXPECT_TRUE(help.startsWith(usageText()));
    for (const char* flag : {"--pause", "--fps", "--codec", "--quality", "--keyframe-every",
             "--ext", "--quiet", "--output", "--version", "Exit status"}) {
        EXPECT_TRUE(help.contains(QString::fromUtf8(flag))) << flag;
    }
}

// Either a pause or an fps, plus the expected stream values; a frame lasts scale / rate seconds.
struct TimingCase {
    const char* name;
    std::optional<double> pause;
    std::optional<int> fps;
    uint32_t scale;
    uint32_t rate;
};

void PrintTo(const TimingCase& c, std::ostream* os)
{
    *os << c.name;
}

class StreamTimingTable : public testing::TestWithParam<TimingCase> { };

TEST_P(StreamTimingTable, ShowsEachImageExactlyAsLongAsAsked)
{
    const stillreel::FrameTiming timing = timingFor({GetParam().pause, GetParam().fps});
    EXPECT_EQ(timing.scale, GetParam().scale);
    EXPECT_EQ(timing.rate, GetParam().rate);
}

// The fractions are in lowest terms: 0.5 s gives 1/2, 0.4 s gives 2/5 and 1.25 s gives 5/4. 0.01 s
// is shorter than the 1/30 s floor and is raised to 1/30. N images per second give 1/N.
INSTANTIATE_TEST_SUITE_P(Cli, StreamTimingTable,
    testing::Values(TimingCase {"ThreeSeconds", 3.0, {}, 3, 1},
        TimingCase {"TwoSeconds", 2.0, {}, 2, 1}, TimingCase {"HalfSecond", 0.5, {}, 1, 2},
        TimingCase {"PointFour", 0.4, {}, 2, 5}, TimingCase {"OnePointTwoFive", 1.25, {}, 5, 4},
        TimingCase {"TooShortBecomesOneThirtieth", 0.01, {}, 1, 30},
        TimingCase {"FiveImagesPerSecond", {}, 5, 1, 5},
        TimingCase {"ThirtyImagesPerSecond", {}, 30, 1, 30}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(TerminalMessages, ErrorBoxBecomesOneLineWithoutTheScreenshotRequest)
{
    const QString box = QStringLiteral(
        "Path not found\r\nin Stillquay2021/08/31.Form1.PushButton2_Click at line 146\r\r"
        "Please email screenshot of this message to support@stillreel-studio.org");
    // Under the title "Application Error" the box becomes "error: " plus its first line, the
    // location line goes in parentheses, and the text after the doubled carriage return is
    // dropped.
    EXPECT_EQ(messageLine(box, QStringLiteral("Application Error")),
        QStringLiteral("error: Path not found (in Stillquay2021/08/31.Form1.PushButton2_Click "
                       "at line 146)"));
    // Under any other title, runs of CR and LF collapse into single spaces.
    EXPECT_EQ(messageLine(QStringLiteral("Done.\r\n\r\nPlease open"), QStringLiteral("Stillreel")),
        QStringLiteral("Done. Please open"));
}

// The text is UTF-16, so non-ASCII names and characters beyond the basic plane arrive as a file
// name would.
struct ShownNameCase {
    const char* name;
    const char16_t* text;
    const char* shown;
};

void PrintTo(const ShownNameCase& c, std::ostream* os)
{
    *os << c.name;
}

class ShownName : public testing::TestWithParam<ShownNameCase> { };

TEST_P(ShownName, ReachesTheTerminalWithoutControlCharacters)
{
    const QString shown = terminalText(QString::fromUtf16(GetParam().text));
    EXPECT_EQ(shown.toStdString(), GetParam().shown);
}

// Controls with a C escape get it (\n, \r, \t, \a, \b, \v, \f), and other C0 controls and DEL get
// three-digit octal (0x1b is \033, 0x7f is \177). The C1 character U+009B is given as octal of its
// UTF-8 bytes, and a backslash is doubled so that escaped and literal text cannot be confused.
INSTANTIATE_TEST_SUITE_P(Terminal, ShownName,
    testing::Values(ShownNameCase {"PlainStaysAsItIs", u"/pics/Été 1.jpg", "/pics/Été 1.jpg"},
        ShownNameCase {"TitleChangeAndClear", u"/a/\x1b]0;owned\a\x1b[2J.jpg",
            "/a/\\033]0;owned\\a\\033[2J.jpg"},
        ShownNameCase {"LineBreaksAndTab", u"a\nb\rc\td.png", "a\\nb\\rc\\td.png"},
        ShownNameCase {"BackspaceVerticalTabFormFeed", u"a\b\v\f", "a\\b\\v\\f"},
        ShownNameCase {"NulAndOtherC0", u"x\x01y\x1f", "x\\001y\\037"},
        ShownNameCase {"Delete", u"x\x7fy", "x\\177y"},
        ShownNameCase {"C1ControlSequenceIntroducer",
            u"x\x9b"
            u"2J",
            "x\\302\\2332J"},
        ShownNameCase {"BackslashDoubled", u"a\\033b", "a\\\\033b"},
        ShownNameCase {"BeyondTheBasicPlane", u"\U0001F600.png", "\U0001F600.png"}),
    [](const auto& row) { return std::string(row.param.name); });

// A name's own line break is no line break of the message: it is shown, not obeyed.
TEST(TerminalMessages, KeepALineBreakOfANameForTheTerminalToShow)
{
    // Only CR/LF runs of the message are joined; a lone \n inside a name stays, for terminal
    // escaping to show later.
    EXPECT_EQ(messageLine(QStringLiteral("cannot read /a\nb.jpg: not a picture\r\n\r\nok"),
                  QStringLiteral("Stillreel")),
        QStringLiteral("cannot read /a\nb.jpg: not a picture ok"));
    EXPECT_EQ(messageLine(QStringLiteral("Cannot read picture /a\nb.png\r\nin X at line 154\r\r"
                                         "Please email screenshot of this message to s@x"),
                  QStringLiteral("Application Error")),
        QStringLiteral("error: Cannot read picture /a\nb.png (in X at line 154)"));
}

TEST(TerminalMessages, CompressionIsAnsweredFromTheFlags)
{
    const auto* mjpeg = stillreel::avi::findCodecByShortName(QStringLiteral("mjpeg"));
    // Motion JPEG when built in, otherwise raw, so the test runs in every build.
    const QString name = mjpeg ? mjpeg->shortName : QStringLiteral("raw");
    const stillreel::avi::CompressOptions options = compressionFor(name, 75, 12);
    EXPECT_EQ(options.fccHandler, stillreel::avi::findCodecByShortName(name)->fccHandler);
    // Quality is given in percent and scaled by 100, so 75 becomes 7500. Asking for a key frame
    // every 12 frames also sets the key-frames flag.
    EXPECT_EQ(options.quality, 7500u);
    EXPECT_EQ(options.keyFrameEvery, 12u);
    EXPECT_TRUE(options.flags & stillreel::avi::kSaveOptionsKeyFrames);
}

TEST(TerminalProgress, EstimatesTheTimeLeftOnlyOnceItMeansSomething)
{
    // At 50% after 500 ms no time left is estimated yet. At 25% after 10 000 ms, a quarter took 10
    // s, so the other three quarters are estimated at 30 s, shown as ~0:30; the percentage is
    // padded to three places.
    EXPECT_FALSE(progressLine(0.5, QStringLiteral("Processing: a.jpg"), 500)
                     .contains(QStringLiteral("left")));
    const QString line = progressLine(0.25, QStringLiteral("Processing: a.jpg"), 10'000);
    EXPECT_TRUE(line.contains(QStringLiteral(" 25%  Processing: a.jpg  ~0:30 left")))
        << line.toStdString();
    // 3723 seconds are 1 h, 2 min and 3 s; minutes and seconds take two digits.
    EXPECT_EQ(clockText(3723), QStringLiteral("1:02:03"));
}

} // namespace
