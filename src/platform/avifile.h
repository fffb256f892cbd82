#pragma once

// The AVI file itself: one video stream, RIFF 'AVI ' with an idx1 index for the first
// extent, and OpenDML (AVI 2.0) 'AVIX' extents with 'indx'/'ix00' indexes so a file can
// grow past the 1 GiB and 4 GiB marks.

#include "aviservice.h"
#include "riffwriter.h"

#include <QByteArray>
#include <functional>
#include <memory>
#include <vector>

namespace stillreel::avi {

class AviFile;

// The raw stream: its samples are written into the file as they come.
class RawStream : public Stream {
public:
    RawStream(AviFile& file, const StreamHeader& header);
    const StreamHeader& header() const override { return m_header; }
    int setFormat(const void* format, qint64 size) override;
    int write(qint64 start, const void* data, qint64 bytes, uint32_t flags) override;
    qint64 samplesWritten() const override { return m_next; }

    const QByteArray& format() const { return m_format; }
    // '00db' for uncompressed bitmaps, '00dc' for anything a codec made.
    uint32_t chunkId() const;
    uint32_t handler() const;
    int32_t width() const;
    int32_t height() const;

    // Runs once when the file closes, before the indexes are written: a compressed stream
    // over this one hands over the frames its codec still holds.
    void setBeforeClose(std::function<void()> hook);
    void runBeforeClose();
    // Expires when the stream goes away with its file.
    std::weak_ptr<int> lifetime() const { return m_lifetime; }

private:
    AviFile& m_file;
    StreamHeader m_header;
    QByteArray m_format;
    qint64 m_next = 0;
    std::function<void()> m_beforeClose;
    std::shared_ptr<int> m_lifetime = std::make_shared<int>(0);
};

class AviFile : public File {
public:
    // owned: the device when the file opened it itself (closed with the file).
    AviFile(QIODevice& device, qint64 extentLimit, std::unique_ptr<QIODevice> owned = nullptr);
    ~AviFile() override;

    int createStream(Stream*& out, const StreamHeader& header) override;
    int close() override;

    // Appends one sample chunk of the stream.
    int writeSample(const void* data, qint64 bytes, bool key);

    // Index entries each RIFF extent's super index can point at; 256 extents of 1 GiB.
    static constexpr int kSuperIndexEntries = 256;

private:
    struct IndexEntry {
        qint64 chunkPos; // the chunk's header
        uint32_t size;
        bool key;
    };
    struct SuperEntry {
        qint64 indexPos;
        uint32_t indexSize;
        uint32_t duration;
    };

    int writeHeaders();
    void beginExtent();
    void endExtent();
    void writeStandardIndex();
    void writeLegacyIndex();
    void patchCounters();
    int result(int code);

    std::unique_ptr<QIODevice> m_owned;
    RiffWriter m_riff;
    qint64 m_extentLimit;
    std::unique_ptr<RawStream> m_stream;
    bool m_headersWritten = false;
    bool m_closed = false;
    int m_firstError = kOk;

    // Offsets of the values only known at the end.
    qint64 m_avihMaxBytesPerSec = 0;
    qint64 m_avihTotalFrames = 0;
    qint64 m_avihSuggestedBuffer = 0;
    qint64 m_strhLength = 0;
    qint64 m_strhSuggestedBuffer = 0;
    qint64 m_indxPos = 0;
    qint64 m_dmlhTotalFrames = 0;

    // The extent being written.
    qint64 m_riffStart = -1;
    qint64 m_moviStart = -1;
    bool m_firstExtent = true;
    std::vector<IndexEntry> m_extentEntries;

    std::vector<SuperEntry> m_superEntries;
    qint64 m_totalFrames = 0;
    qint64 m_firstExtentFrames = 0;
    uint32_t m_largestChunk = 0;
};

} // namespace stillreel::avi
