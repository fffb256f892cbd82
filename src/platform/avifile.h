#pragma once

// The AVI file itself: one video stream and any number of audio streams beside it, RIFF
// 'AVI ' with an idx1 index for the first extent, and OpenDML (AVI 2.0) 'AVIX' extents with
// an 'indx' super index and 'ixNN' indexes per stream so a file can grow past the 1 GiB and
// 4 GiB marks.

#include "aviservice.h"
#include "riffwriter.h"

#include <QByteArray>
#include <functional>
#include <memory>
#include <vector>

namespace stillreel::avi {

class AviFile;

// The raw stream: its samples are written into the file as they come.
//
// A video stream ('vids', or no type) takes a BITMAPINFOHEADER; write's start is the frame
// number. An audio stream ('auds') takes WAVEFORMATEX bytes; write appends one chunk and its
// start must be samplesWritten(). PCM (and every format the header gives a sample size)
// counts in blocks of blockAlign bytes; other formats, MP3 among them, count one chunk per
// frame, each chunk one whole frame. Audio chunks are always key chunks.
class RawStream : public Stream {
public:
    RawStream(AviFile& file, const StreamHeader& header, int number);
    const StreamHeader& header() const override { return m_header; }
    int setFormat(const void* format, qint64 size) override;
    int write(qint64 start, const void* data, qint64 bytes, uint32_t flags) override;
    qint64 samplesWritten() const override { return m_next; }

    const QByteArray& format() const { return m_format; }
    bool isAudio() const { return m_audio; }
    // Its place among the file's streams: the NN of its chunk ids.
    int number() const { return m_number; }
    // Video: 'NNdb' for uncompressed bitmaps, 'NNdc' for anything a codec made. Audio: 'NNwb'.
    uint32_t chunkId() const;
    // 'ixNN', its standard indexes.
    uint32_t indexId() const;
    uint32_t handler() const;
    // The timing the header holds: samples of the stream are scale / rate seconds long, and
    // sampleSize bytes each (0: one chunk is one sample). Audio's follow from the format
    // where the caller's header leaves them 0.
    uint32_t scale() const;
    uint32_t rate() const;
    uint32_t sampleSize() const;
    // The most bytes a second of the stream can take, given its largest chunk.
    qint64 maxBytesPerSec(uint32_t largestChunk) const;
    int32_t width() const;
    int32_t height() const;

    // Runs once when the file closes, before the indexes are written: a compressed stream
    // over this one hands over the frames its codec still holds.
    void setBeforeClose(std::function<void()> hook);
    void runBeforeClose();
    // Expires when the stream goes away with its file.
    std::weak_ptr<int> lifetime() const { return m_lifetime; }

private:
    int setAudioFormat(const QByteArray& bytes);
    int writeAudio(qint64 start, const void* data, qint64 bytes);

    AviFile& m_file;
    StreamHeader m_header;
    int m_number = 0;
    bool m_audio = false;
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

    // Appends one chunk of the stream, duration samples long (in the stream's own units).
    int writeSample(
        const RawStream& stream, const void* data, qint64 bytes, bool key, uint32_t duration = 1);
    // Whether streams may still be added and formats still change.
    bool headersWritten() const { return m_headersWritten; }

    // Index entries each RIFF extent's super index can point at; 256 extents of 1 GiB.
    static constexpr int kSuperIndexEntries = 256;

private:
    struct IndexEntry {
        qint64 chunkPos; // the chunk's header
        uint32_t size;
        bool key;
        int stream;
        uint32_t duration;
    };
    struct SuperEntry {
        qint64 indexPos;
        uint32_t indexSize;
        uint32_t duration;
    };
    // What the file keeps of each stream until it closes.
    struct StreamState {
        std::unique_ptr<RawStream> stream;
        // Offsets of the values only known at the end.
        qint64 strhLength = 0;
        qint64 strhSuggestedBuffer = 0;
        qint64 indxPos = 0;
        std::vector<SuperEntry> superEntries;
        qint64 length = 0; // in the stream's samples, every extent
        qint64 extentChunks = 0; // chunks in the extent being written
        uint32_t largestChunk = 0;
    };

    RawStream* video() const;
    int writeHeaders();
    void writeStreamList(StreamState& state);
    void beginExtent();
    void endExtent();
    void writeStandardIndex(StreamState& state);
    void writeLegacyIndex();
    void patchCounters();
    int result(int code);

    std::unique_ptr<QIODevice> m_owned;
    RiffWriter m_riff;
    qint64 m_extentLimit;
    std::vector<StreamState> m_streams; // in the order of their numbers
    bool m_headersWritten = false;
    bool m_closed = false;
    int m_firstError = kOk;

    // Offsets of the values only known at the end.
    qint64 m_avihMaxBytesPerSec = 0;
    qint64 m_avihTotalFrames = 0;
    qint64 m_avihSuggestedBuffer = 0;
    qint64 m_dmlhTotalFrames = 0;

    // The extent being written: its chunks of every stream in file order.
    qint64 m_riffStart = -1;
    qint64 m_moviStart = -1;
    bool m_firstExtent = true;
    std::vector<IndexEntry> m_extentEntries;
    int m_streamsInExtent = 0; // streams with a chunk in it
    int m_extentsEnded = 0;

    qint64 m_totalFrames = 0; // video frames
    qint64 m_firstExtentFrames = 0;
};

} // namespace stillreel::avi
