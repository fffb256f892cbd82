/*
 * Builds test pictures in memory or on disk: JPEGs with an inserted APP1 orientation block, PNGs
 * written through libpng in a chosen colour type, a GIF with uncompressed 9-bit LZW codes, grainy
 * and two-colour bitmaps. exifOrientationBlock feeds both the JPEG path and the PNG paths; the PNG
 * paths strip its six-byte prefix first, because the eXIf chunk takes the TIFF data alone.
 * writePng converts pixels to libpng rows and hands them to writePngRaw, whose setjmp catches
 * libpng errors. writeLargePng streams one repeated row, so only that row is ever in memory.
 */
#include "videofixtures.h"

#include <QBuffer>
#include <QFile>
#include <QPainter>
#include <algorithm>
#include <gtest/gtest.h>
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <map>

namespace stillreel::test {

QByteArray exifOrientationBlock(int orientation, bool bigEndian)
{
    // Emits v's low 16 bits in the file's byte order, so u16(8) gives 08 00 little-endian and 00
    // 08 big-endian.
    const auto u16 = [bigEndian](int v) -> QByteArray {
        const char low = char(v & 0xff), high = char((v >> 8) & 0xff);
        QByteArray bytes;
        bytes += bigEndian ? high : low;
        bytes += bigEndian ? low : high;
        return bytes;
    };
    // Splits v into 16-bit halves and orders the halves the same way as the bytes, so u32(8)
    // little-endian is 08 00 00 00.
    const auto u32 = [&](int v) -> QByteArray {
        return bigEndian ? u16(v >> 16) + u16(v & 0xffff) : u16(v & 0xffff) + u16(v >> 16);
    };
    QByteArray tiff = bigEndian ? QByteArray("MM\0*", 4) : QByteArray("II*\0", 4);
    tiff += u32(8); // IFD0 right after the header
    tiff += u16(1); // one entry
    // The single entry is the orientation tag, with type 3 and a count of 1; its value fills two
    // of the four value bytes, and the zero pads the rest.
    tiff += u16(0x0112) + u16(3) + u32(1) + u16(orientation) + u16(0);
    tiff += u32(0); // no next IFD
    return QByteArray("Exif\0\0", 6) + tiff;
}

QByteArray jpegWithOrientation(const QImage& image, int orientation)
{
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.convertToFormat(QImage::Format_RGB32).save(&buffer, "JPG", 95));
    if (orientation == 0) {
        return jpeg;
    }
    const QByteArray block = exifOrientationBlock(orientation);
    // The segment length counts the block plus the two length bytes themselves but not the marker,
    // and is stored big-endian.
    const int length = int(block.size()) + 2;
    QByteArray app1("\xff\xe1", 2);
    app1 += char((length >> 8) & 0xff);
    app1 += char(length & 0xff);
    app1 += block;
    // Splices the segment in after the first two bytes, keeping everything the encoder wrote after
    // them.
    return jpeg.left(2) + app1 + jpeg.mid(2); // right after SOI
}

namespace {

// Frees libpng's structures in its destructor, so they are released on every return from
// writePngRaw, including the jump back after an error.
struct PngWriter {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngWriter() { png_destroy_write_struct(&png, &info); }
};

bool writePngRaw(FILE* file, int width, int height, const PngSpec& spec,
    std::vector<png_color>& palette, std::vector<png_byte>& trans,
    std::vector<std::vector<png_byte>>& rows, const QByteArray& exif)
{
    PngWriter w;
    w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    w.info = png_create_info_struct(w.png);
    // libpng reports errors by jumping back here, after which the function returns false and w
    // cleans up.
    if (setjmp(png_jmpbuf(w.png))) {
        return false;
    }
    png_init_io(w.png, file);
    png_set_IHDR(w.png, w.info, png_uint_32(width), png_uint_32(height), spec.bitDepth,
        spec.colorType, spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
        PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!palette.empty()) {
        png_set_PLTE(w.png, w.info, palette.data(), int(palette.size()));
        if (!trans.empty()) {
            // One alpha byte per palette entry, in palette order, as writePng builds it.
            png_set_tRNS(w.png, w.info, trans.data(), int(trans.size()), nullptr);
        }
    }
    if (spec.gamma > 0) {
        png_set_gAMA(w.png, w.info, spec.gamma);
    }
    if (!exif.isEmpty()) {
        png_set_eXIf_1(w.png, w.info, png_uint_32(exif.size()),
            reinterpret_cast<png_bytep>(const_cast<char*>(exif.constData())));
    }
    // The row pointers must stay alive until png_write_png has used them.
    std::vector<png_bytep> pointers;
    for (auto& row : rows) {
        pointers.push_back(row.data());
    }
    png_set_rows(w.png, w.info, pointers.data());
    png_write_png(w.png, w.info, PNG_TRANSFORM_IDENTITY, nullptr);
    return true;
}

} // namespace

void writeLargePng(const QString& path, int width, int height, int orientation)
{
    std::FILE* file = std::fopen(QFile::encodeName(path).constData(), "wb");
    ASSERT_NE(file, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    // The lowest non-zero compression level, which keeps writing a large image quick.
    png_set_compression_level(png, 1);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB,
        PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // mid(6) drops the "Exif\0\0" prefix, leaving the TIFF data that eXIf holds.
    QByteArray exif = orientation ? exifOrientationBlock(orientation).mid(6) : QByteArray();
    if (!exif.isEmpty()) {
        png_set_eXIf_1(
            png, info, png_uint_32(exif.size()), reinterpret_cast<png_bytep>(exif.data()));
    }
    png_write_info(png, info);
    // Only this one row is allocated: a width of 10000 needs 30000 bytes, whatever the height.
    std::vector<png_byte> row(size_t(width) * 3, 0x60);
    for (int y = 0; y < height; ++y) {
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

void writePng(const QString& path, const QImage& source, const PngSpec& spec)
{
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    const int w = image.width(), h = image.height();
    std::vector<png_color> palette;
    std::vector<png_byte> trans;
    // Maps each colour to its palette index, so a colour met again reuses the entry added when it
    // was first seen.
    std::map<QRgb, int> index;
    std::vector<std::vector<png_byte>> rows(static_cast<std::size_t>(h));
    const bool sixteen = spec.bitDepth == 16;
    const auto put = [sixteen](std::vector<png_byte>& row, int v) {
        row.push_back(png_byte(v));
        if (sixteen) {
            row.push_back(png_byte(v)); // 0xAB -> 0xABAB keeps the 8-bit value
        }
    };
    for (int y = 0; y < h; ++y) {
        auto& row = rows[std::size_t(y)];
        for (int x = 0; x < w; ++x) {
            const QRgb p = image.pixel(x, y);
            switch (spec.colorType) {
            case PNG_COLOR_TYPE_PALETTE: {
                auto [it, added] = index.try_emplace(p, int(palette.size()));
                if (added) {
                    palette.push_back({png_byte(qRed(p)), png_byte(qGreen(p)), png_byte(qBlue(p))});
                    trans.push_back(png_byte(qAlpha(p)));
                }
                row.push_back(png_byte(it->second));
                break;
            }
            // Grey images take only the red channel.
            case PNG_COLOR_TYPE_GRAY: put(row, qRed(p)); break;
            case PNG_COLOR_TYPE_GRAY_ALPHA:
                put(row, qRed(p));
                put(row, qAlpha(p));
                break;
            case PNG_COLOR_TYPE_RGB:
                put(row, qRed(p));
                put(row, qGreen(p));
                put(row, qBlue(p));
                break;
            // Any other colour type is written as RGBA.
            default:
                put(row, qRed(p));
                put(row, qGreen(p));
                put(row, qBlue(p));
                put(row, qAlpha(p));
                break;
            }
        }
    }
    const QByteArray exif
        = spec.orientation ? exifOrientationBlock(spec.orientation).mid(6) : QByteArray();
    FILE* file = std::fopen(QFile::encodeName(path).constData(), "wb");
    ASSERT_NE(file, nullptr);
    const bool ok = writePngRaw(file, w, h, spec, palette, trans, rows, exif);
    // The file is closed before the result is checked, so a failed write does not leave it open.
    ASSERT_EQ(std::fclose(file), 0);
    ASSERT_TRUE(ok) << "libpng could not write " << path.toStdString();
}

QByteArray gifOf(const QImage& source)
{
    const QImage image = source.convertToFormat(QImage::Format_RGB32);
    std::map<QRgb, int> index;
    std::vector<QRgb> colours;
    std::vector<int> pixels;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // Numbers the colours in order of first appearance; that number is both the pixel's
            // code and its slot in the colour table.
            auto [it, added] = index.try_emplace(image.pixel(x, y), int(colours.size()));
            if (added) {
                colours.push_back(image.pixel(x, y));
            }
            pixels.push_back(it->second);
        }
    }
    const auto u16 = [](int v) -> QByteArray {
        QByteArray bytes;
        bytes += char(v & 0xff);
        bytes += char((v >> 8) & 0xff);
        return bytes;
    };
    QByteArray gif("GIF89a");
    gif += u16(image.width()) + u16(image.height());
    gif += char(0xf7); // global colour table of 256 entries
    gif += char(0); // background colour
    gif += char(0); // pixel aspect
    for (int i = 0; i < 256; ++i) {
        // Slots beyond the image's colours are filled with black.
        const QRgb c = i < int(colours.size()) ? colours[std::size_t(i)] : 0;
        gif += char(qRed(c));
        gif += char(qGreen(c));
        gif += char(qBlue(c));
    }
    gif += ',';
    gif += u16(0) + u16(0) + u16(image.width()) + u16(image.height());
    gif += char(0);
    // LZW with 9-bit codes throughout: a clear code before the table could grow to 10 bits.
    gif += char(8);
    QByteArray data;
    uint32_t bits = 0;
    int count = 0;
    // Packs 9-bit codes low bit first: putCode(256) from empty sets bits to 256 and count to 9,
    // emits byte 0x00, and leaves bits 1 and count 1.
    const auto putCode = [&](int code) {
        bits |= uint32_t(code) << count;
        count += 9;
        while (count >= 8) {
            data += char(bits & 0xff);
            bits >>= 8;
            count -= 8;
        }
    };
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        // A clear code every 200 pixels resets the decoder's table, which grows by one entry per
        // code from 258, so it stays well under 512 entries.
        if (i % 200 == 0) {
            putCode(256);
        }
        putCode(pixels[i]);
    }
    // 257 is the end code; any bits left over after it are flushed as a final partial byte.
    putCode(257);
    if (count > 0) {
        data += char(bits & 0xff);
    }
    // Image data goes out in sub-blocks of at most 255 bytes, each prefixed by its length. A
    // zero-length block ends the data, and ';' ends the file.
    for (qsizetype at = 0; at < data.size(); at += 255) {
        const QByteArray block = data.mid(at, 255);
        gif += char(block.size());
        gif += block;
    }
    gif += char(0);
    gif += ';';
    return gif;
}

QImage withGrain(QImage picture)
{
    uint32_t seed = 12345;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            // The seed advances once per pixel from a fixed start, so every call gives the same
            // grain.
            seed = seed * 1664525u + 1013904223u;
            const QRgb p = picture.pixel(x, y);
            const auto grain = [&](int v, int shift) {
                // Each channel reads six different bits of the seed, giving an offset from -32 to
                // 31; a red of 10 with offset -32 clamps to 0.
                return std::clamp(v + int((seed >> shift) & 63) - 32, 0, 255);
            };
            picture.setPixel(
                x, y, qRgb(grain(qRed(p), 8), grain(qGreen(p), 16), grain(qBlue(p), 24)));
        }
    }
    return picture;
}

QImage halves(int width, int height, QColor first, QColor second, Qt::Orientation split,
    QImage::Format format)
{
    QImage image(width, height, format);
    image.fill(second);
    QPainter painter(&image);
    // Source mode copies the colour, alpha included, instead of blending it over the fill.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    if (split == Qt::Horizontal) {
        // The first colour gets width / 2 columns, rounded down: 5 columns give it 2 and the
        // second colour 3.
        painter.fillRect(0, 0, width / 2, height, first);
    } else {
        painter.fillRect(0, 0, width, height / 2, first);
    }
    return image;
}

} // namespace stillreel::test
