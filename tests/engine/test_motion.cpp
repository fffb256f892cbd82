/*
 * Tests the motion slideshow. MotionSchedule turns per-picture times, given as exact fractions of
 * a second, into frame numbers, crossfade mixes, hold flags and progress values; MotionRenderer
 * draws the frames from MotionPictures into bottom-up 24-bit DIB buffers. scheduleOf builds a
 * schedule and records a failure if make refuses. Show ties together a schedule, its pictures and
 * a renderer, and its frame(k) renders frame k into a fresh buffer. Pictures are first saved as
 * PNG into temporary folders because the renderer reads them by path. Further tests cover the
 * pan-and-zoom window, the fill modes, repeat flags and frame roles, decode sizes and the error
 * that names an unreadable picture.
 */
#include "engine/framemaker.h"
#include "engine/motion.h"
#include "engine/motionschedule.h"

#include <QImage>
#include <QTemporaryDir>
#include <array>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>

using namespace stillreel;

namespace {

// The default crossfade {0, 1} is zero seconds. When make refuses, a default schedule is returned
// after the failure is recorded, so the calling test can still run on.
MotionSchedule scheduleOf(
    const std::vector<ExactSeconds>& times, uint32_t rate, ExactSeconds crossfade = {0, 1})
{
    QString error;
    const std::optional<MotionSchedule> schedule
        = MotionSchedule::make(times, rate, crossfade, {}, error);
    EXPECT_TRUE(schedule) << error.toStdString();
    return schedule.value_or(MotionSchedule());
}

// each is one picture's time, and frames is the expected total for pictures copies of it at rate.
struct CountCase {
    const char* name;
    ExactSeconds each;
    int pictures;
    uint32_t rate;
    int64_t frames;
};

class FrameCount : public testing::TestWithParam<CountCase> { };

// The total is the sum of the pictures' times to the nearest frame, with or without fades,
// however the single pictures' frame counts round.
TEST_P(FrameCount, IsTheSumOfThePicturesTimes)
{
    const CountCase& c = GetParam();
    const std::vector<ExactSeconds> times(size_t(c.pictures), c.each);
    // The longest crossfade there is: every picture fades in and out over its whole time.
    for (const ExactSeconds fade : {ExactSeconds {0, 1}, c.each}) {
        const MotionSchedule schedule = scheduleOf(times, c.rate, fade);
        EXPECT_EQ(schedule.frameCount(), c.frames) << "crossfade " << fade.value();
        for (int i = 0; i <= c.pictures; ++i) {
            // Each boundary is where the exact time puts it, not the sum of rounded parts.
            const double exact = double(i) * c.each.value() * c.rate;
            EXPECT_LE(std::abs(double(schedule.firstFrame(i)) - exact), 0.5 + 1e-9)
                << "picture " << i;
        }
    }
}

// Each expected total is pictures*each*rate rounded, e.g. seven thirds of a second at 30 give 70
// and thirty thirtieths at 25 give 25.
INSTANTIATE_TEST_SUITE_P(Timings, FrameCount,
    testing::Values(CountCase {"TwoFifthsSevenTimesAt30", {2, 5}, 7, 30, 84},
        CountCase {"ThreeSecondsHundredTimesAt25", {3, 1}, 100, 25, 7500},
        CountCase {"ThirdOfASecondThreeTimesAt25", {1, 3}, 3, 25, 25},
        CountCase {"ThirdOfASecondSevenTimesAt30", {1, 3}, 7, 30, 70},
        CountCase {"SeventhOfASecondTenTimesAt60", {1, 7}, 10, 60, 86},
        CountCase {"ThreeTenthsTenTimesAt25", {3, 10}, 10, 25, 75},
        CountCase {"ThirtiethAt25", {1, 30}, 30, 25, 25},
        CountCase {"PauseOfADayAt60", {86400, 1}, 2, 60, 10368000}),
    [](const testing::TestParamInfo<CountCase>& row) { return std::string(row.param.name); });

TEST(MotionSchedule, PicturesOfUnequalTimesFollowEachOtherExactly)
{
    // The boundaries are 1/3*30 = 10 and (1/3+2/5)*30 = 22, and the total is (1/3+2/5+1)*30 = 52.
    const MotionSchedule schedule = scheduleOf({{1, 3}, {2, 5}, {1, 1}}, 30);
    EXPECT_EQ(schedule.firstFrame(1), 10);
    EXPECT_EQ(schedule.firstFrame(2), 22);
    EXPECT_EQ(schedule.frameCount(), 52);
    EXPECT_EQ(schedule.frame(21).first, 1);
    EXPECT_EQ(schedule.frame(22).first, 2);
}

TEST(MotionSchedule, CrossfadeTakesHalfFromEachSideOfTheBoundary)
{
    // Three pictures of a second at 30 frames a second, fading for 0.4 s: frames 24..35
    // fade the first into the second, frame 30 (the boundary) half of each.
    const MotionSchedule schedule = scheduleOf({{1, 1}, {1, 1}, {1, 1}}, 30, {2, 5});
    EXPECT_EQ(schedule.frameCount(), 90);
    for (int64_t k = 0; k < 90; ++k) {
        const FrameMix mix = schedule.frame(k);
        // Only frames strictly between 24 and 36 mix two pictures; frame 24 is still the first
        // picture whole and frame 36 the second whole, and the weight climbs by 1/12 each frame.
        const bool fading = (k > 24 && k < 36) || (k > 54 && k < 66);
        EXPECT_EQ(mix.second >= 0, fading) << "frame " << k;
        if (fading) {
            EXPECT_EQ(mix.second, mix.first + 1);
            const int64_t fadeStart = k < 45 ? 24 : 54;
            EXPECT_NEAR(mix.weight, double(k - fadeStart) / 12.0, 1e-12) << "frame " << k;
        }
    }
    // The midpoint has to come out as exactly 0.5, not just close to it.
    EXPECT_EQ(schedule.frame(30).weight, 0.5);
    EXPECT_EQ(schedule.frame(24).first, 0);
    EXPECT_EQ(schedule.frame(36).first, 1);
    EXPECT_EQ(schedule.frame(66).first, 2);
}

TEST(MotionSchedule, ProgressRunsOverThePictureAndItsFades)
{
    const MotionSchedule schedule = scheduleOf({{1, 1}, {1, 1}, {1, 1}}, 30, {2, 5});
    EXPECT_EQ(schedule.frame(0).firstProgress, 0.0);
    // The second picture is on screen from 0.8 s to 2.2 s.
    EXPECT_NEAR(schedule.frame(25).secondProgress, (25.0 / 30 - 0.8) / 1.4, 1e-12);
    // Frame 45 is 1.5 s in, and (1.5 - 0.8) / 1.4 is 0.5.
    EXPECT_NEAR(schedule.frame(45).firstProgress, 0.5, 1e-12);
    // Frame 65 is in the second fade and still belongs to picture 1: (65/30 - 0.8) / 1.4 = 41/42.
    EXPECT_NEAR(schedule.frame(65).firstProgress, 1 - 1 / 42.0, 1e-12);
    // The last picture has no fade out at the end, so it runs from 1.8 s to 3 s, a span of 1.2 s.
    EXPECT_NEAR(schedule.frame(89).firstProgress, (89.0 / 30 - 1.8) / 1.2, 1e-12);
}

TEST(MotionSchedule, HeldFramesAreThoseThatRepeatThePreviousPicture)
{
    const MotionSchedule still = scheduleOf({{1, 1}, {1, 1}, {1, 1}}, 25);
    for (int64_t k = 0; k < still.frameCount(); ++k) {
        // At 25 frames a second the pictures open at frames 0, 25 and 50; every other frame just
        // repeats the one before it.
        EXPECT_EQ(still.frame(k).held, k != 0 && k != 25 && k != 50) << "frame " << k;
    }
    const MotionSchedule fading = scheduleOf({{1, 1}, {1, 1}}, 25, {2, 5});
    for (int64_t k = 0; k < fading.frameCount(); ++k) {
        // Frames 21..29 fade; 30 is the first whole frame of the second picture.
        EXPECT_EQ(fading.frame(k).held, k != 0 && (k < 21 || k > 30)) << "frame " << k;
    }
}

TEST(MotionSchedule, ACrossfadeThatFitsExactlyIsTaken)
{
    QString error;
    // The middle picture fades in and out over its whole time; the ends give half theirs.
    EXPECT_TRUE(MotionSchedule::make(
        {{1, 2}, {1, 1}, {1, 2}}, 30, {1, 1}, {}, error)); // ends: 0.5 s >= 1/2
    // A single picture has no boundary to fade across, so no crossfade is too long for it.
    EXPECT_TRUE(MotionSchedule::make({{5, 1}}, 30, {60, 1}, {}, error)) << "nothing to fade";
}

struct RefusalCase {
    const char* name;
    std::vector<ExactSeconds> times;
    ExactSeconds crossfade;
    const char* message;
};

class CrossfadeRefusal : public testing::TestWithParam<RefusalCase> { };

TEST_P(CrossfadeRefusal, NamesThePictureAndTheLongestThatFits)
{
    const RefusalCase& c = GetParam();
    // These names let the refusal message say which picture is too short; the rate is 30
    // throughout.
    const QStringList names {
        QStringLiteral("a.jpg"), QStringLiteral("b.jpg"), QStringLiteral("c.jpg")};
    QString error;
    EXPECT_FALSE(MotionSchedule::make(c.times, 30, c.crossfade, names, error));
    EXPECT_EQ(error.toStdString(), c.message);
}

// The longest fade that fits is the time of a middle picture, but twice the time of a first or
// last one, since an end picture loses only one half. A time of 2/3 is printed as a fraction, and
// the limit is rounded down to 0.666.
INSTANTIATE_TEST_SUITE_P(Messages, CrossfadeRefusal,
    testing::Values(RefusalCase {"Middle", {{3, 1}, {1, 1}, {3, 1}}, {3, 2},
                        "A crossfade of 1.5 seconds is too long: b.jpg shows for 1 second; the "
                        "longest crossfade that fits is 1 second."},
        RefusalCase {"First", {{2, 5}, {3, 1}, {3, 1}}, {1, 1},
            "A crossfade of 1 second is too long: a.jpg shows for 0.4 seconds; the longest "
            "crossfade that fits is 0.8 seconds."},
        RefusalCase {"Last", {{3, 1}, {3, 1}, {1, 5}}, {1, 2},
            "A crossfade of 0.5 seconds is too long: c.jpg shows for 0.2 seconds; the longest "
            "crossfade that fits is 0.4 seconds."},
        RefusalCase {"ThirdOfASecondRoundsDown", {{3, 1}, {2, 3}, {3, 1}}, {1, 1},
            "A crossfade of 1 second is too long: b.jpg shows for 2/3 seconds; the longest "
            "crossfade that fits is 0.666 seconds."},
        RefusalCase {"Negative", {{3, 1}, {3, 1}}, {-1, 2},
            "A crossfade cannot be shorter than no crossfade."}),
    [](const testing::TestParamInfo<RefusalCase>& row) { return std::string(row.param.name); });

TEST(MotionSchedule, OnlyTheVideoFrameRatesAreTaken)
{
    QString error;
    // Every rate in kMotionRates must be accepted; 24 is refused with a message listing the rates
    // that are.
    for (const uint32_t rate : kMotionRates) {
        EXPECT_TRUE(MotionSchedule::make({{1, 1}}, rate, {}, {}, error)) << rate;
    }
    EXPECT_FALSE(MotionSchedule::make({{1, 1}}, 24, {}, {}, error));
    EXPECT_EQ(error,
        QStringLiteral(
            "A moving slideshow is drawn at 25, 30, 50 or 60 frames per second, not 24."));
}

} // namespace

namespace {

// A picture file in the test's folder.
QString savePicture(const QTemporaryDir& folder, const QString& name, const QImage& image)
{
    const QString path = folder.filePath(name);
    // PNG is lossless, so the colours the renderer reads back are exactly those written.
    EXPECT_TRUE(image.save(path, "PNG")) << path.toStdString();
    return path;
}

QImage filled(QSize size, QRgb colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// The blue, green and red bytes of the frame's pixel (x, y), y counted from the top.
std::array<int, 3> pixelAt(const std::vector<uint8_t>& dib, QSize frame, int x, int y)
{
    // Same bottom-up layout as the encoder tests: row y from the top sits at buffer row
    // height-1-y, and each pixel is three bytes, blue then green then red.
    const size_t at = size_t((frame.height() - 1 - y) * dibStride(frame.width()) + x * 3);
    return {dib[at], dib[at + 1], dib[at + 2]};
}

// Every frame of a show, drawn in order.
struct Show {
    MotionSchedule schedule;
    // The renderer is built from the schedule and the pictures and is declared after them, so it
    // is destroyed before either of them.
    std::unique_ptr<MotionPictures> pictures;
    std::unique_ptr<MotionRenderer> renderer;

    Show(const QStringList& paths, ExactSeconds each, QSize frame, MotionOptions options,
        ExactSeconds crossfade = {0, 1}, uint32_t rate = 30)
    {
        schedule
            = scheduleOf(std::vector<ExactSeconds>(size_t(paths.size()), each), rate, crossfade);
        pictures = std::make_unique<MotionPictures>(paths, frame, options);
        renderer = std::make_unique<MotionRenderer>(schedule, *pictures);
    }
    std::vector<uint8_t> frame(int64_t k)
    {
        // The 0xee prefill means any byte render leaves unwritten shows up as 0xee, rather than
        // passing as a black pixel.
        std::vector<uint8_t> dib(size_t(dibImageSize(pictures->frame())), 0xee);
        QString error;
        EXPECT_TRUE(renderer->render(k, dib.data(), error)) << error.toStdString();
        return dib;
    }
};

// The centre of mass of the frame's brightness.
QPointF centreOfMass(const std::vector<uint8_t>& dib, QSize frame)
{
    double sum = 0, sumX = 0, sumY = 0;
    for (int y = 0; y < frame.height(); ++y) {
        for (int x = 0; x < frame.width(); ++x) {
            const auto [b, g, r] = pixelAt(dib, frame, x, y);
            const double v = b + g + r;
            sum += v;
            sumX += v * x;
            sumY += v * y;
        }
    }
    // An all-black frame has no centre of mass and gives (-1, -1).
    return sum > 0 ? QPointF(sumX / sum, sumY / sum) : QPointF(-1, -1);
}

TEST(MotionRenderer, PanAndZoomMovesADotWithoutJitter)
{
    QTemporaryDir folder;
    // A soft dot off the centre, so zoom and drift both move it.
    QImage dot(640, 360, QImage::Format_RGB32);
    for (int y = 0; y < dot.height(); ++y) {
        for (int x = 0; x < dot.width(); ++x) {
            // A Gaussian dot with a spread of 5 pixels, centred at (420, 130) in the 640x360
            // picture.
            const double d2 = (x - 420.0) * (x - 420.0) + (y - 130.0) * (y - 130.0);
            const int v = int(std::lround(255 * std::exp(-d2 / (2 * 5.0 * 5.0))));
            dot.setPixel(x, y, qRgb(v, v, v));
        }
    }
    const QString path = savePicture(folder, QStringLiteral("dot.png"), dot);
    const QSize frame(320, 180);
    // Two pictures, one zooming in and one out, six seconds each.
    Show show({path, path}, {6, 1}, frame, {true, MotionFill::Black});
    for (int picture = 0; picture < 2; ++picture) {
        std::vector<QPointF> track;
        for (int64_t k = show.schedule.firstFrame(picture);
             k < show.schedule.firstFrame(picture + 1); ++k) {
            track.push_back(centreOfMass(show.frame(k), frame));
        }
        double worst = 0;
        for (size_t i = 2; i < track.size(); ++i) {
            // This is the second difference of the track. Smooth motion keeps it near zero, while
            // snapping the window to whole pixels would make it jump, so it has to stay under 0.02
            // pixels while the dot travels more than 5 pixels over the picture.
            const QPointF second = track[i] - 2 * track[i - 1] + track[i - 2];
            worst = std::max({worst, std::abs(second.x()), std::abs(second.y())});
        }
        const QPointF travel = track.back() - track.front();
        EXPECT_GT(std::hypot(travel.x(), travel.y()), 5.0) << "picture " << picture;
        EXPECT_LT(worst, 0.02) << "picture " << picture;
    }
}

struct FadeCase {
    const char* name;
    bool panZoom;
};

class MidCrossfade : public testing::TestWithParam<FadeCase> { };

TEST_P(MidCrossfade, IsMidGreyBetweenBlackAndWhite)
{
    QTemporaryDir folder;
    const QSize frame(64, 36);
    const QStringList paths {
        savePicture(folder, QStringLiteral("black.png"), filled(frame, qRgb(0, 0, 0))),
        savePicture(folder, QStringLiteral("white.png"), filled(frame, qRgb(255, 255, 255)))};
    Show show(paths, {1, 1}, frame, {GetParam().panZoom, MotionFill::Black}, {1, 1});
    // Frame 30 is the boundary between two one-second pictures with a one-second fade, so it is
    // half black and half white, 127.5 give or take 3.
    const std::vector<uint8_t> middle = show.frame(30);
    for (int y = 0; y < frame.height(); ++y) {
        for (int x = 0; x < frame.width(); ++x) {
            for (const int value : pixelAt(middle, frame, x, y)) {
                ASSERT_NEAR(value, 127.5, 3) << x << "," << y;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Motion, MidCrossfade,
    testing::Values(FadeCase {"Still", false}, FadeCase {"PanAndZoom", true}),
    [](const testing::TestParamInfo<FadeCase>& row) { return std::string(row.param.name); });

TEST(PanZoomWindow, StaysInsideThePicture)
{
    const QRectF base(0, 0, 400, 300);
    for (int picture = 0; picture < 16; ++picture) {
        const PanZoomMove move = panZoomMove(picture);
        for (int step = 0; step <= 100; ++step) {
            const QRectF window = panZoomWindow(base, move, step / 100.0);
            EXPECT_GE(window.left(), -1e-9) << picture << " at " << step;
            EXPECT_GE(window.top(), -1e-9) << picture << " at " << step;
            EXPECT_LE(window.right(), 400 + 1e-9) << picture << " at " << step;
            EXPECT_LE(window.bottom(), 300 + 1e-9) << picture << " at " << step;
            // The window is never zoomed past kMaxZoom and keeps the base's 4:3 shape at every
            // step.
            EXPECT_GE(window.width(), 400 / kMaxZoom - 1e-9);
            EXPECT_NEAR(window.width() / window.height(), 4.0 / 3.0, 1e-9);
        }
        // Neighbours move differently.
        const PanZoomMove next = panZoomMove(picture + 1);
        // Neighbouring pictures must differ in their starting zoom or in at least one drift
        // direction.
        EXPECT_TRUE(move.zoomFrom != next.zoomFrom || move.driftX != next.driftX
            || move.driftY != next.driftY);
    }
}

TEST(MotionRenderer, NoBlackCreepsInWhilePanningAPictureOfTheFramesShape)
{
    QTemporaryDir folder;
    const QSize frame(160, 90);
    // A 640x360 picture has the same 16:9 shape as the 160x90 frame, so no fill should ever be
    // visible.
    const QString path
        = savePicture(folder, QStringLiteral("grey.png"), filled({640, 360}, qRgb(200, 200, 200)));
    // Eight pictures: every drift direction, zooming in and out.
    Show show(QStringList(8, path), {1, 2}, frame, {true, MotionFill::Black}, {1, 4});
    for (int64_t k = 0; k < show.schedule.frameCount(); k += 3) {
        const std::vector<uint8_t> dib = show.frame(k);
        for (int y = 0; y < frame.height(); ++y) {
            for (int x = 0; x < frame.width(); ++x) {
                ASSERT_EQ(pixelAt(dib, frame, x, y), (std::array {200, 200, 200}))
                    << "frame " << k << " at " << x << "," << y;
            }
        }
    }
}

struct FillCase {
    const char* name;
    MotionFill fill;
    // What lies at the left edge, the centre and the top centre of the frame.
    std::function<bool(std::array<int, 3>)> edge;
    std::array<int, 3> centre;
    std::array<int, 3> topCentre;
};

class Fill : public testing::TestWithParam<FillCase> { };

// A portrait picture in a landscape frame: red, with a green band at its top and a blue one
// at its bottom.
TEST_P(Fill, SurroundsAPortraitPictureInALandscapeFrame)
{
    const FillCase& c = GetParam();
    QTemporaryDir folder;
    // The picture is 180x320 with 40-row bands. In the 320x180 frame its red reads back as {40,
    // 40, 200}, because pixelAt returns blue first.
    QImage portrait = filled({180, 320}, qRgb(200, 40, 40));
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 180; ++x) {
            portrait.setPixel(x, y, qRgb(40, 200, 40));
            portrait.setPixel(x, 319 - y, qRgb(40, 40, 200));
        }
    }
    const QSize frame(320, 180);
    for (const bool panZoom : {false, true}) {
        Show show({savePicture(folder, QStringLiteral("portrait.png"), portrait)}, {1, 1}, frame,
            {panZoom, c.fill});
        const std::vector<uint8_t> dib = show.frame(0);
        const std::string what = panZoom ? "with pan and zoom" : "still";
        for (const int x : {0, 5, 314, 319}) {
            const std::array<int, 3> edge = pixelAt(dib, frame, x, 90);
            EXPECT_TRUE(c.edge(edge))
                << what << " at " << x << ": " << edge[0] << " " << edge[1] << " " << edge[2];
        }
        EXPECT_EQ(pixelAt(dib, frame, 160, 90), c.centre) << what;
        if (!panZoom) {
            // The top centre is checked only for the still frame, since pan and zoom move the
            // window and change what lies there.
            EXPECT_EQ(pixelAt(dib, frame, 160, 1), c.topCentre) << what;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, Fill,
    testing::Values(FillCase {"Black", MotionFill::Black,
                        [](std::array<int, 3> p) {
                            // With a black fill, both sides of the fitted portrait are pure black.
                            return p == std::array {0, 0, 0};
                        },
                        {40, 40, 200}, {40, 200, 40}},
        // Cropped to the middle of the picture: red all over.
        FillCase {"Crop", MotionFill::Crop,
            [](std::array<int, 3> p) {
                return p == std::array {40, 40, 200};
            },
            {40, 40, 200}, {40, 40, 200}},
        // The picture's own red, blurred and darkened: reddish, clearly darker than the picture.
        FillCase {"Blur", MotionFill::Blur,
            [](std::array<int, 3> p) {
                // Byte 2 is red: below the picture's 200, above 40, and larger than both green and
                // blue.
                return p[2] > 40 && p[2] < 120 && p[2] > p[0] && p[2] > p[1];
            },
            {40, 40, 200}, {40, 200, 40}}),
    [](const testing::TestParamInfo<FillCase>& row) { return std::string(row.param.name); });

TEST(MotionRenderer, AStillPictureIsTheFrameAStillSlideshowShows)
{
    QTemporaryDir folder;
    QImage gradient(200, 100, QImage::Format_RGB32);
    for (int y = 0; y < 100; ++y) {
        for (int x = 0; x < 200; ++x) {
            gradient.setPixel(x, y, qRgb(x, y * 2, (x * y) % 256));
        }
    }
    const QString path = savePicture(folder, QStringLiteral("gradient.png"), gradient);
    const QSize frame(160, 120);
    // Default options, one picture and one second: frame 0 must match FrameMaker's still frame
    // byte for byte.
    Show show({path}, {1, 1}, frame, {});
    std::vector<uint8_t> still;
    QString error;
    ASSERT_TRUE(FrameMaker().make(path, frame, still, error)) << error.toStdString();
    EXPECT_TRUE(show.frame(0) == still);
}

struct RepeatCase {
    const char* name;
    bool panZoom;
    ExactSeconds crossfade;
    int repeats; // of the 75 frames
};

class RepeatFlag : public testing::TestWithParam<RepeatCase> { };

// A frame marked as a repeat is the previous frame to the byte, and every other frame
// differs from it: three different pictures of a second each at 25 frames a second.
TEST_P(RepeatFlag, MarksExactlyTheFramesThatRepeat)
{
    const RepeatCase& c = GetParam();
    QTemporaryDir folder;
    QStringList paths;
    for (const QRgb colour : {qRgb(250, 0, 0), qRgb(0, 250, 0), qRgb(0, 0, 250)}) {
        QImage picture = filled({96, 54}, colour);
        // One white pixel on each flat colour, so any pan or zoom changes the frame's bytes.
        picture.setPixel(30, 20, qRgb(255, 255, 255));
        paths << savePicture(folder, QStringLiteral("%1.png").arg(paths.size()), picture);
    }
    Show show(paths, {1, 1}, {96, 54}, {c.panZoom, MotionFill::Black}, c.crossfade, 25);
    std::vector<uint8_t> previous;
    int repeats = 0;
    for (int64_t k = 0; k < show.schedule.frameCount(); ++k) {
        const std::vector<uint8_t> dib = show.frame(k);
        const bool repeat = show.renderer->repeatsPrevious(k);
        EXPECT_EQ(repeat, dib == previous) << "frame " << k;
        repeats += repeat ? 1 : 0;
        previous = dib;
    }
    EXPECT_EQ(repeats, c.repeats);
}

// Still: only frames 0, 25 and 50 are not repeats, so 72 of the 75 are. Crossfades: each boundary
// adds 9 fade frames plus the first whole frame after it, 20 in all, leaving 75 - 1 - 20 = 54. Pan
// and zoom change every frame, so none repeat.
INSTANTIATE_TEST_SUITE_P(Shows, RepeatFlag,
    testing::Values(RepeatCase {"Still", false, {0, 1}, 72},
        // Two fades of nine frames each, and the first whole frame after each.
        RepeatCase {"Crossfades", false, {2, 5}, 54}, RepeatCase {"PanAndZoom", true, {0, 1}, 0}),
    [](const testing::TestParamInfo<RepeatCase>& row) { return std::string(row.param.name); });

// A codec that predicts between frames is told where each picture opens, for a key frame,
// and which frames pass in a crossfade, to be coded coarser: one opening per picture, the
// first frame it shows alone.
TEST(MotionRenderer, NamesTheFramesThatOpenAPictureAndThoseOfACrossfade)
{
    struct Case {
        ExactSeconds crossfade;
        std::vector<int64_t> openings;
        int passing;
    };
    // Three pictures of a second at 25 frames a second; fades of ten frames have nine
    // frames strictly inside them.
    for (const Case& c : {Case {{0, 1}, {0, 25, 50}, 0}, Case {{2, 5}, {0, 30, 55}, 18}}) {
        const MotionSchedule schedule
            = scheduleOf(std::vector<ExactSeconds>(3, ExactSeconds {1, 1}), 25, c.crossfade);
        // Only roles are asked for and no frame is rendered, so the names need not be real files.
        MotionPictures pictures({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")},
            {96, 54}, {true, MotionFill::Black});
        const MotionRenderer renderer(schedule, pictures);
        std::vector<int64_t> openings;
        int passing = 0;
        for (int64_t k = 0; k < schedule.frameCount(); ++k) {
            const avi::FrameRole role = renderer.role(k);
            EXPECT_EQ(role == avi::FrameRole::Passing, schedule.frame(k).second >= 0)
                << "frame " << k;
            passing += role == avi::FrameRole::Passing ? 1 : 0;
            if (role == avi::FrameRole::Opening) {
                openings.push_back(k);
            }
        }
        EXPECT_EQ(openings, c.openings);
        EXPECT_EQ(passing, c.passing);
    }
}

struct LayoutCase {
    const char* name;
    QSize upright;
    QSize frame;
    MotionOptions options;
    QRect drawn;
    QSize decoded;
};

class Layout : public testing::TestWithParam<LayoutCase> { };

// Pictures are decoded at the size their motion needs and never enlarged.
TEST_P(Layout, DecodesAtTheSizeTheMotionNeeds)
{
    const LayoutCase& c = GetParam();
    const MotionLayout layout = motionLayout(c.upright, c.frame, c.options);
    EXPECT_EQ(layout.drawn, c.drawn);
    EXPECT_EQ(layout.decoded, c.decoded);
}

// A 4000x3000 still in 1920x1080 is drawn 1440x1080 at x=240 and decoded at that size. With pan
// and zoom it is decoded larger, at 1613x1210, but an 800x600 source stays 800x600. A portrait
// crop fills the whole frame, and a source that already matches the frame is decoded as is.
INSTANTIATE_TEST_SUITE_P(Sizes, Layout,
    testing::Values(LayoutCase {"CameraStill", {4000, 3000}, {1920, 1080}, {}, {240, 0, 1440, 1080},
                        {1440, 1080}},
        LayoutCase {"CameraPanZoom", {4000, 3000}, {1920, 1080}, {true, MotionFill::Black},
            {240, 0, 1440, 1080}, {1613, 1210}},
        LayoutCase {"SmallPanZoom", {800, 600}, {1920, 1080}, {true, MotionFill::Black},
            {240, 0, 1440, 1080}, {800, 600}},
        LayoutCase {"PortraitCrop", {3000, 4000}, {1920, 1080}, {true, MotionFill::Crop},
            {0, 0, 1920, 1080}, {2150, 2867}},
        LayoutCase {"ExactPanZoom", {1920, 1080}, {1920, 1080}, {true, MotionFill::Blur},
            {0, 0, 1920, 1080}, {1920, 1080}}),
    [](const testing::TestParamInfo<LayoutCase>& row) { return std::string(row.param.name); });

TEST(MotionRenderer, NamesThePictureThatCannotBeRead)
{
    QTemporaryDir folder;
    const QString good
        = savePicture(folder, QStringLiteral("good.png"), filled({32, 18}, qRgb(9, 9, 9)));
    const QString missing = folder.filePath(QStringLiteral("missing.png"));
    Show show({good, missing}, {1, 1}, {32, 18}, {});
    std::vector<uint8_t> dib(size_t(dibImageSize({32, 18})));
    QString error;
    // Frame 0 draws the good picture. Frame 30 belongs to picture 1, the missing file, so render
    // fails, failedPicture gives its index 1, and the error text is set.
    EXPECT_TRUE(show.renderer->render(0, dib.data(), error));
    EXPECT_FALSE(show.renderer->render(30, dib.data(), error));
    EXPECT_EQ(show.renderer->failedPicture(), 1);
    EXPECT_FALSE(error.isEmpty());
}

} // namespace
