// The file-descriptor owner: every descriptor closed exactly once, by whoever holds it last.

#include "platform/uniquefd.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>

namespace stillreel {
namespace {

int openNull()
{
    return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

bool isOpen(int fd)
{
    return ::fcntl(fd, F_GETFD) != -1;
}

TEST(UniqueFd, ClosesWhatItHoldsWhenDropped)
{
    int fd = -1;
    {
        const UniqueFd owner(openNull());
        fd = owner.get();
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(isOpen(fd));
    }
    EXPECT_FALSE(isOpen(fd));
}

TEST(UniqueFd, MovingHandsOverWithoutClosing)
{
    UniqueFd first(openNull());
    const int fd = first.get();
    UniqueFd second(std::move(first));
    EXPECT_FALSE(first.isOpen()); // NOLINT: the moved-from state is what is checked
    EXPECT_EQ(second.get(), fd);
    EXPECT_TRUE(isOpen(fd));

    UniqueFd third(openNull());
    const int replaced = third.get();
    third = std::move(second);
    EXPECT_EQ(third.get(), fd);
    EXPECT_TRUE(isOpen(fd));
    EXPECT_FALSE(isOpen(replaced)); // what the target held before is closed
}

TEST(UniqueFd, ResetReleaseAndCloseEachLetGoOnce)
{
    UniqueFd owner(openNull());
    const int first = owner.get();
    owner.reset(openNull());
    EXPECT_FALSE(isOpen(first));

    const int released = owner.release();
    EXPECT_FALSE(owner.isOpen());
    EXPECT_TRUE(isOpen(released)); // the caller owns it now
    owner.reset(released);

    const int closed = owner.get();
    EXPECT_EQ(owner.close(), 0);
    EXPECT_FALSE(owner.isOpen());
    EXPECT_FALSE(isOpen(closed));
    EXPECT_EQ(owner.close(), 0); // nothing held: nothing to close
}

} // namespace
} // namespace stillreel
