#include "platform/largepages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace stillreel;

namespace {

// How the kernel hands out large pages: "always", "madvise" or "never" (none: no such kernel).
std::string largePageMode()
{
    std::ifstream file("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string line;
    std::getline(file, line);
    const auto open = line.find('[');
    const auto close = line.find(']');
    return open == std::string::npos || close == std::string::npos
        ? std::string()
        : line.substr(open + 1, close - open - 1);
}

// Kilobytes of large pages backing the mapping that holds address, from /proc/self/smaps.
long largePageKilobytesAt(const void* address)
{
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        std::uintptr_t from = 0;
        std::uintptr_t to = 0;
        char dash = 0;
        std::istringstream range(line);
        if (range >> std::hex >> from >> dash >> to && dash == '-') {
            inside = from <= at && at < to;
            continue;
        }
        if (inside && line.rfind("AnonHugePages:", 0) == 0) {
            return std::stol(line.substr(14));
        }
    }
    return -1;
}

// A frame-sized buffer is advised before its first touch, so that the kernel backs it with
// large pages; advised after being filled, it would stay in small ones.
TEST(LargePages, FrameSizedBufferIsBackedByLargePages)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's allocator places buffers its own way";
#endif
    if (largePageMode() != "madvise") {
        GTEST_SKIP() << "the kernel's large pages are not handed out on advice here";
    }
    std::vector<uint8_t> frame;
    resizeInLargePages(frame, std::size_t(36) << 20);
    ASSERT_EQ(frame.size(), std::size_t(36) << 20);
    EXPECT_EQ(frame.front(), 0);
    EXPECT_EQ(frame.back(), 0);
    EXPECT_GT(largePageKilobytesAt(frame.data() + frame.size() / 2), 0);

    // Small buffers are left alone: they hold no whole large page.
    std::vector<uint8_t> small;
    resizeInLargePages(small, 1000);
    EXPECT_EQ(small.size(), 1000U);
}

} // namespace
