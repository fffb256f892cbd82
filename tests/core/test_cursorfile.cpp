/*
 * Checks decodeCursorFile against cursor files built byte by byte. The inputs are files written by
 * encodeCursorFile, the same with alpha cleared, a hand-made 1-bit file, a PNG entry, a two-entry
 * directory, a file on disk, and a table of corrupted files that must be refused. poke16 and
 * poke32 write little-endian values at byte offsets, so each test spells out the layout: a 6-byte
 * directory header (type at 2, count at 4), then 16-byte entries (hotspot at 10 and 12, data size
 * at 14, data offset at 18). The 40-byte bitmap info header comes next.
 */
#include "core/cursorfile.h"

#include <QBuffer>
#include <QFile>
#include <QtEndian>
#include <gtest/gtest.h>

using namespace stillreel;

namespace {

// Builds a non-premultiplied ARGB32 image, so a transparent pixel stays exactly qRgba(0, 0, 0, 0)
// and the decoded image can be compared with operator== pixel for pixel; the diagonal gives every
// size some pixels that only the mask or alpha can mark.
QImage sampleImage(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Opaque colours, with a transparent diagonal.
            image.setPixel(x, y, x == y ? qRgba(0, 0, 0, 0) : qRgb(x * 7, y * 5, 200));
        }
    }
    return image;
}

// Writes at a byte offset without bounds checks: callers must leave at least 2 bytes (4 for
// poke32) after at.
void poke16(QByteArray& data, int at, quint16 value)
{
    qToLittleEndian(value, data.data() + at);
}
void poke32(QByteArray& data, int at, quint32 value)
{
    qToLittleEndian(value, data.data() + at);
}

// Round trip: whatever encodeCursorFile writes must decode to the same pixels and the hotspot
// given to it.
TEST(CursorFile, WrittenCursorReadsBackWithImageAndHotspot)
{
    const QImage image = sampleImage(32, 32);
    const auto cursor = decodeCursorFile(encodeCursorFile(image, QPoint(5, 9)));
    ASSERT_TRUE(cursor);
    EXPECT_EQ(cursor->hotspot, QPoint(5, 9));
    EXPECT_EQ(cursor->image, image);
}

TEST(CursorFile, OldStyleCursorWithoutAlphaUsesItsMask)
{
    QImage image = sampleImage(16, 16);
    QByteArray data = encodeCursorFile(image, QPoint(0, 0));
    // Clear every alpha byte of the colour rows: only the AND mask tells what is transparent.
    const int pixels = 6 + 16 + 40;
    // The colour rows start at 62 (directory header, one entry, info header, no palette at 32
    // bits) and each pixel is 4 bytes with alpha last, so byte i * 4 + 3 is pixel i's alpha; the
    // image must still match, which needs the encoder's AND mask to carry the diagonal.
    for (int i = 0; i < 16 * 16; ++i) {
        data[pixels + i * 4 + 3] = 0;
    }
    const auto cursor = decodeCursorFile(data);
    ASSERT_TRUE(cursor);
    EXPECT_EQ(cursor->image, image);
}

// A 1-bit cursor as drawing programs make them: two-colour palette, then the mask.
QByteArray monochromeCursor()
{
    // Layout: info header ends at 62, two 4-byte palette entries end at 70, then 32 rows of XOR
    // bits and 32 rows of AND bits, 326 bytes in all; 32 one-bit pixels are exactly 4 bytes, so
    // rows need no padding.
    const int size = 32;
    const int stride = 4; // 32 pixels of 1 bit
    QByteArray data(6 + 16 + 40 + 8 + 2 * stride * size, '\0');
    poke16(data, 2, 2);
    poke16(data, 4, 1);
    data[6] = char(size);
    data[7] = char(size);
    poke16(data, 10, 3); // hotspot x
    poke16(data, 12, 4); // hotspot y
    // The image data starts right after the single entry at 22, so its size is the rest of the
    // file: 326 - 22 = 304.
    poke32(data, 14, quint32(data.size() - 22));
    poke32(data, 18, 22);
    poke32(data, 22, 40);
    poke32(data, 26, size);
    // The info header height covers the XOR and AND bitmaps together, hence twice the 32 visible
    // rows.
    poke32(data, 30, size * 2);
    poke16(data, 34, 1);
    poke16(data, 36, 1);
    // palette: black, white
    data[62 + 4] = char(0xff);
    data[62 + 5] = char(0xff);
    data[62 + 6] = char(0xff);
    const int xorAt = 70;
    // AND rows follow all XOR rows: 70 + 4 * 32 = 198.
    const int andAt = xorAt + stride * size;
    for (int row = 0; row < size; ++row) {
        // Bottom-up rows: file row 0 is the image's last line. The top half is white
        // and opaque, the bottom half transparent.
        const int y = size - 1 - row;
        for (int b = 0; b < stride; ++b) {
            // For file row 0, y is 31, in the bottom half, so XOR 0 and AND 0xff make it
            // transparent; file row 31 is y 0, with XOR bits 1 (palette white) and AND 0 (opaque).
            data[xorAt + row * stride + b] = y < size / 2 ? char(0xff) : char(0);
            data[andAt + row * stride + b] = y < size / 2 ? char(0) : char(0xff);
        }
    }
    return data;
}

TEST(CursorFile, MonochromeCursorWithPalette)
{
    // Pixel (10, 3) lies in the top half, written white and opaque; (10, 30) lies in the bottom
    // half, whose AND bits are set.
    const auto cursor = decodeCursorFile(monochromeCursor());
    ASSERT_TRUE(cursor);
    EXPECT_EQ(cursor->image.size(), QSize(32, 32));
    EXPECT_EQ(cursor->hotspot, QPoint(3, 4));
    EXPECT_EQ(cursor->image.pixel(10, 3), qRgb(255, 255, 255));
    EXPECT_EQ(qAlpha(cursor->image.pixel(10, 30)), 0);
}

// The entry points at raw PNG bytes at 22 with no info header; the directory still supplies the
// hotspot, and the image must match the saved one exactly, which PNG keeps losslessly.
TEST(CursorFile, PngImageInsideTheDirectory)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    const QImage image = sampleImage(48, 48);
    ASSERT_TRUE(image.save(&buffer, "PNG"));
    QByteArray data(22, '\0');
    poke16(data, 2, 2);
    poke16(data, 4, 1);
    data[6] = 48;
    data[7] = 48;
    poke16(data, 10, 47);
    poke16(data, 12, 1);
    poke32(data, 14, quint32(png.size()));
    poke32(data, 18, 22);
    data += png;
    const auto cursor = decodeCursorFile(data);
    ASSERT_TRUE(cursor);
    EXPECT_EQ(cursor->hotspot, QPoint(47, 1));
    EXPECT_EQ(cursor->image, image);
}

// The hotspot (2, 2) belongs to the second entry only, so it shows the decoder takes both image
// and hotspot from the larger entry, not from the first one.
TEST(CursorFile, TheLargestImageIsTaken)
{
    const QByteArray small = encodeCursorFile(sampleImage(16, 16), QPoint(1, 1));
    const QByteArray large = encodeCursorFile(sampleImage(32, 32), QPoint(2, 2));
    // Two entries: 16x16 first, then 32x32; each image keeps its own bytes.
    QByteArray data(6 + 2 * 16, '\0');
    poke16(data, 2, 2);
    poke16(data, 4, 2);
    // Each encoded single-entry file keeps its entry record at 6..22; copying it brings along its
    // width, height and hotspot.
    data.replace(6, 16, small.mid(6, 16));
    data.replace(22, 16, large.mid(6, 16));
    // The data offset sits 12 bytes into each entry. At this point data is 38 bytes (6 + 2 * 16),
    // so the small image starts just after the directory.
    poke32(data, 6 + 12, quint32(data.size()));
    // The large image follows the small one's data, which is small.size() - 22 bytes long once its
    // own directory is left out.
    poke32(data, 22 + 12, quint32(data.size() + small.size() - 22));
    data += small.mid(22);
    data += large.mid(22);
    const auto cursor = decodeCursorFile(data);
    ASSERT_TRUE(cursor);
    EXPECT_EQ(cursor->image.size(), QSize(32, 32));
    EXPECT_EQ(cursor->hotspot, QPoint(2, 2));
}

TEST(CursorFile, TheShippedHandCursor)
{
    // Reads the cursor shipped with the program, relative to the build-defined test data folder.
    QFile file(QStringLiteral(STILLREEL_TEST_DATA "/../../data/HAND-M.CUR"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const auto cursor = decodeCursorFile(file.readAll());
    ASSERT_TRUE(cursor);
    EXPECT_EQ(cursor->image.size(), QSize(32, 32));
    // The hotspot is the fingertip: an opaque outline pixel right below it.
    EXPECT_EQ(cursor->hotspot, QPoint(12, 2));
    EXPECT_EQ(qAlpha(cursor->image.pixel(12, 3)), 255);
    // The corner is expected to be transparent, so the mask, not only the colour bits, is applied
    // to this file.
    EXPECT_EQ(qAlpha(cursor->image.pixel(0, 0)), 0);
}

// One corruption: a name for the generated test and a function that spoils a valid encoded 32x32
// cursor in place.
struct BrokenRow {
    const char* name;
    std::function<void(QByteArray&)> spoil;
};

// Lets gtest print the row by its name instead of dumping the raw struct with its std::function.
void PrintTo(const BrokenRow& row, std::ostream* out)
{
    *out << row.name;
}

class BrokenCursorFile : public ::testing::TestWithParam<BrokenRow> { };

// Only checks that each spoiled file gives an empty result instead of a cursor.
TEST_P(BrokenCursorFile, IsRefusedWithoutReadingPastTheData)
{
    QByteArray data = encodeCursorFile(sampleImage(32, 32), QPoint(1, 1));
    GetParam().spoil(data);
    EXPECT_FALSE(decodeCursorFile(data));
}

// Offsets follow the standard cursor and bitmap headers: 2 type, 4 entry count, 14 data size, 18
// data offset, 22 info header size, 26 width, 30 height, 36 bit count, 38 compression. For example
// 4000 entries would need a 64006-byte directory, far beyond the file. The last argument names
// each generated test after row.name, so names must stay plain identifiers.
INSTANTIATE_TEST_SUITE_P(Table, BrokenCursorFile,
    ::testing::Values(BrokenRow {"empty", [](QByteArray& d) { d.clear(); }},
        BrokenRow {"directoryCut", [](QByteArray& d) { d.truncate(10); }},
        BrokenRow {"notACursor", [](QByteArray& d) { poke16(d, 2, 7); }},
        BrokenRow {"noImages", [](QByteArray& d) { poke16(d, 4, 0); }},
        BrokenRow {"moreEntriesThanData", [](QByteArray& d) { poke16(d, 4, 4000); }},
        BrokenRow {"offsetPastEnd", [](QByteArray& d) { poke32(d, 18, 0x7fffffff); }},
        BrokenRow {"sizePastEnd", [](QByteArray& d) { poke32(d, 14, 0xfffffff0); }},
        BrokenRow {"pixelsCut", [](QByteArray& d) { d.chop(200); }},
        BrokenRow {"hugeWidth", [](QByteArray& d) { poke32(d, 26, 1u << 30); }},
        BrokenRow {"negativeHeight", [](QByteArray& d) { poke32(d, 30, quint32(-64)); }},
        BrokenRow {"oddHeight", [](QByteArray& d) { poke32(d, 30, 63); }},
        BrokenRow {"oddBitCount", [](QByteArray& d) { poke16(d, 36, 7); }},
        BrokenRow {"compressed", [](QByteArray& d) { poke32(d, 38, 1); }},
        BrokenRow {"headerLargerThanImage", [](QByteArray& d) { poke32(d, 22, 0x10000); }},
        BrokenRow {"hugePalette",
            [](QByteArray& d) {
                // Switching to 8 bits makes a colour table apply; the colours-used field at 54
                // then claims 100000 entries, 400000 bytes that the file does not hold.
                poke16(d, 36, 8);
                poke32(d, 54, 100000);
            }},
        BrokenRow {"textFile", [](QByteArray& d) { d = QByteArray("not a cursor at all"); }}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
