#include "avifile.h"

#include "bitmapinfo.h"

#include <QFileDevice>
#include <QtEndian>
#include <algorithm>
#include <cstdlib>
#include <limits>

namespace stillreel::avi {

namespace {
constexpr uint32_t kAvifHasIndex = 0x10;
constexpr uint32_t kAvifIsInterleaved = 0x100;
constexpr uint32_t kIdx1KeyFrame = 0x10;
constexpr uint32_t kStdIndexNotKey = 0x80000000u;
constexpr uint8_t kIndexOfIndexes = 0;
constexpr uint8_t kIndexOfChunks = 1;
constexpr qint64 kBitmapInfoHeaderSize = BitmapInfoHeader::kSize;
constexpr qint64 kMaxFormatSize = qint64(1) << 20;
constexpr qint64 kMaxSampleSize = 0x7ff00000;
// Positions a caller may skip at once; each skipped position becomes an empty chunk.
constexpr qint64 kMaxGap = 1000000;
constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiBitfields = 3;

// The info header a stream format begins with; all zero before a format is set.
BitmapInfoHeader infoHeader(const QByteArray& format)
{
    if (format.size() < kBitmapInfoHeaderSize) {
        return BitmapInfoHeader {.size = 0};
    }
    return BitmapInfoHeader::read(reinterpret_cast<const uint8_t*>(format.constData()));
}

void appendU32(QByteArray& out, uint32_t value)
{
    const uint32_t le = qToLittleEndian(value);
    out.append(reinterpret_cast<const char*>(&le), sizeof le);
}

void appendU64(QByteArray& out, uint64_t value)
{
    const uint64_t le = qToLittleEndian(value);
    out.append(reinterpret_cast<const char*>(&le), sizeof le);
}

// A rectangle side as the header holds it: never wrapped into a small or negative one.
int16_t side16(int32_t value)
{
    return int16_t(std::clamp<int32_t>(value, INT16_MIN, INT16_MAX));
}

uint32_t clampU32(qint64 value)
{
    return uint32_t(std::clamp<qint64>(value, 0, std::numeric_limits<uint32_t>::max()));
}
} // namespace

RawStream::RawStream(AviFile& file, const StreamHeader& header)
    : m_file(file)
    , m_header(header)
{ }

int RawStream::setFormat(const void* format, qint64 size)
{
    if (format == nullptr || size < kBitmapInfoHeaderSize || size > kMaxFormatSize) {
        return kErrorBadFormat;
    }
    const QByteArray bytes(static_cast<const char*>(format), size);
    // The header's frame rectangle holds 16-bit sides: a larger frame would be written wrapped.
    constexpr int32_t kLargestSide = 32767;
    const int32_t width = infoHeader(bytes).width;
    const int32_t height = infoHeader(bytes).height;
    if (width > kLargestSide || height > kLargestSide || height < -kLargestSide) {
        return kErrorBadFormat;
    }
    if (m_next > 0 && bytes != m_format) {
        return kErrorBadFormat; // the stream's format is in the header already
    }
    m_format = bytes;
    return kOk;
}

int RawStream::write(qint64 start, const void* data, qint64 bytes, uint32_t flags)
{
    if (m_format.isEmpty()) {
        return kErrorBadFormat;
    }
    if (start < m_next || start - m_next > kMaxGap || bytes < 0 || (bytes > 0 && !data)) {
        return kErrorBadArgument;
    }
    // A skipped position still takes its time on screen: an empty chunk repeats the
    // previous picture.
    while (m_next < start) {
        const int result = m_file.writeSample(nullptr, 0, false);
        if (result != kOk) {
            return result;
        }
        ++m_next;
    }
    const int result = m_file.writeSample(data, bytes, (flags & kKeyFrameFlag) != 0);
    if (result == kOk) {
        ++m_next;
    }
    return result;
}

uint32_t RawStream::chunkId() const
{
    const uint32_t compression = infoHeader(m_format).compression;
    const bool bitmap = compression == kBiRgb || compression == kBiBitfields;
    return bitmap ? fourcc('0', '0', 'd', 'b') : fourcc('0', '0', 'd', 'c');
}

uint32_t RawStream::handler() const
{
    if (m_header.fccHandler != 0) {
        return m_header.fccHandler;
    }
    const uint32_t compression = infoHeader(m_format).compression;
    const bool bitmap = compression == kBiRgb || compression == kBiBitfields;
    return bitmap ? fourcc('D', 'I', 'B', ' ') : compression;
}

int32_t RawStream::width() const
{
    return infoHeader(m_format).width;
}

int32_t RawStream::height() const
{
    return infoHeader(m_format).height;
}

void RawStream::setBeforeClose(std::function<void()> hook)
{
    m_beforeClose = std::move(hook);
}

void RawStream::runBeforeClose()
{
    if (m_beforeClose) {
        auto hook = std::move(m_beforeClose);
        m_beforeClose = nullptr;
        hook();
    }
}

AviFile::AviFile(QIODevice& device, qint64 extentLimit, std::unique_ptr<QIODevice> owned)
    : m_owned(std::move(owned))
    , m_riff(device)
    , m_extentLimit(extentLimit)
{ }

AviFile::~AviFile()
{
    close();
}

int AviFile::createStream(Stream*& out, const StreamHeader& header)
{
    out = nullptr;
    if (m_closed || m_stream) {
        return kErrorBadArgument; // one video stream per file
    }
    if (header.fccType != 0 && header.fccType != fourcc('v', 'i', 'd', 's')) {
        return kErrorBadArgument;
    }
    m_stream = std::make_unique<RawStream>(*this, header);
    out = m_stream.get();
    return kOk;
}

int AviFile::result(int code)
{
    if (m_firstError == kOk) {
        m_firstError = code;
    }
    return m_firstError;
}

int AviFile::writeSample(const void* data, qint64 bytes, bool key)
{
    if (m_closed || bytes < 0 || bytes > kMaxSampleSize) {
        return kErrorBadArgument;
    }
    if (m_firstError != kOk) {
        return m_firstError;
    }
    if (!m_headersWritten) {
        const int headers = writeHeaders();
        if (headers != kOk) {
            return headers;
        }
    }
    // Projected extent size with this chunk and the indexes that close the extent.
    const qint64 entries = qint64(m_extentEntries.size()) + 1;
    qint64 projected = m_riff.pos() - m_riffStart + 8 + bytes + (bytes & 1) + 32 + 8 * entries;
    if (m_firstExtent) {
        projected += 8 + 16 * entries;
    }
    if (!m_extentEntries.empty() && projected > m_extentLimit) {
        if (qint64(m_superEntries.size()) + 2 > kSuperIndexEntries) {
            return result(kErrorWrite); // the super index is full
        }
        endExtent();
        beginExtent();
    }
    const qint64 chunk = m_riff.beginChunk(m_stream->chunkId());
    m_riff.writeBytes(data, bytes);
    m_riff.endChunk(chunk);
    if (!m_riff.ok()) {
        return result(kErrorWrite);
    }
    m_extentEntries.push_back({chunk, uint32_t(bytes), key});
    ++m_totalFrames;
    if (m_firstExtent) {
        ++m_firstExtentFrames;
    }
    m_largestChunk = std::max(m_largestChunk, uint32_t(bytes));
    return kOk;
}

int AviFile::writeHeaders()
{
    const RawStream& stream = *m_stream;
    if (stream.format().size() < kBitmapInfoHeaderSize) {
        return kErrorBadFormat;
    }
    const StreamHeader& h = stream.header();
    const uint32_t scale = h.scale != 0 ? h.scale : 1;
    const uint32_t rate = h.rate != 0 ? h.rate : 1;
    const int32_t width = stream.width();
    const int32_t height = std::abs(stream.height());

    RiffWriter& w = m_riff;
    m_riffStart = w.beginList(fourcc('R', 'I', 'F', 'F'), fourcc('A', 'V', 'I', ' '));
    const qint64 hdrl = w.beginList(fourcc('L', 'I', 'S', 'T'), fourcc('h', 'd', 'r', 'l'));

    const qint64 avih = w.beginChunk(fourcc('a', 'v', 'i', 'h'));
    w.writeU32(clampU32(qint64(1000000.0 * scale / rate + 0.5))); // dwMicroSecPerFrame
    m_avihMaxBytesPerSec = w.pos();
    w.writeU32(0); // dwMaxBytesPerSec
    w.writeU32(0); // dwPaddingGranularity
    w.writeU32(kAvifHasIndex | kAvifIsInterleaved); // dwFlags
    m_avihTotalFrames = w.pos();
    w.writeU32(0); // dwTotalFrames: frames of the first extent
    w.writeU32(0); // dwInitialFrames
    w.writeU32(1); // dwStreams
    m_avihSuggestedBuffer = w.pos();
    w.writeU32(0); // dwSuggestedBufferSize
    w.writeI32(width); // dwWidth
    w.writeI32(height); // dwHeight
    w.writeZeros(16); // dwReserved[4]
    w.endChunk(avih);

    const qint64 strl = w.beginList(fourcc('L', 'I', 'S', 'T'), fourcc('s', 't', 'r', 'l'));
    const qint64 strh = w.beginChunk(fourcc('s', 't', 'r', 'h'));
    w.writeU32(fourcc('v', 'i', 'd', 's')); // fccType
    w.writeU32(stream.handler()); // fccHandler
    w.writeU32(h.flags); // dwFlags
    w.writeU16(h.priority); // wPriority
    w.writeU16(h.language); // wLanguage
    w.writeU32(h.initialFrames); // dwInitialFrames
    w.writeU32(scale); // dwScale
    w.writeU32(rate); // dwRate
    w.writeU32(h.start); // dwStart
    m_strhLength = w.pos();
    w.writeU32(0); // dwLength
    m_strhSuggestedBuffer = w.pos();
    w.writeU32(0); // dwSuggestedBufferSize
    w.writeU32(h.quality); // dwQuality
    w.writeU32(0); // dwSampleSize: video samples vary in size
    // rcFrame: the picture's own size, even where a codec codes a padded one.
    const bool hasRect = h.frame.right > h.frame.left && h.frame.bottom > h.frame.top;
    w.writeI16(side16(hasRect ? h.frame.left : 0));
    w.writeI16(side16(hasRect ? h.frame.top : 0));
    w.writeI16(side16(hasRect ? h.frame.right : width));
    w.writeI16(side16(hasRect ? h.frame.bottom : height));
    w.endChunk(strh);

    const qint64 strf = w.beginChunk(fourcc('s', 't', 'r', 'f'));
    w.writeBytes(stream.format().constData(), stream.format().size());
    w.endChunk(strf);

    // The super index: one entry per extent, filled in at the end.
    const qint64 indx = w.beginChunk(fourcc('i', 'n', 'd', 'x'));
    m_indxPos = w.pos();
    w.writeU16(4); // wLongsPerEntry
    w.writeU8(0); // bIndexSubType
    w.writeU8(kIndexOfIndexes); // bIndexType
    w.writeU32(0); // nEntriesInUse
    w.writeU32(stream.chunkId()); // dwChunkId
    w.writeZeros(12); // dwReserved[3]
    w.writeZeros(16 * kSuperIndexEntries);
    w.endChunk(indx);

    if (!h.name.isEmpty()) {
        const QByteArray name = h.name.toLatin1();
        const qint64 strn = w.beginChunk(fourcc('s', 't', 'r', 'n'));
        w.writeBytes(name.constData(), name.size());
        w.writeU8(0);
        w.endChunk(strn);
    }
    w.endChunk(strl);

    const qint64 odml = w.beginList(fourcc('L', 'I', 'S', 'T'), fourcc('o', 'd', 'm', 'l'));
    const qint64 dmlh = w.beginChunk(fourcc('d', 'm', 'l', 'h'));
    m_dmlhTotalFrames = w.pos();
    w.writeU32(0); // dwTotalFrames: every frame of every extent
    w.writeZeros(244);
    w.endChunk(dmlh);
    w.endChunk(odml);
    w.endChunk(hdrl);

    m_moviStart = w.beginList(fourcc('L', 'I', 'S', 'T'), fourcc('m', 'o', 'v', 'i'));
    m_headersWritten = true;
    return w.ok() ? kOk : result(kErrorWrite);
}

void AviFile::beginExtent()
{
    m_firstExtent = false;
    m_riffStart = m_riff.beginList(fourcc('R', 'I', 'F', 'F'), fourcc('A', 'V', 'I', 'X'));
    m_moviStart = m_riff.beginList(fourcc('L', 'I', 'S', 'T'), fourcc('m', 'o', 'v', 'i'));
}

void AviFile::endExtent()
{
    writeStandardIndex();
    m_riff.endChunk(m_moviStart);
    if (m_firstExtent) {
        writeLegacyIndex();
    }
    m_riff.endChunk(m_riffStart);
    m_extentEntries.clear();
}

void AviFile::writeStandardIndex()
{
    if (m_extentEntries.empty()) {
        return;
    }
    QByteArray index;
    index.reserve(24 + 8 * qsizetype(m_extentEntries.size()));
    const uint32_t chunkId = m_stream->chunkId();
    appendU32(
        index, 2 | uint32_t(kIndexOfChunks) << 24); // wLongsPerEntry, bIndexSubType, bIndexType
    appendU32(index, uint32_t(m_extentEntries.size())); // nEntriesInUse
    appendU32(index, chunkId); // dwChunkId
    appendU64(index, uint64_t(m_moviStart)); // qwBaseOffset
    appendU32(index, 0); // dwReserved3
    for (const IndexEntry& entry : m_extentEntries) {
        appendU32(index, uint32_t(entry.chunkPos + 8 - m_moviStart)); // dwOffset: the data
        appendU32(index, entry.size | (entry.key ? 0 : kStdIndexNotKey)); // dwSize
    }
    const qint64 start = m_riff.beginChunk(fourcc('i', 'x', '0', '0'));
    m_riff.writeBytes(index.constData(), index.size());
    m_riff.endChunk(start);
    m_superEntries.push_back(
        {start, uint32_t(m_riff.pos() - start), uint32_t(m_extentEntries.size())});
}

void AviFile::writeLegacyIndex()
{
    // idx1 offsets count from the 'movi' list type, and point at the chunk headers.
    const qint64 moviType = m_moviStart + 8;
    const uint32_t chunkId = m_stream->chunkId();
    QByteArray index;
    index.reserve(16 * qsizetype(m_extentEntries.size()));
    for (const IndexEntry& entry : m_extentEntries) {
        appendU32(index, chunkId); // ckid
        appendU32(index, entry.key ? kIdx1KeyFrame : 0); // dwFlags
        appendU32(index, uint32_t(entry.chunkPos - moviType)); // dwChunkOffset
        appendU32(index, entry.size); // dwChunkLength
    }
    const qint64 start = m_riff.beginChunk(fourcc('i', 'd', 'x', '1'));
    m_riff.writeBytes(index.constData(), index.size());
    m_riff.endChunk(start);
}

void AviFile::patchCounters()
{
    const StreamHeader& h = m_stream->header();
    const uint32_t scale = h.scale != 0 ? h.scale : 1;
    const uint32_t rate = h.rate != 0 ? h.rate : 1;
    m_riff.patchU32(m_avihTotalFrames, clampU32(m_firstExtentFrames));
    m_riff.patchU32(m_avihMaxBytesPerSec, clampU32(qint64(m_largestChunk) * rate / scale));
    m_riff.patchU32(m_avihSuggestedBuffer, m_largestChunk);
    m_riff.patchU32(m_strhLength, clampU32(m_totalFrames));
    m_riff.patchU32(m_strhSuggestedBuffer, m_largestChunk);
    m_riff.patchU32(m_dmlhTotalFrames, clampU32(m_totalFrames));

    QByteArray entries;
    for (const SuperEntry& entry : m_superEntries) {
        appendU64(entries, uint64_t(entry.indexPos)); // qwOffset
        appendU32(entries, entry.indexSize); // dwSize
        appendU32(entries, entry.duration); // dwDuration
    }
    m_riff.patchU32(m_indxPos + 4, uint32_t(m_superEntries.size())); // nEntriesInUse
    m_riff.patchBytes(m_indxPos + 24, entries.constData(), entries.size());
}

int AviFile::close()
{
    if (m_closed) {
        return m_firstError;
    }
    if (m_stream) {
        // A codec still holding frames hands them over before the indexes are written.
        m_stream->runBeforeClose();
    }
    m_closed = true;
    if (m_stream && m_firstError == kOk) {
        if (!m_headersWritten) {
            result(writeHeaders());
        }
        if (m_headersWritten) {
            endExtent();
            patchCounters();
        }
    }
    if (!m_riff.ok()) {
        result(kErrorWrite);
    }
    if (m_owned) {
        auto* file = qobject_cast<QFileDevice*>(m_owned.get());
        if (file && !file->flush()) {
            result(kErrorWrite);
        }
        m_owned->close();
    }
    return m_firstError;
}

} // namespace stillreel::avi
