#pragma once

// cDIB: one device-independent bitmap as the file holds it: the file header, the info
// header, the bitmap-info bytes (info header plus colour table or masks) and the pixel
// bytes. It moves byte blocks whose sizes the headers state; it never interprets pixels.

#include "platform/bitmapinfo.h"

#include <QString>
#include <cstdint>
#include <utility>
#include <vector>

namespace stillreel {

class Dialogs;

class cDIB {
public:
    // Load failures are told through dialogs, titled with the application title.
    explicit cDIB(Dialogs& dialogs);

    // Shows a message and returns false when the file is missing, cannot be opened, or is
    // not a bitmap whose headers fit inside it. Throws StatementError for a SizeImage of 0
    // or less and for a BitOffset of 14 or less, which leave no buffer to size.
    bool CreateFromFile(const QString& path);
    // An info header followed directly by the pixels. False, silently, below 16 bits per
    // pixel or without pixel data; the info header is taken before that check.
    bool CreateFromPackedDIBPointer(const void* address);
    // Writes the headers as held, then the bitmap info and the pixels; replaces the file.
    // False when anything could not be written.
    bool WriteToFile(const QString& path);

    // The header's 16-bit fields read as signed, as the class has always given them.
    int32_t BitCount() const { return int16_t(m_info.bitCount); }
    int32_t Height() const { return m_info.height; }
    int32_t Width() const { return m_info.width; }
    int32_t Compression() const { return int32_t(m_info.compression); }
    int32_t SizeInfoHeader() const { return int32_t(m_info.size); }
    int32_t SizeImage() const { return int32_t(m_info.sizeImage); }
    int32_t Planes() const { return int16_t(m_info.planes); }
    int32_t ClrImportant() const { return int32_t(m_info.clrImportant); }
    int32_t ClrUsed() const { return int32_t(m_info.clrUsed); }
    int32_t XPPM() const { return m_info.xPelsPerMeter; }
    int32_t YPPM() const { return m_info.yPelsPerMeter; }
    int32_t FileType() const { return int16_t(m_file.type); }
    // The file-size field of the file header.
    int32_t SizeFileHeader() const { return int32_t(m_file.size); }
    int32_t BitOffset() const { return int32_t(m_file.bitOffset); }

    // Hands the pixel bytes over to the caller, leaving this bitmap without them until the
    // next load; spares a copy of a large frame that goes on to another thread.
    std::vector<uint8_t> TakeBits() { return std::exchange(m_bits, {}); }
    // Gives the next load a buffer to read the pixel bytes into, one a frame already used:
    // a large frame read into fresh memory pays for clearing and mapping every page first.
    void ReuseBits(std::vector<uint8_t> spare) { m_spare = std::move(spare); }
    bool HasSpareBits() const { return m_spare.capacity() > 0; }

    // Throw StatementError while the buffer concerned is empty.
    const void* PointerToBits() const;
    const void* PointerToBitmapInfo() const;
    int32_t SizeBitmapInfo() const;

    static constexpr int kFileHeaderSize = BitmapFileHeader::kSize;
    static constexpr int kInfoHeaderSize = BitmapInfoHeader::kSize;

private:
    bool FileIsPresent(const QString& path) const;
    bool refuse(const QString& text, int icon) const;

    Dialogs& m_dialogs;
    // All zero until a bitmap is loaded.
    BitmapFileHeader m_file {.type = 0};
    BitmapInfoHeader m_info {.size = 0, .planes = 0};
    std::vector<uint8_t> m_bitmapInfo;
    std::vector<uint8_t> m_bits;
    std::vector<uint8_t> m_spare;
};

} // namespace stillreel
