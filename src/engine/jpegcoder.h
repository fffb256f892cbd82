#pragma once

// JPEG straight to and from the stream's frame layout with libjpeg-turbo, for the two
// steps that dominate a slideshow of photos: decoding a picture whose drawn size the
// decoder reaches by itself, and compressing a frame as Motion JPEG. Both run in the
// worker threads, one coder per worker, reusing their buffers from frame to frame.
//
// A photo that lands unscaled in a Motion JPEG frame can skip colour conversion
// altogether: its luma and halved chroma planes go into the frame's planes as they are
// and are compressed from there. That saves a conversion each way and the chroma
// resampling between them, about a tenth of the work per frame.

#include "picturefile.h"

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace stillreel {

// Row y (from the top) of a 24-bit bottom-up frame, as a pointer into it.
uint8_t* frameRow(uint8_t* dib, QSize frame, int y);
// Black everywhere in the frame that the drawn rectangle does not cover.
void blackAround(uint8_t* dib, QRect drawn, QSize frame);

// A frame in the Motion JPEG compressor's own colour layout: full-range Y, Cb and Cr planes
// with the chroma planes halved both ways. Each plane has spare columns and rows beyond the
// frame, so that whole 16-pixel blocks can be read and written at any edge.
class PlanarFrame {
public:
    // Lays the planes out for a frame, in the memory already held when it is large enough.
    void reset(QSize frame);
    QSize size() const { return m_size; }

    // The planes' memory, grown to at least `bytes`, for a frame that goes another way (a
    // bitmap frame): a worker then holds one frame's memory rather than one of each. The
    // planes' contents are lost; their layout stays unless the memory had to grow, when
    // size() is empty until the next reset().
    uint8_t* borrowMemory(std::size_t bytes);

    enum Plane { Y, Cb, Cr };
    uint8_t* row(Plane plane, int y);
    const uint8_t* row(Plane plane, int y) const;
    // Valid columns and rows of a plane; the rest is padding.
    QSize planeSize(Plane plane) const;

    // Black everywhere outside `picture` (a rectangle with even corners).
    void blackAround(QRect picture);
    // Repeats each plane's last column and row into its padding, as the compressor does with
    // frames it converts itself, so edge blocks carry no false detail.
    void padEdges();

private:
    int stride(Plane plane) const { return plane == Y ? m_lumaStride : m_lumaStride / 2; }
    int rows(Plane plane) const { return plane == Y ? m_lumaRows : m_lumaRows / 2; }
    std::size_t offset(Plane plane) const;

    QSize m_size;
    int m_lumaStride = 0;
    int m_lumaRows = 0;
    std::vector<uint8_t> m_memory; // Y, then Cb, then Cr
};

// The stored size and EXIF orientation (1 when none) of a JPEG's bytes; false with the
// reason ("cut short" or "damaged") when the header cannot be read.
bool readJpegHeader(const QByteArray& bytes, QSize& stored, int& orientation, QString& error);

// The eighths (1..8) by which the JPEG decoder shrinks a stored size to exactly the drawn
// size while decoding, or 0 when no whole number of eighths gives it.
int exactDecoderEighths(QSize stored, QSize drawn);

class JpegFrameDecoder {
public:
    JpegFrameDecoder();
    ~JpegFrameDecoder();
    JpegFrameDecoder(const JpegFrameDecoder&) = delete;
    JpegFrameDecoder& operator=(const JpegFrameDecoder&) = delete;

    // Done includes a picture decoded only in part (partial()); Failed: error holds the
    // reason in our words.
    enum class Outcome { Done, NotHandled, Failed };
    // Decodes the JPEG's bytes into the drawn rectangle of a 24-bit bottom-up frame, black
    // around it and turned upright, when the decoder reaches the drawn size from the stored
    // one by itself (the same size, or a whole number of eighths smaller) and the picture
    // needs no colour model the frame cannot take. NotHandled leaves dib as it was.
    Outcome decodeInto(const QByteArray& bytes, QRect drawn, QSize frame, uint8_t* dib,
        QString& error, Turn turn = {});

    // Copies the planes of a 4:2:0 colour JPEG stored at exactly the drawn size into the
    // frame's planes, black around it, when the rectangle's corners are even so the chroma
    // samples line up. NotHandled leaves the frame's planes in an unspecified state.
    Outcome decodePlanar(const QByteArray& bytes, QRect drawn, PlanarFrame& frame, QString& error);

    // The whole picture as stored (not turned), shrunk by the decoder to eighths/8 of its
    // size, as RGB888; NotHandled for colour models other than YCbCr, RGB and grey.
    Outcome decodeImage(const QByteArray& bytes, int eighths, QImage& image, QString& error);

    // The same as a 32-bit image (Format_RGB32, opaque) laid over `pixels`, which grows as
    // needed and is kept for the next picture: a picture on its way to the scaler needs no
    // conversion and no memory of its own. The image is valid while `pixels` is untouched.
    Outcome decodeImageInto(const QByteArray& bytes, int eighths, std::vector<uint8_t>& pixels,
        QImage& image, QString& error);

    // The last picture decoded had damaged or missing data: only a part of it is real.
    bool partial() const { return m_partial; }

private:
    // Reads the file, lets `prepare` look at the header (false: not handled here) and set
    // up the decoder, then lets `read` fetch the pixels. When the data breaks off or is
    // damaged, the rows decoded before that are kept and `grey` fills the rows from the given
    // one on; a picture of which no row could be decoded fails.
    template <class Prepare, class Read, class Grey>
    Outcome decode(const QByteArray& bytes, QString& error, Prepare prepare, Read read, Grey grey);

    struct State;
    std::unique_ptr<State> m_state;
    bool m_partial = false;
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
    // The same picture from a frame already in the compressor's colour layout.
    bool encode(const PlanarFrame& frame, int quantiser, std::vector<uint8_t>& out, QString& error);

private:
    // Sets the compressor up for a picture of the size from pixels in that colour space,
    // then lets `write` hand it the rows.
    template <class Write>
    bool encode(QSize size, int colourSpace, bool raw, int quantiser, std::vector<uint8_t>& out,
        QString& error, Write write);

    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace stillreel
