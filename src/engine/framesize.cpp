#include "framesize.h"

namespace stillreel {

namespace {
// In 64 bits: two sizes each within int multiply past int's range.
qint64 areaOf(QSize size)
{
    return qint64(size.width()) * qint64(size.height());
}
} // namespace

FrameSizeSurvey::FrameSizeSurvey(QSize start)
    : m_size(start)
    , m_area(areaOf(start))
{ }

bool FrameSizeSurvey::add(QSize upright)
{
    const qint64 area = areaOf(upright);
    if (area <= m_area) {
        return false;
    }
    m_area = area;
    m_size = upright;
    return true;
}

QSize largestUprightSize(const std::vector<QSize>& sizes)
{
    FrameSizeSurvey survey;
    for (const QSize size : sizes) {
        survey.add(size);
    }
    return survey.size();
}

} // namespace stillreel
