#include "avireader.h"

#include <QtEndian>
#include <map>

namespace stillreel::test {

namespace {

uint32_t fcc(const char* s)
{
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16
        | uint32_t(uint8_t(s[3])) << 24;
}

QString fccText(uint32_t v)
{
    QString text;
    for (int i = 0; i < 4; ++i) {
        text += QLatin1Char(char((v >> (8 * i)) & 0xff));
    }
    return text;
}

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
            if (pos + 12 > m_file.size()) {
                problem(QStringLiteral("trailing bytes at %1").arg(pos));
                return;
            }
            const uint32_t id = u32(pos);
            const qint64 size = u32(pos + 4);
            const uint32_t type = u32(pos + 8);
            const qint64 end = pos + 8 + size;
            if (id != fcc("RIFF") || end > m_file.size()) {
                problem(QStringLiteral("bad RIFF at %1").arg(pos));
                return;
            }
            const bool first = m_out.extents == 0;
            if (type != (first ? fcc("AVI ") : fcc("AVIX"))) {
                problem(
                    QStringLiteral("extent %1 has type %2").arg(m_out.extents).arg(fccText(type)));
            }
            walkList(pos + 12, end, first ? QStringLiteral("AVI ") : QStringLiteral("AVIX"));
            ++m_out.extents;
            pos = end + (size & 1);
        }
        checkTotals();
    }

private:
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
    void problem(const QString& text) { m_out.problems << text; }

    // Walks the children of a list whose data runs from begin to end.
    void walkList(qint64 begin, qint64 end, const QString& listType)
    {
        qint64 pos = begin;
        while (pos < end) {
            if (pos % 2 != 0) {
                problem(QStringLiteral("chunk at odd offset %1").arg(pos));
            }
            if (pos + 8 > end) {
                problem(QStringLiteral("chunk header past its list at %1").arg(pos));
                return;
            }
            const uint32_t id = u32(pos);
            const qint64 size = u32(pos + 4);
            const qint64 padded = size + (size & 1);
            if (pos + 8 + padded > end) {
                problem(
                    QStringLiteral("chunk %1 at %2 runs past its list").arg(fccText(id)).arg(pos));
                return;
            }
            if (id == fcc("LIST")) {
                const uint32_t type = u32(pos + 8);
                if (type == fcc("movi")) {
                    m_moviPos = pos;
                }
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

    void chunk(uint32_t id, qint64 pos, qint64 size, const QString& listType)
    {
        const qint64 data = pos + 8;
        if (id == fcc("avih")) {
            if (size != 56) {
                problem(QStringLiteral("avih size %1").arg(size));
            }
            m_out.microSecPerFrame = u32(data);
            m_out.avihFlags = u32(data + 12);
            m_out.avihTotalFrames = u32(data + 16);
            m_out.avihStreams = u32(data + 24);
            m_out.avihSuggestedBuffer = u32(data + 28);
            m_out.avihWidth = u32(data + 32);
            m_out.avihHeight = u32(data + 36);
        } else if (id == fcc("strh")) {
            if (size != 56 || u32(data) != fcc("vids")) {
                problem(QStringLiteral("strh"));
            }
            m_out.handler = u32(data + 4);
            m_out.scale = u32(data + 20);
            m_out.rate = u32(data + 24);
            m_out.length = u32(data + 32);
            m_out.strhSuggestedBuffer = u32(data + 36);
            for (int i = 0; i < 4; ++i) {
                m_out.frame[i] = int16_t(u16(data + 48 + 2 * i));
            }
        } else if (id == fcc("strf")) {
            m_out.strf = m_file.mid(data, size);
        } else if (id == fcc("indx")) {
            m_indxPos = data;
        } else if (id == fcc("dmlh")) {
            m_out.dmlhTotalFrames = u32(data);
        } else if (id == fcc("00db") || id == fcc("00dc")) {
            if (listType != QLatin1String("movi")) {
                problem(QStringLiteral("sample outside movi"));
            }
            m_out.samples.push_back({pos, id, uint32_t(size), m_out.extents});
            m_out.sampleData.push_back(m_file.mid(data, size));
            m_byHeader[pos] = m_out.samples.size() - 1;
        } else if (id == fcc("ix00")) {
            m_standardIndexes[pos] = size;
        } else if (id == fcc("idx1")) {
            m_idx1Pos = data;
            m_idx1Size = size;
            m_idx1MoviPos = m_moviPos;
        }
    }

    const AviSample* sampleAtHeader(qint64 pos) const
    {
        const auto it = m_byHeader.find(pos);
        return it == m_byHeader.end() ? nullptr : &m_out.samples[it->second];
    }

    void checkTotals()
    {
        // idx1: offsets from the first movi's list type to each chunk header.
        qint64 firstExtentSamples = 0;
        for (const AviSample& s : m_out.samples) {
            firstExtentSamples += s.extent == 0 ? 1 : 0;
        }
        if (m_idx1Pos < 0) {
            problem(QStringLiteral("no idx1"));
        } else {
            for (qint64 e = 0; e < m_idx1Size / 16; ++e) {
                const qint64 at = m_idx1Pos + 16 * e;
                const qint64 header = m_idx1MoviPos + 8 + u32(at + 8);
                const AviSample* s = sampleAtHeader(header);
                if (!s || s->id != u32(at) || s->size != u32(at + 12) || s->extent != 0
                    || qint64(&*s - m_out.samples.data()) != e) {
                    problem(QStringLiteral("idx1 entry %1 points at no matching chunk").arg(e));
                }
                m_out.idx1Keys.push_back((u32(at + 4) & 0x10) != 0);
            }
            if (qint64(m_out.idx1Keys.size()) != firstExtentSamples) {
                problem(QStringLiteral("idx1 has %1 entries for %2 samples")
                            .arg(m_out.idx1Keys.size())
                            .arg(firstExtentSamples));
            }
        }

        // indx -> ix00 -> chunks.
        if (m_indxPos < 0) {
            problem(QStringLiteral("no indx"));
            return;
        }
        m_out.superIndexEntries = int(u32(m_indxPos + 4));
        qint64 sampleNo = 0;
        for (int e = 0; e < m_out.superIndexEntries; ++e) {
            const qint64 at = m_indxPos + 24 + 16 * e;
            const qint64 ixPos = qint64(u64(at));
            const auto ix = m_standardIndexes.find(ixPos);
            if (ix == m_standardIndexes.end() || u32(at + 8) != ix->second + 8) {
                problem(QStringLiteral("indx entry %1 points at no ix00").arg(e));
                continue;
            }
            const qint64 data = ixPos + 8;
            const uint32_t entries = u32(data + 4);
            if (u32(at + 12) != entries) {
                problem(QStringLiteral("indx entry %1 duration").arg(e));
            }
            const qint64 base = qint64(u64(data + 12));
            for (uint32_t i = 0; i < entries; ++i) {
                const qint64 offset = u32(data + 24 + 8 * i);
                const uint32_t sizeField = u32(data + 28 + 8 * i);
                const AviSample* s = sampleAtHeader(base + offset - 8);
                if (!s || s->size != (sizeField & 0x7fffffff)
                    || qint64(&*s - m_out.samples.data()) != sampleNo) {
                    problem(QStringLiteral("ix00 entry %1 of extent %2 points at no matching chunk")
                                .arg(i)
                                .arg(e));
                }
                m_out.standardIndexKeys.push_back((sizeField & 0x80000000u) == 0);
                ++sampleNo;
            }
        }
        if (sampleNo != qint64(m_out.samples.size())) {
            problem(QStringLiteral("ix00 entries %1, samples %2")
                        .arg(sampleNo)
                        .arg(m_out.samples.size()));
        }
        if (m_out.superIndexEntries != m_out.extents) {
            problem(QStringLiteral("indx entries %1, extents %2")
                        .arg(m_out.superIndexEntries)
                        .arg(m_out.extents));
        }
        for (size_t i = 0; i < m_out.idx1Keys.size() && i < m_out.standardIndexKeys.size(); ++i) {
            if (m_out.idx1Keys[i] != m_out.standardIndexKeys[i]) {
                problem(QStringLiteral("idx1 and ix00 disagree on key frame %1").arg(i));
            }
        }
        const qint64 total = qint64(m_out.samples.size());
        if (m_out.avihTotalFrames != firstExtentSamples) {
            problem(QStringLiteral("avih total frames %1, first extent %2")
                        .arg(m_out.avihTotalFrames)
                        .arg(firstExtentSamples));
        }
        if (m_out.length != total || m_out.dmlhTotalFrames != total) {
            problem(QStringLiteral("strh length %1, dmlh %2, samples %3")
                        .arg(m_out.length)
                        .arg(m_out.dmlhTotalFrames)
                        .arg(total));
        }
        uint32_t largest = 0;
        for (const AviSample& s : m_out.samples) {
            largest = std::max(largest, s.size);
        }
        if (m_out.strhSuggestedBuffer < largest || m_out.avihSuggestedBuffer < largest) {
            problem(QStringLiteral("suggested buffer smaller than the largest sample"));
        }
        if ((m_out.avihFlags & 0x10) == 0) {
            problem(QStringLiteral("avih lacks the index flag"));
        }
    }

    const QByteArray& m_file;
    AviWalk& m_out;
    qint64 m_moviPos = -1;
    qint64 m_indxPos = -1;
    qint64 m_idx1Pos = -1, m_idx1Size = 0, m_idx1MoviPos = -1;
    std::map<qint64, size_t> m_byHeader;
    std::map<qint64, qint64> m_standardIndexes;
};

} // namespace

AviWalk walkAvi(const QByteArray& file)
{
    AviWalk walk;
    Walker(file, walk).run();
    return walk;
}

} // namespace stillreel::test
