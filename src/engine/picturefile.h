#pragma once

// The picture engine's rules for reading a picture, the same on every road to a video:
// - only regular files are read, and opening one never blocks (a FIFO, socket or device
//   named like a picture is refused at once);
// - the kind comes from the content, whatever the name says (a JPEG named .bmp is a JPEG);
// - the size comes from the header, checked against what the file holds where that costs no
//   decoding (a bitmap or PNG cut short is known before anything is sized by it);
// - every failure has one reason in our words: "not a picture", "cut short", "damaged",
//   "too large (W x H)", "not a regular file", "12-bit JPEG, not supported", or the system's reason
//   for a file that cannot be opened;
// - no library writes to the terminal: their messages become these reasons.
// A JPEG whose data breaks off or is damaged part-way still gives a picture when rows of it
// were decoded before the damage: those rows, the rest grey. It is kept in the video and
// named as damaged. One of which no row could be decoded is no picture: it is left out and
// sets nothing, the frame size least of all.
// Plain functions, safe on any thread.

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <optional>

namespace stillreel {

namespace reason {
inline const QString kNotAPicture = QStringLiteral("not a picture");
inline const QString kCutShort = QStringLiteral("cut short");
inline const QString kDamaged = QStringLiteral("damaged");
inline const QString kNotRegular = QStringLiteral("not a regular file");
// A picture whose pixels do not fit in the memory the program may use.
inline const QString kTooLargeForMemory = QStringLiteral("too large for the memory available");
QString tooLarge(QSize stored);
// "12-bit JPEG, not supported".
QString unsupportedPrecision(int bits);
} // namespace reason

// How a stored picture is brought upright: mirrored left to right, flipped top to bottom,
// then turned a quarter clockwise, in that order (as the image reader reports it).
struct Turn {
    bool mirror = false;
    bool flip = false;
    bool quarter = false;
    bool none() const { return !mirror && !flip && !quarter; }
    bool operator==(const Turn&) const = default;
};

// The turn for an EXIF orientation (1..8; anything else is upright).
Turn turnForOrientation(int orientation);

enum class PictureFormat { Unknown, Jpeg, Png, Gif, Bmp, Other };

// The format the bytes begin with; Other for any other format the image reader knows.
PictureFormat sniffPictureFormat(const QByteArray& bytes);

// The whole file, read only when it is a regular file; false with the reason otherwise.
bool readPictureFile(const QString& path, QByteArray& bytes, QString& why);

struct PictureHeader {
    PictureFormat format = PictureFormat::Unknown;
    QSize stored; // as the pixels are stored
    Turn turn; // how they are brought upright
    QSize upright() const { return turn.quarter ? stored.transposed() : stored; }
};

// What the header of a picture's bytes says; nullopt with the reason when the bytes are no
// picture, the header is damaged, the file is shorter than its header says, or the picture
// is larger than any picture taken.
std::optional<PictureHeader> readPictureHeader(const QByteArray& bytes, QString& why);
// The same for a file, read under readPictureFile's rules.
std::optional<PictureHeader> readPictureHeader(const QString& path, QString& why);

struct DecodedPicture {
    QImage image; // upright, opaque (transparency composited on black); null on failure
    QString why; // the reason of a failure
    bool partial = false; // a damaged JPEG of which only a part could be decoded
};

// Decodes the picture upright. A JPEG may come out smaller than stored, by whole eighths,
// when that still leaves it at least `atLeast` (upright) both ways.
DecodedPicture decodePicture(
    const QByteArray& bytes, const PictureHeader& header, QSize atLeast = QSize());
// The eighths (1..8) by which a JPEG stored at `stored` may be shrunk while decoding and
// still be at least `atLeast` both ways; 8 (none) when no size is asked for.
int decoderEighthsAtLeast(QSize stored, QSize atLeast);
// The image brought upright by the turn; the image itself when there is none.
QImage turnedUpright(const QImage& image, Turn turn);

// The same from a file: opened, read and decoded under the rules above.
DecodedPicture decodePicture(const QString& path);

// "X is damaged: only a part of it could be read", for a picture kept in part.
QString partialText(const QString& path);

} // namespace stillreel
