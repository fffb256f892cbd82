/*
 * Turns the two bitmap headers into little-endian bytes and back, one field at a fixed offset at a
 * time. Each struct's write fills kSize bytes at a caller's pointer, bytes wraps write in a new
 * array, and read rebuilds the struct from the same offsets, so a write followed by a read gives
 * back equal fields.
 */
#include "bitmapinfo.h"

namespace stillreel {

// The caller must provide kSize (40) bytes at out; the signed fields are stored as their
// two's-complement bit patterns, so a negative top-down height survives the trip.
void BitmapInfoHeader::write(uint8_t* out) const
{
    putLe32(out, size);
    putLe32(out + 4, uint32_t(width));
    putLe32(out + 8, uint32_t(height));
    putLe16(out + 12, planes);
    putLe16(out + 14, bitCount);
    putLe32(out + 16, compression);
    putLe32(out + 20, sizeImage);
    putLe32(out + 24, uint32_t(xPelsPerMeter));
    putLe32(out + 28, uint32_t(yPelsPerMeter));
    putLe32(out + 32, clrUsed);
    putLe32(out + 36, clrImportant);
}

std::array<uint8_t, BitmapInfoHeader::kSize> BitmapInfoHeader::bytes() const
{
    std::array<uint8_t, kSize> out {};
    write(out.data());
    return out;
}

void BitmapFileHeader::write(uint8_t* out) const
{
    putLe16(out, type);
    putLe32(out + 2, size);
    putLe16(out + 6, reserved1);
    putLe16(out + 8, reserved2);
    putLe32(out + 10, bitOffset);
}

std::array<uint8_t, BitmapFileHeader::kSize> BitmapFileHeader::bytes() const
{
    std::array<uint8_t, kSize> out {};
    write(out.data());
    return out;
}

// Reads 14 bytes at in as they are: the type is not compared with kType, and no size is checked.
BitmapFileHeader BitmapFileHeader::read(const uint8_t* in)
{
    BitmapFileHeader h;
    h.type = getLe16(in);
    h.size = getLe32(in + 2);
    h.reserved1 = getLe16(in + 6);
    h.reserved2 = getLe16(in + 8);
    h.bitOffset = getLe32(in + 10);
    return h;
}

// Casting back to int32_t restores negative widths and heights, such as -480 for a top-down
// picture.
BitmapInfoHeader BitmapInfoHeader::read(const uint8_t* in)
{
    BitmapInfoHeader h;
    h.size = getLe32(in);
    h.width = int32_t(getLe32(in + 4));
    h.height = int32_t(getLe32(in + 8));
    h.planes = getLe16(in + 12);
    h.bitCount = getLe16(in + 14);
    h.compression = getLe32(in + 16);
    h.sizeImage = getLe32(in + 20);
    h.xPelsPerMeter = int32_t(getLe32(in + 24));
    h.yPelsPerMeter = int32_t(getLe32(in + 28));
    h.clrUsed = getLe32(in + 32);
    h.clrImportant = getLe32(in + 36);
    return h;
}

} // namespace stillreel
