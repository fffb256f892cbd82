#include "frames.h"

#include "conversion.h"
#include "converter/pixels.h"
#include "engine/createhost.h"
#include "engine/fit.h"
#include "engine/framemaker.h"
#include "engine/framesize.h"
#include "engine/lookahead.h"
#include "workfolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstdio>

namespace stillreel {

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

// Where a frame file is drawn at the common size before it takes the frame file's place: a
// name the writer passes over.
QString fittedPath(const QString& path)
{
    const QFileInfo frame(path);
    return frame.dir().filePath(QStringLiteral("~") + frame.fileName());
}

// The fitted frame renamed over its frame file, in one step.
bool tookPlaceOf(const QString& fitted, const QString& path)
{
    return std::rename(QFile::encodeName(fitted).constData(), QFile::encodeName(path).constData())
        == 0;
}

// What a fitting job made of one frame file.
enum class FitOutcome { Kept, Rewritten, Dropped };

FitOutcome fitFrameFile(const QString& path, QSize common, FrameMakerPool& makers)
{
    // Frames the conversion already wrote at the common size need no second pass.
    if (plainFrameSize(path) == common) {
        return FitOutcome::Kept;
    }
    // A frame drawn ahead at this size takes its frame file's place.
    const QString fitted = fittedPath(path);
    if (plainFrameSize(fitted) == common && tookPlaceOf(fitted, path)) {
        return FitOutcome::Rewritten;
    }
    // Anything else is read by its content, as any picture is: by the picture engine, which
    // draws it as it draws that picture for the tool and in buffers its maker keeps, beside
    // the frame file and then in its place, so that a failed write leaves no half frame.
    const PictureConversion drawn = convertPicture(path, fitted, common, &makers);
    if (drawn.ok && tookPlaceOf(fitted, path)) {
        return FitOutcome::Rewritten;
    }
    QFile::remove(fitted);
    if (!drawn.readFailed) {
        QFile::remove(path);
        return FitOutcome::Dropped;
    }
    // A bitmap the engine does not take may still be one Qt reads.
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

void fitFrameAhead(const QString& path, QSize size, FrameMakerPool& makers)
{
    if (plainFrameSize(path) == size) {
        return;
    }
    const QString fitted = fittedPath(path);
    if (!convertPicture(path, fitted, size, &makers).ok) {
        QFile::remove(fitted); // the fit step draws it then, and says why it cannot
    }
}

qint64 FitFramesToSize(CreateHost& host, const QString& workFolder, qint64 count, int height,
    int width, FrameMakerPool& makers)
{
    const QSize common(width, height);
    // A frame per core and one more are fitted at a time; the window still sees them one by
    // one, in order.
    Lookahead<FitOutcome> ahead(count, jobsAhead(), [&](qint64 n) -> Lookahead<FitOutcome>::Job {
        const QString path = frameFilePath(workFolder, n);
        return [path, common, pool = &makers] { return fitFrameFile(path, common, *pool); };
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
