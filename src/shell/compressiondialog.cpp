/*
 * Builds the dialog in which the user picks a file type, a video codec and its settings, and turns
 * that choice into compression options and saved settings. Codecs that refuse the frame size or
 * the chosen file type are disabled in the list, with their reasons in the tooltips and in a note
 * below it. m_wanted keeps the codec the user last picked, so it is selected again whenever a file
 * type takes it. Signals are wired before markUsableCodecs, loadChoice and updateControls run, so
 * a saved file type passes through fileTypeChanged. updateControls derives the controls' state
 * from the selected usable row, which options and rememberChoice read too.
 */
#include "compressiondialog.h"

#include "core/settings.h"
#include "platform/codecs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

namespace stillreel {

namespace {
// Each list row keeps its codec's handler code in Qt::UserRole. A null item or an unknown code
// gives nullptr.
const avi::CodecInfo* codecOfItem(const QListWidgetItem* item)
{
    return item ? avi::findCodecByHandler(item->data(Qt::UserRole).toUInt()) : nullptr;
}

// A setting that does not parse as an integer gives fallback, unclamped. One that parses is
// clamped, so a stored quality of 20000 reads as 10000.
int settingNumber(const QString& key, int fallback, int low, int high)
{
    bool ok = false;
    const int value = ReadSetting(key, QString::number(fallback)).toInt(&ok);
    return ok ? std::clamp(value, low, high) : fallback;
}
} // namespace

namespace {
// markUsableCodecs clears this flag on codecs that cannot take the frames, so a row with it set
// may be chosen.
bool usable(const QListWidgetItem* item)
{
    return (item->flags() & Qt::ItemIsEnabled) != 0;
}
} // namespace

CompressionDialog::CompressionDialog(unsigned flags, QWidget* parent, QSize frameSize)
    : QDialog(parent)
    , m_flags(flags)
    , m_frameSize(frameSize)
{
    setWindowTitle(QStringLiteral("Video Compression"));

    m_fileType = new QComboBox(this);
    m_fileType->setObjectName(QStringLiteral("fileType"));
    for (const media::Container type :
        {media::Container::Avi, media::Container::Mp4, media::Container::Matroska}) {
        // Each entry's data is the container's number, read back by fileType. AVI comes first and
        // stays the shown type until loadChoice picks another.
        m_fileType->addItem(media::containerName(type), int(type));
    }
    m_fileType->setToolTip(QStringLiteral(
        "AVI plays in desktop players; MP4 (H.264 or MPEG-4) on phones, TVs and web pages; "
        "Matroska takes every codec"));

    m_codecs = new QListWidget(this);
    for (const avi::CodecInfo& codec : avi::availableCodecs()) {
        auto* item = new QListWidgetItem(codec.displayName, m_codecs);
        item->setData(Qt::UserRole, codec.fccHandler);
    }
    // When no codec takes the frames, each codec's limit says how far they are off.
    m_noCodecLines = frameSize.isEmpty() ? QStringList()
                                         : avi::noCodecTakes(frameSize.width(), frameSize.height());
    // With m_noCodec set, the size note lists how far each codec's limit is off instead of the
    // refusals, and no note asks for another choice, since none would do.
    m_noCodec = !m_noCodecLines.isEmpty();
    m_sizeNote = new QLabel(this);
    m_sizeNote->setObjectName(QStringLiteral("sizeNote"));
    m_sizeNote->setWordWrap(true);
    m_choiceNote = new QLabel(this);
    m_choiceNote->setObjectName(QStringLiteral("choiceNote"));
    m_choiceNote->setWordWrap(true);
    m_choiceNote->setVisible(false);
    m_description = new QLabel(this);
    m_description->setWordWrap(true);

    m_quality = new QSlider(Qt::Horizontal, this);
    // The slider runs in hundredths: its label shows 7500 as 75.
    m_quality->setRange(0, 10000);
    m_quality->setSingleStep(100);
    m_quality->setPageStep(1000);
    m_qualityValue = new QLabel(this);

    m_keyFrames = new QCheckBox(QStringLiteral("Key frame every"), this);
    m_keyFrameEvery = new QSpinBox(this);
    m_keyFrameEvery->setRange(1, 10000);
    m_keyFrameEvery->setValue(25);
    m_keyFrameEvery->setSuffix(QStringLiteral(" frames"));

    m_dataRate = new QCheckBox(QStringLiteral("Data rate"), this);
    m_kilobytesPerSecond = new QSpinBox(this);
    m_kilobytesPerSecond->setRange(1, 1000000);
    m_kilobytesPerSecond->setValue(1000);
    m_kilobytesPerSecond->setSuffix(QStringLiteral(" KB/sec"));

    // Only the engine's Motion JPEG can put a photo's own data in a frame.
    m_keepPhotos = new QCheckBox(QStringLiteral("Keep photos that fit as they are"), this);
    m_keepPhotos->setObjectName(QStringLiteral("keepPhotos"));
    m_keepPhotos->setToolTip(QStringLiteral(
        "Motion JPEG only: a JPEG photo exactly the video's size, upright and baseline, goes "
        "into the video as it is, with no loss and much faster; other pictures are compressed "
        "as usual"));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("Quality:"), this), 0, 0);
    grid->addWidget(m_quality, 0, 1);
    grid->addWidget(m_qualityValue, 0, 2);
    grid->addWidget(m_keyFrames, 1, 0);
    grid->addWidget(m_keyFrameEvery, 1, 1);
    grid->addWidget(m_dataRate, 2, 0);
    grid->addWidget(m_kilobytesPerSecond, 2, 1);

    auto* fileTypeRow = new QHBoxLayout;
    fileTypeRow->addWidget(new QLabel(QStringLiteral("File type:"), this));
    fileTypeRow->addWidget(m_fileType, 1);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fileTypeRow);
    layout->addWidget(new QLabel(QStringLiteral("Compressor:"), this));
    layout->addWidget(m_codecs);
    layout->addWidget(m_choiceNote);
    layout->addWidget(m_sizeNote);
    layout->addWidget(m_description);
    layout->addLayout(grid);
    layout->addWidget(m_keepPhotos);
    layout->addWidget(buttons);

    // These controls exist only when the caller's flags offer them; options and rememberChoice
    // check the same flags.
    const bool offerKeyFrames = (flags & avi::kSaveOptionsKeyFrames) != 0;
    const bool offerDataRate = (flags & avi::kSaveOptionsDataRate) != 0;
    m_keyFrames->setVisible(offerKeyFrames);
    m_keyFrameEvery->setVisible(offerKeyFrames);
    m_dataRate->setVisible(offerDataRate);
    m_kilobytesPerSecond->setVisible(offerDataRate);

    m_ok = buttons->button(QDialogButtonBox::Ok);
    connect(m_codecs, &QListWidget::currentRowChanged, this, [this] { updateControls(); });
    // The codec chosen is the one wanted again when another file type is chosen.
    connect(m_codecs, &QListWidget::itemSelectionChanged, this, [this] {
        // Clearing the selection also lands here, but with no chosen item m_wanted keeps the codec
        // the user picked.
        if (const QListWidgetItem* item = chosenItem()) {
            m_wanted = item->data(Qt::UserRole).toUInt();
        }
        updateControls();
    });
    connect(m_fileType, &QComboBox::currentIndexChanged, this, [this] { fileTypeChanged(); });
    connect(m_keyFrames, &QCheckBox::toggled, this, [this] { updateControls(); });
    connect(m_dataRate, &QCheckBox::toggled, this, [this] { updateControls(); });
    connect(m_quality, &QSlider::valueChanged, this,
        [this](int value) { m_qualityValue->setText(QString::number(value / 100)); });

    // Codecs are marked usable before loadChoice selects one, and updateControls then sets the
    // controls from that selection.
    markUsableCodecs();
    loadChoice();
    updateControls();
}

QString CompressionDialog::refusalOf(const avi::CodecInfo& codec) const
{
    // A size refusal wins over a file type refusal, and an empty result means the codec is usable.
    // With no frame size, only the file type can refuse.
    const QString tooLarge = m_frameSize.isEmpty()
        ? QString()
        : avi::frameSizeRefusal(codec, m_frameSize.width(), m_frameSize.height());
    return tooLarge.isEmpty() ? avi::containerRefusal(codec, fileType()) : tooLarge;
}

media::Container CompressionDialog::fileType() const
{
    return media::Container(m_fileType->currentData().toInt());
}

void CompressionDialog::markUsableCodecs()
{
    QStringList refusals;
    for (int row = 0; row < m_codecs->count(); ++row) {
        QListWidgetItem* item = m_codecs->item(row);
        const avi::CodecInfo* codec = codecOfItem(item);
        const QString refusal = codec ? refusalOf(*codec) : QString();
        const Qt::ItemFlags choosable = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        // Flags are set both ways, so a codec refused under one file type becomes choosable again
        // under another.
        item->setFlags(refusal.isEmpty() ? item->flags() | choosable : item->flags() & ~choosable);
        // A usable codec shows its description and a refused one its reason. A row with no known
        // codec gets an empty tooltip.
        item->setToolTip(refusal.isEmpty() && codec ? codec->description : refusal);
        if (!refusal.isEmpty()) {
            refusals << refusal;
        }
    }
    // Several codecs refused for the same reason show it once.
    refusals.removeDuplicates();
    m_sizeNote->setText(
        refusals.isEmpty() ? QString() : (m_noCodec ? m_noCodecLines : refusals).join(u'\n'));
}

void CompressionDialog::fileTypeChanged()
{
    markUsableCodecs();
    // Reselects the wanted codec if the new file type takes it. Otherwise the list is left without
    // a choice, and the note below says why.
    selectCodec(m_wanted);
    const avi::CodecInfo* wanted = avi::findCodecByHandler(m_wanted);
    if (wanted && !chosenItem() && !m_noCodec) {
        m_choiceNote->setText(refusalOf(*wanted) + QStringLiteral(". Choose another codec."));
    }
    m_choiceNote->setVisible(wanted && !chosenItem() && !m_noCodec);
    updateControls();
}

void CompressionDialog::selectFileType(media::Container container)
{
    const int index = m_fileType->findData(int(container));
    if (index >= 0) {
        m_fileType->setCurrentIndex(index);
    }
}

const QListWidgetItem* CompressionDialog::chosenItem() const
{
    // The list makes its first row current when it takes the focus, without selecting it:
    // only a selected row is a choice.
    const QListWidgetItem* item = m_codecs->currentItem();
    return item && item->isSelected() && usable(item) ? item : nullptr;
}

void CompressionDialog::loadChoice()
{
    const QString type = ReadSetting(key::kCompressionFileType, QString());
    // The type is stored as the container's suffix. Only MP4 and Matroska need choosing, since AVI
    // is shown already, and an unknown suffix leaves AVI. Changing the index runs fileTypeChanged
    // through the signal wired above.
    for (const media::Container known : {media::Container::Mp4, media::Container::Matroska}) {
        if (type == media::containerSuffix(known)) {
            selectFileType(known);
        }
    }
    const avi::CodecInfo* remembered
        = avi::findCodecByShortName(ReadSetting(key::kCompressionCodec, QString()));
    const avi::CodecInfo* wanted
        = remembered ? remembered : avi::findCodecByHandler(avi::defaultCodecHandler());
    if (wanted) {
        // m_wanted is set even when the codec turns out unusable, so a later file type that takes
        // it selects it again.
        m_wanted = wanted->fccHandler;
        selectCodec(wanted->fccHandler);
    }
    // Another codec is never put in its place unseen: the frames might become a file many
    // times the size, or of another quality, than the user chose. The user picks one.
    if (wanted && !chosenItem() && !m_noCodec) {
        m_choiceNote->setText(
            (remembered ? QStringLiteral("The codec chosen last time cannot take these frames: ")
                        : QStringLiteral("The usual codec cannot take these frames: "))
            + refusalOf(*wanted) + QStringLiteral(". Choose another codec."));
        m_choiceNote->setVisible(true);
    }
    setQuality(settingNumber(key::kCompressionQuality, avi::kDefaultQuality, 0, 10000));
    // A stored 0 means the setting is off: the setters untick the box and keep the spin box's
    // value.
    setKeyFrameEvery(settingNumber(key::kCompressionKeyFrames, 0, 0, 10000));
    setDataRate(settingNumber(key::kCompressionDataRate, 0, 0, 1000000));
    // The stored text is compared with booleanText(true) regardless of case. Anything else, a
    // missing setting included, leaves the box unchecked.
    setKeepPhotos(ReadSetting(key::kCompressionKeepPhotos, booleanText(false))
                      .compare(booleanText(true), Qt::CaseInsensitive)
        == 0);
}

void CompressionDialog::updateControls()
{
    const avi::CodecInfo* codec = codecOfItem(chosenItem());
    // Nothing to confirm until a codec that takes the frames is chosen.
    m_ok->setEnabled(codec != nullptr);
    // The note asked for a choice; once there is one it has said its piece.
    if (codec != nullptr) {
        m_choiceNote->setVisible(false);
    }
    // What the note asking for a choice says already is not said twice.
    const QString refused = m_sizeNote->text();
    m_sizeNote->setVisible(!refused.isEmpty()
        && (m_choiceNote->isHidden() || !m_choiceNote->text().contains(refused)));
    m_description->setText(codec ? codec->description : QString());
    // Each setting is enabled only for a codec that supports it, and the spin boxes also need
    // their check box ticked.
    m_quality->setEnabled(codec && codec->lossy);
    m_keyFrames->setEnabled(codec && codec->supportsKeyFrameInterval);
    m_keyFrameEvery->setEnabled(m_keyFrames->isEnabled() && m_keyFrames->isChecked());
    m_dataRate->setEnabled(codec && codec->supportsDataRate);
    m_kilobytesPerSecond->setEnabled(m_dataRate->isEnabled() && m_dataRate->isChecked());
    // Keeping photos is enabled only for the codec whose short name is mjpeg.
    m_keepPhotos->setEnabled(codec && codec->shortName == QLatin1String("mjpeg"));
}

void CompressionDialog::selectCodec(uint32_t fccHandler)
{
    for (int row = 0; row < m_codecs->count(); ++row) {
        const QListWidgetItem* item = m_codecs->item(row);
        // Picks the first usable row with this handler code.
        if (item->data(Qt::UserRole).toUInt() == fccHandler && usable(item)) {
            m_codecs->setCurrentRow(row);
            return;
        }
    }
    // A codec that cannot take the frames is not chosen, and no other is chosen for it.
    m_codecs->setCurrentRow(-1);
    m_codecs->clearSelection();
}

void CompressionDialog::setQuality(int quality)
{
    m_quality->setValue(quality);
    // Set here as well, because setValue emits valueChanged only when the value changes, which
    // would leave the label unset for an unchanged value.
    m_qualityValue->setText(QString::number(quality / 100));
}

void CompressionDialog::setKeyFrameEvery(int frames)
{
    // Zero or less unticks the box and leaves the spin box at its last value, 25 at the start.
    m_keyFrames->setChecked(frames > 0);
    if (frames > 0) {
        m_keyFrameEvery->setValue(frames);
    }
}

void CompressionDialog::setDataRate(int kilobytesPerSecond)
{
    m_dataRate->setChecked(kilobytesPerSecond > 0);
    if (kilobytesPerSecond > 0) {
        m_kilobytesPerSecond->setValue(kilobytesPerSecond);
    }
}

void CompressionDialog::setKeepPhotos(bool keep)
{
    m_keepPhotos->setChecked(keep);
}

avi::CompressOptions CompressionDialog::options() const
{
    avi::CompressOptions options;
    const avi::CodecInfo* codec = codecOfItem(chosenItem());
    options.fccType = avi::fourcc('v', 'i', 'd', 's');
    // With no codec chosen, the handler falls back to 'DIB '. fccType is always 'vids'.
    options.fccHandler = codec ? codec->fccHandler : avi::fourcc('D', 'I', 'B', ' ');
    options.quality = uint32_t(m_quality->value());
    options.container = fileType();
    // Taken only while the box is enabled, that is with the mjpeg codec chosen, whatever its check
    // state.
    options.keepFittingPhotos = m_keepPhotos->isEnabled() && m_keepPhotos->isChecked();
    // The interval goes out only when offered and its spin box is enabled, meaning a codec that
    // supports it with the box ticked.
    if ((m_flags & avi::kSaveOptionsKeyFrames) && m_keyFrameEvery->isEnabled()) {
        options.keyFrameEvery = uint32_t(m_keyFrameEvery->value());
        options.flags |= avi::kSaveOptionsKeyFrames;
    }
    if ((m_flags & avi::kSaveOptionsDataRate) && m_kilobytesPerSecond->isEnabled()) {
        // Kilobytes become bytes at 1024 each: 1000 KB/sec gives 1024000.
        options.bytesPerSecond = uint32_t(m_kilobytesPerSecond->value()) * 1024;
        options.flags |= avi::kSaveOptionsDataRate;
    }
    return options;
}

void CompressionDialog::rememberChoice() const
{
    const avi::CodecInfo* codec = codecOfItem(chosenItem());
    // With no codec chosen, raw is saved as the codec name.
    WriteSetting(key::kCompressionCodec, codec ? codec->shortName : QStringLiteral("raw"));
    WriteSetting(key::kCompressionQuality, QString::number(m_quality->value()));
    WriteSetting(key::kCompressionFileType, media::containerSuffix(fileType()));
    // The box's check state is saved even while disabled, so loadChoice restores it the next time.
    WriteSetting(key::kCompressionKeepPhotos, booleanText(m_keepPhotos->isChecked()));
    if (m_flags & avi::kSaveOptionsKeyFrames) {
        // Unticked is stored as 0, which setKeyFrameEvery reads back as off. When the setting is
        // not offered, the stored value is left as it was.
        WriteSetting(key::kCompressionKeyFrames,
            QString::number(m_keyFrames->isChecked() ? m_keyFrameEvery->value() : 0));
    }
    if (m_flags & avi::kSaveOptionsDataRate) {
        WriteSetting(key::kCompressionDataRate,
            QString::number(m_dataRate->isChecked() ? m_kilobytesPerSecond->value() : 0));
    }
}

} // namespace stillreel
