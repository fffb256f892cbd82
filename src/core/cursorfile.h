#pragma once

// Windows cursor files (.cur): an icon-style directory of images, each a BMP
// (colour bitmap over a 1-bit transparency mask, height doubled) or a PNG, with
// the hotspot kept in the directory entry. Qt reads neither form as a cursor.

#include <QByteArray>
#include <QImage>
#include <QPoint>
#include <optional>

namespace stillreel {

struct CursorImage {
    QImage image; // ARGB32
    QPoint hotspot;
};

// The largest image of the file; nullopt for anything that is not a well-formed cursor file.
// Every offset and size is checked against the data before it is used.
std::optional<CursorImage> decodeCursorFile(const QByteArray& data);

// A one-image cursor file: 32-bit BMP with alpha plus the matching AND mask.
// The image must be at most 256 x 256.
QByteArray encodeCursorFile(const QImage& image, QPoint hotspot);

} // namespace stillreel
