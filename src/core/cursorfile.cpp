/*
 * Reads Windows cursor and icon data through a Reader that checks bounds, and writes single-image
 * cursor files. The decoder checks the directory, keeps the entry with the largest area, and
 * decodes that entry's bytes as PNG or as an uncompressed DIB into ARGB32. It then clamps the
 * entry's hotspot to the decoded image. The encoder writes one directory entry, a 32-bit bottom-up
 * bitmap, and an AND mask built from the alpha channel.
 */
#include "cursorfile.h"

#include "platform/bitmapinfo.h"

#include <QtEndian>
#include <cstdint>

namespace stillreel {

namespace {

constexpr int kDirectorySize = 6;
constexpr int kEntrySize = 16;
constexpr int kInfoHeaderSize = BitmapInfoHeader::kSize;
constexpr quint16 kTypeIcon = 1;
constexpr quint16 kTypeCursor = 2;
// This is the largest side accepted; a directory byte of 0 stands for it.
constexpr int kMaxSide = 256;

// Little-endian reads that refuse to step past the end of the data.
class Reader {
public:
    explicit Reader(const QByteArray& data)
        : m_data(data)
    { }
    // The test is written as offset <= size() - size, so that offset plus size cannot overflow. A
    // zero size at the very end of the data passes.
    bool has(qint64 offset, qint64 size) const
    {
        return offset >= 0 && size >= 0 && offset <= m_data.size() - size;
    }
    quint8 u8(qint64 at) const { return quint8(m_data.at(at)); }
    // Values are assembled low byte first. The reads do no range checks of their own, so callers
    // prove the range with has() beforehand.
    quint16 u16(qint64 at) const { return quint16(u8(at) | u8(at + 1) << 8); }
    quint32 u32(qint64 at) const { return quint32(u16(at)) | quint32(u16(at + 2)) << 16; }
    QByteArray slice(qint64 at, qint64 size) const { return m_data.mid(at, size); }

private:
    // This holds a reference, so the Reader must not outlive the array it was given.
    const QByteArray& m_data;
};

struct Entry {
    int width = 0, height = 0;
    QPoint hotspot;
    quint32 size = 0, offset = 0;
};

// A BMP-style image: colour rows, then the 1-bit AND mask, both bottom-up.
std::optional<QImage> decodeDib(const Reader& in, qint64 at, qint64 size)
{
    // The header must fit both within the entry's size and within the data.
    if (size < kInfoHeaderSize || !in.has(at, kInfoHeaderSize)) {
        return std::nullopt;
    }
    const QByteArray bytes = in.slice(at, kInfoHeaderSize);
    const BitmapInfoHeader header
        = BitmapInfoHeader::read(reinterpret_cast<const uint8_t*>(bytes.constData()));
    const quint32 biSize = header.size;
    const qint32 biWidth = header.width;
    const qint32 biHeight = header.height; // colour rows plus mask rows
    const quint16 biBitCount = header.bitCount;
    const quint32 biCompression = header.compression;
    const quint32 biClrUsed = header.clrUsed;
    // biSize may exceed the basic header, and the palette starts after biSize. Only uncompressed
    // bitmaps (compression 0) are accepted.
    if (biSize < kInfoHeaderSize || biSize > size || biCompression != 0) {
        return std::nullopt;
    }
    // Height must be even because it counts colour rows plus mask rows; for example, 64 yields a
    // 32-pixel-high image.
    if (biWidth < 1 || biWidth > kMaxSide || biHeight < 2 || biHeight > 2 * kMaxSide
        || biHeight % 2 != 0) {
        return std::nullopt;
    }
    const int bpp = biBitCount;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32) {
        return std::nullopt;
    }
    const int width = biWidth;
    const int height = biHeight / 2;
    // The palette has biClrUsed entries, or 2^bpp entries when that field is 0. For example, 4 bpp
    // with clrUsed 0 gives 16 entries, which is 64 bytes. Above 8 bpp there is no palette.
    const qint64 colours = bpp <= 8 ? (biClrUsed ? qint64(biClrUsed) : (qint64(1) << bpp)) : 0;
    if (colours > 256) {
        return std::nullopt;
    }
    const qint64 paletteAt = at + biSize;
    const qint64 xorAt = paletteAt + colours * 4;
    const qint64 xorStride = dibStride(width, bpp);
    const qint64 andAt = xorAt + xorStride * height;
    const qint64 andStride = dibStride(width, 1);
    const qint64 end = andAt + andStride * height;
    // The whole layout (palette, colour rows, mask rows) must fit inside the entry and the data.
    // Because of this, the pixel reads below need no further checks.
    if (end > at + size || !in.has(at, end - at)) {
        return std::nullopt;
    }

    QImage image(width, height, QImage::Format_ARGB32);
    bool anyAlpha = false;
    for (int y = 0; y < height; ++y) {
        // Rows are stored bottom-up, so image row y comes from stored row height-1-y.
        const qint64 row = xorAt + xorStride * (height - 1 - y);
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            QRgb pixel = 0;
            if (bpp <= 8) {
                // Pixels are packed from the most significant bit down. For x=3 at 4 bpp: bit 12
                // falls in byte 1, shift = 8-4-4 = 0, so the low nibble is the index.
                const qint64 bit = qint64(x) * bpp;
                const int byte = in.u8(row + bit / 8);
                const int shift = 8 - bpp - int(bit % 8);
                const int index = (byte >> shift) & ((1 << bpp) - 1);
                // An index past the palette leaves the pixel at 0, which is transparent black.
                if (index < colours) {
                    const qint64 p = paletteAt + index * 4;
                    pixel = qRgb(in.u8(p + 2), in.u8(p + 1), in.u8(p));
                }
            } else {
                const qint64 p = row + qint64(x) * (bpp / 8);
                const int alpha = bpp == 32 ? in.u8(p + 3) : 255;
                // This records whether any 32-bit pixel has nonzero alpha; that decides below
                // whether the mask applies.
                anyAlpha = anyAlpha || (bpp == 32 && alpha != 0);
                pixel = qRgba(in.u8(p + 2), in.u8(p + 1), in.u8(p), alpha);
            }
            line[x] = pixel;
        }
    }
    // Older 32-bit cursors leave the alpha bytes at zero and rely on the mask alone.
    const bool useMask = bpp != 32 || !anyAlpha;
    if (useMask) {
        for (int y = 0; y < height; ++y) {
            const qint64 row = andAt + andStride * (height - 1 - y);
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < width; ++x) {
                // A set mask bit makes the pixel fully transparent, and a clear bit forces alpha
                // to 255. For example, x=9 reads byte 1 at bit 6.
                const bool transparent = (in.u8(row + x / 8) >> (7 - x % 8)) & 1;
                line[x] = transparent ? qRgba(0, 0, 0, 0) : (line[x] | 0xff000000u);
            }
        }
    }
    return image;
}

std::optional<QImage> decodeImage(const Reader& in, const Entry& entry)
{
    // This is the fixed 8-byte PNG file signature.
    static const QByteArray pngSignature("\x89PNG\r\n\x1a\n", 8);
    if (!in.has(entry.offset, entry.size)) {
        return std::nullopt;
    }
    // PNG entries are recognised by their signature, not by the directory. They are also held to
    // the 256-pixel limit.
    if (entry.size >= 8 && in.slice(entry.offset, 8) == pngSignature) {
        QImage png = QImage::fromData(in.slice(entry.offset, entry.size), "PNG");
        if (png.isNull() || png.width() > kMaxSide || png.height() > kMaxSide) {
            return std::nullopt;
        }
        return png.convertToFormat(QImage::Format_ARGB32);
    }
    return decodeDib(in, entry.offset, entry.size);
}

// put16 and put32 append the value in little-endian order, as the file format requires.
void put16(QByteArray& out, quint16 v)
{
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
}
void put32(QByteArray& out, quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

} // namespace

std::optional<CursorImage> decodeCursorFile(const QByteArray& data)
{
    const Reader in(data);
    if (!in.has(0, kDirectorySize)) {
        return std::nullopt;
    }
    const quint16 idReserved = in.u16(0);
    const quint16 idType = in.u16(2);
    const quint16 idCount = in.u16(4);
    // The reserved field must be 0, the type must be icon or cursor, there must be at least one
    // entry, and every 16-byte entry must lie within the data.
    if (idReserved != 0 || (idType != kTypeCursor && idType != kTypeIcon) || idCount == 0
        || !in.has(kDirectorySize, qint64(idCount) * kEntrySize)) {
        return std::nullopt;
    }
    std::optional<Entry> best;
    for (int i = 0; i < idCount; ++i) {
        const qint64 at = kDirectorySize + qint64(i) * kEntrySize;
        Entry e;
        e.width = in.u8(at) ? in.u8(at) : kMaxSide; // 0 stands for 256
        e.height = in.u8(at + 1) ? in.u8(at + 1) : kMaxSide;
        // Icons keep planes and bit count where cursors keep the hotspot.
        if (idType == kTypeCursor) {
            e.hotspot = QPoint(in.u16(at + 4), in.u16(at + 6));
        }
        e.size = in.u32(at + 8);
        e.offset = in.u32(at + 12);
        // The largest area wins, and ties keep the earlier entry. For example, 32x32 (area 1024)
        // beats 48x16 (area 768).
        if (!best || e.width * e.height > best->width * best->height) {
            best = e;
        }
    }
    // best is always set here, because idCount is at least 1.
    std::optional<QImage> image = decodeImage(in, *best);
    if (!image) {
        return std::nullopt;
    }
    // The hotspot is clamped because directory sizes need not match the decoded image. Icon
    // entries keep the hotspot at (0,0).
    const QPoint hotspot(
        qMin(best->hotspot.x(), image->width() - 1), qMin(best->hotspot.y(), image->height() - 1));
    return CursorImage {*image, hotspot};
}

QByteArray encodeCursorFile(const QImage& source, QPoint hotspot)
{
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    const int width = image.width();
    const int height = image.height();
    // This assertion only fires in debug builds, so callers must keep both sides between 1 and
    // 256.
    Q_ASSERT(width >= 1 && width <= kMaxSide && height >= 1 && height <= kMaxSide);
    const qint64 xorStride = dibStride(width, 32);
    const qint64 andStride = dibStride(width, 1);
    // The image size is the info header plus every colour row and mask row.
    const quint32 imageSize = quint32(kInfoHeaderSize + (xorStride + andStride) * height);

    QByteArray out;
    // ICONDIR
    put16(out, 0); // idReserved
    put16(out, kTypeCursor); // idType
    put16(out, 1); // idCount
    // ICONDIRENTRY
    out.append(char(width & 0xff)); // bWidth (0 = 256)
    out.append(char(height & 0xff)); // bHeight
    out.append(char(0)); // bColorCount
    out.append(char(0)); // bReserved
    put16(out, quint16(hotspot.x())); // wXHotspot
    put16(out, quint16(hotspot.y())); // wYHotspot
    put32(out, imageSize); // dwBytesInRes
    // Image data starts right after the 6-byte directory and the single 16-byte entry, at offset
    // 22.
    put32(out, kDirectorySize + kEntrySize); // dwImageOffset
    // BITMAPINFOHEADER
    BitmapInfoHeader header;
    header.width = width;
    header.height = height * 2; // colour and mask rows
    header.bitCount = 32;
    header.sizeImage = quint32((xorStride + andStride) * height);
    const auto headerBytes = header.bytes();
    out.append(reinterpret_cast<const char*>(headerBytes.data()), qsizetype(headerBytes.size()));
    // Colour rows are written bottom-up as blue, green, red, alpha bytes, the order decodeDib
    // reads back.
    for (int y = height - 1; y >= 0; --y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < width; ++x) {
            out.append(char(qBlue(line[x])));
            out.append(char(qGreen(line[x])));
            out.append(char(qRed(line[x])));
            out.append(char(qAlpha(line[x])));
        }
    }
    for (int y = height - 1; y >= 0; --y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        // The row starts zeroed, so only fully transparent pixels set bits and the padding bits
        // stay clear.
        QByteArray row(andStride, '\0');
        for (int x = 0; x < width; ++x) {
            if (qAlpha(line[x]) == 0) {
                row[x / 8] = char(row[x / 8] | (0x80 >> (x % 8)));
            }
        }
        out.append(row);
    }
    return out;
}

} // namespace stillreel
