#pragma once

// JPEG straight to and from the stream's frame layout with libjpeg-turbo, for the two
// steps that dominate a slideshow of photos: decoding a picture that already has its
// drawn size (no scaling), and compressing a frame as Motion JPEG. Both run in the
// worker threads, one coder per worker, reusing their buffers from frame to frame.

#include <QRect>
#include <QSize>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

namespace stillreel::cli {

class JpegFrameDecoder {
public:
    JpegFrameDecoder();
    ~JpegFrameDecoder();
    JpegFrameDecoder(const JpegFrameDecoder&) = delete;
    JpegFrameDecoder& operator=(const JpegFrameDecoder&) = delete;

    enum class Outcome { Done, NotHandled, Failed };
    // Decodes the JPEG at path into the drawn rectangle of a 24-bit bottom-up frame, black
    // around it, when its stored size is the drawn size and it needs no turning or colour
    // model the frame cannot take. NotHandled leaves dib as it was.
    Outcome decodeInto(const QString& path, QRect drawn, QSize frame, uint8_t* dib, QString& error);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// The quantiser the Motion JPEG compressor takes for a quality of 0..10000 (2 best, 31 worst).
int mjpegQuantiser(uint32_t quality);

class JpegFrameEncoder {
public:
    JpegFrameEncoder();
    ~JpegFrameEncoder();
    JpegFrameEncoder(const JpegFrameEncoder&) = delete;
    JpegFrameEncoder& operator=(const JpegFrameEncoder&) = delete;

    // One full-range 4:2:0 JPEG picture of a 24-bit bottom-up frame, quantised with the
    // tables the stream's Motion JPEG compressor uses at that quantiser. Replaces out.
    bool encode(
        const uint8_t* dib, QSize frame, int quantiser, std::vector<uint8_t>& out, QString& error);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace stillreel::cli
