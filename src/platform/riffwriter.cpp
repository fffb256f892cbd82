/*
 * Keeps its own count of the device position, m_pos, so chunk starts and sizes are known without
 * asking the device. beginChunk and beginList return a header offset, and endChunk uses that
 * offset to compute the size and patch it in, so nested chunks must close in reverse order of
 * opening. Every write and patch goes through writeBytes, and a patch seeks back to the end
 * afterwards. fail records the first failure, and every later call then does nothing.
 */
#include "riffwriter.h"

#include <QtEndian>
#include <limits>

namespace stillreel::avi {

// Offsets handed out are the device's own, so a writer may begin mid-file, after data written
// elsewhere.
RiffWriter::RiffWriter(QIODevice& device)
    : m_device(device)
    , m_pos(device.pos())
{ }

qint64 RiffWriter::beginChunk(uint32_t id)
{
    const qint64 start = m_pos;
    writeU32(id);
    writeU32(0); // size, patched by endChunk
    return start;
}

qint64 RiffWriter::beginList(uint32_t listId, uint32_t type)
{
    const qint64 start = beginChunk(listId);
    writeU32(type);
    return start;
}

void RiffWriter::endChunk(qint64 start)
{
    // The 8 header bytes are not counted: a chunk begun at 100 with the writer now at 126 has size
    // 18.
    const qint64 size = m_pos - start - 8;
    if (size < 0 || size > qint64(std::numeric_limits<uint32_t>::max())) {
        fail(QStringLiteral("chunk too large"));
        return;
    }
    // RIFF chunks start on even offsets; the pad byte is not part of the size.
    if (size % 2 != 0) {
        writeU8(0);
    }
    patchU32(start + 4, uint32_t(size));
}

void RiffWriter::writeBytes(const void* data, qint64 size)
{
    if (!m_ok || size <= 0) {
        return;
    }
    const char* bytes = static_cast<const char*>(data);
    qint64 done = 0;
    while (done < size) {
        const qint64 written = m_device.write(bytes + done, size - done);
        // A write of zero or fewer bytes counts as failure. Looping over short writes keeps m_pos
        // equal to the device position.
        if (written <= 0) {
            fail(m_device.errorString());
            return;
        }
        done += written;
    }
    // m_pos moves only once the whole block is out, so after a failure it still marks the last
    // fully written byte.
    m_pos += size;
}

void RiffWriter::writeZeros(qint64 size)
{
    // A shared zeroed block, written in pieces of at most 4096 bytes, so large gaps need no buffer
    // of their own.
    static const char zeros[4096] = {};
    while (m_ok && size > 0) {
        const qint64 part = std::min<qint64>(size, sizeof zeros);
        writeBytes(zeros, part);
        size -= part;
    }
}

void RiffWriter::writeU8(uint8_t value)
{
    writeBytes(&value, 1);
}

void RiffWriter::writeU16(uint16_t value)
{
    const uint16_t le = qToLittleEndian(value);
    writeBytes(&le, sizeof le);
}

void RiffWriter::writeU32(uint32_t value)
{
    const uint32_t le = qToLittleEndian(value);
    writeBytes(&le, sizeof le);
}

void RiffWriter::writeU64(uint64_t value)
{
    const uint64_t le = qToLittleEndian(value);
    writeBytes(&le, sizeof le);
}

void RiffWriter::patchU32(qint64 at, uint32_t value)
{
    const uint32_t le = qToLittleEndian(value);
    patchBytes(at, &le, sizeof le);
}

void RiffWriter::patchBytes(qint64 at, const void* data, qint64 size)
{
    if (!m_ok) {
        return;
    }
    // Remembers the end so appending can go on after the patch. m_pos follows the seeks because
    // writeBytes counts from wherever it stands.
    const qint64 end = m_pos;
    if (!seekTo(at)) {
        return;
    }
    m_pos = at;
    writeBytes(data, size);
    if (m_ok && seekTo(end)) {
        m_pos = end;
    }
}

bool RiffWriter::seekTo(qint64 at)
{
    if (!m_device.seek(at)) {
        fail(m_device.errorString());
        return false;
    }
    return true;
}

void RiffWriter::fail(const QString& what)
{
    // Only the first error is kept; later calls leave it as it was.
    if (m_ok) {
        m_ok = false;
        m_error = what;
    }
}

} // namespace stillreel::avi
