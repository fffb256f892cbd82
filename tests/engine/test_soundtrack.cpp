/*
 * Tests of the soundtrack engine: probing music files, reading them back through SoundtrackReader
 * as interleaved stereo floats at 48 kHz, and the plain arithmetic of planSound, showSampleCount,
 * timingForMusic and showLength. Each test makes its sound files with the ffmpeg tool into a
 * MusicFolder, probes them into MusicTrack values, and hands the tracks with a SoundPlan to a
 * reader. readAll then drains the reader until read returns false or no frames. The checks compare
 * sample counts and measure levels with rms over stretches of one channel. A FrameTiming {a, b} is
 * a/b pictures a second, so {1, 3} is three seconds a picture.
 */
#include "engine/soundtrack.h"

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <numbers>
#include <unistd.h>

using namespace stillreel;

namespace {

// Music files made for each test by the ffmpeg tool, into a scratch folder.
class MusicFolder {
public:
    // The file need not exist: a path to nothing is how the missing-file case is built.
    QString path(const QString& name) const { return m_dir.filePath(name); }

    // `source` is a sound source expression of the tool ("sine=...", "aevalsrc=...").
    QString make(const QString& name, const QString& source, const QStringList& output = {})
    {
        // An error log level keeps stderr to what is worth showing on failure, -nostdin keeps the
        // tool from waiting on the terminal, -y overwrites, and -f lavfi makes `source` a
        // generated sound instead of an input file.
        QStringList arguments {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
            QStringLiteral("error"), QStringLiteral("-nostdin"), QStringLiteral("-y"),
            QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), source};
        // The output options must come after the input and before the output path, because the
        // tool applies options to the file that follows them.
        arguments << output << path(name);
        QProcess tool;
        tool.start(QStringLiteral("ffmpeg"), arguments);
        // A hang past two minutes or a nonzero exit fails the test, but the path is still
        // returned, so the probe that follows reports the missing or bad file as well.
        const bool finished = tool.waitForFinished(120000);
        EXPECT_TRUE(finished && tool.exitCode() == 0)
            << name.toStdString() << ": " << tool.readAllStandardError().toStdString();
        return path(name);
    }

    // The QFile closes when it is destroyed on return, so the bytes are on disk before the path is
    // used; the path is returned even if opening failed.
    QString write(const QString& name, const QByteArray& bytes) const
    {
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path(name);
    }

private:
    // The scratch folder and every file made in it are removed when the MusicFolder is destroyed,
    // so no path it returns may be used after that.
    QTemporaryDir m_dir;
};

// A sine of amplitude 0.5, whose level (rms) is about 0.354; tone(1000, 8000, 0.5) gives
// "aevalsrc=0.5*sin(2*PI*1000*t):s=8000:d=0.5".
QString tone(double frequency, int rate, double seconds)
{
    return QStringLiteral("aevalsrc=0.5*sin(2*PI*%1*t):s=%2:d=%3")
        .arg(frequency)
        .arg(rate)
        .arg(seconds);
}

// A failed probe is a non-fatal failure, and the default MusicTrack is returned so the test can go
// on.
MusicTrack probed(const QString& path)
{
    MusicTrack track;
    QString reason;
    EXPECT_TRUE(probeMusicFile(path, track, reason)) << reason.toStdString();
    return track;
}

// Every sample the reader yields, interleaved, read in uneven pieces.
std::vector<float> readAll(SoundtrackReader& reader, int64_t* maxHeld = nullptr)
{
    std::vector<float> all;
    // 3001 frames of two channels: an odd size, so pieces do not line up with the decoder's packet
    // sizes.
    std::vector<float> piece(2 * 3001);
    int64_t got = 0;
    int64_t held = 0;
    // The loop ends either on a failure (read returns false) or at the end (no frames); an empty
    // reason afterwards tells that it was the end.
    while (reader.read(piece.data(), 3001, got) && got > 0) {
        all.insert(all.end(), piece.begin(), piece.begin() + got * 2);
        // Sampled after every piece, so the largest amount held at any point of the read is
        // recorded.
        held = std::max(held, reader.heldSamples());
    }
    EXPECT_TRUE(reader.reason().isEmpty()) << reader.reason().toStdString();
    if (maxHeld != nullptr) {
        *maxHeld = held;
    }
    return all;
}

// All other plan fields keep their defaults: no fitting, no fade.
SoundPlan plainPlan(int64_t samples, int64_t musicSamples)
{
    SoundPlan plan;
    plan.samples = samples;
    plan.musicSamples = musicSamples;
    return plan;
}

// The span [from, to) is counted in frames, and index i * 2 + channel picks one channel from the
// interleaved stereo; an empty span divides by 1 and gives 0.
double rms(const std::vector<float>& samples, int channel, int64_t from, int64_t to)
{
    double sum = 0;
    for (int64_t i = from; i < to; ++i) {
        sum += double(samples[size_t(i * 2 + channel)]) * samples[size_t(i * 2 + channel)];
    }
    return std::sqrt(sum / double(std::max<int64_t>(1, to - from)));
}

// A format to try, with the encoder options it needs and a filter of the rate and channel pairs
// that encoder takes.
struct FormatRow {
    const char* extension;
    QStringList codec;
    // How far the stated length may lie from the sound made, in 48 kHz samples: lossless
    // files are exact; a lossy file may add its last frame's padding where it keeps no
    // note of it.
    int64_t tolerance;
    // Combinations the encoder refuses are skipped instead of failing.
    bool (*takes)(int rate, int channels);
};

// Each format is tried at each rate and layout it takes; 0.5 s of tone must come out as 24000
// frames of stereo.
TEST(Soundtrack, EveryFormatRateAndLayoutIsReadToItsLengthAt48kStereo)
{
    const auto any = [](int, int) { return true; };
    const std::vector<FormatRow> formats {
        {"wav", {}, 0, any},
        {"flac", {}, 0, any},
        {"mp3", {QStringLiteral("-c:a"), QStringLiteral("libmp3lame")}, 0,
            [](int rate, int channels) { return rate <= 48000 && channels <= 2; }},
        {"ogg", {QStringLiteral("-c:a"), QStringLiteral("libvorbis")}, 0, any},
        {"opus", {QStringLiteral("-c:a"), QStringLiteral("libopus")}, 0,
            [](int rate, int) { return rate == 8000 || rate == 48000; }},
        {"m4a", {QStringLiteral("-c:a"), QStringLiteral("aac")}, 1024 * 48000 / 8000, any},
    };
    const std::vector<int> rates {8000, 22050, 44100, 48000, 96000};
    const std::vector<int> layouts {1, 2, 6};
    MusicFolder folder;
    for (const FormatRow& format : formats) {
        for (const int rate : rates) {
            for (const int channels : layouts) {
                if (!format.takes(rate, channels)) {
                    continue;
                }
                // For example "44100-2-libvorbis.ogg"; the second codec option is the encoder's
                // name, and "pcm" stands in where none is given.
                const QString name = QStringLiteral("%1-%2-%3.%4")
                                         .arg(rate)
                                         .arg(channels)
                                         .arg(format.codec.value(1, QStringLiteral("pcm")))
                                         .arg(QLatin1String(format.extension));
                SCOPED_TRACE(name.toStdString());
                QStringList output = format.codec;
                output << QStringLiteral("-ac") << QString::number(channels);
                const QString path = folder.make(name, tone(1000, rate, 0.5), output);
                const MusicTrack track = probed(path);
                // The extra 0.5 lets a tolerance of 0 still match a count that is exact.
                EXPECT_NEAR(double(track.samples), 24000.0, double(format.tolerance) + 0.5);
                EXPECT_EQ(track.sourceChannels, channels);

                SoundtrackReader reader({track}, plainPlan(track.samples, track.samples));
                const std::vector<float> sound = readAll(reader);
                ASSERT_EQ(int64_t(sound.size()), track.samples * 2);
                for (const int channel : {0, 1}) {
                    // Between 0.1 s and 0.4 s both output channels carry the tone, mono and
                    // six-channel files included.
                    EXPECT_GT(rms(sound, channel, 4800, 19200), 0.02) << "channel " << channel;
                }
                // The stated length is the sound's: no silence was counted in at the end.
                const double middle = rms(sound, 0, 4800, 19200);
                // The last 240 to 48 frames, 5 ms to 1 ms before the end, must hold at least half
                // the middle's level; silence counted into the length would fail this.
                EXPECT_GT(rms(sound, 0, track.samples - 240, track.samples - 48), middle / 2);
                const float peak = *std::max_element(sound.begin(), sound.end(),
                    [](float a, float b) { return std::abs(a) < std::abs(b); });
                // The conversion never takes a sample past full scale.
                EXPECT_LE(std::abs(peak), 1.0f);
            }
        }
    }
}

// One tone going on across two files of different rates stays one tone at the join.
TEST(Soundtrack, JoinsTracksWithoutAGapOrAStep)
{
    MusicFolder folder;
    // The second file's phase is shifted by its own start of 0.5 s, so the two files together are
    // one unbroken 440 Hz tone.
    const QString wave = QStringLiteral("0.4*sin(2*PI*440*(t+%1))");
    const QString first = folder.make(
        QStringLiteral("first.wav"), QStringLiteral("aevalsrc=%1:s=44100:d=0.5").arg(wave.arg(0)));
    const QString second = folder.make(QStringLiteral("second.flac"),
        QStringLiteral("aevalsrc=%1:s=22050:d=0.5").arg(wave.arg(0.5)));
    const std::vector<MusicTrack> tracks {probed(first), probed(second)};
    // 0.5 s at 44100 and at 22050 both count as 24000 frames at 48 kHz.
    ASSERT_EQ(tracks[0].samples, 24000);
    ASSERT_EQ(tracks[1].samples, 24000);

    SoundtrackReader reader(tracks, plainPlan(48000, 48000));
    const std::vector<float> sound = readAll(reader);
    ASSERT_EQ(sound.size(), 96000u);
    double worst = 0;
    // Within 480 frames (10 ms) either side of the join at frame 24000, each sample is compared
    // with the ideal tone at 48 kHz.
    for (int64_t i = 24000 - 480; i < 24000 + 480; ++i) {
        const double expected = 0.4 * std::sin(2 * std::numbers::pi * 440 * double(i) / 48000);
        worst = std::max(worst, std::abs(double(sound[size_t(i * 2)]) - expected));
    }
    // A single sample gained or lost at the join would be a step of 0.023 here.
    EXPECT_LT(worst, 0.015) << "largest step from the tone within 10 ms of the join";
}

// Two tracks, seven pictures: the pictures share the music and its last sample is the
// show's last.
TEST(Soundtrack, PicturesFittedToTwoTracksEndWithTheMusic)
{
    MusicFolder folder;
    // 0.5 s plus 0.7 s: 24000 + 33600 = 57600 frames.
    const std::vector<MusicTrack> tracks {
        probed(folder.make(QStringLiteral("a.ogg"), tone(440, 44100, 0.5),
            {QStringLiteral("-c:a"), QStringLiteral("libvorbis")})),
        probed(folder.make(QStringLiteral("b.wav"), tone(660, 32000, 0.7)))};
    ASSERT_EQ(totalSamples(tracks), 57600);
    FitOptions options;
    options.fit = MusicFit::PicturesToMusic;
    // Seven pictures over 1.2 s is 35/6 pictures a second, and 7 x 6/35 s x 48000 gives back 57600
    // exactly.
    const SoundPlan plan = planSound(7, {1, 1}, totalSamples(tracks), options);
    EXPECT_EQ(plan.timing, (FrameTiming {35, 6}));
    EXPECT_EQ(plan.samples, 57600);
    EXPECT_EQ(showLength(plan.timing, 7).text().toStdString(), "0:01.200");
    SoundtrackReader reader(tracks, plan);
    const std::vector<float> sound = readAll(reader);
    ASSERT_EQ(sound.size(), 57600u * 2);
    // The tone's level is about 0.354, so a level over 0.3 in the last 10 ms means the end is not
    // faded.
    EXPECT_GT(rms(sound, 0, 57600 - 480, 57600), 0.3) << "the music plays to the end";
}

// A step between two tracks (one ends high, the next starts at zero) is smoothed over a
// few milliseconds, not left as a click.
TEST(Soundtrack, SmoothsAStepAtAJoin)
{
    MusicFolder folder;
    // 0.1 s of a constant 0.5 then 0.1 s of silence: the join is at frame 4800, where an
    // unsmoothed step would be 0.5.
    const QString high
        = folder.make(QStringLiteral("high.wav"), QStringLiteral("aevalsrc=0.5:s=48000:d=0.1"));
    const QString low
        = folder.make(QStringLiteral("low.wav"), QStringLiteral("aevalsrc=0:s=48000:d=0.1"));
    const std::vector<MusicTrack> tracks {probed(high), probed(low)};
    SoundtrackReader reader(tracks, plainPlan(9600, 9600));
    const std::vector<float> sound = readAll(reader);
    ASSERT_EQ(sound.size(), 9600u * 2);
    float largestStep = 0;
    // From 100 frames before the join to 400 after, no neighbouring frames may differ by 0.01 or
    // more, so the change is spread over at least 50 frames.
    for (size_t i = 4800 - 100; i < 4800 + 400; ++i) {
        largestStep = std::max(largestStep, std::abs(sound[(i + 1) * 2] - sound[i * 2]));
    }
    EXPECT_LT(largestStep, 0.01f);
    // 240 frames is 5 ms at 48 kHz; by then the second track's own value, 0, is back.
    EXPECT_NEAR(sound[(4800 + 240) * 2], 0.0f, 1e-6f) << "the new track is itself after 5 ms";
}

TEST(Soundtrack, FadesOutToNothingAtTheEnd)
{
    MusicFolder folder;
    // Two seconds of music against one picture of one second (48000 frames): half the music is
    // cut, and the 500 ms fade covers 24000 frames.
    const MusicTrack track = probed(folder.make(QStringLiteral("long.wav"), tone(500, 48000, 2)));
    FitOptions options;
    options.fadeOutMilliseconds = 500;
    const SoundPlan plan = planSound(1, {1, 1}, track.samples, options);
    ASSERT_EQ(plan.samples, 48000);
    ASSERT_EQ(plan.fadeOutSamples, 24000);
    SoundtrackReader reader({track}, plan);
    const std::vector<float> sound = readAll(reader);
    ASSERT_EQ(sound.size(), 96000u);
    const double full = rms(sound, 0, 0, 24000);
    EXPECT_GT(full, 0.3);
    double previous = full;
    // Five windows of 4800 frames over the fade, each no louder than the one before, with 1e-3 of
    // slack.
    for (int64_t window = 24000; window < 48000; window += 4800) {
        const double level = rms(sound, 0, window, window + 4800);
        EXPECT_LT(level, previous + 1e-3) << "at sample " << window;
        previous = level;
    }
    EXPECT_LT(rms(sound, 0, 48000 - 480, 48000), 0.01);
    // Indices 95998 and 95999 are the last frame's two channels: the fade ends at exactly zero.
    EXPECT_EQ(sound[95998], 0.0f);
    EXPECT_EQ(sound[95999], 0.0f);

    options.fadeOutMilliseconds = 0;
    // With no fade the music is simply cut, and the last 10 ms are still at full level.
    SoundtrackReader cut({track}, planSound(1, {1, 1}, track.samples, options));
    const std::vector<float> hard = readAll(cut);
    EXPECT_GT(rms(hard, 0, 48000 - 480, 48000), 0.3) << "no fade: cut at full level";
}

TEST(Soundtrack, ShortMusicEndsInSilenceOrLoops)
{
    MusicFolder folder;
    const MusicTrack track
        = probed(folder.make(QStringLiteral("short.wav"), tone(300, 48000, 0.3)));
    // 0.3 s is 14400 frames, against a show of 48000.
    ASSERT_EQ(track.samples, 14400);
    FitOptions options;
    options.fadeOutMilliseconds = 0;

    // Without looping the music plays once and the rest of the show is exact silence.
    SoundtrackReader silent({track}, planSound(1, {1, 1}, track.samples, options));
    const std::vector<float> quiet = readAll(silent);
    ASSERT_EQ(quiet.size(), 96000u);
    EXPECT_GT(rms(quiet, 0, 0, 14400), 0.3);
    EXPECT_TRUE(
        std::all_of(quiet.begin() + 14400 * 2, quiet.end(), [](float s) { return s == 0; }));

    options.loop = true;
    SoundtrackReader looped({track}, planSound(1, {1, 1}, track.samples, options));
    const std::vector<float> again = readAll(looped);
    ASSERT_EQ(again.size(), 96000u);
    // Each pass is the first again, beyond the few milliseconds where it joins.
    for (const int64_t pass : {14400, 28800, 43200}) {
        float worst = 0;
        for (int64_t i = 240; i < std::min<int64_t>(14400, 48000 - pass); ++i) {
            for (const int c : {0, 1}) {
                worst = std::max(
                    worst, std::abs(again[size_t((pass + i) * 2 + c)] - again[size_t(i * 2 + c)]));
            }
        }
        EXPECT_LT(worst, 1e-4f) << "pass starting at " << pass;
    }
}

TEST(Soundtrack, ATrackShorterThanOnePicture)
{
    MusicFolder folder;
    const MusicTrack track = probed(folder.make(QStringLiteral("blip.wav"), tone(800, 22050, 0.1)));
    // 0.1 s at 22050 counts as 4800 frames at 48 kHz.
    ASSERT_EQ(track.samples, 4800);

    FitOptions toPictures;
    // One picture at half a picture a second is 2 s, 96000 frames; the music is shorter, so
    // nothing is cut and nothing fades.
    const SoundPlan under = planSound(1, {1, 2}, track.samples, toPictures);
    EXPECT_EQ(under.samples, 96000);
    EXPECT_EQ(under.fadeOutSamples, 0);
    SoundtrackReader reader({track}, under);
    const std::vector<float> sound = readAll(reader);
    ASSERT_EQ(sound.size(), 96000u * 2);
    EXPECT_GT(rms(sound, 0, 100, 4700), 0.2);
    // After the blip's 4800 frames, the rest is exact silence.
    EXPECT_EQ(rms(sound, 0, 4800, 96000), 0.0);

    FitOptions toMusic;
    toMusic.fit = MusicFit::PicturesToMusic;
    const SoundPlan fitted = planSound(1, {1, 2}, track.samples, toMusic);
    // Fitted to the music, the one picture lasts 0.1 s: 10 pictures a second.
    EXPECT_EQ(fitted.timing, (FrameTiming {10, 1}));
    EXPECT_EQ(fitted.samples, 4800);
}

// Arithmetic only: nothing is decoded.
TEST(SoundPlan, SampleCountsAreExact)
{
    struct Row {
        const char* name;
        FrameTiming timing;
        int64_t frames;
        int64_t samples;
    };
    // A seventh of a second is 48000 / 7 = 6857.14 frames, kept as 6857; half a frame, 48000 /
    // 96000, becomes 1; 4.5 s x 3 x 48000 = 648000; the 64-bit row is 2e9 one-second pictures,
    // 9.6e13 frames.
    const std::vector<Row> rows {
        {"sixty minutes of 1200 three-second pictures", {1, 3}, 1200, 172'800'000},
        {"thirty a second", {30, 1}, 100, 160'000},
        {"a seventh of a second rounds down", {7, 1}, 1, 6857},
        {"a half sample rounds up", {96000, 1}, 1, 1},
        {"a millisecond pause", {1000, 4500}, 3, 648'000},
        // 2e9 x (2^32 - 1) x 48000 is far past 64 bits on the way.
        {"past 64 bits on the way", {0xffffffffu, 0xffffffffu}, 2'000'000'000, 96'000'000'000'000},
        {"no frames", {1, 1}, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(showSampleCount(row.timing, row.frames), row.samples);
    }
}

TEST(SoundPlan, PicturesShareTheMusicExactly)
{
    struct Row {
        const char* name;
        int64_t pictures;
        int64_t musicSamples;
        FrameTiming timing;
        int64_t samples;
    };
    // 1200 pictures at 172800001/57600000 s each come to 172800001 frames exactly; 100 pictures
    // with one second of music are held to 30 a second, 160000 frames, and the music loops.
    const std::vector<Row> rows {
        {"sixty minutes, 1200 pictures", 1200, 172'800'000, {1, 3}, 172'800'000},
        {"a sample over sixty minutes", 1200, 172'800'001, {57'600'000, 172'800'001}, 172'800'001},
        {"three pictures in ten seconds", 3, 480'000, {3, 10}, 480'000},
        {"too short for thirty a second", 100, 48'000, {30, 1}, 160'000},
        {"a single picture", 1, 4800, {10, 1}, 4800},
    };
    FitOptions options;
    options.fit = MusicFit::PicturesToMusic;
    options.loop = true;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const SoundPlan plan = planSound(row.pictures, {1, 1}, row.musicSamples, options);
        // loop is asked for in the options, but the plan loops only where the show outruns the
        // music.
        EXPECT_EQ(plan.loop, plan.samples > row.musicSamples) << "loops only music too short";
        EXPECT_EQ(plan.timing, row.timing);
        EXPECT_EQ(plan.samples, row.samples);
        // The plan's count is always the one its timing gives, never the music's count taken as it
        // is.
        EXPECT_EQ(plan.samples, showSampleCount(plan.timing, row.pictures));
        EXPECT_EQ(plan.fadeOutSamples, 0);
    }
}

// Music whose exact share needs more than 32 bits: the nearest timing that fits, and the
// sample count follows from the timing chosen.
TEST(SoundPlan, NearestTimingWhenTheShareDoesNotFit)
{
    const int64_t music = 4'294'967'311; // a prime past 2^32: nothing cancels
    for (const int64_t pictures : {1, 7, 1200, 99'991}) {
        SCOPED_TRACE(pictures);
        const FrameTiming timing = timingForMusic(pictures, music);
        const int64_t samples = showSampleCount(timing, pictures);
        // Because the timing is rounded to fit, the show may end up to one frame away from the
        // music, and the timing stays within a relative 1e-9 of the exact share.
        EXPECT_LE(std::abs(samples - music), 1);
        const double exact = double(music) / (48000.0 * double(pictures));
        EXPECT_NEAR(timing.secondsPerFrame(), exact, exact * 1e-9);
    }
}

TEST(SoundPlan, MusicToPicturesFadesOnlyWhatIsCut)
{
    struct Row {
        const char* name;
        int64_t musicSamples;
        int64_t fadeMilliseconds;
        bool loop;
        int64_t fadeOutSamples;
    };
    // Three two-second pictures: 288000 samples.
    const std::vector<Row> rows {
        {"longer music fades", 480'000, 2000, false, 96'000},
        {"a fade of 0 cuts", 480'000, 0, false, 0},
        {"a fade longer than the show is the show", 480'000, 10'000, false, 288'000},
        {"shorter music ends of itself", 192'000, 2000, false, 0},
        {"looped music is cut at the end", 192'000, 2000, true, 96'000},
        {"music of the show's length", 288'000, 2000, false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FitOptions options;
        options.fadeOutMilliseconds = row.fadeMilliseconds;
        options.loop = row.loop;
        // Three pictures at two seconds each: the timing stays as given and the music is fitted to
        // the pictures, faded only where it is cut and never for longer than the show.
        const SoundPlan plan = planSound(3, {1, 2}, row.musicSamples, options);
        EXPECT_EQ(plan.timing, (FrameTiming {1, 2}));
        EXPECT_EQ(plan.samples, 288'000);
        EXPECT_EQ(plan.fadeOutSamples, row.fadeOutSamples);
    }
}

TEST(SoundPlan, ShowLengthAsAPersonReadsIt)
{
    struct Row {
        FrameTiming timing;
        int64_t frames;
        int64_t milliseconds;
        const char* text;
    };
    // Below an hour the text is m:ss.mmm, from an hour on h:mm:ss.mmm; 100 pictures at 30 a second
    // are 3333 ms and 200 at 3/2 a second are 133333 ms, 2:13.333.
    const std::vector<Row> rows {
        {{1, 3}, 1200, 3'600'000, "1:00:00.000"},
        {{30, 1}, 100, 3333, "0:03.333"},
        {{1000, 4500}, 1, 4500, "0:04.500"},
        {{3, 2}, 200, 133'333, "2:13.333"},
        {{1, 1}, 0, 0, "0:00.000"},
    };
    for (const Row& row : rows) {
        const ShowLength length = showLength(row.timing, row.frames);
        EXPECT_EQ(length.milliseconds(), row.milliseconds) << row.text;
        EXPECT_EQ(length.text().toStdString(), row.text);
    }
}

TEST(Soundtrack, AFileThatCannotBeReadSaysWhy)
{
    MusicFolder folder;
    // A real picture file, to be refused as no sound file.
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(folder.path(QStringLiteral("picture.png"))));
    const QString good = folder.make(QStringLiteral("good.flac"), tone(440, 44100, 0.5));
    QFile goodFile(good);
    ASSERT_TRUE(goodFile.open(QIODevice::ReadOnly));
    const QByteArray flac = goodFile.readAll();
    // The same sound with every frame garbled, and a sound file of no channels.
    QByteArray garbled = flac;
    // From the first \xff\xf8 after the opening four bytes to the end, every byte is overwritten;
    // what comes before that point is left as it was.
    for (qsizetype i = flac.indexOf("\xff\xf8", 4); i < garbled.size(); ++i) {
        garbled[i] = char(i * 37 + 11);
    }
    QByteArray noChannels;
    {
        QFile wav(folder.make(QStringLiteral("good.wav"), tone(440, 44100, 0.1)));
        EXPECT_TRUE(wav.open(QIODevice::ReadOnly));
        noChannels = wav.readAll();
        // The channel count sits 10 bytes past the "fmt " id: four for the id, four for the chunk
        // size, two for the format tag.
        const qsizetype format = noChannels.indexOf("fmt ");
        noChannels[format + 10] = 0; // nChannels
        noChannels[format + 11] = 0;
    }
    const QString unreadable = folder.write(QStringLiteral("locked.wav"), QByteArray(64, 'x'));
    // All permissions are taken away, so opening fails with the system's own message.
    QFile::setPermissions(unreadable, QFileDevice::Permissions());

    struct Row {
        QString path;
        const char* reason;
    };
    std::vector<Row> rows {
        {folder.path(QStringLiteral("picture.png")), "is not a sound file"},
        {folder.write(QStringLiteral("notes.txt"), "shopping list\n"), "is not a sound file"},
        {folder.write(QStringLiteral("empty.mp3"), {}), "is not a sound file"},
        {folder.path(QStringLiteral("missing.ogg")),
            "cannot be opened (No such file or directory)"},
        {folder.write(QStringLiteral("header-only.flac"), flac.left(42)), "is not a sound file"},
        {folder.write(QStringLiteral("no-channels.wav"), noChannels), "is not a sound file"},
        {folder.write(QStringLiteral("garbage.flac"), garbled),
            "is damaged: none of its sound can be decoded"},
    };
    // A process running as root is not stopped by permissions, so the locked file is only tried
    // otherwise.
    if (geteuid() != 0) {
        rows.push_back({unreadable, "cannot be opened (Permission denied)"});
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path.toStdString());
        MusicTrack track;
        QString reason;
        EXPECT_FALSE(probeMusicFile(row.path, track, reason));
        EXPECT_EQ(reason.toStdString(), row.reason);
    }

    std::vector<MusicTrack> tracks;
    QString failed;
    QString reason;
    // The list stops at the first file that fails, names it with its reason, and keeps none of the
    // tracks, not even the good one before it.
    EXPECT_FALSE(probeMusicFiles(
        {good, folder.path(QStringLiteral("notes.txt")), good}, tracks, failed, reason));
    EXPECT_EQ(failed, folder.path(QStringLiteral("notes.txt")));
    EXPECT_EQ(reason.toStdString(), "is not a sound file");
    EXPECT_TRUE(tracks.empty());
}

// Overwrites `bytes` bytes from the middle of the file with garbage.
void damageMiddle(const QString& path, qsizetype bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // The same number of bytes is written back over the start, so the file's length does not
    // change.
    QByteArray content = file.readAll();
    for (qsizetype i = content.size() / 2; i < content.size() / 2 + bytes; ++i) {
        content[i] = char(i * 37 + 11);
    }
    ASSERT_TRUE(file.seek(0));
    ASSERT_EQ(file.write(content), content.size());
}

// A damaged stretch in the middle of a file is passed over; the track keeps its length.
TEST(Soundtrack, ADamagedPacketIsSkipped)
{
    MusicFolder folder;
    const QString path = folder.make(QStringLiteral("tone.mp3"), tone(440, 44100, 2),
        {QStringLiteral("-c:a"), QStringLiteral("libmp3lame")});
    // Probed before the damage, so the track's length is that of the intact file.
    const MusicTrack track = probed(path);
    damageMiddle(path, 3000);

    SoundtrackReader reader({track}, plainPlan(track.samples, track.samples));
    const std::vector<float> sound = readAll(reader);
    EXPECT_EQ(int64_t(sound.size()), track.samples * 2);
    // 60 to 70 percent of the way in, after the damaged middle, the tone still plays at near its
    // level.
    EXPECT_GT(rms(sound, 0, track.samples * 6 / 10, track.samples * 7 / 10), 0.2)
        << "the sound after the damage still plays";
}

// Where a damaged packet was, silence of its length: what follows stays in time.
TEST(Soundtrack, ADamagedPacketLeavesTheRestInTime)
{
    MusicFolder folder;
    const QString path = folder.make(
        QStringLiteral("tone.flac"), QStringLiteral("aevalsrc=0.5*sin(2*PI*440*t):s=48000:d=4"));
    const MusicTrack track = probed(path);
    // 4 s at 48 kHz is 192000 frames, read with no change of rate.
    ASSERT_EQ(track.samples, 192000);
    damageMiddle(path, 6000);

    SoundtrackReader reader({track}, plainPlan(track.samples, track.samples));
    const std::vector<float> sound = readAll(reader);
    ASSERT_EQ(int64_t(sound.size()), track.samples * 2);
    double worst = 0;
    // From 3.5 s to just before the end, the tone must be where the ideal one is; a damaged
    // stretch dropped or stretched would shift its phase by far more than 0.01.
    for (int64_t i = 168000; i < 190000; ++i) {
        const double expected = 0.5 * std::sin(2 * std::numbers::pi * 440 * double(i) / 48000);
        worst = std::max(worst, std::abs(double(sound[size_t(i * 2)]) - expected));
    }
    EXPECT_LT(worst, 0.01) << "the last half second is where it was";
}

// A file that goes away between choosing and making names itself and its reason.
TEST(Soundtrack, ATrackThatCannotBeOpenedWhenReadStopsTheReader)
{
    MusicFolder folder;
    const MusicTrack first = probed(folder.make(QStringLiteral("a.wav"), tone(440, 48000, 0.2)));
    const MusicTrack second = probed(folder.make(QStringLiteral("b.wav"), tone(440, 48000, 0.2)));
    // The second file is gone after it was probed, so only reading finds out.
    ASSERT_TRUE(QFile::remove(second.path));
    SoundtrackReader reader({first, second}, plainPlan(19200, 19200));
    std::vector<float> piece(2 * 19200);
    int64_t got = 0;
    int64_t total = 0;
    bool ok = true;
    // Pieces of 1000 frames; `ok` keeps the last result so the failure can be told apart from the
    // end.
    while ((ok = reader.read(piece.data(), 1000, got)) && got > 0) {
        total += got;
    }
    EXPECT_FALSE(ok);
    // The whole of the first track, 0.2 s or 9600 frames, is delivered before the failure.
    EXPECT_EQ(total, 9600);
    EXPECT_EQ(reader.failedPath(), second.path);
    EXPECT_EQ(reader.reason().toStdString(), "cannot be opened (No such file or directory)");
}

// The reader holds a packet or so of sound, not the track: the same for ten minutes as for
// ten seconds.
TEST(Soundtrack, MemoryStaysFlatInTheMusicsLength)
{
    MusicFolder folder;
    int64_t heldShort = 0;
    int64_t heldLong = 0;
    for (const double seconds : {10.0, 600.0}) {
        // Mono at 8000 Hz keeps the ten-minute file small.
        const MusicTrack track = probed(folder.make(QStringLiteral("%1.wav").arg(seconds),
            tone(440, 8000, seconds), {QStringLiteral("-ac"), QStringLiteral("1")}));
        ASSERT_EQ(track.samples, int64_t(seconds * 48000));
        SoundtrackReader reader({track}, plainPlan(track.samples, track.samples));
        std::vector<float> piece(2 * 4096);
        int64_t got = 0;
        int64_t held = 0;
        int64_t total = 0;
        while (reader.read(piece.data(), 4096, got) && got > 0) {
            total += got;
            held = std::max(held, reader.heldSamples());
        }
        EXPECT_EQ(total, track.samples);
        (seconds < 60 ? heldShort : heldLong) = held;
    }
    EXPECT_GT(heldLong, 0);
    // The long track holds no more than the short one, so what is held does not grow with the
    // music.
    EXPECT_LE(heldLong, heldShort);
    // kSoundRate frames is one second of sound.
    EXPECT_LT(heldLong, kSoundRate) << "less than a second of sound held";
}

} // namespace
