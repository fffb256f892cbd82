#pragma once

// The picture engine's frame maker, which both roads to a video use: one picture to one
// frame, decoded upright, fitted on black at the common size with one scaler and laid out
// as the stream and the frame files take it (24-bit, bottom-up rows padded to four bytes),
// or compressed straight to a Motion JPEG picture. Each worker thread owns one maker so
// its decode and scale buffers are reused.

#include "converter/pixels.h"
#include "jpegcoder.h"
#include "picturefile.h"
#include "platform/bitmapinfo.h"
#include "pools.h"

#include <QByteArray>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace stillreel {

// Bytes in one 24-bit row of a bitmap, rounded up to four.
constexpr qsizetype dibStride(int width)
{
    return qsizetype(dibStride(width, 24));
}
constexpr qsizetype dibImageSize(QSize size)
{
    return dibStride(size.width()) * size.height();
}

// The 40-byte BITMAPINFOHEADER of a 24-bit bottom-up frame.
std::vector<uint8_t> bitmapInfoHeader(QSize size);

// Writes a frame as a bitmap file: the file header, bitmapInfoHeader(frame) and the pixels.
// false with the reason when the file cannot be written whole; a partial file is removed.
// systemError receives the system's error number (ENOSPC for a full disk), 0 when none.
bool writeFrameFile(const QString& path, QSize frame, const std::vector<uint8_t>& dib,
    QString& error, int* systemError = nullptr);

// Writes picture (already at its drawn size) at `at` into a frame of the given size,
// everything around it black.
void packFrame(const QImage& picture, QPoint at, QSize frame, uint8_t* dib);

// Where a frame is drawn: dibImageSize(frame) bytes, asked for only when the drawing starts,
// which for a picture scaled large is once its decoded pixels are gone.
using FrameMemory = std::function<uint8_t*()>;

class FrameMaker {
public:
    // Fills dib (resized to the frame's image size) from the picture; false with the reason
    // when the picture cannot be read, reason::kTooLargeForMemory when it does not fit in memory. A
    // JPEG whose drawn size the decoder reaches by itself is decoded straight into the frame,
    // turned upright on the way.
    bool make(const QString& path, QSize frame, std::vector<uint8_t>& dib, QString& error);
    // The same into dibImageSize(frame) bytes at dib.
    bool make(const QString& path, QSize frame, uint8_t* dib, QString& error);
    // The same into the memory given when asked for.
    bool make(const QString& path, QSize frame, const FrameMemory& memory, QString& error);
    // Whether the picture (read on the way, for make() to use) is decoded into memory of its
    // own and scaled from there at a size that takes tens of megabytes: memory kept for its
    // frame is better given up meanwhile. False when it cannot be read.
    bool goesThroughLargeScaling(const QString& path, QSize frame);
    // The same into a new frame file (a bitmap file as writeFrameFile writes it); on failure
    // no file is left, and saveError receives the system's error number when it was the
    // file rather than the picture that failed.
    bool makeFile(const QString& path, QSize frame, const QString& frameFile, QString& error,
        int* saveError = nullptr);
    // The last picture made was a damaged JPEG of which only a part could be decoded.
    bool partial() const { return m_partial; }
    // The buffer makeFile() drew its last frame in, given up: the pixels of a frame file of
    // that size, for whoever reads such files next to load into rather than into new memory.
    std::vector<uint8_t> takeFrameBuffer() { return std::exchange(m_frame, {}); }

    // Fills the frame's planes when the picture is a 4:2:0 JPEG that needs neither scaling
    // nor turning and lands on even coordinates; NotHandled leaves the picture to make(), a
    // damaged one too.
    JpegFrameDecoder::Outcome makePlanar(const QString& path, PlanarFrame& frame, QString& error);

    // Fills out with the picture's own JPEG data, only its application blocks and comments
    // left out (keptJpegFrame), when it is a JPEG stored upright at exactly the frame's size
    // in a form every player takes. NotHandled leaves the picture, read already, to the other
    // ways.
    JpegFrameDecoder::Outcome keepAsStored(
        const QString& path, QSize frame, std::vector<uint8_t>& out, QString& error);

private:
    bool makeInto(const QString& path, QSize frame, const FrameMemory& memory, QString& error);
    bool drawInto(QSize frame, const FrameMemory& memory, QString& error);
    // The picture's bytes and header, read once for makePlanar() and make() together.
    bool read(const QString& path, QString& error);
    bool decode(QSize frame, QRect& drawn, const FrameMemory& memory, QString& error);
    bool decodeUprightPng(QSize frame, QRect drawn, const FrameMemory& memory, QString& error);
    bool scalesLarge(QSize frame) const;
    // The memory a picture was decoded in is kept for the next while it is small: a show of
    // small pictures does not map fresh pages for each. A large picture's goes with it, so
    // that a worker holds no more than its frame between pictures, and one worker's scaling
    // never adds to another's kept pixels.
    void dropLargeScratch();

    JpegFrameDecoder m_jpeg;
    bool m_wroteDirectly = false; // the decoder filled the frame itself
    bool m_partial = false;

    QString m_path; // whose bytes and header these are
    QByteArray m_bytes;
    PictureHeader m_header;
    std::vector<uint8_t> m_pixels; // a decoded JPEG or upright PNG that is to be scaled
    pixels::RgbImage m_png; // a decoded PNG stored turned
    QImage m_decoded; // may lie over m_pixels
    std::vector<uint8_t> m_frame; // what makeFile() writes
};

// Frame makers for the jobs that make frame files.
class FrameMakerPool : public MakerPool<FrameMaker> { };

// One picture to one Motion JPEG picture of the frame: from the picture's own colour planes
// when it allows, else through a bitmap frame. Each worker owns one, buffers and all.
class MotionJpegFrameMaker {
public:
    bool make(
        const QString& path, QSize frame, int quantiser, std::vector<uint8_t>& out, QString& error);
    // The picture compressed without a bitmap frame in between: kept as it is (when asked) or
    // from its own colour planes (FrameMaker::makePlanar). NotHandled when it takes a bitmap
    // frame, as a picture that is scaled, turned, damaged or not a 4:2:0 JPEG does.
    JpegFrameDecoder::Outcome makeWithoutBitmap(
        const QString& path, QSize frame, int quantiser, std::vector<uint8_t>& out, QString& error);
    bool partial() const { return m_frames.partial(); }

    // Photos kept as they are: a JPEG that fills the frame exactly, upright, baseline and with
    // chroma halved both ways becomes the frame unchanged but for its EXIF and other
    // application blocks, with no loss and at the cost of a copy; every other picture is
    // compressed as usual. Off unless asked for: kept photos keep their own quality.
    void setKeepFittingPhotos(bool keep) { m_keepFittingPhotos = keep; }
    bool keepsFittingPhotos() const { return m_keepFittingPhotos; }

private:
    bool makeInto(
        const QString& path, QSize frame, int quantiser, std::vector<uint8_t>& out, QString& error);
    JpegFrameDecoder::Outcome makeWithoutBitmapInto(
        const QString& path, QSize frame, int quantiser, std::vector<uint8_t>& out, QString& error);

    FrameMaker m_frames;
    JpegFrameEncoder m_encoder;
    PlanarFrame m_planes; // or, lent out, the bitmap frame
    bool m_keepFittingPhotos = false;
};

} // namespace stillreel
