// Form1's Motion frame: crossfades, pan and zoom, the fill around pictures and the frame rate
// of a moving show.

#include "core/errorbox.h"
#include "core/settings.h"
#include "form1.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QtMath>
#include <algorithm>
#include <cmath>

namespace stillreel {

namespace {

// Settings are written with a "." whatever the user's locale, so a store moved between
// desktops reads the same.
QString secondsText(double seconds)
{
    return QString::number(seconds, 'g', 6);
}

} // namespace

void Form1::connectMotionHandlers()
{
    connect(SpinCrossfade, &QDoubleSpinBox::valueChanged, this, [this](double seconds) {
        WriteSetting(key::kMotionCrossfade, secondsText(seconds));
        motionChanged();
    });
    connect(CheckPanZoom, &QCheckBox::toggled, this, [this](bool on) {
        WriteSetting(key::kMotionPanZoom, booleanText(on));
        motionChanged();
    });
    connect(ComboFill, &QComboBox::currentIndexChanged, this, [this](int index) {
        WriteSetting(key::kMotionFill, QString::number(index));
        motionChanged();
    });
    connect(ComboRate, &QComboBox::currentIndexChanged, this,
        [this] { WriteSetting(key::kMotionRate, ComboRate->currentText()); });
    motionChanged();
}

void Form1::motionChanged()
{
    // A still slideshow has one frame per picture: the rate of a moving one means nothing.
    const bool on = motionChoice().on;
    LabelRate->setEnabled(on);
    ComboRate->setEnabled(on);
}

void Form1::restoreMotionFields()
{
    bool ok = false;
    const double seconds = ReadSetting(key::kMotionCrossfade).trimmed().toDouble(&ok);
    SpinCrossfade->setValue(
        ok && std::isfinite(seconds) && seconds >= 0 && seconds <= SpinCrossfade->maximum()
            ? seconds
            : 0);
    bool panZoom = false;
    try {
        panZoom = parseBoolean(ReadSetting(key::kMotionPanZoom, booleanText(false)));
    } catch (const StatementError&) {
        panZoom = false; // a value of no Boolean: the default
    }
    CheckPanZoom->setChecked(panZoom);
    const int fill = ReadSetting(key::kMotionFill, QStringLiteral("0")).trimmed().toInt(&ok);
    ComboFill->setCurrentIndex(ok && fill >= 0 && fill < ComboFill->count() ? fill : 0);
    const int rate = ComboRate->findText(ReadSetting(key::kMotionRate).trimmed());
    ComboRate->setCurrentIndex(
        rate >= 0 ? rate : ComboRate->findText(QString::number(kDefaultMotionRate)));
    motionChanged();
}

MotionChoice Form1::motionChoice() const
{
    MotionChoice choice;
    choice.crossfadeMilliseconds = qRound64(SpinCrossfade->value() * 1000);
    choice.options.panZoom = CheckPanZoom->isChecked();
    switch (ComboFill->currentIndex()) {
    case 1: choice.options.fill = MotionFill::Crop; break;
    case 2: choice.options.fill = MotionFill::Blur; break;
    default: choice.options.fill = MotionFill::Black; break;
    }
    choice.rate = ComboRate->currentText().toUInt();
    if (std::find(std::begin(kMotionRates), std::end(kMotionRates), choice.rate)
        == std::end(kMotionRates)) {
        choice.rate = kDefaultMotionRate;
    }
    choice.on = choice.crossfadeMilliseconds > 0 || choice.options.panZoom
        || choice.options.fill != MotionFill::Black;
    return choice;
}

} // namespace stillreel
