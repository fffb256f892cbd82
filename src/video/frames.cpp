#include "frames.h"

#include "converter/pixels.h"
#include "createhost.h"
#include "lookahead.h"
#include "workfolder.h"

#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <cmath>
#include <cstring>

namespace stillreel {

namespace {
// Qt refuses images above 256 MB by default, which turns away large camera pictures; the
// pixel limit of pixels::kMaxPicturePixels (checked before every decode) is the guard
// instead, and an RGB32 image of that size needs 1 GiB.
const bool g_allocationLimitRaised = [] {
    QImageReader::setAllocationLimit(int(pixels::kMaxPicturePixels * 4 / (1024 * 1024)) + 64);
    return true;
}();
} // namespace

namespace {

QImage fromRgb(const pixels::RgbImage& rgb)
{
    QImage image(rgb.width, rgb.height, QImage::Format_RGB888);
    if (image.isNull()) {
        return image;
    }
    const std::size_t rowBytes = std::size_t(rgb.width) * 3;
    for (int y = 0; y < rgb.height; ++y) {
        std::memcpy(image.scanLine(y), rgb.rgb.data() + std::size_t(y) * rowBytes, rowBytes);
    }
    return image;
}

QImage onBlack(const QImage& image)
{
    if (!image.hasAlphaChannel()) {
        return image.convertToFormat(QImage::Format_RGB888);
    }
    QImage canvas(image.size(), QImage::Format_RGB888);
    canvas.fill(Qt::black);
    QPainter painter(&canvas);
    painter.drawImage(0, 0, image);
    painter.end();
    return canvas;
}

// What a fitting job made of one frame file.
enum class FitOutcome { Kept, Rewritten, Dropped };

FitOutcome fitFrameFile(const QString& path, QSize common)
{
    const std::string native = QFile::encodeName(path).toStdString();
    pixels::BmpHeader header;
    if (!pixels::readBmpHeader(native, header)) {
        QFile::remove(path);
        return FitOutcome::Dropped;
    }
    // Frames the conversion already wrote at the common size need no second pass.
    if (header.isPlain24Bit() && QSize(header.width, header.height) == common) {
        return FitOutcome::Kept;
    }
    QImageReader reader(path);
    const QImage picture = reader.read();
    if (picture.isNull() || !saveFrame(fitFrame(onBlack(picture), common), path).isEmpty()) {
        QFile::remove(path);
        return FitOutcome::Dropped;
    }
    return FitOutcome::Rewritten;
}

} // namespace

ImageKind imageKind(const QString& path)
{
    const QString last = path.section(QLatin1Char('.'), -1).toLower();
    if (last == QStringLiteral("bmp")) {
        return ImageKind::Bitmap;
    }
    if (last == QStringLiteral("png")) {
        return ImageKind::Png;
    }
    return ImageKind::Picture;
}

LoadedPicture loadPicture(const QString& path)
{
    if (imageKind(path) == ImageKind::Png) {
        pixels::RgbImage rgb;
        std::string error;
        if (!pixels::decodePng(QFile::encodeName(path).toStdString(), rgb, error)) {
            return {QImage(), QString::fromStdString(error)};
        }
        QImage image = fromRgb(rgb);
        if (image.isNull()) {
            return {QImage(), QStringLiteral("Out of memory")};
        }
        return {std::move(image), QString()};
    }
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize stored = reader.size();
    if (stored.isValid() && !pixels::pictureSizeAllowed(stored.width(), stored.height())) {
        return {QImage(),
            QString::fromStdString(pixels::tooLargeMessage(stored.width(), stored.height()))};
    }
    const QImage image = reader.read();
    if (image.isNull()) {
        return {QImage(), reader.errorString()};
    }
    return {onBlack(image), QString()};
}

std::optional<QSize> pictureSize(const QString& path)
{
    const std::string native = QFile::encodeName(path).toStdString();
    switch (imageKind(path)) {
    case ImageKind::Png: {
        pixels::PngInfo info;
        std::string error;
        if (!pixels::readPngInfo(native, info, error)) {
            return std::nullopt;
        }
        const QSize stored(info.width, info.height);
        return pixels::orientationSwapsSides(info.orientation) ? stored.transposed() : stored;
    }
    case ImageKind::Bitmap: {
        int width = 0, height = 0;
        if (pixels::readBmpSize(native, width, height)) {
            return QSize(width, height);
        }
        break; // a mislabelled file: let the reader look at it
    }
    case ImageKind::Picture: break;
    }
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize stored = reader.size();
    if (!stored.isValid() || !pixels::pictureSizeAllowed(stored.width(), stored.height())) {
        return std::nullopt;
    }
    return reader.transformation().testFlag(QImageIOHandler::TransformationRotate90)
        ? stored.transposed()
        : stored;
}

QRectF fitRect(QSize source, QSize common)
{
    const double w = source.width(), h = source.height();
    const double commonW = common.width(), commonH = common.height();
    const double ratio = w / h;
    const double drawnW = ratio * commonH <= commonW ? ratio * commonH : commonW;
    const double drawnH = commonW / ratio <= commonH ? commonW / ratio : commonH;
    // Single precision for the position, as the drawing surface takes it.
    const float left = float(commonW / 2 - drawnW / 2);
    const float top = float(commonH / 2 - drawnH / 2);
    return QRectF(left, top, drawnW, drawnH);
}

QRect fitPixelRect(QSize source, QSize common)
{
    const QRectF exact = fitRect(source, common);
    const int left = int(std::lround(exact.left()));
    const int top = int(std::lround(exact.top()));
    const int right = std::max(left + 1, int(std::lround(exact.left() + exact.width())));
    const int bottom = std::max(top + 1, int(std::lround(exact.top() + exact.height())));
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1))
        .intersected(QRect(QPoint(), common));
}

QImage fitFrame(const QImage& picture, QSize common)
{
    if (picture.size() == common) {
        return picture.convertToFormat(QImage::Format_RGB888);
    }
    const QRect drawn = fitPixelRect(picture.size(), common);
    // Smooth scaling averages the covered area when shrinking and interpolates when enlarging.
    const QImage scaled = picture.size() == drawn.size()
        ? picture.convertToFormat(QImage::Format_RGB888)
        : picture.scaled(drawn.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
              .convertToFormat(QImage::Format_RGB888);
    QImage frame(common, QImage::Format_RGB888);
    if (frame.isNull() || scaled.isNull()) {
        return QImage();
    }
    frame.fill(Qt::black);
    const std::size_t rowBytes = std::size_t(drawn.width()) * 3;
    for (int y = 0; y < drawn.height(); ++y) {
        std::memcpy(frame.scanLine(drawn.top() + y) + std::size_t(drawn.left()) * 3,
            scaled.constScanLine(y), rowBytes);
    }
    return frame;
}

QString saveFrame(const QImage& image, const QString& path)
{
    if (image.isNull()) {
        return QStringLiteral("Out of memory");
    }
    const QImage rgb = image.format() == QImage::Format_RGB888
        ? image
        : image.convertToFormat(QImage::Format_RGB888);
    std::string error;
    if (!pixels::writeBmp24(QFile::encodeName(path).toStdString(), rgb.width(), rgb.height(),
            rgb.constBits(), std::size_t(rgb.bytesPerLine()), error)) {
        return QString::fromStdString(error);
    }
    return QString();
}

void FindFrameSize(const QString& workFolder, qint64 count, int& height, int& width)
{
    for (qint64 n = 1; n <= count; ++n) {
        int w = 0, h = 0;
        if (!pixels::readBmpSize(
                QFile::encodeName(frameFilePath(workFolder, n)).toStdString(), w, h)) {
            continue;
        }
        if (double(w) * double(h) > double(width) * double(height)) {
            height = h;
            width = w;
        }
    }
}

qint64 FitFramesToSize(
    CreateHost& host, const QString& workFolder, qint64 count, int height, int width)
{
    const QSize common(width, height);
    // Two frames are fitted at a time; the window still sees them one by one, in order.
    Lookahead<FitOutcome> ahead(count, 2, [&](qint64 n) -> Lookahead<FitOutcome>::Job {
        const QString path = frameFilePath(workFolder, n);
        return [path, common] { return fitFrameFile(path, common); };
    });
    qint64 left = 0;
    for (qint64 n = 1; n <= count; ++n) {
        host.yield();
        if (host.abandoned()) {
            break; // the frames already being fitted finish before the look-ahead goes away
        }
        host.setProgressValue(double(n) / double(count) * 30 + 20);
        host.setProgressText(QStringLiteral("Processing: Image sizes calculation (")
            + QString::number(n) + QStringLiteral(")"));
        const std::optional<FitOutcome> outcome = ahead.take(n, [&host] { host.yield(); });
        if (outcome && *outcome != FitOutcome::Dropped) {
            ++left;
        }
    }
    return left;
}

} // namespace stillreel
