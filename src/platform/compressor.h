#pragma once

// One libavcodec encoder fed with device-independent bitmaps: the frame's pixels are
// converted with libswscale into the encoder's pixel format, and each packet the
// encoder produces is handed to a sink with its position and its real key-frame flag.

#include "aviservice.h"
#include "codecs.h"
#include "lavfmuxer.h"

#include <QByteArray>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>

namespace stillreel::avi {

// The frames' format as a BITMAPINFOHEADER (and colour table) describes it.
struct BitmapInput {
    int width = 0;
    int height = 0; // always positive
    bool topDown = false;
    int bitCount = 0; // 8, 24 or 32
    std::array<uint32_t, 256> palette {}; // RGBQUAD entries, for 8-bit
    qint64 stride = 0; // bytes per row, padded to 4
    qint64 imageBytes = 0; // stride * height
};

// kOk, or kErrorBadFormat for anything but uncompressed 8-, 24- or 32-bit bitmaps.
int parseBitmapInput(const void* format, qint64 size, BitmapInput& out);

// Where encoded packets go: position, bytes, key frame. Returns kOk or an error.
using PacketSink = std::function<int(qint64 position, const uint8_t* data, int size, bool key)>;

class Encoder {
public:
    ~Encoder();
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;

    // scale/rate: the stream's time base (seconds per frame = scale / rate).
    static int open(std::unique_ptr<Encoder>& out, const CodecInfo& codec,
        const CompressOptions& options, const BitmapInput& input, uint32_t scale, uint32_t rate);
    // As open(), for MP4 and Matroska: the codec's headers once, in the container's track
    // header (streamParams().extradata) rather than in key frames; H.264 as High profile
    // 4:2:0, which phones and browsers take. Pictures, colours and tags are as in AVI.
    static int openForContainer(std::unique_ptr<Encoder>& out, const CodecInfo& codec,
        const CompressOptions& options, const BitmapInput& input, uint32_t scale, uint32_t rate);

    // The stream as a container describes it: coded and shown size, time base scale / rate,
    // the codec's global headers and the colours the pixels mean.
    media::VideoStreamParams streamParams() const;

    // The stored format: BITMAPINFOHEADER with the codec's four-character code, then extradata.
    const QByteArray& storedFormat() const { return m_storedFormat; }
    int codedWidth() const;
    int codedHeight() const;

    // bits: one bottom-up (or top-down, as the input says) frame of input.imageBytes bytes.
    // The role matters to H.264 and MPEG-4 only.
    int encode(const uint8_t* bits, qint64 position, const PacketSink& sink,
        FrameRole role = FrameRole::Plain);
    // Hands over every packet the encoder still holds. Later calls do nothing. stopRequested,
    // when set, is asked before each packet; true ends the drain with kErrorStopped.
    int flush(const PacketSink& sink, const std::function<bool()>& stopRequested = nullptr);

private:
    struct Impl;
    explicit Encoder(std::unique_ptr<Impl> impl);
    static int openWith(std::unique_ptr<Encoder>& out, const CodecInfo& codec,
        const CompressOptions& options, const BitmapInput& input, uint32_t scale, uint32_t rate,
        bool forContainer);
    int drain(const PacketSink& sink, const std::function<bool()>& stopRequested = nullptr);
    std::unique_ptr<Impl> m_impl;
    QByteArray m_storedFormat;
};

// Uncompressed frames in a container: the bitmap rows as they are, bottom-up and padded to
// four bytes. kErrorBadFormat for 8-bit frames, which no container here takes uncoded.
int rawStreamParams(
    const BitmapInput& input, uint32_t scale, uint32_t rate, media::VideoStreamParams& out);

} // namespace stillreel::avi
