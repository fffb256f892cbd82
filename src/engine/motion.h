#pragma once

// The motion renderer: the frames of a moving slideshow, drawn at a video frame rate from the
// pictures and their schedule. Each picture is decoded once, at the size its motion needs and
// never larger than it is stored, and kept while frames need it: a few pictures at a time,
// however long the show. Pan and zoom moves a window over the picture at sub-pixel positions
// (cubic sampling, never rounded to whole pixels), eased at both ends, always inside the
// picture. Frames come out as the stream takes them: 24-bit, bottom-up, rows padded to four.

#include "motionschedule.h"
#include "platform/aviservice.h"

#include <QImage>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace stillreel {

// What surrounds a picture whose shape differs from the frame's.
enum class MotionFill {
    Black, // fitted whole on black, as a still slideshow shows it
    Crop, // enlarged to cover the frame, the overhang cut off
    Blur, // fitted whole over itself enlarged to cover, blurred and darkened
};

struct MotionOptions {
    bool panZoom = false;
    MotionFill fill = MotionFill::Black;
};

// Pan and zoom never shows less than 1 / kMaxZoom of the picture's width.
constexpr double kMaxZoom = 1.12;

// One picture's move: zoom from one factor to the other while the window's centre drifts
// from the middle by `drift` times the room the zoom leaves (each component within
// -0.5..0.5, so the window stays inside).
struct PanZoomMove {
    double zoomFrom = 1;
    double zoomTo = 1;
    double driftX = 0;
    double driftY = 0;
};

// The move of the picture at this place in the list: zooming in and out by turns, drifting
// each time another way, the same for the same place in every run.
PanZoomMove panZoomMove(int picture);

// 0 to 1 with no speed at either end.
double eased(double progress);

// The part of `base` shown at `progress` (0..1) of the move.
QRectF panZoomWindow(const QRectF& base, const PanZoomMove& move, double progress);

// Where a picture of the given upright size lands in the frame (`drawn`), what part of it
// fills that place with no zoom (`base`, as fractions of the picture), and the size to
// decode it at: the drawn size enlarged by the zoom, never more than the picture holds.
struct MotionLayout {
    QRect drawn;
    QRectF base;
    QSize decoded;
};
MotionLayout motionLayout(QSize upright, QSize frame, const MotionOptions& options);

// A picture ready to be drawn into frames.
struct MotionPicture {
    // Upright, at the layout's decoded size or smaller, as 32-bit pixels (blue, green, red,
    // unused) with each row's first pixel once more on its left and its last twice more on
    // its right: the four pixels around any place in a row lie side by side.
    QSize size;
    std::vector<uint32_t> pixels;
    qsizetype rowPixels = 0; // size.width() + 3
    QRect drawn;
    QRectF base; // in the image's pixels
    PanZoomMove move;
    std::vector<uint8_t> background; // the blurred fill as a whole frame, for MotionFill::Blur
    QString why; // the reason when the picture could not be read
    bool partial = false; // a damaged JPEG of which only a part could be decoded
};

// Prepares a picture from its file for the frame and options.
std::shared_ptr<const MotionPicture> prepareMotionPicture(
    const QString& path, int index, QSize frame, const MotionOptions& options);

// The pictures of one show, prepared when first asked for and kept while they are near the
// frames being drawn. Shared by the renderers of every thread; each picture is prepared once
// even when two threads ask for it together.
class MotionPictures {
public:
    MotionPictures(QStringList paths, QSize frame, MotionOptions options);

    // Picture i, prepared; its `why` says when it could not be read.
    std::shared_ptr<const MotionPicture> picture(int index);
    QSize frame() const { return m_frame; }
    const MotionOptions& options() const { return m_options; }
    const QStringList& paths() const { return m_paths; }

private:
    // The current and next picture of two threads' frames, with one to spare.
    static constexpr size_t kKept = 4;

    QStringList m_paths;
    QSize m_frame;
    MotionOptions m_options;
    std::mutex m_mutex;
    std::map<int, std::shared_future<std::shared_ptr<const MotionPicture>>> m_kept;
};

// Draws frames of a schedule. One per thread (it owns its scratch buffers); any number may
// share the schedule and the pictures.
class MotionRenderer {
public:
    MotionRenderer(const MotionSchedule& schedule, MotionPictures& pictures);

    // Frame k into dibImageSize(frame) bytes at dib; false with the reason when a picture
    // it shows could not be read (failedPicture() says which).
    bool render(int64_t k, uint8_t* dib, QString& error);
    // Frame k is frame k - 1 again, to the byte: a writer may store a repeat instead.
    bool repeatsPrevious(int64_t k) const;
    // What frame k is to a codec that predicts between frames.
    avi::FrameRole role(int64_t k) const;
    int failedPicture() const { return m_failed; }

private:
    bool draw(int picture, double progress, uint8_t* dib, QString& error);
    void sample(const MotionPicture& picture, const QRectF& window, uint8_t* dib);

    const MotionSchedule& m_schedule;
    MotionPictures& m_pictures;
    int m_failed = -1;
    std::vector<uint8_t> m_second; // the incoming picture of a crossfade
    std::vector<uint8_t> m_still; // the last still frame drawn, of picture m_stillPicture
    int m_stillPicture = -1;
    std::vector<int32_t> m_columnStarts; // the first of each frame column's four pixels
    std::vector<int16_t> m_columnWeights; // their weights, four to a column
    std::vector<int16_t> m_rows[4]; // four source rows, interpolated across
};

} // namespace stillreel
