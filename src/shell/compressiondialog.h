#pragma once

// The "Video Compression" dialog: the file type (AVI, MP4 or Matroska), the codecs the
// installed libraries offer, the quality, and, when asked for, the key-frame interval and the
// data rate; below them, for Motion JPEG, whether photos that fit are kept as they are. It
// starts from the last choice in the settings store; the first time, an AVI of
// Motion JPEG at high quality.

#include "platform/aviservice.h"

#include <QDialog>
#include <QSize>
#include <QStringList>

class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QSlider;
class QSpinBox;

namespace stillreel {

namespace avi {
struct CodecInfo;
}

class CompressionDialog : public QDialog {
    Q_OBJECT
public:
    // flags: avi::kSaveOptionsKeyFrames and/or avi::kSaveOptionsDataRate. A codec that cannot
    // take frames of frameSize (when given), or that the chosen file type cannot carry, is
    // greyed out, with its reason. When the last choice is such a codec nothing is chosen,
    // and a line says why; OK waits for a choice.
    explicit CompressionDialog(unsigned flags, QWidget* parent = nullptr, QSize frameSize = {});

    avi::CompressOptions options() const;
    // Writes the choice to the settings store, for the next time.
    void rememberChoice() const;

    // For tests and keyboard-free use.
    void selectCodec(uint32_t fccHandler);
    void selectFileType(media::Container container);
    void setQuality(int quality);
    void setKeyFrameEvery(int frames); // 0: the codec's choice
    void setDataRate(int kilobytesPerSecond); // 0: no limit
    void setKeepPhotos(bool keep);

private:
    void loadChoice();
    void updateControls();
    // Why the codec cannot be chosen for these frames in this file type; empty when it can.
    QString refusalOf(const avi::CodecInfo& codec) const;
    media::Container fileType() const;
    // Greys out what cannot be chosen now, and says why beneath the list.
    void markUsableCodecs();
    // After another file type is chosen: the codec the user wanted, where the type takes it.
    void fileTypeChanged();
    // The selected codec, when it takes the frames; none until the user or the last choice
    // picks one.
    const QListWidgetItem* chosenItem() const;

    unsigned m_flags;
    QSize m_frameSize;
    bool m_noCodec = false; // no codec takes frames of m_frameSize
    QStringList m_noCodecLines; // each codec's size limit, when none takes the frames
    uint32_t m_wanted = 0; // the codec last chosen by the user or remembered
    QComboBox* m_fileType = nullptr;
    QListWidget* m_codecs = nullptr;
    QLabel* m_sizeNote = nullptr;
    QLabel* m_choiceNote = nullptr;
    QPushButton* m_ok = nullptr;
    QLabel* m_description = nullptr;
    QSlider* m_quality = nullptr;
    QLabel* m_qualityValue = nullptr;
    QCheckBox* m_keyFrames = nullptr;
    QSpinBox* m_keyFrameEvery = nullptr;
    QCheckBox* m_dataRate = nullptr;
    QSpinBox* m_kilobytesPerSecond = nullptr;
    QCheckBox* m_keepPhotos = nullptr;
};

} // namespace stillreel
