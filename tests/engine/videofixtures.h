#pragma once

// Pictures for the video tests, made on the spot: JPEGs with a hand-written EXIF block,
// PNGs of every colour type through libpng, a GIF, bitmaps; and a CreateHost that records.

#include "engine/createhost.h"
#include "support/fakedialogs.h"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QString>
#include <functional>
#include <vector>

namespace stillreel::test {

// The APP1 "Exif" block carrying just an orientation tag.
QByteArray exifOrientationBlock(int orientation, bool bigEndian = false);

// A JPEG of the image with an EXIF orientation tag (0: none).
QByteArray jpegWithOrientation(const QImage& image, int orientation);

struct PngSpec {
    int colorType; // PNG_COLOR_TYPE_*
    int bitDepth;
    bool interlaced = false;
    int orientation = 0; // eXIf chunk when non-zero
    double gamma = 0; // gAMA chunk when non-zero
};
// Writes image (ARGB32) as a PNG of the given kind through libpng; palette images use the
// colours of the image, grey ones its red channel.
void writePng(const QString& path, const QImage& image, const PngSpec& spec);

// A PNG of one colour, written a row at a time: its pixels need far more memory than its
// file, and than the test that writes it. A non-zero orientation is stated in an eXIf chunk.
void writeLargePng(const QString& path, int width, int height, int orientation = 0);

// A GIF of the image's colours (at most 256), uncompressed LZW.
QByteArray gifOf(const QImage& image);

// The picture with grain in every channel (a fixed sequence, up to 32 either way), as a
// camera's photo has: colour detail finer than a JPEG's halved chroma, which a round trip
// through RGB smooths away.
QImage withGrain(QImage picture);

// Two colours split left/right or top/bottom.
QImage halves(int width, int height, QColor first, QColor second, Qt::Orientation split,
    QImage::Format format = QImage::Format_ARGB32);

// Records what the pipeline shows.
class RecordingHost : public CreateHost {
public:
    explicit RecordingHost(FakeDialogs& dialogs)
        : m_dialogs(dialogs)
    { }
    Dialogs& dialogs() override { return m_dialogs; }
    double progressValue() const override { return value; }
    void setProgressValue(double v) override
    {
        value = v;
        values.push_back(v);
    }
    void setProgressMaximum(int m) override { maximum = m; }
    QString progressText() const override { return text; }
    void setProgressText(const QString& t) override
    {
        text = t;
        texts.push_back(t);
    }
    void yield() override
    {
        ++yields;
        if (onYield) {
            onYield();
        }
    }
    bool abandoned() const override { return leaving; }
    void setBusyPointer(bool b) override { pointer.push_back(b); }

    double value = 0;
    int maximum = 100;
    QString text = QStringLiteral("Progress Bar");
    std::vector<double> values;
    std::vector<QString> texts;
    std::vector<bool> pointer;
    int yields = 0;
    // Stands for an event the queue delivers, such as the window being closed.
    std::function<void()> onYield;
    bool leaving = false;

private:
    FakeDialogs& m_dialogs;
};

} // namespace stillreel::test
