#include "engine/writeback.h"

#include <QFile>
#include <QTemporaryFile>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

using namespace stillreel;

namespace {

// The write-out thread must neither hold up the end of a run nor touch what is written.
TEST(Writeback, EndsWithTheFileIntactWhateverWasReached)
{
    for (const qint64 megabytes : {0, 1, 80}) {
        QTemporaryFile file;
        ASSERT_TRUE(file.open());
        QByteArray block(1 << 20, '\0');
        {
            Writeback writeback(file.handle());
            for (qint64 i = 0; i < megabytes; ++i) {
                block.fill(char('a' + i % 26));
                ASSERT_EQ(file.write(block), block.size());
                writeback.reached(file.pos());
            }
        }
        ASSERT_TRUE(file.flush());
        EXPECT_EQ(file.size(), megabytes << 20);
        if (megabytes > 0) {
            ASSERT_TRUE(file.seek((megabytes - 1) << 20));
            EXPECT_EQ(file.read(1), QByteArray(1, char('a' + (megabytes - 1) % 26)));
        }
    }
}

// What is reached goes to the disk while the run goes on, in order and without gaps, in
// steps large enough not to cost a call per frame.
TEST(Writeback, SendsWhatIsReachedInOrderWithoutGaps)
{
    std::mutex mutex;
    std::vector<std::pair<qint64, qint64>> sent;
    constexpr qint64 kMiB = qint64(1) << 20;
    {
        Writeback writeback(7, [&](int fd, qint64 from, qint64 to) {
            EXPECT_EQ(fd, 7);
            const std::lock_guard lock(mutex);
            sent.emplace_back(from, to);
        });
        for (qint64 end = kMiB; end <= 200 * kMiB; end += kMiB) {
            writeback.reached(end);
        }
        for (int wait = 0; wait < 1000; ++wait) {
            {
                const std::lock_guard lock(mutex);
                if (!sent.empty() && sent.back().second >= 160 * kMiB) {
                    break;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ASSERT_FALSE(sent.empty()) << "nothing was sent to the disk";
    EXPECT_EQ(sent.front().first, 0);
    EXPECT_GE(sent.back().second, 160 * kMiB);
    EXPECT_LE(sent.back().second, 200 * kMiB);
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_LT(sent[i].first, sent[i].second);
        if (i > 0) {
            EXPECT_EQ(sent[i].first, sent[i - 1].second) << "a gap or an overlap";
        }
    }
    EXPECT_LE(sent.size(), size_t(200 * kMiB / Writeback::kStep)) << "a call per frame";
}

} // namespace
