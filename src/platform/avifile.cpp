/*
 * Writes an AVI file with OpenDML extensions. RawStream checks each stream's format and turns the
 * caller's positions into chunks. AviFile lays out the RIFF headers, interleaves the chunks of all
 * streams in movi lists, and indexes them. Headers go out with the first chunk, or at close, and
 * leave zero counters whose positions are remembered. When an extent would pass the size limit, it
 * is closed with its indexes and an AVIX extent begins. close runs the streams' hooks, ends the
 * last extent and patches the counters in place. The first error sticks and is returned by every
 * later write.
 */
#include "avifile.h"

#include "bitmapinfo.h"
#include "waveformat.h"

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
// Set in a standard index entry's size for a chunk that is not a key frame.
constexpr uint32_t kStdIndexNotKey = 0x80000000u;
// bIndexType of a super index, whose entries point at standard indexes.
constexpr uint8_t kIndexOfIndexes = 0;
// bIndexType of a standard index, whose entries point at chunks.
constexpr uint8_t kIndexOfChunks = 1;
constexpr qint64 kBitmapInfoHeaderSize = BitmapInfoHeader::kSize;
// Format records larger than 1 MiB are refused.
constexpr qint64 kMaxFormatSize = qint64(1) << 20;
constexpr qint64 kMaxSampleSize = 0x7ff00000;
// Positions a caller may skip at once; each skipped position becomes an empty chunk.
constexpr qint64 kMaxGap = 1000000;
constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiBitfields = 3;

// The info header a stream format begins with; all zero before a format is set.
BitmapInfoHeader infoHeader(const QByteArray& format)
{
    // A format too short to hold the header reads as all zero. Its compression 0 then counts as
    // uncompressed, so chunkId gives 'db'.
    if (format.size() < kBitmapInfoHeaderSize) {
        return BitmapInfoHeader {.size = 0};
    }
    return BitmapInfoHeader::read(reinterpret_cast<const uint8_t*>(format.constData()));
}

void appendU32(QByteArray& out, uint32_t value)
{
    // RIFF stores numbers little-endian whatever the host's byte order is.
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
    // For example, 40000 becomes 32767 and -40000 becomes -32768.
    return int16_t(std::clamp<int32_t>(value, INT16_MIN, INT16_MAX));
}

uint32_t clampU32(qint64 value)
{
    // Negative counts become 0; counts past 4294967295 stay at that maximum.
    return uint32_t(std::clamp<qint64>(value, 0, std::numeric_limits<uint32_t>::max()));
}

// A chunk id of stream number: its two digits, then two letters.
uint32_t streamFourcc(int number, char c, char d)
{
    // Only the last two digits of number are used: stream 7 with 'd' and 'c' gives "07dc".
    return fourcc(char('0' + number / 10 % 10), char('0' + number % 10), c, d);
}

std::optional<WaveFormat> waveFormat(const QByteArray& format)
{
    return WaveFormat::read(reinterpret_cast<const uint8_t*>(format.constData()), format.size());
}

// Formats whose every block of blockAlign bytes is one sample frame.
bool isBlockFormat(uint16_t tag)
{
    return tag == WaveFormat::kPcm || tag == WaveFormat::kIeeeFloat
        || tag == WaveFormat::kExtensible;
}

// Bits a sample of a block format may take.
bool sampleBitsFit(uint16_t tag, uint16_t bits)
{
    // 32 bits counts as both integer and float, 64 only as float. Formats other than PCM and IEEE
    // float accept either kind.
    const bool integer = bits == 8 || bits == 16 || bits == 24 || bits == 32;
    const bool floating = bits == 32 || bits == 64;
    switch (tag) {
    case WaveFormat::kPcm: return integer;
    case WaveFormat::kIeeeFloat: return floating;
    default: return integer || floating;
    }
}
} // namespace

RawStream::RawStream(AviFile& file, const StreamHeader& header, int number)
    : m_file(file)
    , m_header(header)
    , m_number(number)
    , m_audio(header.fccType == fourcc('a', 'u', 'd', 's'))
{ }

int RawStream::setFormat(const void* format, qint64 size)
{
    // Audio formats go through setAudioFormat; a video format must at least hold the bitmap info
    // header.
    if (m_audio) {
        if (format == nullptr || size < WaveFormat::kBaseSize || size > kMaxFormatSize) {
            return kErrorBadFormat;
        }
        return setAudioFormat(QByteArray(static_cast<const char*>(format), size));
    }
    if (format == nullptr || size < kBitmapInfoHeaderSize || size > kMaxFormatSize) {
        return kErrorBadFormat;
    }
    const QByteArray bytes(static_cast<const char*>(format), size);
    // The header's frame rectangle holds 16-bit sides: a larger frame would be written wrapped.
    constexpr int32_t kLargestSide = 32767;
    const int32_t width = infoHeader(bytes).width;
    const int32_t height = infoHeader(bytes).height;
    // A negative height marks a top-down picture, so height is limited on both sides and width
    // only upward.
    if (width > kLargestSide || height > kLargestSide || height < -kLargestSide) {
        return kErrorBadFormat;
    }
    // Once a chunk is written or the headers exist, the strf chunk already holds the format, so
    // only identical bytes are accepted.
    if ((m_next > 0 || m_file.headersWritten()) && bytes != m_format) {
        return kErrorBadFormat; // the stream's format is in the header already
    }
    m_format = bytes;
    return kOk;
}

int RawStream::setAudioFormat(const QByteArray& bytes)
{
    const auto wave = waveFormat(bytes);
    // Zero channels, sample rate or block size would leave nothing to time the stream by.
    if (!wave || wave->channels == 0 || wave->samplesPerSec == 0 || wave->blockAlign == 0) {
        return kErrorBadFormat;
    }
    // A record whose size does not account for every byte is one readers disagree on.
    if (bytes.size() > WaveFormat::kBaseSize
        && bytes.size() != WaveFormat::kSize + qint64(wave->extraSize)) {
        return kErrorBadFormat;
    }
    if (isBlockFormat(wave->formatTag)) {
        // A block that is not the channels' samples, or a byte rate that is not the sample
        // rate's, makes players count time wrongly.
        const uint16_t bits = wave->bitsPerSample;
        // For example, 2 channels of 16 bits need blockAlign 4, and 44100 samples per second then
        // need avgBytesPerSec 176400. A sample size given in the caller's header must also equal
        // blockAlign.
        if (!sampleBitsFit(wave->formatTag, bits) || wave->blockAlign != wave->channels * bits / 8
            || wave->avgBytesPerSec != uint64_t(wave->samplesPerSec) * wave->blockAlign
            || (m_header.sampleSize != 0 && m_header.sampleSize != wave->blockAlign)) {
            return kErrorBadFormat;
        }
    }
    if (m_file.headersWritten() && bytes != m_format) {
        return kErrorBadFormat;
    }
    // Kept so the format can be put back when the caller's scale and rate disagree with it.
    const QByteArray previous = m_format;
    m_format = bytes;
    // The caller's own timing must count the same time as the format.
    if (m_header.scale != 0 && m_header.rate != 0 && sampleSize() != 0) {
        const auto wanted = uint64_t(wave->avgBytesPerSec) * m_header.scale;
        if (uint64_t(m_header.rate) * sampleSize() != wanted) {
            m_format = previous;
            return kErrorBadFormat;
        }
    }
    return kOk;
}

int RawStream::write(qint64 start, const void* data, qint64 bytes, uint32_t flags)
{
    // chunkId and the headers depend on the format, so no chunk is written before one is set.
    if (m_format.isEmpty()) {
        return kErrorBadFormat;
    }
    if (m_audio) {
        return writeAudio(start, data, bytes);
    }
    // Positions only go forward, by at most kMaxGap at a time.
    if (start < m_next || start - m_next > kMaxGap || bytes < 0 || (bytes > 0 && !data)) {
        return kErrorBadArgument;
    }
    // A skipped position still takes its time on screen: an empty chunk repeats the
    // previous picture.
    while (m_next < start) {
        // Each skipped position is written as an empty chunk that is not a key frame.
        const int result = m_file.writeSample(*this, nullptr, 0, false);
        if (result != kOk) {
            return result;
        }
        ++m_next;
    }
    // m_next advances only when the chunk was written.
    const int result = m_file.writeSample(*this, data, bytes, (flags & kKeyFrameFlag) != 0);
    if (result == kOk) {
        ++m_next;
    }
    return result;
}

int RawStream::writeAudio(qint64 start, const void* data, qint64 bytes)
{
    // Audio has no empty chunks to stand for skipped time: the caller writes the silence.
    if (start != m_next || bytes < 0 || (bytes > 0 && !data)) {
        return kErrorBadArgument;
    }
    if (bytes == 0) {
        return kOk;
    }
    const uint32_t size = sampleSize();
    // For example, with 4-byte blocks a chunk of 10 bytes is refused, and one of 4096 bytes counts
    // as 1024 samples.
    if (size != 0 && bytes % size != 0) {
        return kErrorBadArgument; // a chunk ends on a whole block
    }
    // Without a fixed block size, each chunk counts as one sample, which is one frame of the
    // codec.
    const qint64 samples = size != 0 ? bytes / size : 1;
    // Every audio chunk can start playback.
    const int result = m_file.writeSample(*this, data, bytes, true, uint32_t(samples));
    if (result == kOk) {
        m_next += samples;
    }
    return result;
}

uint32_t RawStream::chunkId() const
{
    if (m_audio) {
        return streamFourcc(m_number, 'w', 'b');
    }
    // Uncompressed pictures (RGB or bitfields) get 'db'; any other compression gets 'dc'.
    const uint32_t compression = infoHeader(m_format).compression;
    const bool bitmap = compression == kBiRgb || compression == kBiBitfields;
    return bitmap ? streamFourcc(m_number, 'd', 'b') : streamFourcc(m_number, 'd', 'c');
}

uint32_t RawStream::indexId() const
{
    // "ix" followed by the same two digits as the stream's chunk id.
    return fourcc('i', 'x', char('0' + m_number / 10 % 10), char('0' + m_number % 10));
}

uint32_t RawStream::scale() const
{
    if (!m_audio) {
        return m_header.scale != 0 ? m_header.scale : 1;
    }
    // Audio takes the caller's scale and rate only when both are set. Otherwise, block formats use
    // scale = blockAlign and rate = avgBytesPerSec, so rate/scale is blocks per second: 176400 / 4
    // = 44100.
    if (m_header.scale != 0 && m_header.rate != 0) {
        return m_header.scale;
    }
    const auto wave = waveFormat(m_format);
    if (!wave) {
        return 1;
    }
    if (sampleSize() != 0) {
        return sampleSize(); // with the byte rate: blocks per second
    }
    // One chunk is one frame of the codec's samples.
    return wave->formatTag == WaveFormat::kMpegLayer3 ? mpegLayer3FrameSamples(wave->samplesPerSec)
                                                      : wave->blockAlign;
}

uint32_t RawStream::rate() const
{
    if (!m_audio) {
        return m_header.rate != 0 ? m_header.rate : 1;
    }
    if (m_header.scale != 0 && m_header.rate != 0) {
        return m_header.rate;
    }
    const auto wave = waveFormat(m_format);
    if (!wave) {
        return 1;
    }
    return sampleSize() != 0 ? wave->avgBytesPerSec : wave->samplesPerSec;
}

uint32_t RawStream::sampleSize() const
{
    if (!m_audio) {
        return 0; // video samples vary in size
    }
    if (m_header.sampleSize != 0) {
        return m_header.sampleSize;
    }
    const auto wave = waveFormat(m_format);
    // Compressed audio chunks vary in size, so they count as 0.
    return wave && isBlockFormat(wave->formatTag) ? wave->blockAlign : 0;
}

qint64 RawStream::maxBytesPerSec(uint32_t largestChunk) const
{
    // Fixed-size audio has an exact byte rate. Otherwise the estimate is the largest chunk at the
    // stream's chunk rate: 50000 bytes at rate 25 and scale 1 gives 1250000.
    if (m_audio && sampleSize() != 0) {
        const auto wave = waveFormat(m_format);
        return wave ? qint64(wave->avgBytesPerSec) : 0;
    }
    return qint64(largestChunk) * rate() / scale();
}

uint32_t RawStream::handler() const
{
    if (m_header.fccHandler != 0) {
        return m_header.fccHandler;
    }
    const uint32_t compression = infoHeader(m_format).compression;
    const bool bitmap = compression == kBiRgb || compression == kBiBitfields;
    // When the caller named no handler, uncompressed pictures get 'DIB ' and others their
    // compression code.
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
        // The hook is moved out before it runs, so it runs at most once even if it leads back into
        // close.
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
    // Ends the file even when the caller never closed it; the result is lost here.
    close();
}

int AviFile::createStream(Stream*& out, const StreamHeader& header)
{
    out = nullptr;
    // Streams are counted in the headers, which go out with the first chunk.
    constexpr size_t kMaxStreams = 100; // two digits in each chunk id
    // Streams are numbered in the headers, so none can be added once they are out or the file is
    // closed.
    if (m_closed || m_headersWritten || m_streams.size() >= kMaxStreams) {
        return kErrorBadArgument;
    }
    const bool audio = header.fccType == fourcc('a', 'u', 'd', 's');
    // An fccType of 0 is taken as video.
    if (!audio && header.fccType != 0 && header.fccType != fourcc('v', 'i', 'd', 's')) {
        return kErrorBadArgument;
    }
    if (!audio && video() != nullptr) {
        return kErrorBadArgument; // one video stream per file
    }
    StreamState state;
    // The stream's number is its index in m_streams. It gives the chunk id and is checked by
    // writeSample.
    state.stream = std::make_unique<RawStream>(*this, header, int(m_streams.size()));
    out = state.stream.get();
    m_streams.push_back(std::move(state));
    return kOk;
}

RawStream* AviFile::video() const
{
    for (const StreamState& state : m_streams) {
        if (!state.stream->isAudio()) {
            return state.stream.get();
        }
    }
    return nullptr;
}

int AviFile::result(int code)
{
    // Only the first failure is kept; every later call returns it, whatever code is passed.
    if (m_firstError == kOk) {
        m_firstError = code;
    }
    return m_firstError;
}

int AviFile::writeSample(
    const RawStream& stream, const void* data, qint64 bytes, bool key, uint32_t duration)
{
    // The stream must be the very one this file created at that number.
    if (m_closed || bytes < 0 || bytes > kMaxSampleSize || stream.number() < 0
        || stream.number() >= int(m_streams.size())
        || m_streams[size_t(stream.number())].stream.get() != &stream) {
        return kErrorBadArgument;
    }
    // After any failure, nothing more is written.
    if (m_firstError != kOk) {
        return m_firstError;
    }
    if (!m_headersWritten) {
        const int headers = writeHeaders();
        if (headers != kOk) {
            return headers;
        }
    }
    StreamState& state = m_streams[size_t(stream.number())];
    // Projected extent size with this chunk and the indexes that close the extent: one
    // standard index per stream with chunks in it, and the legacy index in the first.
    const qint64 entries = qint64(m_extentEntries.size()) + 1;
    // A stream with no chunk in this extent yet adds one more standard index.
    const qint64 indexes = m_streamsInExtent + (state.extentChunks == 0 ? 1 : 0);
    // Counts the chunk's 8-byte header, its data, one pad byte for odd sizes, 32 bytes per
    // standard index, and 8 per entry. For example, 500 bytes already written, a 1001-byte chunk,
    // 4 entries and 1 index give 1574. The first extent adds the idx1 header and 16 bytes per
    // entry: 1646.
    qint64 projected
        = m_riff.pos() - m_riffStart + 8 + bytes + (bytes & 1) + 32 * indexes + 8 * entries;
    if (m_firstExtent) {
        projected += 8 + 16 * entries;
    }
    // An extent always keeps at least one chunk, so a single chunk larger than the limit still
    // goes out.
    if (!m_extentEntries.empty() && projected > m_extentLimit) {
        // Each super index has kSuperIndexEntries slots. Ending this extent takes one, and the new
        // extent will need another at close.
        if (qint64(m_extentsEnded) + 2 > kSuperIndexEntries) {
            return result(kErrorWrite); // the super index is full
        }
        endExtent();
        beginExtent();
    }
    const qint64 chunk = m_riff.beginChunk(stream.chunkId());
    m_riff.writeBytes(data, bytes);
    m_riff.endChunk(chunk);
    if (!m_riff.ok()) {
        return result(kErrorWrite);
    }
    // chunkPos is the chunk header's position. Standard indexes add 8 to reach the data; idx1
    // points at the header itself.
    m_extentEntries.push_back({chunk, uint32_t(bytes), key, stream.number(), duration});
    if (state.extentChunks++ == 0) {
        ++m_streamsInExtent;
    }
    state.length += duration;
    state.largestChunk = std::max(state.largestChunk, uint32_t(bytes));
    if (!stream.isAudio()) {
        ++m_totalFrames;
        // dwTotalFrames in avih counts only the first extent's frames; the dmlh count covers all
        // extents.
        if (m_firstExtent) {
            ++m_firstExtentFrames;
        }
    }
    return kOk;
}

int AviFile::writeHeaders()
{
    const RawStream* videoStream = video();
    if (videoStream == nullptr) {
        return kErrorBadFormat; // the headers describe the file by its pictures
    }
    for (const StreamState& state : m_streams) {
        // The strf chunks are written from the formats, so every stream needs one before the
        // headers go out.
        const qint64 least
            = state.stream->isAudio() ? WaveFormat::kBaseSize : kBitmapInfoHeaderSize;
        if (state.stream->format().size() < least) {
            return kErrorBadFormat;
        }
    }
    const RawStream& stream = *videoStream;
    const uint32_t scale = stream.scale();
    const uint32_t rate = stream.rate();
    const int32_t width = stream.width();
    const int32_t height = std::abs(stream.height());

    RiffWriter& w = m_riff;
    m_riffStart = w.beginList(fourcc('R', 'I', 'F', 'F'), fourcc('A', 'V', 'I', ' '));
    const qint64 hdrl = w.beginList(fourcc('L', 'I', 'S', 'T'), fourcc('h', 'd', 'r', 'l'));

    const qint64 avih = w.beginChunk(fourcc('a', 'v', 'i', 'h'));
    // For example, rate 25 with scale 1 gives 40000, and rate 30000 with scale 1001 gives 33367.
    w.writeU32(clampU32(qint64(1000000.0 * scale / rate + 0.5))); // dwMicroSecPerFrame
    // Positions of the zero counters are kept so patchCounters can write the real values at close.
    m_avihMaxBytesPerSec = w.pos();
    w.writeU32(0); // dwMaxBytesPerSec
    w.writeU32(0); // dwPaddingGranularity
    w.writeU32(kAvifHasIndex | kAvifIsInterleaved); // dwFlags
    m_avihTotalFrames = w.pos();
    w.writeU32(0); // dwTotalFrames: frames of the first extent
    w.writeU32(0); // dwInitialFrames
    w.writeU32(uint32_t(m_streams.size())); // dwStreams
    m_avihSuggestedBuffer = w.pos();
    w.writeU32(0); // dwSuggestedBufferSize
    w.writeI32(width); // dwWidth
    w.writeI32(height); // dwHeight
    w.writeZeros(16); // dwReserved[4]
    w.endChunk(avih);

    for (StreamState& state : m_streams) {
        writeStreamList(state);
    }

    const qint64 odml = w.beginList(fourcc('L', 'I', 'S', 'T'), fourcc('o', 'd', 'm', 'l'));
    const qint64 dmlh = w.beginChunk(fourcc('d', 'm', 'l', 'h'));
    m_dmlhTotalFrames = w.pos();
    w.writeU32(0); // dwTotalFrames: every frame of every extent
    w.writeZeros(244);
    w.endChunk(dmlh);
    w.endChunk(odml);
    w.endChunk(hdrl);

    // movi stays open; chunks follow until the extent ends.
    m_moviStart = w.beginList(fourcc('L', 'I', 'S', 'T'), fourcc('m', 'o', 'v', 'i'));
    m_headersWritten = true;
    return w.ok() ? kOk : result(kErrorWrite);
}

void AviFile::writeStreamList(StreamState& state)
{
    const RawStream& stream = *state.stream;
    const StreamHeader& h = stream.header();
    const bool audio = stream.isAudio();
    const int32_t width = audio ? 0 : stream.width();
    const int32_t height = audio ? 0 : std::abs(stream.height());

    RiffWriter& w = m_riff;
    const qint64 strl = w.beginList(fourcc('L', 'I', 'S', 'T'), fourcc('s', 't', 'r', 'l'));
    const qint64 strh = w.beginChunk(fourcc('s', 't', 'r', 'h'));
    w.writeU32(audio ? fourcc('a', 'u', 'd', 's') : fourcc('v', 'i', 'd', 's')); // fccType
    // Audio gets the caller's handler as given; video falls back on handler().
    w.writeU32(audio ? h.fccHandler : stream.handler()); // fccHandler
    w.writeU32(h.flags); // dwFlags
    w.writeU16(h.priority); // wPriority
    w.writeU16(h.language); // wLanguage
    w.writeU32(h.initialFrames); // dwInitialFrames
    w.writeU32(stream.scale()); // dwScale
    w.writeU32(stream.rate()); // dwRate
    w.writeU32(h.start); // dwStart
    // Patched at close with the stream's total duration and its largest chunk.
    state.strhLength = w.pos();
    w.writeU32(0); // dwLength
    state.strhSuggestedBuffer = w.pos();
    w.writeU32(0); // dwSuggestedBufferSize
    w.writeU32(h.quality); // dwQuality
    w.writeU32(stream.sampleSize()); // dwSampleSize
    // rcFrame: the picture's own size, even where a codec codes a padded one.
    const bool hasRect = !audio && h.frame.right > h.frame.left && h.frame.bottom > h.frame.top;
    w.writeI16(side16(hasRect ? h.frame.left : 0));
    w.writeI16(side16(hasRect ? h.frame.top : 0));
    w.writeI16(side16(hasRect ? h.frame.right : width));
    w.writeI16(side16(hasRect ? h.frame.bottom : height));
    w.endChunk(strh);

    const qint64 strf = w.beginChunk(fourcc('s', 't', 'r', 'f'));
    w.writeBytes(stream.format().constData(), stream.format().size());
    w.endChunk(strf);

    // The super index: one entry per extent the stream has chunks in, filled in at the end.
    const qint64 indx = w.beginChunk(fourcc('i', 'n', 'd', 'x'));
    // indxPos is the super index header. Its entries start 24 bytes on, which is where
    // patchCounters writes them.
    state.indxPos = w.pos();
    w.writeU16(4); // wLongsPerEntry
    w.writeU8(0); // bIndexSubType
    w.writeU8(kIndexOfIndexes); // bIndexType
    w.writeU32(0); // nEntriesInUse
    w.writeU32(stream.chunkId()); // dwChunkId
    w.writeZeros(12); // dwReserved[3]
    // Every slot is written as zeros now, because this list lies before movi and is only patched
    // in place later.
    w.writeZeros(16 * kSuperIndexEntries);
    w.endChunk(indx);

    if (!h.name.isEmpty()) {
        const QByteArray name = h.name.toLatin1();
        const qint64 strn = w.beginChunk(fourcc('s', 't', 'r', 'n'));
        w.writeBytes(name.constData(), name.size());
        // The name is written as Latin-1 text followed by a terminating zero byte.
        w.writeU8(0);
        w.endChunk(strn);
    }
    w.endChunk(strl);
}

void AviFile::beginExtent()
{
    // Later extents are AVIX lists, with no headers and no idx1.
    m_firstExtent = false;
    m_riffStart = m_riff.beginList(fourcc('R', 'I', 'F', 'F'), fourcc('A', 'V', 'I', 'X'));
    m_moviStart = m_riff.beginList(fourcc('L', 'I', 'S', 'T'), fourcc('m', 'o', 'v', 'i'));
}

void AviFile::endExtent()
{
    // The standard indexes go inside the movi list before it is closed. idx1 follows it, and only
    // in the first RIFF.
    for (StreamState& state : m_streams) {
        writeStandardIndex(state);
    }
    m_riff.endChunk(m_moviStart);
    if (m_firstExtent) {
        writeLegacyIndex();
    }
    m_riff.endChunk(m_riffStart);
    // The per-extent counts start again for the next extent.
    m_extentEntries.clear();
    for (StreamState& state : m_streams) {
        state.extentChunks = 0;
    }
    m_streamsInExtent = 0;
    ++m_extentsEnded;
}

void AviFile::writeStandardIndex(StreamState& state)
{
    if (state.extentChunks == 0) {
        return;
    }
    const RawStream& stream = *state.stream;
    QByteArray index;
    // A 24-byte header plus 8 bytes per chunk.
    index.reserve(24 + 8 * qsizetype(state.extentChunks));
    // One word packs wLongsPerEntry 2 in the low 16 bits, bIndexSubType 0, and bIndexType 1 in the
    // top byte.
    appendU32(
        index, 2 | uint32_t(kIndexOfChunks) << 24); // wLongsPerEntry, bIndexSubType, bIndexType
    appendU32(index, uint32_t(state.extentChunks)); // nEntriesInUse
    appendU32(index, stream.chunkId()); // dwChunkId
    appendU64(index, uint64_t(m_moviStart)); // qwBaseOffset
    appendU32(index, 0); // dwReserved3
    uint32_t duration = 0;
    for (const IndexEntry& entry : m_extentEntries) {
        if (entry.stream != stream.number()) {
            continue;
        }
        // Offsets count from qwBaseOffset, the movi list's start, and point 8 bytes past the chunk
        // header, at the data.
        appendU32(index, uint32_t(entry.chunkPos + 8 - m_moviStart)); // dwOffset: the data
        // Sizes stay below kMaxSampleSize, so the top bit is free to mark a chunk that is not a
        // key frame.
        appendU32(index, entry.size | (entry.key ? 0 : kStdIndexNotKey)); // dwSize
        duration += entry.duration;
    }
    const qint64 start = m_riff.beginChunk(stream.indexId());
    m_riff.writeBytes(index.constData(), index.size());
    m_riff.endChunk(start);
    // The index's position, its size, and the time this stream's chunks cover in the extent, for
    // the super index.
    state.superEntries.push_back({start, uint32_t(m_riff.pos() - start), duration});
}

void AviFile::writeLegacyIndex()
{
    // idx1 offsets count from the 'movi' list type, and point at the chunk headers.
    const qint64 moviType = m_moviStart + 8;
    QByteArray index;
    index.reserve(16 * qsizetype(m_extentEntries.size()));
    for (const IndexEntry& entry : m_extentEntries) {
        appendU32(index, m_streams[size_t(entry.stream)].stream->chunkId()); // ckid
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
    qint64 maxBytesPerSec = 0;
    uint32_t largestChunk = 0;
    for (const StreamState& state : m_streams) {
        // The file's byte rate is the sum of its streams' rates.
        maxBytesPerSec += state.stream->maxBytesPerSec(state.largestChunk);
        largestChunk = std::max(largestChunk, state.largestChunk);
    }
    m_riff.patchU32(m_avihTotalFrames, clampU32(m_firstExtentFrames));
    m_riff.patchU32(m_avihMaxBytesPerSec, clampU32(maxBytesPerSec));
    m_riff.patchU32(m_avihSuggestedBuffer, largestChunk);
    for (const StreamState& state : m_streams) {
        m_riff.patchU32(state.strhLength, clampU32(state.length));
        m_riff.patchU32(state.strhSuggestedBuffer, state.largestChunk);

        QByteArray entries;
        for (const SuperEntry& entry : state.superEntries) {
            appendU64(entries, uint64_t(entry.indexPos)); // qwOffset
            appendU32(entries, entry.indexSize); // dwSize
            appendU32(entries, entry.duration); // dwDuration
        }
        m_riff.patchU32(state.indxPos + 4, uint32_t(state.superEntries.size())); // nEntriesInUse
        // writeSample's extent check keeps the number of entries within the slots reserved in
        // writeStreamList.
        m_riff.patchBytes(state.indxPos + 24, entries.constData(), entries.size());
    }
    m_riff.patchU32(m_dmlhTotalFrames, clampU32(m_totalFrames));
}

int AviFile::close()
{
    // A second close returns the first result without writing anything again.
    if (m_closed) {
        return m_firstError;
    }
    // A codec still holding frames hands them over before the indexes are written.
    for (StreamState& state : m_streams) {
        state.stream->runBeforeClose();
    }
    // m_closed is set only after the hooks have run, so the chunks they write are still accepted.
    m_closed = true;
    if (!m_streams.empty() && m_firstError == kOk) {
        // A file with no chunks still gets its headers, and so an empty movi list.
        if (!m_headersWritten) {
            result(writeHeaders());
        }
        // Skipped when the headers failed: there is no extent to end.
        if (m_headersWritten) {
            endExtent();
            patchCounters();
        }
    }
    if (!m_riff.ok()) {
        result(kErrorWrite);
    }
    if (m_owned) {
        // File devices are flushed before closing, so a write failure still held in the buffer is
        // reported here.
        auto* file = qobject_cast<QFileDevice*>(m_owned.get());
        if (file && !file->flush()) {
            result(kErrorWrite);
        }
        m_owned->close();
    }
    return m_firstError;
}

} // namespace stillreel::avi
