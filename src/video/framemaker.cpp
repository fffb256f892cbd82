#include "framemaker.h"

#include "converter/pixels.h"
#include "frames.h"

#include <QImageIOHandler>
#include <QImageReader>
#include <cmath>
#include <cstring>

namespace stillreel {

namespace {

constexpr int kBitmapInfoHeaderSize = 40;
// Below this share of the stored size, libjpeg's DCT scaling does the bulk of the shrink
// during decoding, which costs a fraction of a full decode followed by a scale.
constexpr double kDecodeScaledBelow = 0.5;

void putLe16(std::vector<uint8_t>& out, size_t at, uint16_t value)
{
    out[at] = uint8_t(value);
    out[at + 1] = uint8_t(value >> 8);
}

void putLe32(std::vector<uint8_t>& out, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        out[at + size_t(i)] = uint8_t(value >> (8 * i));
    }
}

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

} // namespace

QString unreadableReason(const QString& path)
{
    QImageReader reader(path);
    const QSize stored = reader.size();
    if (stored.isValid() && !pixels::pictureSizeAllowed(stored.width(), stored.height())) {
        return QString::fromStdString(pixels::tooLargeMessage(stored.width(), stored.height()));
    }
    if (reader.canRead()) {
        return QStringLiteral("cannot tell its size");
    }
    return reader.errorString();
}

std::vector<uint8_t> bitmapInfoHeader(QSize size)
{
    std::vector<uint8_t> header(kBitmapInfoHeaderSize, 0);
    putLe32(header, 0, kBitmapInfoHeaderSize); // biSize
    putLe32(header, 4, uint32_t(size.width())); // biWidth
    putLe32(header, 8, uint32_t(size.height())); // biHeight: positive, rows bottom-up
    putLe16(header, 12, 1); // biPlanes
    putLe16(header, 14, 24); // biBitCount
    putLe32(header, 16, 0); // biCompression: BI_RGB
    putLe32(header, 20, uint32_t(dibImageSize(size))); // biSizeImage
    return header;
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
        // Bitmaps keep their bottom row first.
        uint8_t* row = dib + (frame.height() - 1 - y) * stride;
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

FrameMaker::Placement FrameMaker::place(QImageReader& reader, QSize frame)
{
    Placement placement;
    reader.setAutoTransform(true);
    const QSize stored = reader.size();
    placement.known = stored.isValid() && !stored.isEmpty();
    placement.jpeg = reader.format() == "jpeg";
    const QImageIOHandler::Transformations transformation = reader.transformation();
    placement.turn = {transformation.testFlag(QImageIOHandler::TransformationMirror),
        transformation.testFlag(QImageIOHandler::TransformationFlip),
        transformation.testFlag(QImageIOHandler::TransformationRotate90)};
    if (placement.known) {
        placement.stored = stored;
        placement.drawn
            = fitPixelRect(placement.turn.quarter ? stored.transposed() : stored, frame);
    }
    return placement;
}

// Leaves the picture in m_decoded at its stored size and sets drawn; or, when the JPEG
// decoder could write it straight into dib, sets m_wroteDirectly.
bool FrameMaker::decode(
    const QString& path, QSize frame, QRect& drawn, uint8_t* dib, QString& error)
{
    // PNGs decode exactly as the window's converter decodes them.
    m_wroteDirectly = false;
    if (imageKind(path) == ImageKind::Png) {
        LoadedPicture loaded = loadPicture(path);
        if (loaded.image.isNull()) {
            error = loaded.error;
            return false;
        }
        m_decoded = std::move(loaded.image);
        drawn = fitPixelRect(m_decoded.size(), frame);
        return true;
    }
    QImageReader reader(path);
    const Placement placement = place(reader, frame);
    if (placement.known) {
        drawn = placement.drawn;
        const QSize decoded = placement.turn.quarter ? drawn.size().transposed() : drawn.size();
        if (placement.jpeg && exactDecoderEighths(placement.stored, decoded) != 0
            && m_jpeg.decodeInto(path, drawn, frame, dib, error, placement.turn)
                == JpegFrameDecoder::Outcome::Done) {
            m_wroteDirectly = true;
            return true;
        }
        const bool shrinksALot = decoded.width() < placement.stored.width() * kDecodeScaledBelow
            && decoded.height() < placement.stored.height() * kDecodeScaledBelow;
        if (placement.jpeg && shrinksALot) {
            reader.setScaledSize(decoded);
        }
    }
    if (!reader.read(&m_decoded)) {
        error = reader.errorString();
        return false;
    }
    if (!placement.known) {
        drawn = fitPixelRect(m_decoded.size(), frame);
    }
    return true;
}

JpegFrameDecoder::Outcome FrameMaker::makePlanar(
    const QString& path, PlanarFrame& frame, QString& error)
{
    if (imageKind(path) == ImageKind::Png) {
        return JpegFrameDecoder::Outcome::NotHandled;
    }
    QImageReader reader(path);
    const Placement placement = place(reader, frame.size());
    if (!placement.known || !placement.jpeg || !placement.turn.none()
        || placement.drawn.size() != placement.stored) {
        return JpegFrameDecoder::Outcome::NotHandled;
    }
    return m_jpeg.decodePlanar(path, placement.drawn, frame, error);
}

bool FrameMaker::make(const QString& path, QSize frame, std::vector<uint8_t>& dib, QString& error)
{
    dib.resize(size_t(dibImageSize(frame)));
    QRect drawn;
    if (!decode(path, frame, drawn, dib.data(), error)) {
        return false;
    }
    if (m_wroteDirectly) {
        return true;
    }
    if (m_decoded.size() == drawn.size()) {
        packFrame(m_decoded, drawn.topLeft(), frame, dib.data());
        return true;
    }
    // Smooth scaling averages the covered area when shrinking and interpolates when
    // enlarging, as the window's frames are drawn. The scaler always makes a new image, so
    // there is nothing to keep it for.
    packFrame(m_decoded.scaled(drawn.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation),
        drawn.topLeft(), frame, dib.data());
    return true;
}

bool MotionJpegFrameMaker::make(
    const QString& path, QSize frame, int quantiser, std::vector<uint8_t>& out, QString& error)
{
    if (m_planes.size() != frame) {
        m_planes.reset(frame);
    }
    switch (m_frames.makePlanar(path, m_planes, error)) {
    case JpegFrameDecoder::Outcome::Done: return m_encoder.encode(m_planes, quantiser, out, error);
    case JpegFrameDecoder::Outcome::Failed: return false;
    case JpegFrameDecoder::Outcome::NotHandled: break;
    }
    return m_frames.make(path, frame, m_bitmap, error)
        && m_encoder.encode(m_bitmap.data(), frame, quantiser, out, error);
}

} // namespace stillreel
