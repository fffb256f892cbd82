#pragma once

// The 40-byte info header every bitmap, cursor and AVI video format begins with, and the
// row layout of device-independent pixels. Plain std only: the PNG converter carries it too.

#include <array>
#include <cstddef>
#include <cstdint>

namespace stillreel {

struct BitmapInfoHeader {
    static constexpr int kSize = 40;

    uint32_t size = kSize; // a larger size means a colour table or masks follow later
    int32_t width = 0;
    int32_t height = 0; // positive for rows bottom-up, negative for top-down
    uint16_t planes = 1;
    uint16_t bitCount = 0;
    uint32_t compression = 0; // 0: uncompressed; otherwise a codec's four-character code
    uint32_t sizeImage = 0;
    int32_t xPelsPerMeter = 0;
    int32_t yPelsPerMeter = 0;
    uint32_t clrUsed = 0;
    uint32_t clrImportant = 0;

    // The fields little-endian into kSize bytes at out.
    void write(uint8_t* out) const;
    std::array<uint8_t, kSize> bytes() const;
    // The fields from kSize bytes at in; nothing is checked.
    static BitmapInfoHeader read(const uint8_t* in);

    bool operator==(const BitmapInfoHeader&) const = default;
};

// The 14-byte header in front of the info header in a bitmap file.
struct BitmapFileHeader {
    static constexpr int kSize = 14;
    static constexpr uint16_t kType = 0x4D42; // "BM"

    uint16_t type = kType;
    uint32_t size = 0; // of the whole file
    uint16_t reserved1 = 0;
    uint16_t reserved2 = 0;
    uint32_t bitOffset = 0; // where the pixels start

    void write(uint8_t* out) const;
    std::array<uint8_t, kSize> bytes() const;
    static BitmapFileHeader read(const uint8_t* in);

    bool operator==(const BitmapFileHeader&) const = default;
};

// Bytes in one row of pixels, rounded up to whole 32-bit words.
constexpr int64_t dibStride(int64_t width, int bitCount)
{
    return (width * bitCount + 31) / 32 * 4;
}

// Little-endian reads and writes for the headers around the info header.
inline void putLe16(uint8_t* out, uint16_t value)
{
    out[0] = uint8_t(value);
    out[1] = uint8_t(value >> 8);
}
inline void putLe32(uint8_t* out, uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        out[i] = uint8_t(value >> (8 * i));
    }
}
inline uint16_t getLe16(const uint8_t* in)
{
    return uint16_t(in[0] | in[1] << 8);
}
inline uint32_t getLe32(const uint8_t* in)
{
    return uint32_t(in[0]) | uint32_t(in[1]) << 8 | uint32_t(in[2]) << 16 | uint32_t(in[3]) << 24;
}

} // namespace stillreel
