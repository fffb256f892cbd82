// Form1's Music frame: the files under the show, how they fit it, and the show's length.

#include "core/errorbox.h"
#include "core/settings.h"
#include "engine/soundtrack.h"
#include "engine/timing.h"
#include "form1.h"
#include "imagelist/imagelistmodel.h"
#include "imagelist/imagelistview.h"
#include "platform/dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <optional>

namespace stillreel {

namespace {

const QString kMusicDialogTitle = QStringLiteral("Choose Music Files");
// Pairs of a description and its patterns are separated by '|'; the second pair lets the dialog
// show files of any type.
const QString kMusicFilter
    = QStringLiteral("Music Files (*.mp3;*.ogg;*.opus;*.oga;*.flac;*.wav;*.m4a;*.aac)|"
                     "*.mp3;*.ogg;*.opus;*.oga;*.flac;*.wav;*.m4a;*.aac|All Files (*)|*");
// Shown whenever no length can be worked out: a music file could not be read, or the delay fields
// give no timing.
const QString kUnknownLength = QStringLiteral("Length: \u2014");

// Used when the stored fade-out is missing, not a number, or outside the spin box's range.
constexpr int kDefaultFadeOutSeconds = 2;

// The wait pointer over the whole program while music files are read.
class WaitPointer {
public:
    // The cursor pushed here is popped by the destructor, so it comes back even if reading the
    // files throws; copies are deleted so that each push has exactly one pop.
    WaitPointer() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitPointer() { QGuiApplication::restoreOverrideCursor(); }
    WaitPointer(const WaitPointer&) = delete;
    WaitPointer& operator=(const WaitPointer&) = delete;
};

// The timing the delay fields ask for, as the create command reads them; nullopt when they
// give none.
std::optional<FrameTiming> askedTiming(bool option1, const QString& text1, const QString& text2)
{
    // Option1 reads Text1 as a pause per picture; otherwise Text2 is read as images per second. A
    // field that is not a number, or a pause that choosePause rejects, gives no timing.
    if (option1) {
        const std::optional<double> pause = readFieldNumber(text1);
        if (!pause) {
            return std::nullopt;
        }
        const std::optional<TimingChoice> choice = choosePause(*pause);
        if (!choice) {
            return std::nullopt;
        }
        return choice->timing;
    }
    const std::optional<double> perSecond = readFieldNumber(text2);
    if (!perSecond) {
        return std::nullopt;
    }
    return chooseImagesPerSecond(*perSecond).timing;
}

} // namespace

std::vector<QString> splitMusicPaths(const QString& text)
{
    // Empty and blank pieces are dropped: " a.mp3 ;; b.ogg;" gives {"a.mp3", "b.ogg"}, and empty
    // text gives no paths.
    std::vector<QString> paths;
    for (const QString& part : text.split(QLatin1Char(';'))) {
        const QString path = part.trimmed();
        if (!path.isEmpty()) {
            paths.push_back(path);
        }
    }
    return paths;
}

QString musicFilesText(const QString& dialogAnswer)
{
    // The answer is NUL-separated: a single pick is one full path, and several picks are the
    // folder followed by the names. So "/m", "a.mp3", "b.ogg" becomes "/m/a.mp3;/m/b.ogg" in
    // native separators, and an empty answer becomes an empty string.
    const QStringList parts = dialogAnswer.split(QChar(u'\0'), Qt::SkipEmptyParts);
    if (parts.size() <= 1) {
        return parts.isEmpty() ? QString() : parts.first();
    }
    const QDir folder(parts.first());
    QStringList paths;
    for (qsizetype i = 1; i < parts.size(); ++i) {
        paths << QDir::toNativeSeparators(folder.filePath(parts[i]));
    }
    return paths.join(QLatin1Char(';'));
}

void Form1::connectMusicHandlers()
{
    connect(PushButtonMusic, &QPushButton::clicked, this, [this] { PushButtonMusic_Click(); });
    // Typing only stores the text; the files are read once it is finished.
    connect(TextMusic, &QLineEdit::textChanged, this,
        [this] { WriteSetting(key::kMusicFiles, TextMusic->text()); });
    // Leaving the box reads the files again: one may have been replaced meanwhile.
    connect(TextMusic, &QLineEdit::editingFinished, this, [this] {
        // Clearing done makes updateShowLength read the files again even though the text has not
        // changed.
        m_musicProbe.done = false;
        updateShowLength();
    });
    connect(ComboFit, &QComboBox::currentIndexChanged, this, [this](int index) {
        WriteSetting(key::kMusicFit, QString::number(index));
        musicFitChanged();
    });
    connect(CheckLoop, &QCheckBox::toggled, this,
        [this](bool on) { WriteSetting(key::kMusicLoop, booleanText(on)); });
    connect(SpinFadeOut, &QSpinBox::valueChanged, this,
        [this](int seconds) { WriteSetting(key::kMusicFadeOut, QString::number(seconds)); });

    // The length follows the list and the delay fields.
    const auto update = [this] { updateShowLength(); };
    connect(Text1, &QLineEdit::textChanged, this, update);
    connect(Text2, &QLineEdit::textChanged, this, update);
    connect(Option1, &QRadioButton::toggled, this, update);
    ImageListModel& list = ListView1->model();
    connect(&list, &QAbstractItemModel::rowsInserted, this, update);
    connect(&list, &QAbstractItemModel::rowsRemoved, this, update);
    connect(&list, &QAbstractItemModel::modelReset, this, update);
    // Sets the enabled state and the length label from the fields as they stand once the handlers
    // are connected.
    musicFitChanged();
}

void Form1::musicFitChanged()
{
    // Index 0 fits the music to the pictures and index 1 fits the pictures to the music, matching
    // musicChoice.
    const bool toPictures = ComboFit->currentIndex() == 0;
    // Music fitted to the pictures is the only kind that can end early or late.
    CheckLoop->setEnabled(toPictures);
    LabelFadeOut->setEnabled(toPictures);
    SpinFadeOut->setEnabled(toPictures);
    updateShowLength();
}

void Form1::restoreMusicFields()
{
    TextMusic->setText(ReadSetting(key::kMusicFiles));
    bool ok = false;
    // A stored index that is not a number or is out of the combo's range falls back to 0.
    const int fit = ReadSetting(key::kMusicFit, QStringLiteral("0")).trimmed().toInt(&ok);
    ComboFit->setCurrentIndex(ok && fit >= 0 && fit < ComboFit->count() ? fit : 0);
    bool loop = false;
    try {
        loop = parseBoolean(ReadSetting(key::kMusicLoop, booleanText(false)));
    } catch (const StatementError&) {
        loop = false; // a value of no Boolean: the default
    }
    CheckLoop->setChecked(loop);
    // No default is passed here, so an empty setting fails toInt and the fade falls back to
    // kDefaultFadeOutSeconds.
    const int fade = ReadSetting(key::kMusicFadeOut).trimmed().toInt(&ok);
    SpinFadeOut->setValue(ok && fade >= SpinFadeOut->minimum() && fade <= SpinFadeOut->maximum()
            ? fade
            : kDefaultFadeOutSeconds);
    updateShowLength();
}

MusicChoice Form1::musicChoice() const
{
    MusicChoice choice;
    choice.paths = splitMusicPaths(TextMusic->text());
    choice.fit.fit
        = ComboFit->currentIndex() == 1 ? MusicFit::PicturesToMusic : MusicFit::MusicToPictures;
    choice.fit.loop = CheckLoop->isChecked();
    // The value is widened before it is multiplied, so 2 seconds becomes 2000 milliseconds.
    choice.fit.fadeOutMilliseconds = int64_t(SpinFadeOut->value()) * 1000;
    return choice;
}

void Form1::PushButtonMusic_Click()
{
    const FileDialogAnswer answer = m_dialogs.openFiles(kMusicDialogTitle, kMusicFilter);
    const QString text = musicFilesText(answer.fileName);
    if (answer.bufferTooSmall || text.isEmpty()) {
        return;
    }
    TextMusic->setText(text);
    m_musicProbe.done = false;
    updateShowLength();
}

void Form1::updateShowLength()
{
    const MusicChoice choice = musicChoice();
    const QString text = TextMusic->text();
    // The probe is cached and only rerun when it has been invalidated or the text differs from the
    // text it read. Edits to the list or the delay fields therefore do not reread the files.
    if (!m_musicProbe.done || m_musicProbe.text != text) {
        // Clears ok, failedPath, reason and samples left by the previous probe. With no paths, no
        // file is opened.
        m_musicProbe = {};
        m_musicProbe.text = text;
        m_musicProbe.done = true;
        if (!choice.paths.empty()) {
            WaitPointer wait;
            std::vector<MusicTrack> tracks;
            m_musicProbe.ok = probeMusicFiles(
                choice.paths, tracks, m_musicProbe.failedPath, m_musicProbe.reason);
            // Samples are summed only when every file was read; a failed probe counts none.
            m_musicProbe.samples = m_musicProbe.ok ? totalSamples(tracks) : 0;
        }
    }

    if (!m_musicProbe.ok) {
        const QString problem = QDir::toNativeSeparators(m_musicProbe.failedPath)
            + QStringLiteral(" ") + m_musicProbe.reason;
        LabelLength->setText(kUnknownLength);
        // The label shows only the file name with the reason, and the tooltip gives the full
        // native path.
        LabelMusicProblem->setText(QFileInfo(m_musicProbe.failedPath).fileName()
            + QStringLiteral(" ") + m_musicProbe.reason);
        LabelMusicProblem->setToolTip(problem);
        return;
    }
    LabelMusicProblem->clear();
    LabelMusicProblem->setToolTip({});

    const std::optional<FrameTiming> timing
        = askedTiming(Option1->isChecked(), Text1->text(), Text2->text());
    const int64_t pictures = ListView1->Count();
    if (!timing) {
        LabelLength->setText(kUnknownLength);
        return;
    }
    const SoundPlan plan
        = planSound(pictures, *timing, choice.silent() ? 0 : m_musicProbe.samples, choice.fit);
    // The length is taken from the plan's timing and frame count, not from the timing that was
    // asked for.
    LabelLength->setText(QStringLiteral("Length: ") + showLength(plan.timing, plan.frames).text());
}

} // namespace stillreel
