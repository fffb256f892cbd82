/*
 * Checks an AVI file held in memory against the RIFF and OpenDML layout, and reports each mismatch
 * as a line of text in AviWalk::problems instead of stopping. walkAvi runs one Walker. Its run
 * steps over each top-level RIFF extent, walkList recurses through the lists inside, and chunk
 * records headers, samples and where each index lives. Only after the whole file is walked does
 * checkTotals add up the samples and follow idx1 and each stream's indx to ixNN chain back to the
 * recorded chunks, so the index checks see every sample.
 */
#include "avireader.h"

#include <QtEndian>
#include <map>

namespace stillreel::test {

namespace {

// Packs four characters with the first in the low byte, so the result equals u32 read over those
// same bytes in the file: fcc("RIFF") matches a chunk whose first four bytes are R, I, F, F.
uint32_t fcc(const char* s)
{
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16
        | uint32_t(uint8_t(s[3])) << 24;
}

// Inverse of fcc: the low byte becomes the first character, so ids read from the file print as
// they are written.
QString fccText(uint32_t v)
{
    QString text;
    for (int i = 0; i < 4; ++i) {
        text += QLatin1Char(char((v >> (8 * i)) & 0xff));
    }
    return text;
}

// Holds references to the file and to the result, so both must outlive it; walkAvi ensures this by
// using a temporary Walker. Its members collect positions during the walk that only checkTotals
// resolves.
class Walker {
public:
    Walker(const QByteArray& file, AviWalk& out)
        : m_file(file)
        , m_out(out)
    { }

    void run()
    {
        qint64 pos = 0;
        while (pos < m_file.size()) {
            // Each extent needs a 12-byte header of 'RIFF', size and type; fewer bytes left is
            // reported and ends the walk.
            if (pos + 12 > m_file.size()) {
                problem(QStringLiteral("trailing bytes at %1").arg(pos));
                return;
            }
            const uint32_t id = u32(pos);
            const qint64 size = u32(pos + 4);
            const uint32_t type = u32(pos + 8);
            // The RIFF size counts from after the size field, so it covers the type and the
            // children, and end is the first byte past the extent.
            const qint64 end = pos + 8 + size;
            if (id != fcc("RIFF") || end > m_file.size()) {
                problem(QStringLiteral("bad RIFF at %1").arg(pos));
                return;
            }
            // The first extent must be typed 'AVI ' and each later one 'AVIX'. A wrong type is
            // reported, but its contents are still walked.
            const bool first = m_out.extents == 0;
            if (type != (first ? fcc("AVI ") : fcc("AVIX"))) {
                problem(
                    QStringLiteral("extent %1 has type %2").arg(m_out.extents).arg(fccText(type)));
            }
            walkList(pos + 12, end, first ? QStringLiteral("AVI ") : QStringLiteral("AVIX"));
            ++m_out.extents;
            // An odd size is followed by one pad byte: size 1001 at position 0 gives end 1009, and
            // the next extent starts at 1010.
            pos = end + (size & 1);
        }
        checkTotals();
    }

private:
    // Reads a little-endian value at a byte offset. An offset whose bytes run past the file yields
    // 0 instead of reading out of range, so the fields of a truncated chunk read as zero.
    uint32_t u32(qint64 at) const
    {
        return at + 4 <= m_file.size() ? qFromLittleEndian<uint32_t>(m_file.constData() + at) : 0;
    }
    uint16_t u16(qint64 at) const
    {
        return at + 2 <= m_file.size() ? qFromLittleEndian<uint16_t>(m_file.constData() + at) : 0;
    }
    uint64_t u64(qint64 at) const
    {
        return at + 8 <= m_file.size() ? qFromLittleEndian<uint64_t>(m_file.constData() + at) : 0;
    }
    // Problems accumulate in order. Only the structural errors that return early stop any part of
    // the walk.
    void problem(const QString& text) { m_out.problems << text; }

    // Walks the children of a list whose data runs from begin to end.
    void walkList(qint64 begin, qint64 end, const QString& listType)
    {
        qint64 pos = begin;
        while (pos < end) {
            // Every chunk should start on an even offset because each earlier chunk was padded to
            // even length. This is reported but is not fatal.
            if (pos % 2 != 0) {
                problem(QStringLiteral("chunk at odd offset %1").arg(pos));
            }
            if (pos + 8 > end) {
                problem(QStringLiteral("chunk header past its list at %1").arg(pos));
                return;
            }
            const uint32_t id = u32(pos);
            const qint64 size = u32(pos + 4);
            // Room is checked against the padded size: a 5-byte chunk takes 8 + 6 = 14 bytes of
            // its list.
            const qint64 padded = size + (size & 1);
            if (pos + 8 + padded > end) {
                problem(
                    QStringLiteral("chunk %1 at %2 runs past its list").arg(fccText(id)).arg(pos));
                return;
            }
            if (id == fcc("LIST")) {
                const uint32_t type = u32(pos + 8);
                // Remembers the latest movi list, so an idx1 that follows can resolve its offsets
                // against it.
                if (type == fcc("movi")) {
                    m_moviPos = pos;
                }
                // A LIST's children end at its unpadded size, while the step below also skips its
                // pad byte.
                walkList(pos + 12, pos + 8 + size, fccText(type));
            } else {
                chunk(id, pos, size, listType);
            }
            pos += 8 + padded;
        }
        if (pos != end) {
            problem(QStringLiteral("list %1 does not end at its size").arg(listType));
        }
    }

    // The stream number of a sample chunk id ('NNdb', 'NNdc', 'NNwb'), or -1.
    static int sampleStream(uint32_t id)
    {
        // Splits the id back into its four characters. '01wb' gives 1 and '00dc' gives 0, while
        // 'ix00' or 'JUNK' give -1 because their first two characters are not digits.
        const char c[4] = {char(id), char(id >> 8), char(id >> 16), char(id >> 24)};
        const bool digits = c[0] >= '0' && c[0] <= '9' && c[1] >= '0' && c[1] <= '9';
        const bool kind
            = (c[2] == 'd' && (c[3] == 'b' || c[3] == 'c')) || (c[2] == 'w' && c[3] == 'b');
        return digits && kind ? (c[0] - '0') * 10 + (c[1] - '0') : -1;
    }

    // Dispatches a leaf chunk by its id. data is the first byte after the 8-byte header, and size
    // is unpadded. Fields are read at fixed offsets into the data.
    void chunk(uint32_t id, qint64 pos, qint64 size, const QString& listType)
    {
        const qint64 data = pos + 8;
        if (id == fcc("avih")) {
            // The avih main header is 56 bytes. A different size is reported, but the fields are
            // still read at the same offsets.
            if (size != 56) {
                problem(QStringLiteral("avih size %1").arg(size));
            }
            m_out.microSecPerFrame = u32(data);
            m_out.avihMaxBytesPerSec = u32(data + 4);
            m_out.avihFlags = u32(data + 12);
            m_out.avihTotalFrames = u32(data + 16);
            m_out.avihStreams = u32(data + 24);
            m_out.avihSuggestedBuffer = u32(data + 28);
            m_out.avihWidth = u32(data + 32);
            m_out.avihHeight = u32(data + 36);
        } else if (id == fcc("strh")) {
            // Each strh opens a new stream. The stream's number is its position among the strh
            // chunks, which is the NN that sample ids use.
            const uint32_t type = u32(data);
            if (size != 56 || (type != fcc("vids") && type != fcc("auds"))) {
                problem(QStringLiteral("strh"));
            }
            AviStreamWalk stream;
            stream.type = type;
            stream.handler = u32(data + 4);
            stream.initialFrames = u32(data + 16);
            stream.scale = u32(data + 20);
            stream.rate = u32(data + 24);
            stream.start = u32(data + 28);
            stream.length = u32(data + 32);
            stream.suggestedBuffer = u32(data + 36);
            stream.sampleSize = u32(data + 44);
            m_out.streams.push_back(stream);
            // A placeholder that keeps m_indxPos index-aligned with streams; an indx in this
            // stream's list replaces it.
            m_indxPos.push_back(-1);
            if (type == fcc("vids")) {
                if (m_video >= 0) {
                    problem(QStringLiteral("two video streams"));
                }
                // The last vids stream sets the top-level video fields, and a second one is
                // reported.
                m_video = int(m_out.streams.size()) - 1;
                m_out.handler = stream.handler;
                m_out.scale = stream.scale;
                m_out.rate = stream.rate;
                m_out.length = stream.length;
                m_out.strhSuggestedBuffer = stream.suggestedBuffer;
                for (int i = 0; i < 4; ++i) {
                    // The strh frame rectangle is four signed 16-bit values starting at offset 48.
                    m_out.frame[i] = int16_t(u16(data + 48 + 2 * i));
                }
            }
        } else if (id == fcc("strf")) {
            // strf belongs to the most recent strh, so one that comes before any stream has
            // nowhere to go.
            if (m_out.streams.empty()) {
                problem(QStringLiteral("strf before strh"));
                return;
            }
            m_out.streams.back().strf = m_file.mid(data, size);
            if (int(m_out.streams.size()) - 1 == m_video) {
                m_out.strf = m_out.streams.back().strf;
            }
        } else if (id == fcc("indx")) {
            // An indx is accepted only while the latest stream still has no indx. A second one in
            // a list, or one before any strh, is reported.
            if (m_indxPos.empty() || m_indxPos.back() >= 0) {
                problem(QStringLiteral("indx outside a stream's list"));
                return;
            }
            m_indxPos.back() = data;
        } else if (id == fcc("dmlh")) {
            m_out.dmlhTotalFrames = u32(data);
        } else if (sampleStream(id) >= 0) {
            const int stream = sampleStream(id);
            // A sample's stream comes from its id digits alone. It is recorded even when the
            // stream has no header or the chunk lies outside movi, so the totals still count it.
            if (listType != QLatin1String("movi")) {
                problem(QStringLiteral("sample outside movi"));
            }
            if (stream >= int(m_out.streams.size())) {
                problem(QStringLiteral("chunk of stream %1 that has no header").arg(stream));
            } else {
                // The 'wb' suffix must go with an auds stream, and 'db' or 'dc' with any other
                // type.
                const bool audio = m_out.streams[size_t(stream)].type == fcc("auds");
                if (audio != (fccText(id).mid(2) == QLatin1String("wb"))) {
                    problem(QStringLiteral("chunk id %1 for a stream of another type")
                                .arg(fccText(id)));
                }
            }
            // extents is the number of finished extents, which is also the zero-based number of
            // the current extent. m_byHeader maps the header position to the sample's index, so
            // index entries can be resolved later.
            m_out.samples.push_back({pos, id, uint32_t(size), m_out.extents, stream});
            m_out.sampleData.push_back(m_file.mid(data, size));
            m_byHeader[pos] = m_out.samples.size() - 1;
        } else if (fccText(id).startsWith(QLatin1String("ix"))) {
            // ixNN chunks are only recorded here, keyed by header position. They are checked in
            // checkTotals, once every sample they may point at has been walked.
            m_standardIndexes[pos] = {id, size};
        } else if (id == fcc("idx1")) {
            m_idx1Pos = data;
            m_idx1Size = size;
            // The idx1 is tied to whichever movi list came last before it.
            m_idx1MoviPos = m_moviPos;
        }
    }

    // Index entries name chunks by header position. This returns the sample recorded there, or
    // null when no sample chunk starts at exactly that byte.
    const AviSample* sampleAtHeader(qint64 pos) const
    {
        const auto it = m_byHeader.find(pos);
        return it == m_byHeader.end() ? nullptr : &m_out.samples[it->second];
    }

    // Pointer arithmetic gives the sample's index in file order.
    qint64 sampleNumber(const AviSample* s) const { return qint64(s - m_out.samples.data()); }

    void checkLegacyIndex(qint64 firstExtentSamples)
    {
        // idx1: offsets from the first movi's list type to each chunk header, every chunk of
        // every stream in file order.
        if (m_idx1Pos < 0) {
            problem(QStringLiteral("no idx1"));
            return;
        }
        // Each idx1 entry is 16 bytes: id, flags, offset and size. A trailing partial entry is
        // ignored.
        for (qint64 e = 0; e < m_idx1Size / 16; ++e) {
            const qint64 at = m_idx1Pos + 16 * e;
            // The offset counts from the movi list's type field, 8 bytes after its header. So an
            // offset of 4 names the chunk header 12 bytes past the LIST header, which is the
            // list's first child.
            const qint64 header = m_idx1MoviPos + 8 + u32(at + 8);
            const AviSample* s = sampleAtHeader(header);
            // Entry e must be the e-th sample of the whole file and must lie in the first extent,
            // so idx1 has to cover the first extent's chunks in file order.
            if (!s || s->id != u32(at) || s->size != u32(at + 12) || s->extent != 0
                || sampleNumber(s) != e) {
                problem(QStringLiteral("idx1 entry %1 points at no matching chunk").arg(e));
            }
            // The key bit is recorded even for an entry that matched nothing, which keeps idx1Keys
            // at one value per entry.
            m_out.idx1Keys.push_back((u32(at + 4) & 0x10) != 0);
        }
        if (qint64(m_out.idx1Keys.size()) != firstExtentSamples) {
            problem(QStringLiteral("idx1 has %1 entries for %2 samples")
                        .arg(m_out.idx1Keys.size())
                        .arg(firstExtentSamples));
        }
    }

    // indx -> ixNN -> chunks, for one stream; flags each sample's key bit in keys.
    void checkStreamIndexes(int number, std::vector<int>& keys)
    {
        AviStreamWalk& stream = m_out.streams[size_t(number)];
        const qint64 indx = m_indxPos[size_t(number)];
        if (indx < 0) {
            problem(QStringLiteral("no indx in stream %1").arg(number));
            return;
        }
        // Stream 3 expects chunks named ix03.
        const QString ixName = QStringLiteral("ix%1").arg(number, 2, 10, QLatin1Char('0'));
        // The indx data holds its entries-in-use count at offset 4 and 16-byte entries from offset
        // 24. Each entry holds an 8-byte position of an ixNN chunk header, that chunk's size
        // including its header, and a duration.
        const int entriesInUse = int(u32(indx + 4));
        std::vector<size_t> own; // this stream's samples in order
        for (size_t i = 0; i < m_out.samples.size(); ++i) {
            if (m_out.samples[i].stream == number) {
                own.push_back(i);
            }
        }
        // next moves through own across all the ixNN chunks. Their entries must therefore list
        // this stream's samples in file order, with none skipped or repeated.
        size_t next = 0;
        for (int e = 0; e < entriesInUse; ++e) {
            const qint64 at = indx + 24 + 16 * e;
            const qint64 ixPos = qint64(u64(at));
            const auto ix = m_standardIndexes.find(ixPos);
            if (ix == m_standardIndexes.end() || u32(at + 8) != ix->second.second + 8
                || fccText(ix->second.first) != ixName) {
                problem(QStringLiteral("indx entry %1 of stream %2 points at no %3")
                            .arg(e)
                            .arg(number)
                            .arg(ixName));
                // A bad indx entry skips its ixNN without advancing next, so later entries are
                // compared against samples this one should have covered.
                continue;
            }
            const qint64 data = ixPos + 8;
            const uint32_t entries = u32(data + 4);
            // In an ixNN, the entry count is at offset 4, the chunk id at 8, a 64-bit base at 12,
            // and 8-byte entries start at 24. Base plus an entry's offset points at the chunk's
            // data, hence the minus 8 to reach its header.
            const qint64 base = qint64(u64(data + 12));
            uint64_t duration = 0;
            for (uint32_t i = 0; i < entries; ++i) {
                const qint64 offset = u32(data + 24 + 8 * i);
                const uint32_t sizeField = u32(data + 28 + 8 * i);
                const AviSample* s = sampleAtHeader(base + offset - 8);
                // The low 31 bits of the size field are the chunk size.
                if (!s || s->size != (sizeField & 0x7fffffff) || next >= own.size()
                    || size_t(sampleNumber(s)) != own[next] || s->id != u32(data + 8)) {
                    problem(QStringLiteral("%1 entry %2 of extent %3 points at no matching chunk")
                                .arg(ixName)
                                .arg(i)
                                .arg(e));
                } else {
                    // A clear top bit marks a key frame. Samples that no ixNN reached keep -1 in
                    // keys.
                    keys[own[next]] = (sizeField & 0x80000000u) == 0 ? 1 : 0;
                    // A stream with fixed-size samples adds their count, so 4000 bytes of 4-byte
                    // samples adds 1000. Any other stream adds one per chunk, which matches how
                    // checkTotals measures length.
                    duration += stream.sampleSize != 0 ? s->size / stream.sampleSize : 1;
                }
                ++next;
            }
            // The declared duration is recorded whether or not it matches what the entries add up
            // to.
            stream.superDurations.push_back(u32(at + 12));
            if (u32(at + 12) != duration) {
                problem(QStringLiteral("indx entry %1 of stream %2 lasts %3, its chunks %4")
                            .arg(e)
                            .arg(number)
                            .arg(u32(at + 12))
                            .arg(duration));
            }
        }
        if (next != own.size()) {
            problem(
                QStringLiteral("%1 entries %2, samples %3").arg(ixName).arg(next).arg(own.size()));
        }
        // One indx entry is expected for each extent that holds chunks of this stream; checkTotals
        // counts these before calling this.
        if (entriesInUse != stream.extentsWithChunks) {
            problem(QStringLiteral("indx of stream %1 has %2 entries for %3 extents")
                        .arg(number)
                        .arg(entriesInUse)
                        .arg(stream.extentsWithChunks));
        }
        if (number == m_video) {
            m_out.superIndexEntries = entriesInUse;
        }
    }

    void checkTotals()
    {
        if (m_video < 0) {
            problem(QStringLiteral("no video stream"));
        }
        if (m_out.avihStreams != m_out.streams.size()) {
            problem(QStringLiteral("avih counts %1 streams, the headers %2")
                        .arg(m_out.avihStreams)
                        .arg(m_out.streams.size()));
        }
        // One pass over the samples in file order sums each stream's chunks and bytes, and the
        // first extent's samples and frames. The index checks below depend on these totals, so
        // this pass must come first.
        qint64 firstExtentSamples = 0, firstExtentFrames = 0;
        std::vector<int> lastExtent(m_out.streams.size(), -1);
        uint32_t largest = 0;
        for (const AviSample& s : m_out.samples) {
            firstExtentSamples += s.extent == 0 ? 1 : 0;
            firstExtentFrames += s.extent == 0 && s.stream == m_video ? 1 : 0;
            largest = std::max(largest, s.size);
            if (s.stream < 0 || s.stream >= int(m_out.streams.size())) {
                continue;
            }
            AviStreamWalk& stream = m_out.streams[size_t(s.stream)];
            ++stream.chunks;
            stream.bytes += s.size;
            // Samples arrive with rising extent numbers, so each change of extent within a stream
            // counts one more: video chunks in extents 0, 0, 1 give 2.
            if (lastExtent[size_t(s.stream)] != s.extent) {
                lastExtent[size_t(s.stream)] = s.extent;
                ++stream.extentsWithChunks;
            }
            if (s.size > stream.suggestedBuffer) {
                problem(QStringLiteral("suggested buffer smaller than the largest sample"));
            }
            if (stream.sampleSize != 0 && s.size % stream.sampleSize != 0) {
                problem(QStringLiteral("chunk of %1 bytes in a stream of %2-byte samples")
                            .arg(s.size)
                            .arg(stream.sampleSize));
            }
        }
        // Runs before the key merge below, which reads idx1Keys.
        checkLegacyIndex(firstExtentSamples);

        std::vector<int> keys(m_out.samples.size(), -1);
        for (int i = 0; i < int(m_out.streams.size()); ++i) {
            checkStreamIndexes(i, keys);
        }
        for (size_t i = 0; i < keys.size(); ++i) {
            m_out.standardIndexKeys.push_back(keys[i] == 1);
            // Only samples flagged by both idx1 and an ixNN are compared.
            if (i < m_out.idx1Keys.size() && keys[i] >= 0 && m_out.idx1Keys[i] != (keys[i] == 1)) {
                problem(
                    QStringLiteral("idx1 and the standard index disagree on key frame %1").arg(i));
            }
        }
        // avih counts only the video chunks of the first extent, while the dmlh check below counts
        // them across all extents.
        if (m_out.avihTotalFrames != firstExtentFrames) {
            problem(QStringLiteral("avih total frames %1, first extent %2")
                        .arg(m_out.avihTotalFrames)
                        .arg(firstExtentFrames));
        }
        for (const AviStreamWalk& stream : m_out.streams) {
            // Fixed-size samples count in samples, all others one per chunk.
            const qint64 length
                = stream.sampleSize != 0 ? stream.bytes / stream.sampleSize : stream.chunks;
            if (stream.length != length) {
                problem(QStringLiteral("strh %1 length %2, chunks hold %3")
                            .arg(fccText(stream.type))
                            .arg(stream.length)
                            .arg(length));
            }
        }
        if (m_video >= 0 && m_out.dmlhTotalFrames != m_out.streams[size_t(m_video)].chunks) {
            problem(QStringLiteral("dmlh %1, frames %2")
                        .arg(m_out.dmlhTotalFrames)
                        .arg(m_out.streams[size_t(m_video)].chunks));
        }
        if (m_out.avihSuggestedBuffer < largest) {
            problem(QStringLiteral("suggested buffer smaller than the largest sample"));
        }
        if ((m_out.avihFlags & 0x10) == 0) {
            problem(QStringLiteral("avih lacks the index flag"));
        }
    }

    const QByteArray& m_file;
    AviWalk& m_out;
    // Header position of the latest movi LIST, or -1 before any has been seen.
    qint64 m_moviPos = -1;
    // Index into streams of the video stream, or -1 until a vids strh has been seen.
    int m_video = -1;
    std::vector<qint64> m_indxPos; // per stream: its indx's data, or -1
    // Data position and size of idx1, and the movi list it is relative to; -1 means no idx1 was
    // seen.
    qint64 m_idx1Pos = -1, m_idx1Size = 0, m_idx1MoviPos = -1;
    // Maps a sample's header position to its index in m_out.samples.
    std::map<qint64, size_t> m_byHeader;
    // Keyed by the ixNN chunk's header position.
    std::map<qint64, std::pair<uint32_t, qint64>> m_standardIndexes; // id and size
};

} // namespace

// Returns the walk even for a malformed file. Callers read problems, which stays empty only if
// every check passed.
AviWalk walkAvi(const QByteArray& file)
{
    AviWalk walk;
    Walker(file, walk).run();
    return walk;
}

} // namespace stillreel::test
