#pragma once

// Frame files in the work folder: their kind by name, writing one, the survey of their sizes and
// the redraw of every frame file at the common size.

#include <QImage>
#include <QSize>
#include <QString>
#include <optional>

namespace stillreel {

class CreateHost;
class FrameMakerPool;

enum class ImageKind { Bitmap, Png, Picture };

// By the text after the last "." of the path, letter case ignored; that text may reach back
// into a folder name when the file name has no point.
ImageKind imageKind(const QString& path);

// Saves an image as a 24-bit bitmap frame file; empty on success, else the reason.
QString saveFrame(const QImage& image, const QString& path);

// The frame survey: the size of the frame file of largest area among frame files 1..count
// (the first wins a tie); missing or unreadable frame files are passed over. Reads headers
// only. height and width stay as they were when no frame file is readable.
// The size of a frame file as the survey takes it: a plain bitmap's from its headers, anything
// else by its content.
std::optional<QSize> frameFileSize(const QString& path);
void FindFrameSize(const QString& workFolder, qint64 count, int& height, int& width);

// Draws a frame file at the size the video is expected to take, beside it, while the list
// is still being converted; FitFramesToSize puts it in the frame file's place when the video
// takes that size, and draws the frame anew when it does not. Nothing when the frame file
// has that size already or cannot be drawn.
void fitFrameAhead(const QString& path, QSize size, FrameMakerPool& makers);

// Redraws frame files 1..count at height x width, moving the progress from 20 to 50. A frame
// file that cannot be read or rewritten is removed, so no frame of another size reaches the
// video. Stops early, without fitting any further frame, once the host is abandoned.
// The frames are drawn by makers from `makers`, which must outlive the call. Returns the
// number of frame files fitted or kept.
qint64 FitFramesToSize(CreateHost& host, const QString& workFolder, qint64 count, int height,
    int width, FrameMakerPool& makers);

} // namespace stillreel
