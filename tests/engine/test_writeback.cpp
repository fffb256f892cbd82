#include "engine/writeback.h"

#include <QFile>
#include <QTemporaryFile>
#include <gtest/gtest.h>

using namespace stillreel;

namespace {

// The hint thread must neither hold up the end of a run nor touch what is written.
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

} // namespace
