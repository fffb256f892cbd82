#pragma once

// The picture engine's frame maker, which both roads to a video use: one picture to one
// frame, decoded upright, fitted on black at the common size with one scaler and laid out
// as the stream and the frame files take it (24-bit, bottom-up rows padded to four bytes),
// or compressed straight to a Motion JPEG picture. Each worker thread owns one maker so
// its decode and scale buffers are reused.

#include "jpegcoder.h"

#include <QImage>
#include <QImageReader>
#include <QSize>
#include <QString>
#include <cstdint>
#include <vector>

namespace stillreel {

// Why a picture whose size cannot be read is unreadable, in the image reader's words.
QString unreadableReason(const QString& path);

// Bytes in one 24-bit row of a bitmap, rounded up to four.
constexpr qsizetype dibStride(int width)
{
    return (qsizetype(width) * 3 + 3) & ~qsizetype(3);
}
constexpr qsizetype dibImageSize(QSize size)
{
    return dibStride(size.width()) * size.height();
}

// The 40-byte BITMAPINFOHEADER of a 24-bit bottom-up frame.
std::vector<uint8_t> bitmapInfoHeader(QSize size);

// Writes picture (already at its drawn size) at `at` into a frame of the given size,
// everything around it black.
void packFrame(const QImage& picture, QPoint at, QSize frame, uint8_t* dib);

class FrameMaker {
public:
    // Fills dib (resized to the frame's image size) from the picture; false with error
    // set when the picture cannot be read. A JPEG whose drawn size the decoder reaches by
    // itself is decoded straight into the frame, turned upright on the way.
    bool make(const QString& path, QSize frame, std::vector<uint8_t>& dib, QString& error);

    // Fills the frame's planes when the picture is a 4:2:0 JPEG that needs neither scaling
    // nor turning and lands on even coordinates; NotHandled leaves the picture to make().
    JpegFrameDecoder::Outcome makePlanar(const QString& path, PlanarFrame& frame, QString& error);

private:
    // Where a picture goes in the frame, from its header.
    struct Placement {
        bool known = false; // the header gave a size
        bool jpeg = false;
        Turn turn; // how it is brought upright
        QSize stored;
        QRect drawn;
    };
    static Placement place(QImageReader& reader, QSize frame);

    bool decode(const QString& path, QSize frame, QRect& drawn, uint8_t* dib, QString& error);

    JpegFrameDecoder m_jpeg;
    bool m_wroteDirectly = false; // the JPEG decoder filled the frame itself

    QImage m_decoded; // kept from picture to picture so the reader can reuse its pixels
};

// One picture to one Motion JPEG picture of the frame: from the picture's own colour planes
// when it allows, else through a bitmap frame. Each worker owns one, buffers and all.
class MotionJpegFrameMaker {
public:
    bool make(
        const QString& path, QSize frame, int quantiser, std::vector<uint8_t>& out, QString& error);

private:
    FrameMaker m_frames;
    JpegFrameEncoder m_encoder;
    std::vector<uint8_t> m_bitmap;
    PlanarFrame m_planes;
};

} // namespace stillreel
