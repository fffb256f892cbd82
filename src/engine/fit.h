#pragma once

// A picture made into a frame the plain way: read whole and upright, then fitted on black into
// the common frame size. The window's frame files are drawn like this, and the frame maker's
// quicker paths give the same pixels. Plain functions, safe on any thread.

#include <QImage>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QString>
#include <optional>

namespace stillreel {

struct LoadedPicture {
    QImage image; // RGB888, upright; null on failure
    QString error; // the reason, in the picture engine's words
    bool partial = false; // a damaged JPEG of which only a part could be decoded
};

// Any readable picture, read by its content under the picture engine's rules, as upright
// 24-bit RGB: EXIF orientation applied, transparency composited on black. PNGs are
// decoded exactly as the converter decodes them.
LoadedPicture loadPicture(const QString& path);

// The upright size of a picture from its header alone, without decoding its pixels;
// nullopt when the picture engine finds it unreadable.
std::optional<QSize> pictureSize(const QString& path);

// Where a picture of the given size is drawn inside the common frame size: as wide or as high
// as the frame allows with its aspect ratio kept, centred.
QRectF fitRect(QSize source, QSize common);

// fitRect in whole pixels: the edges rounded to the nearest pixel, never empty.
QRect fitPixelRect(QSize source, QSize common);

// The one scaler of every frame in both roads: smooth (the covered area averaged when
// shrinking, interpolated when enlarging), always from opaque 32-bit pixels, so a picture
// scales the same whichever decoder or road it came through.
QImage scaledPicture(const QImage& picture, QSize size);

// The picture scaled smoothly into fitPixelRect of a black frame of the common size, RGB888.
// A picture already of the common size comes back unscaled.
QImage fitFrame(const QImage& picture, QSize common);

} // namespace stillreel
