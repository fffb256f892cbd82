#include "engine/motionschedule.h"

#include <gtest/gtest.h>

using namespace stillreel;

namespace {

MotionSchedule scheduleOf(
    const std::vector<ExactSeconds>& times, uint32_t rate, ExactSeconds crossfade = {0, 1})
{
    QString error;
    const std::optional<MotionSchedule> schedule
        = MotionSchedule::make(times, rate, crossfade, {}, error);
    EXPECT_TRUE(schedule) << error.toStdString();
    return schedule.value_or(MotionSchedule());
}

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
        const bool fading = (k > 24 && k < 36) || (k > 54 && k < 66);
        EXPECT_EQ(mix.second >= 0, fading) << "frame " << k;
        if (fading) {
            EXPECT_EQ(mix.second, mix.first + 1);
            const int64_t fadeStart = k < 45 ? 24 : 54;
            EXPECT_NEAR(mix.weight, double(k - fadeStart) / 12.0, 1e-12) << "frame " << k;
        }
    }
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
    EXPECT_NEAR(schedule.frame(45).firstProgress, 0.5, 1e-12);
    EXPECT_NEAR(schedule.frame(65).firstProgress, 1 - 1 / 42.0, 1e-12);
    EXPECT_NEAR(schedule.frame(89).firstProgress, (89.0 / 30 - 1.8) / 1.2, 1e-12);
}

TEST(MotionSchedule, HeldFramesAreThoseThatRepeatThePreviousPicture)
{
    const MotionSchedule still = scheduleOf({{1, 1}, {1, 1}, {1, 1}}, 25);
    for (int64_t k = 0; k < still.frameCount(); ++k) {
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
    const QStringList names {
        QStringLiteral("a.jpg"), QStringLiteral("b.jpg"), QStringLiteral("c.jpg")};
    QString error;
    EXPECT_FALSE(MotionSchedule::make(c.times, 30, c.crossfade, names, error));
    EXPECT_EQ(error.toStdString(), c.message);
}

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
    for (const uint32_t rate : kMotionRates) {
        EXPECT_TRUE(MotionSchedule::make({{1, 1}}, rate, {}, {}, error)) << rate;
    }
    EXPECT_FALSE(MotionSchedule::make({{1, 1}}, 24, {}, {}, error));
    EXPECT_EQ(error,
        QStringLiteral(
            "A moving slideshow is drawn at 25, 30, 50 or 60 frames per second, not 24."));
}

} // namespace
