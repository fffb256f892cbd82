#include "fit.h"

#include "converter/pixels.h"
#include "picturefile.h"

#include <QImageReader>
#include <algorithm>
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

LoadedPicture loadPicture(const QString& path)
{
    DecodedPicture decoded = decodePicture(path);
    if (decoded.image.isNull()) {
        return {QImage(), decoded.why};
    }
    QImage image = decoded.image.convertToFormat(QImage::Format_RGB888);
    if (image.isNull()) {
        return {QImage(), QStringLiteral("out of memory")};
    }
    return {std::move(image), QString(), decoded.partial};
}

std::optional<QSize> pictureSize(const QString& path)
{
    QString why;
    const std::optional<PictureHeader> header = readPictureHeader(path, why);
    if (!header) {
        return std::nullopt;
    }
    return header->upright();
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

QImage scaledPicture(const QImage& picture, QSize size)
{
    // The image class scales 32-bit pixels by area and others by a different filter; every
    // picture goes through the first.
    const QImage::Format format
        = picture.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    return picture.convertToFormat(format).scaled(
        size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QImage fitFrame(const QImage& picture, QSize common)
{
    if (picture.size() == common) {
        return picture.convertToFormat(QImage::Format_RGB888);
    }
    const QRect drawn = fitPixelRect(picture.size(), common);
    const QImage scaled = picture.size() == drawn.size()
        ? picture.convertToFormat(QImage::Format_RGB888)
        : scaledPicture(picture, drawn.size()).convertToFormat(QImage::Format_RGB888);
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

} // namespace stillreel
