// The container: chunk layout, indexes, OpenDML extents, failures while writing.

#include "avireader.h"
#include "avitestutil.h"
#include "platform/aviservice.h"
#include "support/fakedialogs.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

using namespace stillreel;
using namespace stillreel::avi;
using namespace stillreel::test;

namespace {

// Builds count bitmaps of one layout, passing each index 0 to count-1 to makeBitmap in order, so
// out[i] is always the bitmap made from index i; frames(3, 33, 17, 24) makes indices 0, 1 and 2.
std::vector<TestBitmap> frames(int count, int width, int height, int bitCount, bool topDown = false)
{
    std::vector<TestBitmap> out;
    for (int i = 0; i < count; ++i) {
        out.push_back(makeBitmap(width, height, bitCount, i, topDown));
    }
    return out;
}

// Writes the frames into an in-memory QBuffer and returns whatever bytes it holds afterwards. With
// no result pointer the writer must answer kOk, checked as a non-fatal expectation so the caller
// still gets the bytes; with a pointer the code is handed back unchecked for the caller to judge.
QByteArray writeToBuffer(
    const WriteRequest& request, const std::vector<TestBitmap>& input, int* result = nullptr)
{
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    const int r = writeAviFile(buffer, request, input);
    if (result) {
        *result = r;
    } else {
        EXPECT_EQ(r, kOk) << resultText(r).toStdString();
    }
    return buffer.data();
}

// Joins the walker's problem list with "; " into one string for gtest failure messages; it is
// empty when the walk found nothing wrong.
std::string problems(const AviWalk& walk)
{
    return walk.problems.join(QStringLiteral("; ")).toStdString();
}

} // namespace

// Uncompressed frames of each layout go into the file byte for byte, and a real decoder
// gives back exactly the input pixels.
struct RawCase {
    // Used both as the printed parameter and as the instantiation's test-name suffix, so it must
    // stay a valid gtest name of letters, digits and underscores.
    const char* name;
    int width, height, bitCount;
    // Handed to makeBitmap; the expected decode below is built with topDownBgr for either
    // orientation, so both compare against one row order.
    bool topDown;
};

// gtest finds this by argument-dependent lookup and prints a failing case by its name instead of
// its raw bytes.
void PrintTo(const RawCase& c, std::ostream* os)
{
    *os << c.name;
}

class RawLayouts : public ::testing::TestWithParam<RawCase> { };

TEST_P(RawLayouts, StoresBitmapsAsTheyStandAndDecodesExactly)
{
    const RawCase& c = GetParam();
    const auto input = frames(3, c.width, c.height, c.bitCount, c.topDown);
    WriteRequest request;
    // Rate 4 over scale 3 is 4/3 frames a second, so each frame lasts 3/4 s, which is the 750000
    // microseconds checked for avih below.
    request.rate = 4;
    request.scale = 3;
    const QByteArray bytes = writeToBuffer(request, input);

    const AviWalk walk = walkAvi(bytes);
    EXPECT_TRUE(walk.problems.isEmpty()) << problems(walk);
    // Asserted, not expected, so the indexing of samples, sampleData and idx1Keys in the loop
    // cannot run past the end.
    ASSERT_EQ(walk.samples.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        // "db" marks an uncompressed video chunk of stream 00.
        EXPECT_EQ(walk.samples[i].id, fourcc('0', '0', 'd', 'b'));
        EXPECT_EQ(walk.sampleData[i], input[i].bits) << "frame " << i;
        // Every raw frame is flagged as a key frame in idx1.
        EXPECT_TRUE(walk.idx1Keys[i]);
    }
    // The strf chunk holds the input's format block byte for byte.
    EXPECT_EQ(walk.strf, input[0].format);
    EXPECT_EQ(walk.handler, fourcc('D', 'I', 'B', ' '));
    EXPECT_EQ(walk.scale, 3u);
    EXPECT_EQ(walk.rate, 4u);
    EXPECT_EQ(walk.microSecPerFrame, 750000u);
    EXPECT_EQ(walk.avihWidth, uint32_t(c.width));
    EXPECT_EQ(walk.avihHeight, uint32_t(c.height));
    EXPECT_EQ(walk.frame[2], c.width);
    EXPECT_EQ(walk.frame[3], c.height);
    // Files this small stay in a single RIFF, with no AVIX continuation.
    EXPECT_EQ(walk.extents, 1);

    // Everything above runs without ffmpeg; only the decode comparison is skipped.
    if (!haveFfmpeg()) {
        GTEST_SKIP() << "ffmpeg not installed";
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("raw.avi"));
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    ASSERT_EQ(out.write(bytes), bytes.size());
    out.close();
    EXPECT_EQ(decodeErrors(path).toStdString(), "");
    QByteArray expected;
    for (const TestBitmap& b : input) {
        expected += topDownBgr(b);
    }
    // Compared with == inside EXPECT_TRUE so a mismatch prints one line instead of both byte
    // arrays.
    EXPECT_TRUE(decodeBgr(path) == expected) << "decoded pixels differ from the input";
}

// Odd widths need row padding: 33 pixels at 24 bits is 99 bytes, padded to 100, while 32 pixels
// gives 96 and needs none; 32-bit, 8-bit palette and top-down layouts are covered too.
INSTANTIATE_TEST_SUITE_P(Avi, RawLayouts,
    ::testing::Values(RawCase {"bgr24_odd", 33, 17, 24, false},
        RawCase {"bgr24_even", 32, 16, 24, false}, RawCase {"bgr32", 21, 9, 32, false},
        RawCase {"pal8", 19, 7, 8, false}, RawCase {"bgr24_topdown", 15, 11, 24, true}),
    [](const auto& row) { return std::string(row.param.name); });

// Small extents force the OpenDML layout: AVIX extents, each with its ix00, all in indx.
TEST(AviFile, SmallExtentLimitMakesSeveralExtentsThatReadBack)
{
    // Each 40 x 30 24-bit frame is 3600 bytes, 216000 in all, so at 40 KiB per extent the frames
    // must spread over at least five extents.
    const auto input = frames(60, 40, 30, 24);
    WriteRequest request;
    request.extentLimit = 40 * 1024;
    const QByteArray bytes = writeToBuffer(request, input);
    const AviWalk walk = walkAvi(bytes);
    EXPECT_TRUE(walk.problems.isEmpty()) << problems(walk);
    EXPECT_GE(walk.extents, 5);
    EXPECT_EQ(walk.samples.size(), 60u);
    // dmlh counts every frame, while avih counts only those in the first RIFF, so it falls short
    // of 60 once AVIX extents exist.
    EXPECT_EQ(walk.dmlhTotalFrames, 60u);
    EXPECT_LT(walk.avihTotalFrames, 60u);

    // Every extent stays under the limit.
    qint64 pos = 0;
    while (pos < bytes.size()) {
        const qint64 size = qFromLittleEndian<uint32_t>(bytes.constData() + pos + 4);
        EXPECT_LE(size + 8, request.extentLimit);
        pos += 8 + size + (size & 1);
    }

    if (!haveFfmpeg()) {
        GTEST_SKIP() << "ffmpeg not installed";
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("extents.avi"));
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    ASSERT_EQ(out.write(bytes), bytes.size());
    out.close();
    // ffprobe must count all 60 frames, so a real reader follows every extent.
    EXPECT_EQ(probe(path).value(QStringLiteral("nb_read_frames")), QStringLiteral("60"));
    EXPECT_EQ(decodeErrors(path).toStdString(), "");
}

// Whatever byte the disk fills up at, the result is an error, never success.
class FullDisk : public ::testing::TestWithParam<double> { };

TEST_P(FullDisk, EndsInAnErrorResult)
{
    const auto input = frames(10, 40, 30, 24);
    // The size of a complete write sets the scale: at 0.5 the device gets half that many bytes, at
    // 0.0 none.
    const qint64 fullSize = writeToBuffer(WriteRequest {}, input).size();
    const qint64 limit = qint64(fullSize * GetParam());
    FillingDevice device(limit);
    const int result = writeAviFile(device, WriteRequest {}, input);
    // Any negative result counts as the expected error.
    EXPECT_LT(result, 0) << "the disk filled at byte " << limit << " of " << fullSize;
}

// Inside the headers, in the first frames, in the last frame, in the closing indexes.
INSTANTIATE_TEST_SUITE_P(Avi, FullDisk, ::testing::Values(0.0, 0.01, 0.15, 0.5, 0.9, 0.97, 0.999));

// The bytes must match the kept file; STILLREEL_UPDATE_GOLDEN rewrites it.
void expectGolden(const QByteArray& bytes, const QString& name)
{
    // STILLREEL_TEST_DATA names the directory that holds the kept files.
    const QString data = QStringLiteral(STILLREEL_TEST_DATA);
    const QString golden = data + QLatin1Char('/') + name;
    // The file is rewritten before it is read back, so an update run passes the comparison and
    // still walks the new file below.
    if (qEnvironmentVariableIsSet("STILLREEL_UPDATE_GOLDEN")) {
        QFile out(golden);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(out.write(bytes), bytes.size());
    }
    QFile in(golden);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly)) << golden.toStdString();
    const QByteArray expected = in.readAll();
    // On a mismatch the new bytes go to the temp directory as name.actual.avi for inspection, and
    // FAIL returns from this function.
    if (bytes != expected) {
        const QString actual = QDir::temp().filePath(name + QStringLiteral(".actual.avi"));
        QFile out(actual);
        if (out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            out.write(bytes);
        }
        FAIL() << "output differs from " << golden.toStdString() << "; written to "
               << actual.toStdString();
    }
    // The kept file must itself walk cleanly, so a broken output written in update mode is caught
    // here.
    EXPECT_TRUE(walkAvi(expected).problems.isEmpty());
}

TEST(AviFile, GoldenFileKeepsItsBytes)
{
    std::vector<TestBitmap> input;
    for (int i = 0; i < 3; ++i) {
        // Three 3 x 2 24-bit frames, each 24 bytes with its 9-byte rows padded to 12, keep the
        // kept file small.
        input.push_back(makeBitmap(3, 2, 24, i));
    }
    WriteRequest request;
    request.rate = 2;
    expectGolden(writeToBuffer(request, input), QStringLiteral("golden_raw.avi"));
}

// A video of several OpenDML extents keeps its bytes too: AVIX lists, ix00, indx, dmlh.
TEST(AviFile, GoldenExtentsKeepTheirBytes)
{
    // An 8 x 6 24-bit frame is 144 bytes, so 30 of them under a 4096-byte limit must take several
    // extents, asserted before the bytes are compared.
    const auto input = frames(30, 8, 6, 24);
    WriteRequest request;
    request.rate = 3;
    request.extentLimit = 4096;
    const QByteArray bytes = writeToBuffer(request, input);
    EXPECT_GE(walkAvi(bytes).extents, 3);
    expectGolden(bytes, QStringLiteral("golden_extents.avi"));
}

TEST(AviFile, SkippedPositionsBecomeEmptyChunksAndBackwardsWritesAreRefused)
{
    BufferedAvi avi;
    ASSERT_EQ(avi.open(1), kOk);
    Stream* second = nullptr;
    // A second stream on the already opened file is refused.
    EXPECT_EQ(avi.file->createStream(second, avi.raw->header()), kErrorBadArgument);
    const TestBitmap b = makeBitmap(8, 4, 24, 0);
    // A write before setFormat fails with kErrorBadFormat: the format must come first.
    EXPECT_EQ(avi.raw->write(0, b.bits.constData(), b.bits.size(), kKeyFrameFlag), kErrorBadFormat);
    ASSERT_EQ(avi.raw->setFormat(b.format.constData(), b.format.size()), kOk);
    EXPECT_EQ(avi.raw->write(0, b.bits.constData(), b.bits.size(), kKeyFrameFlag), kOk);
    // Jumping from 0 to 2 leaves position 1 empty; the walk below shows it as a zero-size sample
    // without a key flag.
    EXPECT_EQ(avi.raw->write(2, b.bits.constData(), b.bits.size(), kKeyFrameFlag), kOk);
    // Going back to position 1 is refused, and the count stays at 3: samples 0, the empty 1 and 2.
    EXPECT_EQ(
        avi.raw->write(1, b.bits.constData(), b.bits.size(), kKeyFrameFlag), kErrorBadArgument);
    EXPECT_EQ(avi.raw->samplesWritten(), 3);
    ASSERT_EQ(avi.file->close(), kOk);
    // Closing again is accepted and still answers kOk.
    EXPECT_EQ(avi.file->close(), kOk);

    const AviWalk walk = walkAvi(avi.buffer.data());
    EXPECT_TRUE(walk.problems.isEmpty()) << problems(walk);
    ASSERT_EQ(walk.samples.size(), 3u);
    EXPECT_EQ(walk.samples[1].size, 0u);
    EXPECT_EQ(walk.idx1Keys, (std::vector<bool> {true, false, true}));
}

TEST(AviService, ServiceCallsAnswerAsTheWriterExpects)
{
    // Two exits after one init leave before - 2 clamped at zero, so with before at 1 the count is
    // 0, not -1; a third exit leaves it 0.
    EXPECT_EQ(fileInit(), kOk);
    const int before = initCount();
    fileExit();
    fileExit(); // the writer's extra exit
    EXPECT_EQ(initCount(), std::max(0, before - 2));
    fileExit();
    EXPECT_EQ(initCount(), 0);

    std::unique_ptr<File> file;
    QTemporaryDir dir;
    // The folder does not exist inside the temp directory, so the open fails and file is left
    // empty.
    EXPECT_EQ(fileOpen(file, dir.filePath(QStringLiteral("no/such/folder/x.avi")),
                  kOpenWrite | kOpenCreate),
        kErrorFileOpen);
    EXPECT_FALSE(file);

    // The dialog sees the raw stream's header and the flags; its answer is the result.
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    ASSERT_EQ(fileOpenDevice(file, buffer), kOk);
    StreamHeader header;
    header.rate = 7;
    header.suggestedBufferSize = 1234;
    Stream* raw = nullptr;
    ASSERT_EQ(file->createStream(raw, header), kOk);
    FakeDialogs dialogs;
    // Answers are queued and used in order: the first call gets 0, the second -5, and saveOptions
    // returns each as its result.
    dialogs.compressionAnswers.push_back({0, {}});
    dialogs.compressionAnswers.push_back({-5, {}});
    CompressOptions options;
    EXPECT_EQ(saveOptions(dialogs, 3, *raw, options), 0);
    EXPECT_EQ(saveOptions(dialogs, 3, *raw, options), -5);
    ASSERT_EQ(dialogs.compressionCalls.size(), 2u);
    // The flags and the stream header given to createStream reach the dialog unchanged.
    EXPECT_EQ(dialogs.compressionCalls[0].flags, 3u);
    EXPECT_EQ(dialogs.compressionCalls[0].stream.rate, 7u);
    EXPECT_EQ(dialogs.compressionCalls[0].stream.suggestedBufferSize, 1234u);

    std::unique_ptr<CompressedStream> compressed;
    options.fccHandler = fourcc('N', 'O', 'P', 'E');
    // An unknown handler gives kErrorNoCompressor and leaves compressed null.
    EXPECT_EQ(makeCompressedStream(compressed, *raw, options), kErrorNoCompressor);
    EXPECT_FALSE(compressed);
}
