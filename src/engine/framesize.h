#pragma once

// The size every frame of a video takes, in both roads: the upright size of largest area
// among the pictures that read, the first of equal areas. Area, not width, so a tall picture
// can set the size; the first of a tie, so the list's order decides and not the sort of sizes.

#include <QSize>
#include <QtGlobal>
#include <vector>

namespace stillreel {

// Takes the sizes one at a time, for callers that read them as they go.
class FrameSizeSurvey {
public:
    FrameSizeSurvey() = default;
    // Starts from a size already found; a later size must beat its area.
    explicit FrameSizeSurvey(QSize start);

    // upright: the size after any EXIF turn. True when it became the largest so far.
    bool add(QSize upright);
    // QSize() while no size of positive area has come.
    QSize size() const { return m_size; }

private:
    QSize m_size;
    qint64 m_area = 0;
};

// The survey over a whole list of upright sizes.
QSize largestUprightSize(const std::vector<QSize>& sizes);

} // namespace stillreel
