/*
 * Reads the EXIF orientation tag and turns an image upright by it. TiffReader's u16 and u32 read
 * in the block's byte order without bounds checks, so exifOrientation calls has before every read
 * past the first 8 bytes. Any malformed or missing field gives 1, for which applyOrientation
 * returns an unchanged copy.
 */
#include "pixels.h"

#include <cstring>

namespace stillreel::pixels {

namespace {

constexpr uint16_t kOrientationTag = 0x0112;
constexpr uint16_t kTypeShort = 3;

struct TiffReader {
    const uint8_t* data;
    std::size_t size;
    bool bigEndian;

    bool has(std::size_t offset, std::size_t bytes) const
    {
        // Written as a subtraction so offset + bytes cannot wrap. Testing offset <= size first
        // keeps size - offset from wrapping.
        return offset <= size && bytes <= size - offset;
    }
    uint16_t u16(std::size_t offset) const
    {
        const uint8_t a = data[offset], b = data[offset + 1];
        return bigEndian ? uint16_t(a << 8 | b) : uint16_t(b << 8 | a);
    }
    uint32_t u32(std::size_t offset) const
    {
        const uint32_t hi = u16(offset), lo = u16(offset + 2);
        // Little-endian bytes 08 00 00 00 give hi 0x0008 and lo 0, so lo << 16 | hi is 8.
        // Big-endian 00 00 00 08 gives hi 0 and lo 8, also 8.
        return bigEndian ? (hi << 16 | lo) : (lo << 16 | hi);
    }
};

} // namespace

int exifOrientation(const uint8_t* data, std::size_t size)
{
    if (data == nullptr) {
        return 1;
    }
    // JPEG APP1 blocks start with this preamble; PNG eXIf chunks normally do not, but some
    // writers copy it across.
    if (size >= 6 && std::memcmp(data, "Exif\0\0", 6) == 0) {
        data += 6;
        size -= 6;
    }
    if (size < 8) {
        return 1;
    }
    TiffReader tiff {data, size, false};
    if (std::memcmp(data, "MM\0*", 4) == 0) {
        tiff.bigEndian = true;
    } else if (std::memcmp(data, "II*\0", 4) != 0) {
        return 1;
    }
    const std::size_t ifd = tiff.u32(4);
    if (!tiff.has(ifd, 2)) {
        return 1;
    }
    const std::size_t entries = tiff.u16(ifd);
    for (std::size_t i = 0; i < entries; ++i) {
        // Each 12-byte entry holds tag, type, a 4-byte count and a 4-byte value; a short sits in
        // the value's first two bytes, at entry + 8. Only the first directory is searched.
        const std::size_t entry = ifd + 2 + i * 12;
        if (!tiff.has(entry, 12)) {
            return 1;
        }
        if (tiff.u16(entry) == kOrientationTag && tiff.u16(entry + 2) == kTypeShort) {
            const int value = tiff.u16(entry + 8);
            return value >= 1 && value <= 8 ? value : 1;
        }
    }
    return 1;
}

RgbImage applyOrientation(const RgbImage& image, int orientation)
{
    if (orientation <= 1 || orientation > 8 || image.isNull()) {
        return image;
    }
    const int w = image.width, h = image.height;
    RgbImage out;
    out.width = orientationSwapsSides(orientation) ? h : w;
    out.height = orientationSwapsSides(orientation) ? w : h;
    out.rgb.resize(std::size_t(out.width) * std::size_t(out.height) * 3);
    for (int dy = 0; dy < out.height; ++dy) {
        uint8_t* dst = out.rgb.data() + std::size_t(dy) * std::size_t(out.width) * 3;
        for (int dx = 0; dx < out.width; ++dx, dst += 3) {
            int sx = dx, sy = dy;
            switch (orientation) {
            case 2: sx = w - 1 - dx; break;
            case 3: sx = w - 1 - dx, sy = h - 1 - dy; break;
            case 4: sy = h - 1 - dy; break;
            case 5: sx = dy, sy = dx; break;
            // For w 4 and h 3 the output is 3 wide and 4 high. Its top-left pixel reads sx 0, sy
            // 2, the source's bottom-left, so the picture turns a quarter clockwise.
            case 6: sx = dy, sy = h - 1 - dx; break;
            case 7: sx = w - 1 - dy, sy = h - 1 - dx; break;
            case 8: sx = w - 1 - dy, sy = dx; break;
            default: break;
            }
            const uint8_t* src = image.rgb.data() + (std::size_t(sy) * std::size_t(w) + sx) * 3;
            std::memcpy(dst, src, 3);
        }
    }
    return out;
}

} // namespace stillreel::pixels
