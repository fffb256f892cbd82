#include "progressbar.h"

#include <algorithm>
#include <cmath>

namespace stillreel {

ProgressBar::ProgressBar(QWidget* parent)
    : QProgressBar(parent)
    , m_text(QStringLiteral("Progress Bar"))
{
    setRange(0, kProgressRange);
    QProgressBar::setValue(0);
    setTextVisible(true);
    setAlignment(Qt::AlignCenter);
}

void ProgressBar::setValue(double value)
{
    m_value = value;
    // A value beyond the range is kept as given but drawn at the nearest end.
    const double shown = std::clamp(value, double(minimum()), double(maximum()));
    QProgressBar::setValue(int(std::lround(shown)));
}

void ProgressBar::setMax(int maximumValue)
{
    // A new maximum starts a new count. The bar goes back to its start before the range
    // changes: the old value measured against the new maximum would draw a bar it never
    // reached (a half-way bar shown full for a moment).
    setValue(0);
    setMaximum(std::max(maximumValue, 1));
}

void ProgressBar::setText(const QString& text)
{
    m_text = text;
    update();
}

} // namespace stillreel
