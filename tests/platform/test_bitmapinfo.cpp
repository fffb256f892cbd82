// The one home of the bitmap headers' byte layout and the row stride.

#include "platform/bitmapinfo.h"

#include <gtest/gtest.h>

#include <vector>

namespace stillreel {
namespace {

// A 24-bit bottom-up 3 x 2 picture at 72 dpi, laid out by hand as the bitmap format has it.
const std::vector<uint8_t> kKnownInfoHeader = {
    40, 0, 0, 0, // size
    3, 0, 0, 0, // width
    2, 0, 0, 0, // height
    1, 0, // planes
    24, 0, // bit count
    0, 0, 0, 0, // compression
    24, 0, 0, 0, // size of the image
    0x13, 0x0b, 0, 0, // pixels per metre across
    0x13, 0x0b, 0, 0, // pixels per metre down
    0, 0, 0, 0, // colours used
    0, 0, 0, 0, // colours important
};

TEST(BitmapInfoHeader, LaysOutEveryFieldWhereTheFormatHasIt)
{
    BitmapInfoHeader header;
    header.width = 3;
    header.height = 2;
    header.bitCount = 24;
    header.sizeImage = 24;
    header.xPelsPerMeter = 2835;
    header.yPelsPerMeter = 2835;
    const auto bytes = header.bytes();
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), kKnownInfoHeader);
    EXPECT_EQ(BitmapInfoHeader::read(kKnownInfoHeader.data()), header);
}

TEST(BitmapInfoHeader, EveryFieldSurvivesARoundTrip)
{
    struct Case {
        int32_t width, height;
        uint16_t bitCount;
        uint32_t compression;
    };
    const Case cases[] = {
        {1, 1, 1, 0},
        {7, -5, 4, 0}, // top-down rows keep their negative height
        {33, 9, 8, 0},
        {641, -479, 24, 0},
        {3, 3, 32, 3},
        {1920, 1080, 24, 0x47504a4d}, // a codec's four-character code
        {INT32_MAX, INT32_MIN, 0xffff, 0xffffffffu},
    };
    for (const Case& c : cases) {
        BitmapInfoHeader header;
        header.size = 40 + 1024;
        header.width = c.width;
        header.height = c.height;
        header.planes = 1;
        header.bitCount = c.bitCount;
        header.compression = c.compression;
        header.sizeImage = uint32_t(dibStride(c.width, c.bitCount) * 2);
        header.xPelsPerMeter = -c.width;
        header.yPelsPerMeter = c.height;
        header.clrUsed = c.bitCount <= 8 ? 1u << c.bitCount : 0;
        header.clrImportant = 0xa5a5a5a5u;
        EXPECT_EQ(BitmapInfoHeader::read(header.bytes().data()), header)
            << c.width << " x " << c.height << " at " << c.bitCount << " bits";
    }
}

TEST(BitmapFileHeader, LaysOutEveryFieldWhereTheFormatHasIt)
{
    const std::vector<uint8_t> known = {'B', 'M', 0x4e, 0x01, 0, 0, 0, 0, 0, 0, 0x36, 0, 0, 0};
    const BitmapFileHeader header {.size = 0x14e, .bitOffset = 54};
    const auto bytes = header.bytes();
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), known);
    EXPECT_EQ(BitmapFileHeader::read(known.data()), header);
}

TEST(DibStride, RowsArePaddedToWholeWords)
{
    struct Case {
        int64_t width;
        int bitCount;
        int64_t stride;
    };
    const Case cases[] = {
        {1, 1, 4},
        {32, 1, 4},
        {33, 1, 8}, //
        {7, 4, 4},
        {9, 4, 8}, //
        {3, 8, 4},
        {5, 8, 8}, //
        {1, 24, 4},
        {3, 24, 12},
        {5, 24, 16},
        {641, 24, 1924}, //
        {3, 32, 12},
        {0, 24, 0}, //
        {16384, 32, 65536},
        {65537, 24, 196612},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dibStride(c.width, c.bitCount), c.stride)
            << c.width << " pixels at " << c.bitCount << " bits";
    }
}

} // namespace
} // namespace stillreel
