#include "picturefile.h"

#include "converter/pixels.h"
#include "jpegcoder.h"
#include "platform/bitmapinfo.h"
#include "platform/largepages.h"
#include "platform/nativepath.h"
#include "platform/uniquefd.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QLoggingCategory>
#include <QPainter>
#include <QTransform>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace stillreel {

namespace {

// Qt's image plugins report what they meet in a picture through their own log categories;
// every such case reaches the user as one of our reasons instead.
void silenceImageReaders()
{
    static std::once_flag once;
    std::call_once(
        once, [] { QLoggingCategory::setFilterRules(QStringLiteral("qt.gui.imageio*=false")); });
}

QString systemReason(const char* doing, int error)
{
    return QString::fromLatin1(doing) + QStringLiteral(" (")
        + QString::fromLocal8Bit(std::strerror(error)) + QLatin1Char(')');
}

bool startsWith(const QByteArray& bytes, const char* magic, qsizetype length)
{
    return bytes.size() >= length && std::memcmp(bytes.constData(), magic, size_t(length)) == 0;
}

uint32_t le32(const QByteArray& bytes, qsizetype at)
{
    return getLe32(reinterpret_cast<const uint8_t*>(bytes.constData()) + at);
}

// A bitmap file's two headers, when the bytes hold both.
constexpr qsizetype kBitmapHeaders = BitmapFileHeader::kSize + BitmapInfoHeader::kSize;

BitmapInfoHeader infoHeaderOf(const QByteArray& bytes)
{
    return BitmapInfoHeader::read(
        reinterpret_cast<const uint8_t*>(bytes.constData()) + BitmapFileHeader::kSize);
}

// A bitmap whose pixel data, as its headers state it, reaches past the end of a file of
// fileSize bytes.
// Only uncompressed layouts have a size known from the header alone.
bool bitmapCutShort(const QByteArray& bytes, qint64 fileSize)
{
    constexpr qsizetype kHeaders = 14 + 16;
    if (bytes.size() < kHeaders) {
        return true;
    }
    const uint32_t offset = le32(bytes, 10);
    if (qint64(offset) >= fileSize) {
        return true;
    }
    const uint32_t infoSize = le32(bytes, BitmapFileHeader::kSize);
    if (infoSize < BitmapInfoHeader::kSize || bytes.size() < kBitmapHeaders) {
        return false; // an old core header: the reader checks it
    }
    const BitmapInfoHeader info = infoHeaderOf(bytes);
    const auto width = int64_t(info.width);
    const int64_t height = std::abs(int64_t(info.height));
    const uint16_t bitCount = info.bitCount;
    const uint32_t compression = info.compression;
    constexpr uint32_t kRgb = 0, kBitFields = 3;
    if (compression != kRgb && compression != kBitFields) {
        return false;
    }
    if (width <= 0 || height == 0 || bitCount == 0) {
        return false; // no pixels to look for: the reader judges such a header
    }
    // Rows that could not fit in any file are cut short; the division keeps a hostile
    // header from overflowing the product.
    const int64_t stride = dibStride(width, bitCount);
    const int64_t room = int64_t(fileSize) - int64_t(offset);
    return height > room / stride || stride * height > room;
}

// The size an info header of 40 bytes or more states. A negative height marks rows stored
// top-down; the reader reports it as it stands, which would read as no picture at all.
std::optional<QSize> bitmapSize(const QByteArray& bytes)
{
    if (bytes.size() < kBitmapHeaders
        || le32(bytes, BitmapFileHeader::kSize) < BitmapInfoHeader::kSize) {
        return std::nullopt;
    }
    const BitmapInfoHeader info = infoHeaderOf(bytes);
    const auto width = int64_t(info.width);
    const int64_t height = std::abs(int64_t(info.height));
    if (width <= 0 || height == 0 || width > INT32_MAX || height > INT32_MAX) {
        return std::nullopt; // the reader judges such a header
    }
    return QSize(int(width), int(height));
}

QByteArray readerFormat(PictureFormat format)
{
    switch (format) {
    case PictureFormat::Gif: return "gif";
    case PictureFormat::Bmp: return "bmp";
    case PictureFormat::Jpeg: return "jpeg";
    case PictureFormat::Png: return "png";
    case PictureFormat::Other:
    case PictureFormat::Unknown: break;
    }
    return {};
}

Turn turnOf(QImageIOHandler::Transformations t)
{
    return {t.testFlag(QImageIOHandler::TransformationMirror),
        t.testFlag(QImageIOHandler::TransformationFlip),
        t.testFlag(QImageIOHandler::TransformationRotate90)};
}

QString readerReason(QImageReader::ImageReaderError error)
{
    switch (error) {
    case QImageReader::UnsupportedFormatError: return reason::kNotAPicture;
    case QImageReader::DeviceError: return reason::kCutShort;
    default: return reason::kDamaged;
    }
}

QImage upright(const QImage& image, Turn turn)
{
    if (turn.none()) {
        return image;
    }
    QImage turned = image.mirrored(turn.mirror, turn.flip);
    if (turn.quarter) {
        turned = turned.transformed(QTransform().rotate(90));
    }
    return turned;
}

QImage onBlack(const QImage& image)
{
    if (!image.hasAlphaChannel()) {
        return image.format() == QImage::Format_RGB888 || image.format() == QImage::Format_RGB32
            ? image
            : image.convertToFormat(QImage::Format_RGB32);
    }
    QImage canvas(image.size(), QImage::Format_RGB32);
    if (canvas.isNull()) {
        return canvas;
    }
    canvas.fill(Qt::black);
    QPainter painter(&canvas);
    painter.drawImage(0, 0, image);
    painter.end();
    return canvas;
}

// The largest shrink by whole eighths that leaves the picture at least `atLeast`; 8 (none)
// when no size is asked for.
int eighthsFor(QSize stored, QSize atLeast)
{
    if (atLeast.isEmpty()) {
        return 8;
    }
    for (int eighths = 1; eighths < 8; ++eighths) {
        const auto scaled = [eighths](int length) { return (qint64(length) * eighths + 7) / 8; };
        if (scaled(stored.width()) >= atLeast.width()
            && scaled(stored.height()) >= atLeast.height()) {
            return eighths;
        }
    }
    return 8;
}

DecodedPicture decodeWithReader(const QByteArray& bytes, const PictureHeader& header);

DecodedPicture decodeJpeg(const QByteArray& bytes, const PictureHeader& header, QSize atLeast)
{
    JpegFrameDecoder decoder;
    DecodedPicture decoded;
    const QSize storedAtLeast = header.turn.quarter ? atLeast.transposed() : atLeast;
    QImage image;
    switch (
        decoder.decodeImage(bytes, eighthsFor(header.stored, storedAtLeast), image, decoded.why)) {
    case JpegFrameDecoder::Outcome::Done:
        decoded.image = upright(image, header.turn);
        decoded.partial = decoder.partial();
        if (decoded.image.isNull()) {
            decoded.why = QStringLiteral("out of memory");
        }
        return decoded;
    case JpegFrameDecoder::Outcome::Failed: return decoded;
    case JpegFrameDecoder::Outcome::NotHandled: break;
    }
    // Colour models the frame decoder leaves alone (CMYK) go through the image reader.
    return decodeWithReader(bytes, header);
}

DecodedPicture decodePng(const QByteArray& bytes)
{
    DecodedPicture decoded;
    pixels::RgbImage rgb;
    std::string error;
    if (!pixels::decodePng(reinterpret_cast<const uint8_t*>(bytes.constData()),
            size_t(bytes.size()), rgb, error)) {
        decoded.why = QString::fromStdString(error);
        return decoded;
    }
    QImage image(rgb.width, rgb.height, QImage::Format_RGB888);
    if (image.isNull()) {
        decoded.why = QStringLiteral("out of memory");
        return decoded;
    }
    const size_t rowBytes = size_t(rgb.width) * 3;
    for (int y = 0; y < rgb.height; ++y) {
        std::memcpy(image.scanLine(y), rgb.rgb.data() + size_t(y) * rowBytes, rowBytes);
    }
    decoded.image = std::move(image);
    return decoded;
}

DecodedPicture decodeWithReader(const QByteArray& bytes, const PictureHeader& header)
{
    DecodedPicture decoded;
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer, readerFormat(header.format));
    QImage read;
    if (!reader.read(&read)) {
        decoded.why = readerReason(reader.error());
        return decoded;
    }
    // The frame was sized by the header; a picture whose pixels disagree with it (a GIF whose
    // screen and image sizes contradict each other) is damaged, not a picture of another size.
    if (read.size() != header.stored) {
        decoded.why = reason::kDamaged;
        return decoded;
    }
    decoded.image = onBlack(upright(read, header.turn));
    if (decoded.image.isNull()) {
        decoded.why = QStringLiteral("out of memory");
    }
    return decoded;
}

} // namespace

QString reason::tooLarge(QSize stored)
{
    return QString::fromStdString(pixels::tooLargeMessage(stored.width(), stored.height()));
}

QString reason::unsupportedPrecision(int bits)
{
    return QStringLiteral("%1-bit JPEG, not supported").arg(bits);
}

Turn turnForOrientation(int orientation)
{
    switch (orientation) {
    case 2: return {true, false, false};
    case 3: return {true, true, false};
    case 4: return {false, true, false};
    case 5: return {false, true, true};
    case 6: return {false, false, true};
    case 7: return {true, false, true};
    case 8: return {true, true, true};
    default: return {};
    }
}

PictureFormat sniffPictureFormat(const QByteArray& bytes)
{
    if (startsWith(bytes, "\xff\xd8\xff", 3)) {
        return PictureFormat::Jpeg;
    }
    if (startsWith(bytes, "\x89PNG\r\n\x1a\n", 8)) {
        return PictureFormat::Png;
    }
    if (startsWith(bytes, "GIF87a", 6) || startsWith(bytes, "GIF89a", 6)) {
        return PictureFormat::Gif;
    }
    if (startsWith(bytes, "BM", 2)) {
        return PictureFormat::Bmp;
    }
    if (bytes.isEmpty()) {
        return PictureFormat::Unknown;
    }
    silenceImageReaders();
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return QImageReader::imageFormat(&buffer).isEmpty() ? PictureFormat::Unknown
                                                        : PictureFormat::Other;
}

namespace {

// The file's first `limit` bytes (all of it when shorter), under readPictureFile's rules.
bool readFileStart(const QString& path, qint64 limit, QByteArray& bytes, QString& why)
{
    silenceImageReaders();
    // Opening without blocking: a FIFO would otherwise wait for a writer for good.
    UniqueFd file {::open(nativePath(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (!file.isOpen()) {
        why = errno == ENXIO ? reason::kNotRegular : systemReason("cannot be opened", errno);
        return false;
    }
    struct stat status { };
    if (::fstat(file.get(), &status) != 0) {
        why = systemReason("cannot be read", errno);
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        why = reason::kNotRegular;
        return false;
    }
    const int flags = ::fcntl(file.get(), F_GETFL);
    if (flags >= 0) {
        ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK);
    }
    const auto wanted = qsizetype(std::min<qint64>(status.st_size, limit));
    if (bytes.capacity() < wanted) {
        // Room to spare: the buffer is read into again for the next picture of the list.
        bytes.reserve(wanted + wanted / 8);
        preferLargePages(bytes.data(), size_t(bytes.capacity()));
    }
    bytes.resize(wanted);
    qsizetype filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got
            = ::read(file.get(), bytes.data() + filled, size_t(bytes.size() - filled));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            why = systemReason("cannot be read", errno);
            return false;
        }
        if (got == 0) {
            break; // the file shrank meanwhile
        }
        filled += got;
    }
    bytes.resize(filled);
    return true;
}

// Where a photo's JPEG header usually ends: its EXIF block with a thumbnail fits well within.
constexpr qint64 kFirstHeaderRead = 64 * 1024;

// The header when its size is one a frame can be made of.
std::optional<PictureHeader> checkedSize(const PictureHeader& header, QString& why)
{
    if (header.stored.isEmpty()) {
        why = reason::kDamaged;
        return std::nullopt;
    }
    if (!pixels::pictureSizeAllowed(header.stored.width(), header.stored.height())) {
        why = reason::tooLarge(header.stored);
        return std::nullopt;
    }
    return header;
}

// The header of a PNG or bitmap whose start alone was read, judged as the whole file would
// be without reading its pixels: a PNG's chunks are walked by their headers in the file, a
// bitmap's rows are measured against the file's size. nullopt with no reason when the start
// does not settle it, and the file must be read whole.
std::optional<PictureHeader> headerFromStart(
    const QString& path, const QByteArray& start, QString& why)
{
    PictureHeader header;
    header.format = sniffPictureFormat(start);
    if (header.format == PictureFormat::Png) {
        pixels::PngInfo info;
        std::string error;
        if (!pixels::readPngInfo(nativePath(path).toStdString(), info, error)) {
            why = QString::fromStdString(error);
            return std::nullopt;
        }
        header.stored = QSize(info.width, info.height);
        header.turn = turnForOrientation(info.orientation);
        return header; // readPngInfo has checked the size
    }
    struct stat status { };
    if (header.format != PictureFormat::Bmp || ::stat(nativePath(path).constData(), &status) != 0) {
        return std::nullopt;
    }
    if (bitmapCutShort(start, status.st_size)) {
        why = reason::kCutShort;
        return std::nullopt;
    }
    const std::optional<QSize> size = bitmapSize(start);
    if (!size) {
        return std::nullopt;
    }
    header.stored = *size;
    return checkedSize(header, why);
}

} // namespace

bool readPictureFile(const QString& path, QByteArray& bytes, QString& why)
{
    return readFileStart(path, std::numeric_limits<qint64>::max(), bytes, why);
}

std::optional<PictureHeader> readPictureHeader(const QByteArray& bytes, QString& why)
{
    PictureHeader header;
    header.format = sniffPictureFormat(bytes);
    switch (header.format) {
    case PictureFormat::Unknown: why = reason::kNotAPicture; return std::nullopt;
    case PictureFormat::Jpeg: {
        int orientation = 1;
        if (!readJpegHeader(bytes, header.stored, orientation, why)) {
            return std::nullopt;
        }
        header.turn = turnForOrientation(orientation);
        break;
    }
    case PictureFormat::Png: {
        pixels::PngInfo info;
        std::string error;
        if (!pixels::readPngInfo(reinterpret_cast<const uint8_t*>(bytes.constData()),
                size_t(bytes.size()), info, error)) {
            why = QString::fromStdString(error);
            return std::nullopt;
        }
        header.stored = QSize(info.width, info.height);
        header.turn = turnForOrientation(info.orientation);
        return header; // readPngInfo has checked the size
    }
    case PictureFormat::Bmp:
        if (bitmapCutShort(bytes, bytes.size())) {
            why = reason::kCutShort;
            return std::nullopt;
        }
        if (const std::optional<QSize> size = bitmapSize(bytes)) {
            header.stored = *size;
            break;
        }
        [[fallthrough]];
    case PictureFormat::Gif:
    case PictureFormat::Other: {
        QBuffer buffer;
        buffer.setData(bytes);
        QImageReader reader(&buffer, readerFormat(header.format));
        header.stored = reader.size();
        if (!header.stored.isValid() || header.stored.isEmpty()) {
            why = readerReason(reader.error());
            return std::nullopt;
        }
        header.turn = turnOf(reader.transformation());
        break;
    }
    }
    return checkedSize(header, why);
}

std::optional<PictureHeader> readPictureHeader(const QString& path, QString& why)
{
    // A JPEG's header ends where its first scan starts, so only that much is read, more
    // only while the header reaches past what was read. A PNG's chunks and a bitmap's rows
    // are checked against the whole file without reading its pixels; other kinds are read
    // whole.
    QByteArray bytes;
    for (qint64 limit = kFirstHeaderRead;; limit *= 4) {
        if (!readFileStart(path, limit, bytes, why)) {
            return std::nullopt;
        }
        const bool whole = bytes.size() < limit;
        if (whole) {
            return readPictureHeader(bytes, why);
        }
        if (sniffPictureFormat(bytes) != PictureFormat::Jpeg) {
            if (std::optional<PictureHeader> header = headerFromStart(path, bytes, why);
                header || !why.isEmpty()) {
                return header;
            }
            if (!readPictureFile(path, bytes, why)) {
                return std::nullopt;
            }
            return readPictureHeader(bytes, why);
        }
        // A header cut off by the limit reads as cut short; anything else it says holds.
        QString partWhy;
        if (std::optional<PictureHeader> header = readPictureHeader(bytes, partWhy)) {
            return header;
        }
    }
}

DecodedPicture decodePicture(const QByteArray& bytes, const PictureHeader& header, QSize atLeast)
{
    try {
        switch (header.format) {
        case PictureFormat::Jpeg: return decodeJpeg(bytes, header, atLeast);
        case PictureFormat::Png: return decodePng(bytes);
        default: return decodeWithReader(bytes, header);
        }
    } catch (const std::bad_alloc&) {
        return {QImage(), reason::kTooLargeForMemory, false};
    }
}

DecodedPicture decodePicture(const QString& path)
{
    QByteArray bytes;
    DecodedPicture decoded;
    if (!readPictureFile(path, bytes, decoded.why)) {
        return decoded;
    }
    const std::optional<PictureHeader> header = readPictureHeader(bytes, decoded.why);
    if (!header) {
        return decoded;
    }
    return decodePicture(bytes, *header);
}

int decoderEighthsAtLeast(QSize stored, QSize atLeast)
{
    return eighthsFor(stored, atLeast);
}

QImage turnedUpright(const QImage& image, Turn turn)
{
    return upright(image, turn);
}

QString partialText(const QString& path)
{
    return QStringLiteral("%1 is damaged: only a part of it could be read")
        .arg(QDir::toNativeSeparators(path));
}

} // namespace stillreel
