#pragma once

// One picture to one frame: decode upright, fit on black at the common size and
// lay the pixels out as the stream takes them (24-bit, bottom-up rows padded to four
// bytes). Each worker owns one maker so its decode and scale buffers are reused.

#include "jpegframes.h"

#include <QImage>
#include <QSize>
#include <QString>
#include <cstdint>
#include <vector>

namespace stillreel::cli {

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
    // set when the picture cannot be read. A JPEG that already has its drawn size is
    // decoded straight into the frame.
    bool make(const QString& path, QSize frame, std::vector<uint8_t>& dib, QString& error);

private:
    bool decode(const QString& path, QSize frame, QRect& drawn, uint8_t* dib, QString& error);

    JpegFrameDecoder m_jpeg;
    bool m_wroteDirectly = false; // the JPEG decoder filled the frame itself

    QImage m_decoded; // kept from picture to picture so the reader can reuse its pixels
};

} // namespace stillreel::cli
