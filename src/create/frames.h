#pragma once

// Pictures and frames: loading a picture upright, reading its size from its header, and
// fitting it into the common frame size on black. Plain functions, safe on any thread.

#include <QImage>
#include <QRectF>
#include <QSize>
#include <QString>
#include <optional>

namespace stillreel {

class CreateHost;

enum class ImageKind { Bitmap, Png, Picture };

// By the text after the last "." of the path, letter case ignored; that text may reach back
// into a folder name when the file name has no point.
ImageKind imageKind(const QString& path);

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

// Saves an image as a 24-bit bitmap frame file; empty on success, else the reason.
QString saveFrame(const QImage& image, const QString& path);

// The frame survey: the size of the frame file of largest area among frame files 1..count
// (the first wins a tie); missing or unreadable frame files are passed over. Reads headers
// only. height and width stay as they were when no frame file is readable.
// The size of a frame file as the survey takes it: a plain bitmap's from its headers, anything
// else by its content.
std::optional<QSize> frameFileSize(const QString& path);
void FindFrameSize(const QString& workFolder, qint64 count, int& height, int& width);

// Redraws frame files 1..count at height x width, moving the progress from 20 to 50. A frame
// file that cannot be read or rewritten is removed, so no frame of another size reaches the
// video. Stops early, without fitting any further frame, once the host is abandoned.
// Returns the number of frame files fitted or kept.
qint64 FitFramesToSize(
    CreateHost& host, const QString& workFolder, qint64 count, int height, int width);

} // namespace stillreel
