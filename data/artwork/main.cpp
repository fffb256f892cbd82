// Draws the program's own artwork: the hand cursor, the drag pointer, the application icon and the
// sample pictures. Everything is deterministic, so running it again gives the same
// files. Usage: stillreel-artwork <data folder> <samples folder>

#include "core/cursorfile.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cmath>
#include <cstdio>
#include <random>

namespace {

using stillreel::encodeCursorFile;

// Returns false after reporting to stderr, and prints each written path to stdout, so main can
// chain every write with && and still list what it made. A quality of -1 leaves the choice to the
// image writer.
bool save(const QImage& image, const QString& path, const char* format, int quality = -1)
{
    if (!image.save(path, format, quality)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

// A pointing hand, 32 x 32, the fingertip at the hotspot.
QImage handCursor()
{
    // The transparent fill leaves every pixel outside the drawn outline see-through in the cursor.
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainterPath hand;
    hand.setFillRule(Qt::WindingFill); // overlapping parts make one outline, not holes
    hand.addRoundedRect(QRectF(9.5, 1.5, 5, 16), 2.5, 2.5); // index finger
    hand.addRoundedRect(QRectF(14.5, 10.5, 4.5, 9), 2.2, 2.2); // middle finger
    hand.addRoundedRect(QRectF(19, 11.5, 4.5, 9), 2.2, 2.2); // ring finger
    hand.addRoundedRect(QRectF(23.5, 12.5, 4, 9), 2, 2); // little finger
    hand.addRoundedRect(QRectF(9.5, 15, 18, 14), 4, 4); // palm
    QPainterPath thumb;
    thumb.moveTo(10, 24);
    thumb.lineTo(4.5, 17.5);
    thumb.cubicTo(3, 15.5, 5.5, 13.5, 7.5, 15.5);
    thumb.lineTo(11, 19);
    thumb.closeSubpath();
    // The united path merges the thumb into the fingers and palm, and simplified() removes the
    // overlaps inside it, so the pen strokes only the outer edge and no seams between the parts.
    hand = hand.united(thumb).simplified();

    QPainter p(&image);
    // With antialiasing off, every pixel stays pure black, pure white or fully transparent, with
    // no grey or half-transparent edge pixels.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(Qt::white);
    // The creases drawn next sit on the left edges of the middle, ring and little finger
    // rectangles (x 14.5, 19 and 23.5) and stop inside the palm.
    p.drawPath(hand);
    // Creases between the fingers.
    p.drawLine(QPointF(14.5, 13), QPointF(14.5, 17));
    p.drawLine(QPointF(19, 13), QPointF(19, 18));
    p.drawLine(QPointF(23.5, 14), QPointF(23.5, 18));
    return image;
}

// The pointer while an entry of the list is dragged: a slide between an up and a down
// arrow, 32 x 32. A pointer made from an icon takes its centre as the hotspot, so the
// drawing is centred too.
QImage dragPointer()
{
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainterPath arrows;
    arrows.setFillRule(Qt::WindingFill);
    // The two triangles mirror each other about y 16, with apexes at y 1 and y 31, and the shaft
    // spans x 14 to 18. The whole shape is therefore centred on (16, 16), the hotspot a pointer
    // made from an icon gets.
    arrows.moveTo(16, 1);
    arrows.lineTo(22, 8);
    arrows.lineTo(10, 8);
    arrows.closeSubpath();
    arrows.moveTo(16, 31);
    arrows.lineTo(10, 24);
    arrows.lineTo(22, 24);
    arrows.closeSubpath();
    // The shaft runs from y 7 to y 25, so it overlaps both triangle bases (y 8 and y 24) and the
    // three parts join into one shape.
    arrows.addRect(QRectF(14, 7, 4, 18));

    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(Qt::white);
    p.drawPath(arrows.simplified());
    // The slide: a small landscape, sky over a hill, in a dark frame.
    const QRect slide(7, 11, 18, 11);
    p.setBrush(QColor(0x6c, 0xb4, 0xf0));
    p.drawRect(slide);
    p.setPen(Qt::NoPen);
    // The clip keeps the hill and the sun inside the slide. The hill's ellipse reaches x 27 and y
    // 27, past the slide's right and bottom edges.
    p.setClipRect(slide);
    p.setBrush(QColor(0x3f, 0x9a, 0x3a));
    p.drawEllipse(QRectF(9, 17, 18, 10));
    p.setBrush(QColor(0xff, 0xd2, 0x3c));
    p.drawEllipse(QRectF(10, 13, 3, 3));
    p.setClipping(false);
    // The outline is stroked again with no brush, so it stays on top of anything the hill or the
    // sun painted along the frame.
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(slide);
    return image;
}

// Drawn on a 256-pixel grid and scaled while painting, so every size of the desktop's
// icon theme is drawn sharp rather than shrunk from the largest.
QImage appIcon(int size = 256)
{
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The scale maps the 256 grid onto the requested size. For example, at 16 pixels the factor is
    // 0.0625, and the 224-wide strip becomes 14 pixels.
    p.scale(size / 256.0, size / 256.0);
    // Film strip.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x26, 0x2a, 0x36));
    p.drawRoundedRect(QRectF(16, 36, 224, 184), 24, 24);
    p.setBrush(QColor(0xf3, 0xee, 0xe3));
    // Seven holes 30 apart start at x 30 to 210. The last one ends at x 226, inside the strip's
    // right edge at 240.
    for (int i = 0; i < 7; ++i) {
        p.drawRoundedRect(QRectF(30 + i * 30, 46, 16, 14), 3, 3);
        p.drawRoundedRect(QRectF(30 + i * 30, 196, 16, 14), 3, 3);
    }
    // The picture inside the frame.
    const QRectF frame(32, 70, 192, 116);
    QPainterPath clip;
    clip.addRoundedRect(frame, 8, 8);
    // The rounded clip confines the sky, sun and hills to the picture frame.
    p.setClipPath(clip);
    QLinearGradient sky(frame.topLeft(), frame.bottomLeft());
    sky.setColorAt(0, QColor(0x4f, 0x6d, 0xc8));
    sky.setColorAt(0.7, QColor(0xf7, 0xa0, 0x72));
    p.fillRect(frame, sky);
    p.setBrush(QColor(0xff, 0xe0, 0x8a));
    p.drawEllipse(QPointF(170, 120), 20, 20);
    QPainterPath hills;
    // The hills start and end at the frame's bottom corners, so the closed path fills everything
    // under the two humps.
    hills.moveTo(frame.bottomLeft());
    hills.lineTo(32, 150);
    hills.quadTo(80, 110, 120, 148);
    hills.quadTo(170, 125, 224, 152);
    hills.lineTo(frame.bottomRight());
    hills.closeSubpath();
    p.setBrush(QColor(0x2f, 0x6b, 0x4f));
    p.drawPath(hills);
    // Clipping is turned off before the play mark so it can spill over the strip. The circle
    // reaches x and y 240, past the strip's bottom at 220.
    p.setClipping(false);
    // Play mark.
    p.setBrush(QColor(0xff, 0xff, 0xff, 230));
    p.drawEllipse(QPointF(196, 196), 44, 44);
    QPainterPath play;
    play.moveTo(183, 174);
    play.lineTo(217, 196);
    play.lineTo(183, 218);
    play.closeSubpath();
    p.setBrush(QColor(0xe0, 0x4e, 0x39));
    p.drawPath(play);
    return image;
}

// The crest follows y = base + A·sin(x/wave + phase) + 0.45A·sin(x/(0.37·wave) + 2.1·phase), so it
// stays within base ± 1.45A. For example, base 430 and A 38 keep it between about 375 and 485. The
// path closes through the bottom corners, so filling it paints everything below the crest.
QPainterPath ridge(
    double width, double height, double base, double amplitude, double wave, double phase)
{
    QPainterPath path;
    path.moveTo(0, height);
    // The crest is sampled every 4 pixels and joined by straight lines. The line after the loop
    // ends the crest at exactly x = width, even when the width is not a multiple of 4.
    for (int x = 0; x <= int(width); x += 4) {
        const double y = base + amplitude * std::sin(x / wave + phase)
            + amplitude * 0.45 * std::sin(x / (wave * 0.37) + phase * 2.1);
        path.lineTo(x, y);
    }
    path.lineTo(width, height);
    path.closeSubpath();
    return path;
}

QImage sunsetHills()
{
    const int w = 1280, h = 720;
    QImage image(w, h, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The gradient ends at three quarters of the height. Below y 540 the default pad spread keeps
    // painting its last colour.
    QLinearGradient sky(0, 0, 0, h * 0.75);
    sky.setColorAt(0, QColor(0x1b, 0x1f, 0x4a));
    sky.setColorAt(0.45, QColor(0x7b, 0x3f, 0x8c));
    sky.setColorAt(0.78, QColor(0xf0, 0x79, 0x5a));
    sky.setColorAt(1, QColor(0xff, 0xd2, 0x7a));
    p.fillRect(image.rect(), sky);
    // The glow is centred on the sun and fades to full transparency at radius 260. It is filled
    // over the whole image, so it tints the sky around the sun.
    QRadialGradient glow(QPointF(880, 470), 260);
    glow.setColorAt(0, QColor(255, 236, 170, 220));
    glow.setColorAt(1, QColor(255, 236, 170, 0));
    p.fillRect(image.rect(), glow);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xff, 0xf1, 0xc4));
    p.drawEllipse(QPointF(880, 470), 80, 80);
    const QColor layers[] = {QColor(0x9a, 0x5a, 0x8f), QColor(0x6d, 0x3b, 0x72),
        QColor(0x43, 0x24, 0x52), QColor(0x22, 0x14, 0x31)};
    // The ridges are drawn back to front. Each one is lower (base 430, 500, 570, 640), flatter (A
    // 38 down to 26), longer in wave and darker, so nearer hills cover farther ones.
    for (int i = 0; i < 4; ++i) {
        p.setBrush(layers[i]);
        p.drawPath(ridge(w, h, 430 + i * 70, 38 - i * 4, 130 + i * 40, i * 1.7));
    }
    p.setPen(QPen(QColor(0x22, 0x14, 0x31), 3, Qt::SolidLine, Qt::RoundCap));
    const QPointF birds[] = {{300, 200}, {350, 230}, {395, 190}, {520, 260}};
    // Each bird is two quadratic curves meeting at its point. They are stroked with round caps,
    // and the empty brush stops the curves from being filled.
    for (const QPointF& b : birds) {
        QPainterPath bird;
        bird.moveTo(b + QPointF(-16, -6));
        bird.quadTo(b + QPointF(-8, -12), b);
        bird.quadTo(b + QPointF(8, -12), b + QPointF(16, -6));
        p.setBrush(Qt::NoBrush);
        p.drawPath(bird);
    }
    return image;
}

QImage lighthouseNight()
{
    const int w = 600, h = 900;
    QImage image(w, h, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, h * 0.68);
    sky.setColorAt(0, QColor(0x07, 0x0b, 0x24));
    sky.setColorAt(1, QColor(0x2c, 0x41, 0x7a));
    p.fillRect(image.rect(), sky);
    // The std::mt19937 sequence is fixed by its seed, so reseeding with 2021 repeats the same
    // draws on every run.
    std::mt19937 random(2021);
    std::uniform_real_distribution<double> across(0, w), down(0, h * 0.6), size(0.6, 2.2);
    p.setPen(Qt::NoPen);
    // The stars fall only in the top 60 percent (y below 540), above the sea that starts at 0.68
    // of the height (y 612). Their alpha ranges from 120 to 249.
    for (int i = 0; i < 220; ++i) {
        p.setBrush(QColor(255, 255, 235, 120 + int(random() % 130)));
        const double r = size(random);
        p.drawEllipse(QPointF(across(random), down(random)), r, r);
    }
    QPainterPath moon;
    moon.addEllipse(QPointF(450, 150), 55, 55);
    QPainterPath bite;
    bite.addEllipse(QPointF(475, 130), 50, 50);
    p.setBrush(QColor(0xf6, 0xf0, 0xd0));
    // Subtracting the disc offset up and to the right leaves a crescent.
    p.drawPath(moon.subtracted(bite));
    // Sea.
    QLinearGradient sea(0, h * 0.68, 0, h);
    sea.setColorAt(0, QColor(0x1c, 0x2d, 0x5a));
    sea.setColorAt(1, QColor(0x06, 0x0c, 0x1e));
    p.fillRect(QRectF(0, h * 0.68, w, h * 0.32), sea);
    p.setPen(QPen(QColor(120, 150, 210, 90), 2));
    for (int i = 0; i < 26; ++i) {
        // Wave lines start at y 630 and step 10 each, plus a 0 to 6 jitter from (i·i) % 7. The
        // last one lies at 630 + 250 + 2 = 882, still inside the 900-pixel height. The (i·97) %
        // 500 term scatters their starting x.
        const double y = h * 0.7 + i * 10 + (i * i) % 7;
        const double x = double((i * 97) % 500);
        p.drawLine(QPointF(x, y), QPointF(x + 40 + (i % 5) * 15, y));
    }
    // Rocks and tower.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x12, 0x14, 0x1c));
    QPainterPath rocks;
    rocks.moveTo(60, h);
    rocks.cubicTo(90, 640, 260, 600, 330, 640);
    rocks.cubicTo(380, 650, 420, 720, 440, h);
    rocks.closeSubpath();
    p.drawPath(rocks);
    // The tower narrows from 80 pixels at its base (y 640) to 46 at its top (y 330).
    QPolygonF tower {{205, 640}, {285, 640}, {268, 330}, {222, 330}};
    p.setBrush(QColor(0xee, 0xea, 0xe0));
    p.drawPolygon(tower);
    p.setBrush(QColor(0xc8, 0x32, 0x2e));
    for (int band = 0; band < 3; ++band) {
        const double top = 370 + band * 95, bottom = top + 45;
        // The lambda interpolates the tower's sloping sides so each band follows the taper. At y
        // 330 it gives 222 and 268, and at y 640 it gives 205 and 285. For band 0's top at y 370,
        // t is about 0.129 and the left edge is about 219.8.
        const auto edge = [&](double y, bool left) {
            const double t = (y - 330) / (640 - 330);
            return left ? 222 - 17 * t : 268 + 17 * t;
        };
        p.drawPolygon(QPolygonF {{edge(top, true), top}, {edge(top, false), top},
            {edge(bottom, false), bottom}, {edge(bottom, true), bottom}});
    }
    // The beam runs from the lamp to the left edge between y 210 and 330. Its gradient fades along
    // x, from alpha 170 at the lamp to 0 at x 0. It is drawn before the lamp room, so the room
    // covers its apex.
    QPolygonF beam {{245, 300}, {0, 210}, {0, 330}};
    QLinearGradient beamFade(245, 0, 0, 0);
    beamFade.setColorAt(0, QColor(255, 240, 170, 170));
    beamFade.setColorAt(1, QColor(255, 240, 170, 0));
    p.setBrush(beamFade);
    p.drawPolygon(beam);
    p.setBrush(QColor(0x30, 0x30, 0x38));
    p.drawRect(QRectF(214, 318, 62, 14));
    p.setBrush(QColor(0xff, 0xe9, 0x8f));
    p.drawRect(QRectF(222, 282, 46, 36));
    p.setBrush(QColor(0x30, 0x30, 0x38));
    p.drawPolygon(QPolygonF {{216, 282}, {274, 282}, {245, 255}});
    return image;
}

QImage autumnForest()
{
    const int w = 800, h = 600;
    QImage image(w, h, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, h * 0.6);
    sky.setColorAt(0, QColor(0x9c, 0xc9, 0xe8));
    sky.setColorAt(1, QColor(0xf4, 0xe6, 0xc8));
    p.fillRect(image.rect(), sky);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x8a, 0x9a, 0x4a));
    p.drawPath(ridge(w, h, 430, 12, 160, 0.5));
    p.setBrush(QColor(0x6b, 0x7a, 0x33));
    p.drawPath(ridge(w, h, 480, 10, 120, 2.0));
    // Each tree and leaf blob consumes draws in a fixed order. Adding or reordering a random()
    // call shifts every tree after it.
    std::mt19937 random(1031);
    const QColor leaves[] = {QColor(0xd9, 0x5b, 0x2b), QColor(0xe8, 0x9a, 0x2c),
        QColor(0xf2, 0xc1, 0x3a), QColor(0xb8, 0x3a, 0x26), QColor(0x9c, 0x6b, 0x2a)};
    for (int tree = 0; tree < 9; ++tree) {
        // Tree x is 50 + 88·tree plus 0 to 29. The base is 470 to 529 and the height 170 to 289.
        // The trunk rises 0.55 of the height from the base.
        const double x = 50 + tree * 88 + double(random() % 30);
        const double base = 470 + double(random() % 60);
        const double height = 170 + double(random() % 120);
        p.setBrush(QColor(0x4a, 0x33, 0x22));
        p.drawRect(QRectF(x - 6, base - height * 0.55, 12, height * 0.55));
        for (int blob = 0; blob < 14; ++blob) {
            const QColor c = leaves[random() % 5];
            p.setBrush(c);
            // Leaf blobs land within ±45 pixels across and from 60 above to 39 below the crown
            // point (base − 0.6·height). Their radius is 18 to 37.
            const double bx = x + double(int(random() % 90) - 45);
            const double by = base - height * 0.6 + double(int(random() % 100) - 60);
            const double r = 18 + double(random() % 20);
            p.drawEllipse(QPointF(bx, by), r, r);
        }
    }
    return image;
}

QImage oceanWaves()
{
    const int w = 640, h = 400;
    QImage image(w, h, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(image.rect(), QColor(0xf1, 0xe7, 0xd0));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xd8, 0x5a, 0x3c));
    p.drawEllipse(QPointF(520, 90), 42, 42);
    const QColor blues[] = {QColor(0x8d, 0xb8, 0xd4), QColor(0x4f, 0x86, 0xb5),
        QColor(0x2a, 0x5a, 0x8f), QColor(0x17, 0x36, 0x63), QColor(0x0c, 0x22, 0x44)};
    // The layers are drawn from the top band down, so each lower, darker one covers the foot of
    // the one before.
    for (int i = 0; i < 5; ++i) {
        const double base = 170 + i * 48;
        p.setBrush(blues[i]);
        p.drawPath(ridge(w, h, base, 22, 42 + i * 8, i * 0.9));
        // Foam along the crest.
        p.setBrush(QColor(255, 255, 255, 200));
        // Foam starts at (i·37) % 60, staggering the specks from layer to layer, and repeats every
        // 60 pixels.
        for (int x = (i * 37) % 60; x < w; x += 60) {
            // This repeats ridge()'s formula with the same base, amplitude, wave and phase as the
            // call above, so the foam sits on that crest. Both must change together. The 42.0
            // keeps the division in floating point, as ridge()'s double wave does.
            const double y = base + 22 * std::sin(x / (42.0 + i * 8) + i * 0.9)
                + 22 * 0.45 * std::sin(x / ((42.0 + i * 8) * 0.37) + i * 0.9 * 2.1);
            p.drawEllipse(QPointF(x, y + 2), 6, 3);
        }
    }
    return image;
}

QImage citySkyline()
{
    const int w = 1024, h = 576;
    QImage image(w, h, QImage::Format_RGB32);
    QPainter p(&image);
    // Flat bands rather than gradients keep the PNG small.
    const QColor bands[]
        = {QColor(0x23, 0x1a, 0x4d), QColor(0x3b, 0x23, 0x63), QColor(0x5e, 0x2d, 0x74),
            QColor(0x8c, 0x3c, 0x7a), QColor(0xc0, 0x55, 0x76), QColor(0xe8, 0x7f, 0x6b)};
    for (int i = 0; i < 6; ++i) {
        // Six 70-pixel bands cover y 0 to 420. The next fill paints everything below.
        p.fillRect(QRect(0, i * 70, w, 70), bands[i]);
    }
    p.fillRect(QRect(0, 420, w, h - 420), QColor(0x1a, 0x12, 0x2a));
    std::mt19937 random(77);
    int x = 0;
    // Buildings are laid left to right with widths of 50 to 119 and heights of 120 to 379, all
    // standing on y 470. The last one may run past the right edge, where the image clips it.
    // Subtracting 4 from the width leaves a gap between neighbours.
    while (x < w) {
        const int bw = 50 + int(random() % 70);
        const int bh = 120 + int(random() % 260);
        const int top = 470 - bh;
        p.fillRect(QRect(x, top, bw - 4, bh), QColor(0x14, 0x10, 0x24));
        // Window rows step 18 pixels down to y 455, and columns step 14 while staying 14 pixels
        // short of the building's right side. Each window is lit with a one-in-three chance.
        for (int wy = top + 12; wy < 455; wy += 18) {
            for (int wx = x + 8; wx < x + bw - 14; wx += 14) {
                if (random() % 3 == 0) {
                    p.fillRect(QRect(wx, wy, 7, 9), QColor(0xff, 0xd8, 0x7a));
                }
            }
        }
        x += bw;
    }
    // The ground starts exactly at the buildings' feet (y 470) and hides their shared baseline.
    p.fillRect(QRect(0, 470, w, h - 470), QColor(0x10, 0x0c, 0x1c));
    // Eighteen reflection streaks, 3 pixels tall and 20 to 59 wide, are placed between y 480 and
    // 559 at alpha 140.
    for (int i = 0; i < 18; ++i) {
        const int rx = int(random() % unsigned(w));
        p.fillRect(QRect(rx, 480 + int(random() % 80), 20 + int(random() % 40), 3),
            QColor(0xff, 0xc8, 0x6a, 140));
    }
    return image;
}

QImage flowerPortrait()
{
    const int w = 720, h = 960;
    QImage image(w, h, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QRadialGradient back(QPointF(w / 2.0, h * 0.35), h * 0.8);
    back.setColorAt(0, QColor(0xfb, 0xf3, 0xe4));
    back.setColorAt(1, QColor(0x9f, 0xc5, 0xa8));
    p.fillRect(image.rect(), back);
    p.setPen(QPen(QColor(0x3e, 0x7a, 0x43), 14, Qt::SolidLine, Qt::RoundCap));
    QPainterPath stem;
    stem.moveTo(360, 960);
    stem.cubicTo(330, 800, 400, 600, 360, 380);
    p.setBrush(Qt::NoBrush);
    p.drawPath(stem);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x4f, 0x93, 0x52));
    // Side −1 puts a leaf at y 780 turned −35 degrees and offset 80 to the left. Side +1 puts one
    // at y 660 turned +35 degrees and offset 80 to the right. save() and restore() undo each
    // transform.
    for (int side = -1; side <= 1; side += 2) {
        p.save();
        p.translate(360, 720 - side * 60);
        p.rotate(side * 35);
        p.drawEllipse(QPointF(side * 80, 0), 85, 30);
        p.restore();
    }
    const QPointF centre(360, 360);
    // The outer ring of 12 petals, each 190 long, is drawn first. The inner ring of 10 petals,
    // each 130 long and turned a further 18 degrees, overlaps it. Each petal ellipse starts at the
    // centre, reaches out its length and is 0.34 of its length wide.
    for (int ring = 0; ring < 2; ++ring) {
        const int petals = ring == 0 ? 12 : 10;
        const double length = ring == 0 ? 190 : 130;
        // A gradient radius of length + 20 runs the colour change out past each petal tip.
        QRadialGradient petal(centre, length + 20);
        petal.setColorAt(0, ring == 0 ? QColor(0xe8, 0x4a, 0x5f) : QColor(0xf4, 0x8f, 0x9a));
        petal.setColorAt(1, ring == 0 ? QColor(0xf6, 0xa1, 0xb0) : QColor(0xfd, 0xd5, 0xda));
        p.setBrush(petal);
        for (int i = 0; i < petals; ++i) {
            p.save();
            p.translate(centre);
            p.rotate(i * 360.0 / petals + ring * 18);
            p.drawEllipse(QRectF(0, -length * 0.17, length, length * 0.34));
            p.restore();
        }
    }
    QRadialGradient heart(centre, 60);
    heart.setColorAt(0, QColor(0xff, 0xd8, 0x4a));
    heart.setColorAt(1, QColor(0xc7, 0x7a, 0x1e));
    p.setBrush(heart);
    p.drawEllipse(centre, 55, 55);
    return image;
}

} // namespace

int main(int argc, char* argv[])
{
    // The offscreen platform must be set before the QGuiApplication is constructed, so the program
    // runs with no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // argc is checked after construction because QGuiApplication takes argc by reference and
    // removes the arguments it recognises as its own.
    if (argc != 3) {
        std::fprintf(stderr, "usage: stillreel-artwork <data folder> <samples folder>\n");
        return 2;
    }
    const QString data = QString::fromLocal8Bit(argv[1]);
    const QString samples = QString::fromLocal8Bit(argv[2]);
    QDir().mkpath(data);
    QDir().mkpath(samples);

    bool ok = true;
    QFile cursor(data + QStringLiteral("/HAND-M.CUR"));
    // The hotspot (12, 2) is the fingertip: the index finger spans x 9.5 to 14.5, centred on 12,
    // and its top is at y 1.5.
    const QByteArray cursorBytes = encodeCursorFile(handCursor(), QPoint(12, 2));
    // The cursor counts as written only if the file opened and every encoded byte was written.
    ok = cursor.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && cursor.write(cursorBytes) == cursorBytes.size();
    cursor.close();
    // The && chain stops writing at the first failure, so later files are left unwritten and the
    // exit code is 1.
    ok = ok && save(dragPointer(), data + QStringLiteral("/drag.ico"), "ICO");
    ok = ok && save(appIcon(), data + QStringLiteral("/stillreel-studio.png"), "PNG");
    for (const int size : {16, 22, 24, 32, 48, 64, 128}) {
        // Both %1 markers take the size, giving folders such as icons/16x16.
        const QString folder = data + QStringLiteral("/icons/%1x%1").arg(size);
        ok = ok && QDir().mkpath(folder)
            && save(appIcon(size), folder + QStringLiteral("/stillreel-studio.png"), "PNG");
    }
    ok = ok && save(sunsetHills(), samples + QStringLiteral("/Sunset Hills.jpg"), "JPEG", 88);
    ok = ok && save(lighthouseNight(), samples + QStringLiteral("/Lighthouse.png"), "PNG");
    // GIF has no writer in Qt: the script turns this one into a GIF.
    ok = ok && save(autumnForest(), samples + QStringLiteral("/Autumn Forest.png"), "PNG");
    // Converting to Format_Indexed8 with ThresholdDither makes a paletted bitmap without dither
    // noise.
    ok = ok
        && save(oceanWaves().convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither),
            samples + QStringLiteral("/Ocean Waves.bmp"), "BMP");
    ok = ok && save(citySkyline(), samples + QStringLiteral("/City Lights.png"), "PNG");
    ok = ok && save(flowerPortrait(), samples + QStringLiteral("/Garden Flower.jpg"), "JPEG", 88);
    // The exit code is 0 only when every file was written.
    return ok ? 0 : 1;
}
