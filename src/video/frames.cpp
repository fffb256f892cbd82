#include "frames.h"

#include "converter/pixels.h"
#include "createhost.h"
#include "framesize.h"
#include "lookahead.h"
#include "picturefile.h"
#include "workfolder.h"

#include <QFile>
#include <QFileInfo>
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

// The size of a frame file the writer takes as it is: a plain 24-bit bitmap whose pixel
// data the file holds whole. Reads the headers only.
std::optional<QSize> plainFrameSize(const QString& path)
{
    pixels::BmpHeader header;
    if (!pixels::readBmpHeader(QFile::encodeName(path).toStdString(), header)
        || !header.isPlain24Bit()
        || qint64(header.bitOffset) + qint64(header.sizeImage) > QFileInfo(path).size()) {
        return std::nullopt;
    }
    return QSize(header.width, header.height);
}

// What a fitting job made of one frame file.
enum class FitOutcome { Kept, Rewritten, Dropped };

FitOutcome fitFrameFile(const QString& path, QSize common)
{
    // Frames the conversion already wrote at the common size need no second pass.
    if (plainFrameSize(path) == common) {
        return FitOutcome::Kept;
    }
    // Anything else is read by its content, as any picture is.
    const LoadedPicture picture = loadPicture(path);
    if (picture.image.isNull() || !saveFrame(fitFrame(picture.image, common), path).isEmpty()) {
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

std::optional<QSize> frameFileSize(const QString& path)
{
    const std::optional<QSize> plain = plainFrameSize(path);
    return plain ? plain : pictureSize(path);
}

void FindFrameSize(const QString& workFolder, qint64 count, int& height, int& width)
{
    FrameSizeSurvey survey(QSize(width, height));
    for (qint64 n = 1; n <= count; ++n) {
        const QString path = frameFilePath(workFolder, n);
        if (!QFileInfo::exists(path)) {
            continue;
        }
        // A frame file the bitmap class would refuse is read by its content, as the redraw
        // does; one that cannot be read that way either is left out before it sets a size.
        const std::optional<QSize> size = frameFileSize(path);
        if (!size) {
            QFile::remove(path);
            continue;
        }
        survey.add(*size);
    }
    width = survey.size().width();
    height = survey.size().height();
}

qint64 FitFramesToSize(
    CreateHost& host, const QString& workFolder, qint64 count, int height, int width)
{
    const QSize common(width, height);
    // A frame per core and one more are fitted at a time; the window still sees them one by
    // one, in order.
    Lookahead<FitOutcome> ahead(count, jobsAhead(), [&](qint64 n) -> Lookahead<FitOutcome>::Job {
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
