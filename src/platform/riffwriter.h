#pragma once

// Writes RIFF chunks to a device. A chunk is opened with its four-character code and a
// placeholder size, and closed by padding to an even length and patching the size in.
// The first failing write or seek is remembered; every later call does nothing, so a
// caller can write a whole structure and look at the result once.

#include <QIODevice>
#include <QString>
#include <cstdint>

namespace stillreel::avi {

class RiffWriter {
public:
    explicit RiffWriter(QIODevice& device);

    // Returns the offset of the chunk's header, to hand to endChunk.
    qint64 beginChunk(uint32_t id);
    // 'RIFF' or 'LIST' with its list type.
    qint64 beginList(uint32_t listId, uint32_t type);
    void endChunk(qint64 start);

    void writeBytes(const void* data, qint64 size);
    void writeZeros(qint64 size);
    void writeU8(uint8_t value);
    void writeU16(uint16_t value);
    void writeI16(int16_t value) { writeU16(uint16_t(value)); }
    void writeU32(uint32_t value);
    void writeI32(int32_t value) { writeU32(uint32_t(value)); }
    void writeU64(uint64_t value);

    // Overwrites a value written earlier and returns to the end.
    void patchU32(qint64 at, uint32_t value);
    // Overwrites bytes written earlier and returns to the end.
    void patchBytes(qint64 at, const void* data, qint64 size);

    qint64 pos() const { return m_pos; }
    bool ok() const { return m_ok; }
    QString errorString() const { return m_error; }

private:
    bool seekTo(qint64 at);
    void fail(const QString& what);

    QIODevice& m_device;
    qint64 m_pos = 0;
    bool m_ok = true;
    QString m_error;
};

} // namespace stillreel::avi
