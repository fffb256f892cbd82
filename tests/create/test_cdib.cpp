// The bitmap file object: layouts it loads, headers it refuses, copies it writes.

#include "core/apptitle.h"
#include "core/errorbox.h"
#include "create/cdib.h"
#include "support/fakedialogs.h"
#include "support/testenv.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <new>

// Records the largest single allocation while a test watches, to show that a hostile
// header never gets a buffer sized from it.
namespace {
// Allocations are only measured while this is set, around one load.
std::atomic<bool> g_watching {false};
// Largest single request seen while watching.
std::atomic<size_t> g_largest {0};
} // namespace

// Replaces global allocation for the whole test binary; the default array forms call this one, so
// they are measured too. A zero-byte request asks malloc for 1 byte, so new still returns a
// distinct, non-null pointer.
void* operator new(size_t size)
{
    if (g_watching && size > g_largest) {
        g_largest = size;
    }
    if (void* p = std::malloc(size ? size : 1)) {
        return p;
    }
    throw std::bad_alloc();
}
// Memory from the replaced new comes from malloc, so both delete forms must release it with free.
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, size_t) noexcept
{
    std::free(p);
}

using namespace stillreel;
using namespace stillreel::test;

namespace {

void put16(QByteArray& b, int at, uint16_t v)
{
    qToLittleEndian(v, b.data() + at);
}
void put32(QByteArray& b, int at, uint32_t v)
{
    qToLittleEndian(v, b.data() + at);
}

// A bitmap file: 14-byte file header, 40-byte info header, colour table, pixels.
QByteArray bitmapFile(int width, int height, int bitCount, int colours, char fill = 'x')
{
    // Rows are padded to a multiple of 4 bytes: width 5 at 24 bits is 120 bits, (120 + 31) / 32 =
    // 4 words, 16 bytes per row. Negative heights (top-down rows) still count abs(height) rows.
    const int stride = (width * bitCount + 31) / 32 * 4;
    const int sizeImage = stride * std::abs(height);
    const int offset = 54 + 4 * colours;
    QByteArray b(offset, '\0');
    // The bytes 'B','M' read as little-endian 0x4D42, 19778 in decimal.
    put16(b, 0, 0x4D42);
    put32(b, 2, uint32_t(offset + sizeImage));
    put32(b, 10, uint32_t(offset));
    put32(b, 14, 40);
    put32(b, 18, uint32_t(width));
    put32(b, 22, uint32_t(height));
    put16(b, 26, 1);
    put16(b, 28, uint16_t(bitCount));
    put32(b, 34, uint32_t(sizeImage));
    put32(b, 38, 2835);
    put32(b, 42, 2835);
    put32(b, 46, uint32_t(colours));
    // The colour table holds bytes 0, 1, 2 and so on (wrapping after 255), so a copy taken from
    // the wrong place shows up.
    for (int i = 0; i < 4 * colours; ++i) {
        b[54 + i] = char(i);
    }
    // Pixel bytes cycle through seven values from fill, so shifted or truncated copies differ from
    // the file's bytes.
    for (int i = 0; i < sizeImage; ++i) {
        b.append(char(fill + i % 7));
    }
    return b;
}

QString notBitmap(const QString& path)
{
    return QStringLiteral("File is not a supported bitmap format:\r\n") + path;
}

// Copies size raw bytes for comparison; the caller must know that many bytes are there.
QByteArray bytesAt(const void* p, int size)
{
    return QByteArray(static_cast<const char*>(p), size);
}

// Members are built in declaration order, so m_dialogs exists before m_dib is given it; m_dir is a
// temporary folder for the bitmaps.
class CDibTest : public ::testing::Test {
protected:
    QString path(const char* name) const { return m_dir.filePath(QString::fromLatin1(name)); }
    QString save(const char* name, const QByteArray& bytes) const
    {
        writeFile(path(name), bytes);
        return path(name);
    }
    QTemporaryDir m_dir;
    FakeDialogs m_dialogs;
    cDIB m_dib {m_dialogs};
};

} // namespace

struct LayoutCase {
    const char* name;
    int width, height, bitCount, colours;
};

void PrintTo(const LayoutCase& c, std::ostream* os)
{
    *os << c.name;
}

class CDibLayouts : public CDibTest, public ::testing::WithParamInterface<LayoutCase> { };

// Each header field must come back as written. Bitmap info size is offset - 14: for pal8_256 the
// offset is 54 + 1024 = 1078, so 1064 bytes of info header and colour table. The pixels returned
// are exactly the bytes after the offset.
TEST_P(CDibLayouts, LoadsHeadersAndBuffersAsTheFileStatesThem)
{
    const LayoutCase& c = GetParam();
    const QByteArray file = bitmapFile(c.width, c.height, c.bitCount, c.colours);
    ASSERT_TRUE(m_dib.CreateFromFile(save("in.bmp", file)));
    EXPECT_TRUE(m_dialogs.messages.empty());
    const int offset = 54 + 4 * c.colours;
    const int sizeImage = file.size() - offset;
    EXPECT_EQ(m_dib.FileType(), 19778);
    EXPECT_EQ(m_dib.SizeFileHeader(), file.size());
    EXPECT_EQ(m_dib.BitOffset(), offset);
    EXPECT_EQ(m_dib.SizeInfoHeader(), 40);
    EXPECT_EQ(m_dib.Width(), c.width);
    EXPECT_EQ(m_dib.Height(), c.height);
    EXPECT_EQ(m_dib.Planes(), 1);
    EXPECT_EQ(m_dib.BitCount(), c.bitCount);
    EXPECT_EQ(m_dib.Compression(), 0);
    EXPECT_EQ(m_dib.SizeImage(), sizeImage);
    EXPECT_EQ(m_dib.XPPM(), 2835);
    EXPECT_EQ(m_dib.YPPM(), 2835);
    EXPECT_EQ(m_dib.ClrUsed(), c.colours);
    EXPECT_EQ(m_dib.ClrImportant(), 0);
    EXPECT_EQ(m_dib.SizeBitmapInfo(), offset - 14);
    EXPECT_EQ(bytesAt(m_dib.PointerToBitmapInfo(), offset - 14), file.mid(14, offset - 14));
    EXPECT_EQ(bytesAt(m_dib.PointerToBits(), sizeImage), file.mid(offset));
}

// topdown24 keeps its -5 height in Height() while its buffer holds 5 rows of 12 bytes: (72 + 31) /
// 32 * 4 = 12.
INSTANTIATE_TEST_SUITE_P(Bitmaps, CDibLayouts,
    ::testing::Values(LayoutCase {"bgr24", 5, 3, 24, 0}, LayoutCase {"bgr32", 4, 4, 32, 0},
        LayoutCase {"pal8_256", 7, 2, 8, 256}, LayoutCase {"topdown24", 3, -5, 24, 0}),
    [](const auto& row) { return std::string(row.param.name); });

// Headers that do not fit their file are refused with the message, before any buffer is
// sized from them, and the previous bitmap stays.
struct HostileCase {
    const char* name;
    std::function<void(QByteArray&)> spoil;
};

void PrintTo(const HostileCase& c, std::ostream* os)
{
    *os << c.name;
}

class CDibHostile : public CDibTest, public ::testing::WithParamInterface<HostileCase> { };

// A good 4x3 file is loaded first so the test can check the refused load leaves it in place; only
// the bad load is watched, and it must never ask for 1 MiB or more at once.
TEST_P(CDibHostile, RefusedWithMessageWithoutLargeAllocation)
{
    const QByteArray good = bitmapFile(4, 3, 24, 0, 'a');
    ASSERT_TRUE(m_dib.CreateFromFile(save("good.bmp", good)));
    QByteArray bad = bitmapFile(6, 6, 24, 0, 'z');
    GetParam().spoil(bad);
    const QString badPath = save("bad.bmp", bad);

    g_largest = 0;
    g_watching = true;
    const bool loaded = m_dib.CreateFromFile(badPath);
    g_watching = false;
    EXPECT_FALSE(loaded);
    EXPECT_LT(g_largest.load(), size_t(1) << 20);
    ASSERT_EQ(m_dialogs.messages.size(), 1u);
    EXPECT_EQ(m_dialogs.messages[0].text, notBitmap(badPath));
    EXPECT_EQ(m_dialogs.messages[0].icon, MessageIcon::Information);
    EXPECT_EQ(m_dialogs.messages[0].title, appTitle());
    // The previous bitmap is still the one handed out.
    EXPECT_EQ(m_dib.Width(), 4);
    EXPECT_EQ(bytesAt(m_dib.PointerToBits(), 36), good.mid(54));
    EXPECT_EQ(m_dib.SizeBitmapInfo(), 40);
}

// For a 6x6 24-bit file the pixels are 6 rows of 20 bytes, 120 bytes; colour_table_past_end puts
// the pixel offset 20 bytes before the end and leaves a gap after the header. truncated_header
// stops inside the info header.
INSTANTIATE_TEST_SUITE_P(Bitmaps, CDibHostile,
    ::testing::Values(HostileCase {"not_bm", [](QByteArray& b) { b[0] = 'X'; }},
        HostileCase {"huge_size_image", [](QByteArray& b) { put32(b, 34, 0x7ffffff0); }},
        HostileCase {"bit_offset_past_end", [](QByteArray& b) { put32(b, 10, 0x7fffff00); }},
        HostileCase {
            "colour_table_past_end", [](QByteArray& b) { put32(b, 10, uint32_t(b.size() - 20)); }},
        HostileCase {"truncated_pixels", [](QByteArray& b) { b.chop(5); }},
        HostileCase {"truncated_header", [](QByteArray& b) { b.truncate(30); }}),
    [](const auto& row) { return std::string(row.param.name); });

// A missing file gets its own text and a Critical icon, unlike the Information icon of a refused
// format.
TEST_F(CDibTest, MissingFileNamesThePath)
{
    const QString missing = path("nowhere.bmp");
    EXPECT_FALSE(m_dib.CreateFromFile(missing));
    ASSERT_EQ(m_dialogs.messages.size(), 1u);
    EXPECT_EQ(m_dialogs.messages[0].text, QStringLiteral("File does not exist:\r\n") + missing);
    EXPECT_EQ(m_dialogs.messages[0].icon, MessageIcon::Critical);
    EXPECT_EQ(m_dialogs.messages[0].buttons, MessageButtons::Ok);
}

TEST_F(CDibTest, RejectedTypeStillReplacesTheFileHeader)
{
    QByteArray bad = bitmapFile(2, 2, 24, 0);
    bad[0] = 'P';
    bad[1] = 'K';
    EXPECT_FALSE(m_dib.CreateFromFile(save("zip.bmp", bad)));
    // The file header is taken before its type is checked: bytes 'P','K' read as 0x4B50.
    EXPECT_EQ(m_dib.FileType(), 0x4B50);
}

TEST_F(CDibTest, HeadersWithoutBufferSizesRaiseAnError)
{
    const QByteArray good = bitmapFile(4, 3, 24, 0, 'a');
    ASSERT_TRUE(m_dib.CreateFromFile(save("good.bmp", good)));

    QByteArray zero = bitmapFile(9, 3, 24, 0);
    put32(zero, 34, 0);
    // A zero image size raises StatementError instead of returning false, after the headers are
    // taken (SizeImage 0, Width 9) but with the earlier pixels kept.
    EXPECT_THROW(m_dib.CreateFromFile(save("zero.bmp", zero)), StatementError);
    EXPECT_EQ(m_dib.SizeImage(), 0);
    EXPECT_EQ(m_dib.Width(), 9);
    EXPECT_EQ(bytesAt(m_dib.PointerToBits(), 36), good.mid(54)); // pixels kept

    QByteArray low = bitmapFile(2, 2, 24, 0);
    put32(low, 10, 14);
    // An offset of 14 points into the info header; the load still raises, but the 16 pixel bytes
    // (2 rows of 8) are read from 14 onwards first.
    EXPECT_THROW(m_dib.CreateFromFile(save("low.bmp", low)), StatementError);
    EXPECT_EQ(bytesAt(m_dib.PointerToBits(), 16), low.mid(14, 16)); // pixels replaced
}

// A buffer handed back for the next load, larger or smaller than the next frame or taken by a
// failed load: the bits are always exactly the file's.
TEST_F(CDibTest, ReusedBufferHoldsExactlyTheNextFilesBits)
{
    // The small file is 3x2 with 12-byte rows, 24 pixel bytes; the large one is 40x30, 3600 bytes,
    // so the spares below are larger, smaller and equal.
    const QByteArray small = bitmapFile(3, 2, 24, 0, 's');
    const QByteArray large = bitmapFile(40, 30, 24, 0, 'l');
    const struct {
        const char* name;
        size_t spare;
        const QByteArray& file;
    } cases[] = {
        {"larger spare", 10000, small},
        {"smaller spare", 8, large},
        {"spare of the same size", 24, small},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The spare is filled with 0xee, so any byte the load does not overwrite would show in the
        // comparison.
        m_dib.ReuseBits(std::vector<uint8_t>(c.spare, 0xee));
        ASSERT_TRUE(m_dib.CreateFromFile(save("in.bmp", c.file)));
        const std::vector<uint8_t> bits = m_dib.TakeBits();
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(bits.data()), qsizetype(bits.size())),
            c.file.mid(c.file.size() - qsizetype(bits.size())));
        EXPECT_EQ(qsizetype(bits.size()), m_dib.SizeImage());
    }
    // A load cut short in the pixels takes the spare with it; the next load still reads whole.
    m_dib.ReuseBits(std::vector<uint8_t>(24, 0xee));
    // Four bytes short of the pixels, so the load fails and the spare is used up with it.
    EXPECT_FALSE(m_dib.CreateFromFile(save("cut.bmp", small.left(small.size() - 4))));
    ASSERT_TRUE(m_dib.CreateFromFile(save("in.bmp", small)));
    EXPECT_EQ(bytesAt(m_dib.PointerToBits(), 24), small.right(24));
}

TEST_F(CDibTest, EmptyObjectRaisesForItsBuffers)
{
    // Before any load there is no buffer to hand out, so these raise; plain header values read as
    // zero.
    EXPECT_THROW(m_dib.PointerToBits(), StatementError);
    EXPECT_THROW(m_dib.PointerToBitmapInfo(), StatementError);
    EXPECT_THROW(m_dib.SizeBitmapInfo(), StatementError);
    EXPECT_EQ(m_dib.Width(), 0);
}

// A packed bitmap is an info header directly followed by pixels; the stated image size, 100,
// decides how many pixel bytes are taken.
TEST_F(CDibTest, PackedBitmaps)
{
    QByteArray packed(40 + 100, 'p');
    put32(packed, 0, 40);
    put32(packed, 4, 5);
    put32(packed, 8, 5);
    put16(packed, 12, 1);
    put16(packed, 14, 24);
    put32(packed, 16, 0);
    put32(packed, 20, 100);
    ASSERT_TRUE(m_dib.CreateFromPackedDIBPointer(packed.constData()));
    EXPECT_EQ(m_dib.FileType(), 19778);
    // The file header is made up from the packed header: 14 + 40 + 100 = 154 bytes, pixels at 54.
    EXPECT_EQ(m_dib.SizeFileHeader(), 154);
    EXPECT_EQ(m_dib.BitOffset(), 54);
    EXPECT_EQ(m_dib.SizeBitmapInfo(), 40);
    EXPECT_EQ(bytesAt(m_dib.PointerToBits(), 100), packed.mid(40));

    put16(packed, 14, 8);
    put32(packed, 4, 77);
    // This 8-bit header is refused with false and no message; the header fields are still replaced
    // while the earlier pixels stay.
    EXPECT_FALSE(m_dib.CreateFromPackedDIBPointer(packed.constData()));
    EXPECT_TRUE(m_dialogs.messages.empty());
    EXPECT_EQ(m_dib.Width(), 77); // the header was taken before the check
    EXPECT_EQ(m_dib.BitCount(), 8);
    EXPECT_EQ(bytesAt(m_dib.PointerToBits(), 100), packed.mid(40)); // pixels kept
}

TEST_F(CDibTest, WritesAnHonestCopyAndReplacesLongerFiles)
{
    QByteArray file = bitmapFile(3, 3, 8, 256);
    file.append("trailing bytes beyond the pixels");
    ASSERT_TRUE(m_dib.CreateFromFile(save("in.bmp", file)));
    // For 3x3 at 8 bits with 256 colours: offset 54 + 1024 = 1078, rows of 4 bytes, 12 pixel
    // bytes, so 1090 bytes are written and the trailing text is dropped.
    const int length = m_dib.BitOffset() + m_dib.SizeImage();

    ASSERT_TRUE(m_dib.WriteToFile(path("copy.bmp")));
    EXPECT_EQ(readFile(path("copy.bmp")), file.left(length));

    // A longer file at the target is replaced, not partly overwritten.
    writeFile(path("long.bmp"), QByteArray(length * 3, 'L'));
    ASSERT_TRUE(m_dib.WriteToFile(path("long.bmp")));
    // The target is three times longer; afterwards it must hold exactly the bitmap, with no old
    // bytes left past its end.
    EXPECT_EQ(readFile(path("long.bmp")), file.left(length));
}

// A link planted at a frame file's name is replaced by the frame, never written through.
TEST_F(CDibTest, ALinkAtTheNameIsReplacedNotWrittenThrough)
{
    const QByteArray file = bitmapFile(3, 3, 24, 0);
    ASSERT_TRUE(m_dib.CreateFromFile(save("in.bmp", file)));
    writeFile(path("precious.txt"), "precious");
    // Covers a link to an existing file and a link to nothing; both must become a plain file
    // holding the bitmap.
    for (const char* target : {"precious.txt", "nowhere.txt"}) {
        QFile::remove(path("Slide1.bmp"));
        ASSERT_TRUE(QFile::link(path(target), path("Slide1.bmp")));
        ASSERT_TRUE(m_dib.WriteToFile(path("Slide1.bmp"))) << target;
        EXPECT_FALSE(QFileInfo(path("Slide1.bmp")).isSymLink()) << target;
        EXPECT_EQ(readFile(path("Slide1.bmp")), file.left(m_dib.BitOffset() + m_dib.SizeImage()));
    }
    EXPECT_EQ(readFile(path("precious.txt")), QByteArray("precious"));
    // The dangling link's target must not have been created through the link.
    EXPECT_FALSE(QFileInfo::exists(path("nowhere.txt")));
}

TEST_F(CDibTest, WriteFailuresAreReported)
{
    ASSERT_TRUE(m_dib.CreateFromFile(save("in.bmp", bitmapFile(3, 3, 24, 0))));
    // The folder does not exist, so the write must report failure.
    EXPECT_FALSE(m_dib.WriteToFile(path("missing/folder/out.bmp")));
    // On systems with /dev/full every write there fails for lack of space, so a write error must
    // make WriteToFile return false.
    if (QFile::exists(QStringLiteral("/dev/full"))) {
        EXPECT_FALSE(m_dib.WriteToFile(QStringLiteral("/dev/full")));
    }
}
