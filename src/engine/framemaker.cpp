#include "framemaker.h"

#include "converter/pixels.h"
#include "fit.h"
#include "jpegcopy.h"
#include "platform/largepages.h"
#include "platform/uniquefd.h"

#include <QFile>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <unistd.h>

namespace stillreel {

namespace {

// Below this share of the stored size, libjpeg's DCT scaling does the bulk of the shrink
// during decoding, which costs a fraction of a full decode followed by a scale.
constexpr double kDecodeScaledBelow = 0.5;

// 0xAARRGGBB pixels to B, G, R bytes, four pixels to three words at a time.
void packRow(const uint32_t* source, int count, uint8_t* target)
{
    int x = 0;
    for (; x + 4 <= count; x += 4) {
        const uint32_t p0 = source[x], p1 = source[x + 1], p2 = source[x + 2], p3 = source[x + 3];
        const uint32_t words[3] = {
            (p0 & 0xffffffu) | (p1 << 24),
            ((p1 >> 8) & 0xffffu) | (p2 << 16),
            ((p2 >> 16) & 0xffu) | (p3 << 8),
        };
        std::memcpy(target, words, sizeof words);
        target += sizeof words;
    }
    for (; x < count; ++x) {
        const uint32_t p = source[x];
        target[0] = uint8_t(p);
        target[1] = uint8_t(p >> 8);
        target[2] = uint8_t(p >> 16);
        target += 3;
    }
}

// R, G, B bytes to B, G, R bytes.
void packRgbRow(const uint8_t* source, int count, uint8_t* target)
{
    for (int x = 0; x < count; ++x, source += 3, target += 3) {
        target[0] = source[2];
        target[1] = source[1];
        target[2] = source[0];
    }
}

// The picture in a layout the row packers read: opaque 32-bit, or premultiplied so that
// transparent parts come out composited on black, the colour of the bands.
const QImage& packable(const QImage& picture, QImage& converted)
{
    if (picture.format() == QImage::Format_RGB32
        || picture.format() == QImage::Format_ARGB32_Premultiplied
        || picture.format() == QImage::Format_RGB888) {
        return picture;
    }
    converted = picture.convertToFormat(
        picture.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    return converted;
}

// Scaling a large picture takes a 32-bit copy of it and the scaled picture, up to twice a
// frame's pixels on top of what the maker keeps, and the scaler already spreads itself over
// every core. Workers that scale such pictures at once would add up their memory and gain no
// speed, so they take turns.
constexpr qsizetype kLargeScaling = qsizetype(32) << 20;

std::mutex& largeScalingTurn()
{
    static std::mutex turn;
    return turn;
}

qsizetype scalingMemory(QSize from, QSize to)
{
    return (qsizetype(from.width()) * from.height() + qsizetype(to.width()) * to.height()) * 4;
}

// A JPEG shrunk to this share of its stored size or less is shrunk by whole eighths while
// it is decoded, and scaled from there.
bool shrinksByDecoding(QSize stored, QSize decoded)
{
    return decoded.width() < stored.width() * kDecodeScaledBelow
        && decoded.height() < stored.height() * kDecodeScaledBelow;
}

bool decodePngRows(const QByteArray& bytes, pixels::RowLayout layout,
    const std::function<uint8_t*(int y)>& rowAt, QString& error)
{
    std::string why;
    if (pixels::decodePngRows(reinterpret_cast<const uint8_t*>(bytes.constData()),
            size_t(bytes.size()), layout, rowAt, why)) {
        return true;
    }
    error = QString::fromStdString(why);
    return false;
}

} // namespace

std::vector<uint8_t> bitmapInfoHeader(QSize size)
{
    BitmapInfoHeader header;
    header.width = size.width();
    header.height = size.height(); // positive: rows bottom-up
    header.bitCount = 24;
    header.sizeImage = uint32_t(dibImageSize(size));
    const auto bytes = header.bytes();
    return {bytes.begin(), bytes.end()};
}

bool writeFrameFile(const QString& path, QSize frame, const std::vector<uint8_t>& dib,
    QString& error, int* systemError)
{
    const std::vector<uint8_t> info = bitmapInfoHeader(frame);
    BitmapFileHeader file;
    file.size = uint32_t(BitmapFileHeader::kSize + info.size() + dib.size());
    file.bitOffset = uint32_t(BitmapFileHeader::kSize + info.size());
    const auto fileBytes = file.bytes();
    const std::vector<uint8_t> head(fileBytes.begin(), fileBytes.end());
    // Written by descriptor so that a full disk is told as such: the caller stops the run
    // for that rather than losing one picture.
    const QByteArray native = QFile::encodeName(path);
    ::unlink(native.constData()); // never write through whatever had the name
    UniqueFd fd(
        ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    const bool created = fd.isOpen();
    int failure = created ? 0 : errno;
    const auto writeAll = [&](const std::vector<uint8_t>& bytes) {
        std::size_t done = 0;
        while (failure == 0 && done < bytes.size()) {
            const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                failure = n < 0 ? errno : ENOSPC;
                break;
            }
            done += std::size_t(n);
        }
    };
    writeAll(head);
    writeAll(info);
    writeAll(dib);
    if (fd.close() != 0 && failure == 0) {
        failure = errno;
    }
    if (systemError) {
        *systemError = failure;
    }
    if (failure != 0) {
        error = QString::fromLocal8Bit(std::strerror(failure));
        if (created) {
            QFile::remove(path);
        }
        return false;
    }
    return true;
}

void packFrame(const QImage& picture, QPoint at, QSize frame, uint8_t* dib)
{
    QImage converted;
    const QImage& source = packable(picture, converted);
    const qsizetype stride = dibStride(frame.width());
    const int left = at.x();
    const int width = std::min(source.width(), frame.width() - left);
    const qsizetype leftBytes = qsizetype(left) * 3;
    const qsizetype pictureBytes = qsizetype(width) * 3;
    for (int y = 0; y < frame.height(); ++y) {
        uint8_t* row = frameRow(dib, frame, y);
        const int sourceY = y - at.y();
        if (sourceY < 0 || sourceY >= source.height()) {
            std::memset(row, 0, size_t(stride));
            continue;
        }
        std::memset(row, 0, size_t(leftBytes));
        if (source.format() == QImage::Format_RGB888) {
            packRgbRow(source.constScanLine(sourceY), width, row + leftBytes);
        } else {
            packRow(reinterpret_cast<const uint32_t*>(source.constScanLine(sourceY)), width,
                row + leftBytes);
        }
        std::memset(row + leftBytes + pictureBytes, 0, size_t(stride - leftBytes - pictureBytes));
    }
}

bool FrameMaker::read(const QString& path, QString& error)
{
    if (path == m_path && !m_bytes.isEmpty()) {
        return true;
    }
    m_path.clear();
    if (!readPictureFile(path, m_bytes, error)) {
        return false;
    }
    const std::optional<PictureHeader> header = readPictureHeader(m_bytes, error);
    if (!header) {
        return false;
    }
    m_header = *header;
    m_path = path;
    return true;
}

// Leaves the picture in m_decoded and sets drawn; or, when the decoder could write it
// straight into the frame's memory, sets m_wroteDirectly.
bool FrameMaker::decode(QSize frame, QRect& drawn, const FrameMemory& memory, QString& error)
{
    m_wroteDirectly = false;
    m_partial = false;
    drawn = fitPixelRect(m_header.upright(), frame);
    const QSize decoded = m_header.turn.quarter ? drawn.size().transposed() : drawn.size();
    const bool jpeg = m_header.format == PictureFormat::Jpeg;
    if (jpeg && exactDecoderEighths(m_header.stored, decoded) != 0) {
        switch (m_jpeg.decodeInto(m_bytes, drawn, frame, memory(), error, m_header.turn)) {
        case JpegFrameDecoder::Outcome::Done:
            m_wroteDirectly = true;
            m_partial = m_jpeg.partial();
            return true;
        case JpegFrameDecoder::Outcome::Failed: return false;
        case JpegFrameDecoder::Outcome::NotHandled: break;
        }
    }
    const bool shrinksALot = shrinksByDecoding(m_header.stored, decoded);
    if (jpeg) {
        // Straight into the 32-bit layout the scaler works in, in memory kept from picture
        // to picture.
        m_decoded = QImage();
        QImage stored;
        const int eighths = decoderEighthsAtLeast(m_header.stored, shrinksALot ? decoded : QSize());
        // A decoder of its own for each such picture: what a damaged picture leaves behind
        // in a decoder must not change how the next one comes out.
        JpegFrameDecoder decoder;
        switch (decoder.decodeImageInto(m_bytes, eighths, m_pixels, stored, error)) {
        case JpegFrameDecoder::Outcome::Done:
            m_partial = decoder.partial();
            m_decoded = turnedUpright(stored, m_header.turn);
            if (m_decoded.isNull()) {
                error = reason::kTooLargeForMemory;
                return false;
            }
            return true;
        case JpegFrameDecoder::Outcome::Failed: return false;
        case JpegFrameDecoder::Outcome::NotHandled: break; // a colour model for the reader
        }
    }
    if (m_header.format == PictureFormat::Png && m_header.turn.none()) {
        return decodeUprightPng(frame, drawn, memory, error);
    }
    if (m_header.format == PictureFormat::Png) {
        // Turned upright by the decoder, into memory kept from picture to picture, laid out as
        // the image below reads it.
        m_decoded = QImage();
        std::string why;
        if (!pixels::decodePng(reinterpret_cast<const uint8_t*>(m_bytes.constData()),
                size_t(m_bytes.size()), m_png, why)) {
            error = QString::fromStdString(why);
            return false;
        }
        m_decoded = QImage(m_png.rgb.data(), m_png.width, m_png.height, qsizetype(m_png.width) * 3,
            QImage::Format_RGB888);
        return true;
    }
    DecodedPicture picture
        = decodePicture(m_bytes, m_header, jpeg && shrinksALot ? drawn.size() : QSize());
    if (picture.image.isNull()) {
        error = picture.why;
        return false;
    }
    m_partial = picture.partial;
    m_decoded = std::move(picture.image);
    return true;
}

// A PNG stored upright goes without a picture in between: as it lands in the frame when it
// lands as stored, else in the 32-bit layout the scaler works in, in memory kept from
// picture to picture.
bool FrameMaker::decodeUprightPng(
    QSize frame, QRect drawn, const FrameMemory& memory, QString& error)
{
    if (drawn.size() == m_header.stored) {
        uint8_t* dib = memory();
        const qsizetype left = qsizetype(drawn.left()) * 3;
        if (!decodePngRows(
                m_bytes, pixels::RowLayout::Bgr,
                [&](int y) { return frameRow(dib, frame, drawn.top() + y) + left; }, error)) {
            return false;
        }
        blackAround(dib, drawn, frame);
        m_wroteDirectly = true;
        return true;
    }
    m_decoded = QImage();
    const qsizetype row = qsizetype(m_header.stored.width()) * 4;
    const size_t needed = size_t(row) * size_t(m_header.stored.height());
    if (m_pixels.size() < needed) {
        resizeInLargePages(m_pixels, needed);
    }
    if (!decodePngRows(
            m_bytes, pixels::RowLayout::Bgrx, [&](int y) { return m_pixels.data() + y * row; },
            error)) {
        return false;
    }
    m_decoded = QImage(m_pixels.data(), m_header.stored.width(), m_header.stored.height(), row,
        QImage::Format_RGB32);
    return true;
}

JpegFrameDecoder::Outcome FrameMaker::makePlanar(
    const QString& path, PlanarFrame& frame, QString& error)
{
    if (!read(path, error)) {
        return JpegFrameDecoder::Outcome::Failed;
    }
    const QRect drawn = fitPixelRect(m_header.upright(), frame.size());
    if (m_header.format != PictureFormat::Jpeg || !m_header.turn.none()
        || drawn.size() != m_header.stored) {
        return JpegFrameDecoder::Outcome::NotHandled;
    }
    const JpegFrameDecoder::Outcome outcome = m_jpeg.decodePlanar(m_bytes, drawn, frame, error);
    m_partial = m_jpeg.partial();
    // A damaged picture goes the bitmap way, from the bytes already read: the planes would
    // lose the whole band of blocks the decoder stopped in, the bitmap frame only the rows it
    // had not reached, and the window compresses the bitmap frame.
    if (outcome == JpegFrameDecoder::Outcome::Done && m_partial) {
        return JpegFrameDecoder::Outcome::NotHandled;
    }
    if (outcome != JpegFrameDecoder::Outcome::NotHandled) {
        m_path.clear(); // the next picture is read afresh, even under the same name
        dropLargeScratch();
    }
    return outcome;
}

JpegFrameDecoder::Outcome FrameMaker::keepAsStored(
    const QString& path, QSize frame, std::vector<uint8_t>& out, QString& error)
{
    if (!read(path, error)) {
        return JpegFrameDecoder::Outcome::Failed;
    }
    if (m_header.format != PictureFormat::Jpeg || !m_header.turn.none() || m_header.stored != frame
        || !keptJpegFrame(m_bytes, out)) {
        return JpegFrameDecoder::Outcome::NotHandled;
    }
    m_partial = false;
    m_path.clear(); // the next picture is read afresh, even under the same name
    dropLargeScratch();
    return JpegFrameDecoder::Outcome::Done;
}

bool FrameMaker::make(const QString& path, QSize frame, std::vector<uint8_t>& dib, QString& error)
{
    // Kept from an earlier frame, the buffer would sit idle beside a large scaling's pixels.
    if (goesThroughLargeScaling(path, frame)) {
        std::vector<uint8_t>().swap(dib);
    }
    return make(
        path, frame,
        [&dib, size = size_t(dibImageSize(frame))] {
            resizeInLargePages(dib, size);
            return dib.data();
        },
        error);
}

bool FrameMaker::make(const QString& path, QSize frame, uint8_t* dib, QString& error)
{
    return make(
        path, frame, [dib] { return dib; }, error);
}

// A picture too large for the memory left costs that picture only, on whichever thread
// it is made.
bool FrameMaker::make(const QString& path, QSize frame, const FrameMemory& memory, QString& error)
{
    try {
        return makeInto(path, frame, memory, error);
    } catch (const std::bad_alloc&) {
        m_path.clear();
        dropLargeScratch();
        error = reason::kTooLargeForMemory;
        return false;
    }
}

bool FrameMaker::goesThroughLargeScaling(const QString& path, QSize frame)
{
    QString unread; // make() reads again what could not be read here, and tells why
    try {
        return read(path, unread) && scalesLarge(frame);
    } catch (const std::bad_alloc&) {
        m_path.clear();
        return false;
    }
}

bool FrameMaker::makeInto(
    const QString& path, QSize frame, const FrameMemory& memory, QString& error)
{
    const bool made = read(path, error) && drawInto(frame, memory, error);
    m_path.clear(); // the next picture is read afresh, even under the same name
    dropLargeScratch();
    return made;
}

void FrameMaker::dropLargeScratch()
{
    // A 1080p picture's 32-bit pixels fit; a 12 MP photo's 48 MB do not.
    constexpr size_t kSmallScratch = 16 * 1024 * 1024;
    m_decoded = QImage(); // lies over the scratch, or holds a picture of its own
    if (m_pixels.capacity() > kSmallScratch) {
        std::vector<uint8_t>().swap(m_pixels);
    }
    if (m_png.rgb.capacity() > kSmallScratch) {
        m_png = pixels::RgbImage();
    }
}

// Whether the picture, read, goes to the scaler at a size that makes a large scaling. A JPEG
// the decoder brings to its drawn size by itself, and a picture drawn as stored, never get
// there.
bool FrameMaker::scalesLarge(QSize frame) const
{
    const QSize drawn = fitPixelRect(m_header.upright(), frame).size();
    const QSize decoded = m_header.turn.quarter ? drawn.transposed() : drawn;
    QSize from = m_header.stored;
    if (m_header.format == PictureFormat::Jpeg) {
        if (exactDecoderEighths(from, decoded) != 0) {
            return false;
        }
        if (shrinksByDecoding(from, decoded)) {
            const int eighths = decoderEighthsAtLeast(from, decoded);
            from = QSize((from.width() * eighths + 7) / 8, (from.height() * eighths + 7) / 8);
        }
    } else if (from == decoded) {
        return false;
    }
    return scalingMemory(from, drawn) > kLargeScaling;
}

bool FrameMaker::drawInto(QSize frame, const FrameMemory& memory, QString& error)
{
    QRect drawn;
    if (!decode(frame, drawn, memory, error)) {
        return false;
    }
    if (m_wroteDirectly) {
        return true;
    }
    if (m_decoded.size() == drawn.size()) {
        packFrame(m_decoded, drawn.topLeft(), frame, memory());
        return true;
    }
    std::unique_lock turn(largeScalingTurn(), std::defer_lock);
    if (scalingMemory(m_decoded.size(), drawn.size()) > kLargeScaling) {
        // The file's bytes are not read again, and a picture this large may have many.
        m_bytes = QByteArray();
        turn.lock();
    }
    // The scaler always makes a new image, so there is nothing to keep it for.
    const QImage scaled = scaledPicture(m_decoded, drawn.size());
    if (scaled.isNull()) {
        error = reason::kTooLargeForMemory; // Qt's answer when it cannot have the memory
        return false;
    }
    // The decoded pixels go before the frame is asked for, and the next scaling need not
    // wait for the packing.
    dropLargeScratch();
    if (turn.owns_lock()) {
        turn.unlock();
    }
    packFrame(scaled, drawn.topLeft(), frame, memory());
    return true;
}

bool FrameMaker::makeFile(
    const QString& path, QSize frame, const QString& frameFile, QString& error, int* saveError)
{
    if (saveError) {
        *saveError = 0;
    }
    ::unlink(QFile::encodeName(frameFile).constData()); // no older file survives a failure
    // Made in a buffer the maker keeps and written in one go: drawn straight into a mapped
    // file, every page of a large frame costs a fault of its own, more than the drawing.
    return make(path, frame, m_frame, error)
        && writeFrameFile(frameFile, frame, m_frame, error, saveError);
}

namespace {
// A picture too large for the memory left costs that picture only, and the planes sized for
// it, on whichever thread it is made.
template <class Result, class Make>
Result withinMemory(Make make, PlanarFrame& planes, Result failed, QString& error)
{
    try {
        return make();
    } catch (const std::bad_alloc&) {
        planes = PlanarFrame();
        error = reason::kTooLargeForMemory;
        return failed;
    }
}
} // namespace

bool MotionJpegFrameMaker::make(
    const QString& path, QSize frame, int quantiser, std::vector<uint8_t>& out, QString& error)
{
    return withinMemory(
        [&] { return makeInto(path, frame, quantiser, out, error); }, m_planes, false, error);
}

JpegFrameDecoder::Outcome MotionJpegFrameMaker::makeWithoutBitmap(
    const QString& path, QSize frame, int quantiser, std::vector<uint8_t>& out, QString& error)
{
    return withinMemory([&] { return makeWithoutBitmapInto(path, frame, quantiser, out, error); },
        m_planes, JpegFrameDecoder::Outcome::Failed, error);
}

JpegFrameDecoder::Outcome MotionJpegFrameMaker::makeWithoutBitmapInto(
    const QString& path, QSize frame, int quantiser, std::vector<uint8_t>& out, QString& error)
{
    if (m_keepFittingPhotos) {
        const JpegFrameDecoder::Outcome kept = m_frames.keepAsStored(path, frame, out, error);
        if (kept != JpegFrameDecoder::Outcome::NotHandled) {
            return kept;
        }
    }
    if (m_planes.size() != frame) {
        m_planes.reset(frame);
    }
    const JpegFrameDecoder::Outcome planar = m_frames.makePlanar(path, m_planes, error);
    if (planar != JpegFrameDecoder::Outcome::Done) {
        return planar;
    }
    return m_encoder.encode(m_planes, quantiser, out, error) ? JpegFrameDecoder::Outcome::Done
                                                             : JpegFrameDecoder::Outcome::Failed;
}

bool MotionJpegFrameMaker::makeInto(
    const QString& path, QSize frame, int quantiser, std::vector<uint8_t>& out, QString& error)
{
    switch (makeWithoutBitmapInto(path, frame, quantiser, out, error)) {
    case JpegFrameDecoder::Outcome::Done: return true;
    case JpegFrameDecoder::Outcome::Failed: return false;
    case JpegFrameDecoder::Outcome::NotHandled: break;
    }
    // The planes' memory is given up for a large scaling, and the bitmap frame borrowed only
    // once the scaling is done.
    if (m_frames.goesThroughLargeScaling(path, frame)) {
        m_planes = PlanarFrame();
    }
    uint8_t* bitmap = nullptr;
    const auto borrow = [&] { return bitmap = m_planes.borrowMemory(size_t(dibImageSize(frame))); };
    return m_frames.make(path, frame, borrow, error)
        && m_encoder.encode(bitmap, frame, quantiser, out, error);
}

} // namespace stillreel
