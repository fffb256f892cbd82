/*
 * Turns the tool's argument list into a ParseOutcome. parseCommandLine registers every option with
 * QCommandLineParser and returns early for help, version or --codec list. Otherwise readRunOptions
 * fills CliOptions step by step and stops at the first usage error, whose text it hands back.
 * Notes that do not stop the run, such as a timing note or a flag without effect on the chosen
 * codec, collect in outcome.warnings. Codec, container and sound codec are settled in that order,
 * because an MP4 output may replace the default codec and each later check depends on the earlier
 * choice. The usage, help, version and codec-list texts are also built here.
 */
#include "clioptions.h"

#include "engine/timing.h"
#include "engine/videowriter.h"
#include "platform/codecs.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QLocale>
#include <algorithm>
#include <cmath>

namespace stillreel::cli {

namespace {

// Option names as the parser looks them up; each must match the spelling registered in
// describeOptions, and the music flags reappear in warnings as --name.
const QString kPause = QStringLiteral("pause");
const QString kFps = QStringLiteral("fps");
const QString kCodec = QStringLiteral("codec");
const QString kQuality = QStringLiteral("quality");
const QString kKeyFrameEvery = QStringLiteral("keyframe-every");
const QString kMjpegCopy = QStringLiteral("mjpeg-copy");
const QString kExt = QStringLiteral("ext");
// Short names; describeOptions pairs them with a long spelling, and isSet answers to either.
const QString kQuiet = QStringLiteral("q");
const QString kOutput = QStringLiteral("o");
const QString kHelp = QStringLiteral("help");
const QString kVersion = QStringLiteral("version");
// Not an option: the --codec value that asks for the codec list instead of a run.
const QString kListWord = QStringLiteral("list");
const QString kMusic = QStringLiteral("music");
const QString kFitToMusic = QStringLiteral("fit-to-music");
const QString kFadeOut = QStringLiteral("fade-out");
const QString kLoopMusic = QStringLiteral("loop-music");
const QString kAudioCodec = QStringLiteral("audio-codec");
const QString kFormat = QStringLiteral("format");
// Upper bound of --fade-out, one hour; readMusicOptions refuses a larger value rather than
// bringing it down.
constexpr double kMaxFadeOutSeconds = 3600;
const QString kCrossfade = QStringLiteral("crossfade");
const QString kPanZoom = QStringLiteral("pan-zoom");
const QString kFill = QStringLiteral("fill");
const QString kMotionFps = QStringLiteral("motion-fps");
// Upper bound of --crossfade, a day, the same number the range error quotes.
constexpr double kMaxCrossfadeSeconds = 86400;

void describeOptions(QCommandLineParser& parser)
{
    // A single dash followed by several letters is read as several short options, so a single dash
    // never introduces a long option.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    // Options given after positional arguments still count as options, so INPUT paths may come
    // before -o.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    parser.addOptions({
        {kPause,
            QStringLiteral("Show each image for SECONDS seconds (default 3), to the millisecond, "
                           "from 1/30 s to a day (86400); a pause outside that is brought to its "
                           "nearer end, with a note."),
            QStringLiteral("SECONDS")},
        {kFps,
            QStringLiteral("Show N images per second instead, 1 to 30; N is made whole (a half "
                           "to the even neighbour: 2.5 gives 2) and kept within 1 to 30, with a "
                           "note."),
            QStringLiteral("N")},
        {kCodec,
            QStringLiteral("Compress with codec NAME (default mjpeg); 'list' shows the "
                           "codecs."),
            QStringLiteral("NAME")},
        {kQuality, QStringLiteral("Quality of a lossy codec, 1 to 100 (default 90)."),
            QStringLiteral("Q")},
        {kKeyFrameEvery,
            QStringLiteral("Make every Nth frame a key frame, 1 to 10000 (codecs that predict "
                           "between frames)."),
            QStringLiteral("N")},
        {kMjpegCopy,
            QStringLiteral("With the mjpeg codec, keep a JPEG photo that fills the frame "
                           "exactly, upright, baseline, with chroma halved both ways, as it is: "
                           "its own data becomes the frame, without loss or recompression, only "
                           "its EXIF and other blocks left out. Every other picture is "
                           "compressed as usual. Off by default.")},
        {kExt,
            QStringLiteral("From folders take only files with extension EXT (for example "
                           "jpg); files named directly are always taken."),
            QStringLiteral("EXT")},
        {kMusic,
            QStringLiteral("Put the music of FILE under the pictures (MP3, Ogg, Opus, FLAC, WAV, "
                           "M4A); given more than once, the files play one after another."),
            QStringLiteral("FILE")},
        {kFitToMusic,
            QStringLiteral("Give every picture the same share of the music's length, so the "
                           "show ends with the music (instead of the pictures keeping their "
                           "timing).")},
        {kFadeOut,
            QStringLiteral("Music longer than the show fades out over its last SECONDS seconds "
                           "(default 2; 0 cuts it off)."),
            QStringLiteral("SECONDS")},
        {kLoopMusic,
            QStringLiteral("Music shorter than the show starts again instead of leaving the "
                           "rest silent.")},
        {kAudioCodec,
            QStringLiteral("Store the sound as NAME. AVI: pcm (default: exact to the sample, plays "
                           "everywhere) or mp3 (about a seventh of the size); MP4: aac (the "
                           "default); Matroska: flac (default, lossless) or pcm."),
            QStringLiteral("NAME")},
        {kCrossfade,
            QStringLiteral("Fade each picture into the next over SECONDS seconds, half from the "
                           "end of one and half from the start of the next, so the show lasts "
                           "exactly as long as without (0: none). Makes a moving video."),
            QStringLiteral("SECONDS")},
        {kPanZoom,
            QStringLiteral("Move slowly over each picture, zooming gently in or out. Makes a "
                           "moving video.")},
        {kFill,
            QStringLiteral("Around a picture of another shape than the video: black (default), "
                           "crop (enlarge it to fill the frame) or blur (the picture itself, "
                           "blurred and darkened, behind it). Makes a moving video."),
            QStringLiteral("MODE")},
        {kMotionFps,
            QStringLiteral("Frames per second of a moving video: 25, 30 (default), 50 or 60."),
            QStringLiteral("N")},
        {{kQuiet, QStringLiteral("quiet")}, QStringLiteral("Show no progress bar.")},
        {{kOutput, QStringLiteral("output")},
            QStringLiteral("Write the video to OUTPUT: a folder (the video is output.avi in "
                           "it, or output.mp4 or output.mkv with --format) or a file name "
                           "ending in .avi, .mp4 or .mkv, which sets the file type."),
            QStringLiteral("OUTPUT")},
        {kFormat,
            QStringLiteral("Write the video as TYPE: avi (default), mp4 (H.264 by default, "
                           "AAC sound) or mkv (Matroska, FLAC sound)."),
            QStringLiteral("TYPE")},
        {{QStringLiteral("h"), kHelp}, QStringLiteral("Show this help and exit.")},
        {kVersion, QStringLiteral("Show the version and exit.")},
    });
    parser.addPositionalArgument(QStringLiteral("INPUT"),
        QStringLiteral("Image files, taken in the order given, and folders, scanned with all "
                       "their sub-folders."),
        QStringLiteral("INPUT..."));
}

// The file type a name ending ("avi", "MP4", "mkv") stands for; nullopt for another.
std::optional<media::Container> containerForSuffix(const QString& suffix)
{
    // Compares case-insensitively with each container's own suffix, so 'MP4' and 'mp4' both give
    // Mp4; the same words serve both --format and the output name's extension.
    for (const media::Container container :
        {media::Container::Avi, media::Container::Mp4, media::Container::Matroska}) {
        if (suffix.compare(media::containerSuffix(container), Qt::CaseInsensitive) == 0) {
            return container;
        }
    }
    return std::nullopt;
}

// A name with another video extension would get a stream under a misleading name; say so
// before any work. A folder may have a dot in its name.
QString outputNameError(const QString& output)
{
    const QFileInfo info(output);
    // An existing folder passes whatever its name, e.g. a folder named 'trip.v2'.
    if (info.isDir()) {
        return {};
    }
    const QString suffix = info.suffix();
    // A name without an extension passes, and so does a known suffix; only a suffix that names no
    // container, such as out.mov, is refused.
    if (suffix.isEmpty() || containerForSuffix(suffix)) {
        return {};
    }
    return QStringLiteral("cannot write %1: the video is written as AVI, MP4 or Matroska, not "
                          ".%2; end the name in .avi, .mp4 or .mkv or give an existing folder")
        .arg(output, suffix);
}

// The file type from the output's name or --format, and the codec MP4 starts with; the usage
// error, or empty.
QString readContainer(const QCommandLineParser& parser, CliOptions& options)
{
    std::optional<media::Container> given;
    if (parser.isSet(kFormat)) {
        // The --format value goes through the same suffix lookup, so an unknown word is refused
        // before the output name is looked at.
        given = containerForSuffix(parser.value(kFormat));
        if (!given) {
            return QStringLiteral("--format must be avi, mp4 or mkv, not '%1'")
                .arg(parser.value(kFormat));
        }
    }
    const QFileInfo info(options.output);
    // A folder gives no file type, even with a dot in its name.
    const std::optional<media::Container> named
        = info.isDir() ? std::nullopt : containerForSuffix(info.suffix());
    // A conflict only arises when both speak and differ: -o show.mp4 --format mkv is refused,
    // while -o show.mp4 --format mp4 passes.
    if (named && given && *named != *given) {
        return QStringLiteral("cannot write %1 as --format %2: the name says %3")
            .arg(options.output, parser.value(kFormat), media::containerName(*named));
    }
    // Precedence is the name, then --format, then AVI: -o out --format mp4 gives Mp4, and -o out
    // alone gives Avi.
    options.container = named ? *named : given.value_or(media::Container::Avi);
    // MP4 switches to h264 only when no --codec was given and h264 is in the codec table; an
    // explicit codec is kept and checked below.
    if (options.container == media::Container::Mp4 && !parser.isSet(kCodec)
        && avi::findCodecByShortName(QStringLiteral("h264")) != nullptr) {
        options.codec = QStringLiteral("h264");
    }
    const avi::CodecInfo* codec = avi::findCodecByShortName(options.codec);
    // Only MP4 and Matroska consult the container refusal; AVI is not checked here, and neither is
    // a codec missing from the table.
    if (options.container != media::Container::Avi && codec != nullptr) {
        if (const QString refusal = avi::containerRefusal(*codec, options.container);
            !refusal.isEmpty()) {
            return QStringLiteral("cannot write %1: %2").arg(options.output, refusal);
        }
    }
    return {};
}

QString rangeError(const QString& option, const QString& range, const QString& given)
{
    // E.g. ("quality", "a whole number from 1 to 100", "abc") gives: --quality must be a whole
    // number from 1 to 100, not 'abc'.
    return QStringLiteral("--%1 must be %2, not '%3'").arg(option, range, given);
}

// Accepts the C locale's decimal point and the user's own separator.
std::optional<double> readNumber(const QString& text)
{
    const QString trimmed = text.trimmed();
    bool ok = false;
    // The C locale is tried first, so '2.5' means two and a half everywhere; only if that fails is
    // the user's locale tried, so a locale with a decimal comma also reads '2,5' as 2.5.
    double value = QLocale::c().toDouble(trimmed, &ok);
    if (!ok) {
        value = QLocale().toDouble(trimmed, &ok);
    }
    // Non-finite results are refused here, so every caller's range check compares a finite value.
    if (!ok || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<int> readWholeNumber(const QString& text, int low, int high)
{
    bool ok = false;
    // Only the C locale is used and only integers are accepted, so '2.0' is refused.
    const int value = QLocale::c().toInt(text.trimmed(), &ok);
    // Bounds are inclusive and a value outside them fails rather than being clamped: 0 with low 1
    // gives nullopt.
    if (!ok || value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

QString defaultCodecName()
{
    // mjpeg when the table has it; otherwise the codec behind the platform's default handler;
    // otherwise the first available codec.
    if (const avi::CodecInfo* mjpeg = avi::findCodecByShortName(QStringLiteral("mjpeg"))) {
        return mjpeg->shortName;
    }
    const avi::CodecInfo* fallback = avi::findCodecByHandler(avi::defaultCodecHandler());
    // front() requires at least one available codec.
    return fallback ? fallback->shortName : avi::availableCodecs().front().shortName;
}

QStringList codecNames()
{
    // Short names in table order, joined into the unknown-codec message.
    QStringList names;
    for (const avi::CodecInfo& codec : avi::availableCodecs()) {
        names << codec.shortName;
    }
    return names;
}

// The music flags; returns the usage error, or empty.
QString readMusicOptions(const QCommandLineParser& parser, ParseOutcome& outcome)
{
    MusicChoice& music = outcome.options.music;
    // Each --music keeps its place, so the files play in command-line order; an empty value such
    // as --music= is a usage error.
    for (const QString& path : parser.values(kMusic)) {
        if (path.isEmpty()) {
            return QStringLiteral("--music needs a file name");
        }
        music.paths.push_back(path);
    }
    // Without music the four music flags only draw a warning, yet they are still parsed below, so
    // a bad --fade-out or --audio-codec value is an error even then.
    if (music.silent()) {
        for (const QString& flag : {kFitToMusic, kFadeOut, kLoopMusic, kAudioCodec}) {
            if (parser.isSet(flag)) {
                outcome.warnings << QStringLiteral("--%1 has no effect without --music").arg(flag);
            }
        }
    }
    if (parser.isSet(kFitToMusic)) {
        music.fit.fit = MusicFit::PicturesToMusic;
    }
    music.fit.loop = parser.isSet(kLoopMusic);
    if (parser.isSet(kFadeOut)) {
        const std::optional<double> seconds = readNumber(parser.value(kFadeOut));
        if (!seconds || *seconds < 0 || *seconds > kMaxFadeOutSeconds) {
            return rangeError(kFadeOut, QStringLiteral("a number of seconds from 0 to 3600"),
                parser.value(kFadeOut));
        }
        // Stored as whole milliseconds: 2.5 s gives 2500, and 0.0004 s rounds to 0.
        music.fit.fadeOutMilliseconds = qRound64(*seconds * 1000);
    }
    if (parser.isSet(kAudioCodec)) {
        // An unknown name gives an empty codec; whether a known codec suits the container is
        // checked later in readRunOptions, once the container is final.
        music.codec = audioCodecFromName(parser.value(kAudioCodec));
        if (!music.codec) {
            return QStringLiteral("--audio-codec must be pcm, mp3, aac or flac, not '%1'")
                .arg(parser.value(kAudioCodec));
        }
    }
    return {};
}

// The motion flags; returns the usage error, or empty.
QString readMotionOptions(const QCommandLineParser& parser, MotionChoice& motion)
{
    // Any one motion flag turns motion on, even --crossfade 0, which fades nothing.
    motion.on = parser.isSet(kCrossfade) || parser.isSet(kPanZoom) || parser.isSet(kFill)
        || parser.isSet(kMotionFps);
    if (parser.isSet(kCrossfade)) {
        const std::optional<double> seconds = readNumber(parser.value(kCrossfade));
        if (!seconds || *seconds < 0 || *seconds > kMaxCrossfadeSeconds) {
            return rangeError(kCrossfade, QStringLiteral("a number of seconds from 0 to 86400"),
                parser.value(kCrossfade));
        }
        // E.g. 1.25 s gives 1250 ms.
        motion.crossfadeMilliseconds = qRound64(*seconds * 1000);
    }
    motion.options.panZoom = parser.isSet(kPanZoom);
    if (parser.isSet(kFill)) {
        // Trimmed and lower-cased, so ' Crop ' is accepted; the error still quotes the value as
        // typed.
        const QString fill = parser.value(kFill).trimmed().toLower();
        if (fill == QStringLiteral("black")) {
            motion.options.fill = MotionFill::Black;
        } else if (fill == QStringLiteral("crop")) {
            motion.options.fill = MotionFill::Crop;
        } else if (fill == QStringLiteral("blur")) {
            motion.options.fill = MotionFill::Blur;
        } else {
            return rangeError(kFill, QStringLiteral("black, crop or blur"), parser.value(kFill));
        }
    }
    if (parser.isSet(kMotionFps)) {
        // The 1 to 1000 range only guards the parse; the real rule is membership in kMotionRates,
        // so 24 reads fine but is refused.
        const std::optional<int> rate = readWholeNumber(parser.value(kMotionFps), 1, 1000);
        if (!rate
            || std::find(std::begin(kMotionRates), std::end(kMotionRates), uint32_t(*rate))
                == std::end(kMotionRates)) {
            return rangeError(
                kMotionFps, QStringLiteral("25, 30, 50 or 60"), parser.value(kMotionFps));
        }
        motion.rate = uint32_t(*rate);
    }
    return {};
}

// Fills outcome.options from the parsed flags; returns the usage error, or empty.
QString readRunOptions(const QCommandLineParser& parser, ParseOutcome& outcome)
{
    CliOptions& options = outcome.options;
    // Checked first, so the clash is reported even when either value is also unreadable.
    if (parser.isSet(kPause) && parser.isSet(kFps)) {
        return QStringLiteral("--pause and --fps cannot be used together; choose one");
    }
    // The window's timing rule: a value the video cannot show is brought to the nearest it
    // can, and said on one line.
    const auto note = [&](const QString& text) {
        // Turns a sentence from the timing rule into a warning line: first letter lower-cased and
        // one trailing full stop dropped, so 'Rounded to 2.' becomes 'rounded to 2'. An empty note
        // adds nothing, which also keeps line[0] valid.
        if (!text.isEmpty()) {
            QString line = text;
            line[0] = line[0].toLower();
            line.chop(line.endsWith(QLatin1Char('.')) ? 1 : 0);
            outcome.warnings << line;
        }
    };
    if (parser.isSet(kFps)) {
        const std::optional<double> perSecond = readNumber(parser.value(kFps));
        // Any finite number passes here; chooseImagesPerSecond is consulted only for its note, and
        // the value is stored as typed for the engine to apply the same rule.
        if (!perSecond) {
            return rangeError(
                kFps, QStringLiteral("a number of images per second, 1 to 30"), parser.value(kFps));
        }
        options.timing.imagesPerSecond = perSecond;
        note(chooseImagesPerSecond(*perSecond).note);
    } else {
        // The default pause is stored even without --pause, so exactly one of the two timing
        // fields ends up set.
        options.timing.pauseSeconds = kDefaultPauseSeconds;
        if (parser.isSet(kPause)) {
            const std::optional<double> pause = readNumber(parser.value(kPause));
            const std::optional<TimingChoice> choice
                = pause ? choosePause(*pause) : std::optional<TimingChoice>();
            // An unreadable number and a pause that choosePause rejects both end in the same range
            // error; a pause it merely adjusts comes with a note.
            if (!choice) {
                return rangeError(
                    kPause, QStringLiteral("a number of seconds above 0"), parser.value(kPause));
            }
            options.timing.pauseSeconds = pause;
            note(choice->note);
        }
    }

    // Set before --codec so that a missing flag still leaves a valid name; readContainer may later
    // replace it with h264 for MP4.
    options.codec = defaultCodecName();
    if (parser.isSet(kCodec)) {
        // Looked up by its lower-cased name, so --codec MJPEG works; the stored name is the
        // table's own spelling.
        const avi::CodecInfo* codec = avi::findCodecByShortName(parser.value(kCodec).toLower());
        if (!codec) {
            return QStringLiteral("unknown codec '%1'; choose one of %2 (see --codec list)")
                .arg(parser.value(kCodec), codecNames().join(QStringLiteral(", ")));
        }
        options.codec = codec->shortName;
    }
    if (parser.isSet(kQuality)) {
        const std::optional<int> quality
            = readWholeNumber(parser.value(kQuality), kMinQuality, kMaxQuality);
        if (!quality) {
            return rangeError(
                kQuality, QStringLiteral("a whole number from 1 to 100"), parser.value(kQuality));
        }
        options.quality = *quality;
        options.qualityGiven = true;
        // Judged by the codec chosen so far, before readContainer may switch an MP4 output to
        // h264.
        const avi::CodecInfo* codec = avi::findCodecByShortName(options.codec);
        if (codec && !codec->lossy) {
            outcome.warnings << QStringLiteral("--quality has no effect on the lossless codec %1")
                                    .arg(codec->shortName);
        }
    }
    if (parser.isSet(kKeyFrameEvery)) {
        // keyFrameEvery stays empty unless the flag is given; an unreadable or out-of-range value
        // also leaves it empty and returns the error.
        options.keyFrameEvery
            = readWholeNumber(parser.value(kKeyFrameEvery), kMinKeyFrameEvery, kMaxKeyFrameEvery);
        if (!options.keyFrameEvery) {
            return rangeError(kKeyFrameEvery, QStringLiteral("a whole number from 1 to 10000"),
                parser.value(kKeyFrameEvery));
        }
    }
    options.keepFittingPhotos = parser.isSet(kMjpegCopy);
    // Compared with the codec as chosen so far, which is also before readContainer runs.
    if (options.keepFittingPhotos && options.codec != QStringLiteral("mjpeg")) {
        outcome.warnings
            << QStringLiteral("--mjpeg-copy has no effect on the codec %1").arg(options.codec);
    }
    if (parser.isSet(kExt)) {
        options.extension = parser.value(kExt);
        // One leading dot is dropped, so '.jpg' and 'jpg' are the same; '.' alone, which becomes
        // empty, and any '/' are refused.
        if (options.extension.startsWith(QLatin1Char('.'))) {
            options.extension.remove(0, 1);
        }
        if (options.extension.isEmpty() || options.extension.contains(QLatin1Char('/'))) {
            return QStringLiteral("--ext must be a file extension such as jpg, not '%1'")
                .arg(parser.value(kExt));
        }
    }
    // The music and motion flags are read after codec and timing, so their errors only surface
    // when the earlier flags are valid.
    if (QString error = readMusicOptions(parser, outcome); !error.isEmpty()) {
        return error;
    }
    if (QString error = readMotionOptions(parser, options.motion); !error.isEmpty()) {
        return error;
    }
    options.quiet = parser.isSet(kQuiet);

    // -o is required, and an empty value counts as none.
    if (!parser.isSet(kOutput) || parser.value(kOutput).isEmpty()) {
        return QStringLiteral("no output given; name a folder or an .avi file with -o");
    }
    options.output = parser.value(kOutput);
    // The name is checked before the container, so an unknown extension is reported as such rather
    // than as a clash with --format.
    if (QString error = outputNameError(options.output); !error.isEmpty()) {
        return error;
    }
    if (QString error = readContainer(parser, options); !error.isEmpty()) {
        return error;
    }
    // The sound codec can only be judged now that the container is final, e.g. whether flac suits
    // an .mp4 output.
    if (options.music.codec) {
        if (const QString refusal = soundCodecRefusal(options.container, *options.music.codec);
            !refusal.isEmpty()) {
            return QStringLiteral("--audio-codec: ") + refusal;
        }
    }
    // Inputs are checked last, so a command with no INPUT still reports the earlier mistakes
    // first.
    options.inputs = parser.positionalArguments();
    if (options.inputs.isEmpty()) {
        return QStringLiteral("no input given; name image files or folders after the options");
    }
    return {};
}

} // namespace

ParseOutcome parseCommandLine(const QStringList& arguments)
{
    ParseOutcome outcome;
    QCommandLineParser parser;
    describeOptions(parser);
    // Qt's own error text (unknown option, missing value) becomes the error, and the action stays
    // UsageError.
    if (!parser.parse(arguments)) {
        outcome.error = parser.errorText();
        return outcome;
    }
    // Help, version and the codec list come before every run check, so 'stillreel --help' needs no
    // -o or INPUT.
    if (parser.isSet(kHelp)) {
        outcome.action = ParseOutcome::Action::Help;
        return outcome;
    }
    if (parser.isSet(kVersion)) {
        outcome.action = ParseOutcome::Action::Version;
        return outcome;
    }
    // Only the word 'list', in any case, asks for the list; any other value is validated later as
    // a codec name.
    if (parser.isSet(kCodec) && parser.value(kCodec).compare(kListWord, Qt::CaseInsensitive) == 0) {
        outcome.action = ParseOutcome::Action::ListCodecs;
        return outcome;
    }
    // The action becomes Run only when the error is empty; otherwise it stays at the UsageError
    // default, with the message in error.
    outcome.error = readRunOptions(parser, outcome);
    if (outcome.error.isEmpty()) {
        outcome.action = ParseOutcome::Action::Run;
    }
    return outcome;
}

QString usageText()
{
    return QStringLiteral(
        "Usage: stillreel [--pause SECONDS | --fps N] [--codec NAME] [--quality Q]\n"
        "                 [--keyframe-every N] [--mjpeg-copy] [--ext EXT]\n"
        "                 [--music FILE]... [--fit-to-music] [--fade-out SECONDS]\n"
        "                 [--loop-music] [--audio-codec NAME] [--format TYPE]\n"
        "                 [--crossfade SECONDS] [--pan-zoom] [--fill MODE] [--motion-fps N]\n"
        "                 [-q] -o OUTPUT INPUT...\n"
        "       stillreel --codec list\n"
        "       stillreel --help | --version\n");
}

QString helpText()
{
    QCommandLineParser parser;
    describeOptions(parser);
    // Qt's own text starts with a generic usage line; ours says which flags go together.
    QString generated = parser.helpText();
    // Everything before 'Options:', which is Qt's generated usage line, is cut; if the marker is
    // missing, the whole text is kept.
    const qsizetype optionsAt = generated.indexOf(QStringLiteral("Options:"));
    const QString optionsPart = optionsAt >= 0 ? generated.mid(optionsAt) : generated;
    return usageText()
        + QStringLiteral(
            "\n"
            "Turns still pictures into a slideshow video (AVI, MP4 or Matroska). Every\n"
            "picture becomes one frame, fitted on black into the size of the largest picture.\n"
            "\n")
        + optionsPart
        + QStringLiteral(
            "\n"
            "Folders are scanned breadth-first, in natural name order; names beginning\n"
            "with '~' and hidden files are left out. Pictures that cannot be read are\n"
            "named on stderr and left out of the video. Messages show control\n"
            "characters in names escaped, as 'ls -b' does (\\033 for ESC, \\n for a line\n"
            "break), and a backslash doubled.\n"
            "\n"
            "With music, the sound is exactly as long as the pictures: 48000 samples a\n"
            "second for every second they show. Several files are joined without a gap.\n"
            "A music file that cannot be read stops the run before anything is written.\n"
            "\n"
            "Exit status: 0 the video was written, 1 no video was written (the reason is\n"
            "on stderr), 2 the command line was wrong.\n"
            "\n"
            "Examples:\n"
            "  stillreel -o ~/Videos ~/Pictures/holiday\n"
            "  stillreel --fps 2 --codec h264 -o trip.avi day1 day2 cover.png\n"
            "  stillreel --music a.mp3 --music b.ogg --fit-to-music -o show.avi pics\n");
}

QString versionText()
{
    // STILLREEL_VERSION is joined by string-literal concatenation, so it must be a macro that
    // expands to a string literal.
    return QStringLiteral("stillreel " STILLREEL_VERSION "\n");
}

QString codecListText()
{
    const QString defaultName = defaultCodecName();
    QString text;
    for (const avi::CodecInfo& codec : avi::availableCodecs()) {
        // leftJustified(8) pads short names to a column of eight; longer names are not cut and
        // push the rest of the line right.
        QString line = codec.shortName.leftJustified(8) + codec.displayName;
        if (!codec.description.isEmpty()) {
            line += QStringLiteral(": ") + codec.description;
        }
        // The default mark follows defaultCodecName, so it shows mjpeg when that is available, not
        // the h264 an MP4 output would switch to.
        if (codec.shortName == defaultName) {
            line += QStringLiteral(" (default)");
        }
        text += line + QLatin1Char('\n');
    }
    return text;
}

} // namespace stillreel::cli
