// Draws a moving slideshow's frames as raw 24-bit bottom-up bitmaps, on as many threads as
// asked, and writes them in order to a file (/dev/null by default): the motion renderer's
// share of making a video, with no codec yet. bench/motion-vs-ffmpeg runs it.
//
// Usage: stillreel-motionbench [--size WxH] [--fps N] [--seconds S] [--crossfade S]
//                              [--fill black|crop|blur] [--still] [--threads N]
//                              [--output FILE] picture...

#include "engine/framemaker.h"
#include "engine/motion.h"
#include "engine/motionschedule.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

using namespace stillreel;

namespace {

// Prints the message with the tool's name and returns 2 for main to use as its exit code.
int fail(const char* text)
{
    std::fprintf(stderr, "stillreel-motionbench: %s\n", text);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    QSize frame(1920, 1080);
    uint32_t rate = 30;
    int64_t millisEach = 3000;
    int64_t millisFade = 1000;
    // Pan and zoom are on with black fill unless --still or --fill change them.
    MotionOptions options {true, MotionFill::Black};
    int threads = 2;
    const char* output = "/dev/null";
    QStringList paths;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (!std::strcmp(arg, "--size") && hasValue) {
            int w = 0, h = 0;
            // A size not of the form WIDTHxHEIGHT, or one with a side below 1, ends the run.
            if (std::sscanf(argv[++i], "%dx%d", &w, &h) != 2 || w < 1 || h < 1) {
                return fail("--size takes WIDTHxHEIGHT");
            }
            frame = QSize(w, h);
        } else if (!std::strcmp(arg, "--fps") && hasValue) {
            // A value that is not a number gives 0.
            rate = uint32_t(std::atoi(argv[++i]));
        } else if (!std::strcmp(arg, "--seconds") && hasValue) {
            // Seconds become rounded milliseconds, for example 2.5 gives 2500.
            millisEach = std::llround(std::atof(argv[++i]) * 1000);
        } else if (!std::strcmp(arg, "--crossfade") && hasValue) {
            millisFade = std::llround(std::atof(argv[++i]) * 1000);
        } else if (!std::strcmp(arg, "--fill") && hasValue) {
            const QString fill = QString::fromLocal8Bit(argv[++i]);
            // Any fill other than crop or blur falls back to black.
            options.fill = fill == QStringLiteral("crop") ? MotionFill::Crop
                : fill == QStringLiteral("blur")          ? MotionFill::Blur
                                                          : MotionFill::Black;
        } else if (!std::strcmp(arg, "--still")) {
            options.panZoom = false;
        } else if (!std::strcmp(arg, "--threads") && hasValue) {
            threads = std::max(1, std::atoi(argv[++i]));
        } else if (!std::strcmp(arg, "--output") && hasValue) {
            output = argv[++i];
        } else if (arg[0] == '-') {
            // Any other argument beginning with a dash is rejected. Everything else is taken as a
            // picture path.
            return fail("unknown option; see the comment at the top of bench/motionbench.cpp");
        } else {
            paths << QString::fromLocal8Bit(arg);
        }
    }
    if (paths.isEmpty()) {
        return fail("no pictures given");
    }
    QString error;
    // Every picture gets the same duration.
    const std::optional<MotionSchedule> schedule = MotionSchedule::make(
        std::vector<ExactSeconds>(size_t(paths.size()), exactMilliseconds(millisEach)), rate,
        exactMilliseconds(millisFade), paths, error);
    if (!schedule) {
        return fail(qPrintable(error));
    }
    std::FILE* out = std::fopen(output, "wb");
    if (!out) {
        return fail("the output cannot be opened");
    }

    MotionPictures pictures(paths, frame, options);
    const size_t bytes = size_t(dibImageSize(frame));
    // Frames are dealt out in turn and written in order, as a writer would take them.
    std::mutex turn;
    std::condition_variable turnChanged;
    // nextToWrite is read and changed only under turn. nextToDraw hands out frame indexes without
    // the lock.
    int64_t nextToWrite = 0;
    std::atomic<int64_t> nextToDraw {0};
    std::atomic<int64_t> repeats {0};
    std::atomic<bool> failed {false};
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            // Each worker has its own renderer and bitmap buffer, while the picture set is shared
            // by all of them.
            MotionRenderer renderer(*schedule, pictures);
            std::vector<uint8_t> dib(bytes);
            QString why;
            // Each pass claims the next index. A worker stops once the index passes the frame
            // count or any worker has failed.
            for (int64_t k = nextToDraw++; k < schedule->frameCount() && !failed;
                 k = nextToDraw++) {
                // A frame that repeats the previous one is neither drawn nor written, but it still
                // takes its turn so that later frames stay in order.
                const bool repeat = renderer.repeatsPrevious(k);
                if (!repeat && !renderer.render(k, dib.data(), why)) {
                    std::fprintf(stderr, "%s: %s\n",
                        qPrintable(paths[qsizetype(renderer.failedPicture())]), qPrintable(why));
                    failed = true;
                }
                std::unique_lock lock(turn);
                // This waits until every earlier frame has been written. A failure also wakes the
                // waiter, so no worker hangs on a turn that will never come.
                turnChanged.wait(lock, [&] { return nextToWrite == k || failed; });
                if (!failed && !repeat && std::fwrite(dib.data(), 1, bytes, out) != bytes) {
                    failed = true;
                }
                repeats += repeat ? 1 : 0;
                // notify_all is needed because any waiting worker might hold the next index.
                ++nextToWrite;
                turnChanged.notify_all();
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    // The fclose result is checked because buffered bytes can still fail to reach the file at
    // close.
    const bool closed = std::fclose(out) == 0;
    // The time includes starting and joining the threads and closing the output.
    const double seconds
        = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (failed || !closed) {
        return fail("the frames could not all be drawn and written");
    }
    std::printf("%lld frames (%lld repeats) of %dx%d at %u fps in %.2f s on %d threads\n",
        static_cast<long long>(schedule->frameCount()), static_cast<long long>(repeats.load()),
        frame.width(), frame.height(), rate, seconds, threads);
    return 0;
}
