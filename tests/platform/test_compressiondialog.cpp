// The compression dialog: first-time default, remembered choice, controls the flags ask for.

#include "platform/codecs.h"
#include "shell/compressiondialog.h"
#include "support/testenv.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <gtest/gtest.h>

using namespace stillreel;

namespace {
// Widgets need an application; the test lister runs without a display.
void ensureApplication()
{
    static int argc = 1;
    static char name[] = "test";
    static char* argv[] = {name, nullptr};
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // Never destroyed: the keyboard the key presses come from must outlive it.
    static QApplication* app = new QApplication(argc, argv);
    Q_UNUSED(app);
}
} // namespace

TEST(CompressionDialog, FirstTimeOffersMotionJpegAtHighQuality)
{
    ensureApplication();
    test::ScratchSettings settings;
    CompressionDialog dialog(3);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Video Compression"));
    const avi::CompressOptions options = dialog.options();
    EXPECT_EQ(options.fccHandler, avi::fourcc('M', 'J', 'P', 'G'));
    EXPECT_EQ(options.quality, avi::kDefaultQuality);
    EXPECT_EQ(options.flags & avi::kSaveOptionsDataRate, 0u);
}

TEST(CompressionDialog, RemembersTheLastChoice)
{
    ensureApplication();
    test::ScratchSettings settings;
    {
        CompressionDialog dialog(3);
        dialog.selectCodec(avi::fourcc('H', '2', '6', '4'));
        dialog.setQuality(4200);
        dialog.setKeyFrameEvery(12);
        dialog.setDataRate(300);
        dialog.rememberChoice();
    }
    CompressionDialog again(3);
    const avi::CompressOptions options = again.options();
    EXPECT_EQ(options.fccHandler, avi::fourcc('H', '2', '6', '4'));
    EXPECT_EQ(options.quality, 4200u);
    EXPECT_EQ(options.keyFrameEvery, 12u);
    EXPECT_EQ(options.bytesPerSecond, 300u * 1024);
    EXPECT_EQ(options.flags, avi::kSaveOptionsKeyFrames | avi::kSaveOptionsDataRate);
}

TEST(CompressionDialog, OffersIntervalAndRateOnlyWhenAskedAndWhereTheCodecTakesThem)
{
    ensureApplication();
    test::ScratchSettings settings;
    CompressionDialog plain(0);
    for (QCheckBox* box : plain.findChildren<QCheckBox*>()) {
        if (box->objectName() != QLatin1String("keepPhotos")) {
            EXPECT_TRUE(box->isHidden()) << box->text().toStdString();
        }
    }
    plain.selectCodec(avi::fourcc('X', 'V', 'I', 'D'));
    plain.setKeyFrameEvery(10);
    EXPECT_EQ(plain.options().flags, 0u);

    // Full frames have no interval or rate to set.
    CompressionDialog raw(3);
    raw.selectCodec(avi::fourcc('D', 'I', 'B', ' '));
    raw.setKeyFrameEvery(10);
    raw.setDataRate(10);
    EXPECT_EQ(raw.options().flags, 0u);
}

namespace {
QListWidget* codecList(CompressionDialog& dialog)
{
    return dialog.findChild<QListWidget*>();
}

QPushButton* okButton(CompressionDialog& dialog)
{
    return dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
}

QLabel* note(CompressionDialog& dialog, const char* name)
{
    return dialog.findChild<QLabel*>(QLatin1String(name));
}

void remember(uint32_t fccHandler)
{
    CompressionDialog dialog(3);
    dialog.selectCodec(fccHandler);
    dialog.rememberChoice();
}

// Shows the dialog as the user gets it, with the keyboard focus in it, and presses Enter.
bool acceptedByEnter(CompressionDialog& dialog)
{
    dialog.show();
    dialog.activateWindow();
    QCoreApplication::processEvents();
    codecList(dialog)->setFocus(Qt::TabFocusReason);
    QTest::keyClick(&dialog, Qt::Key_Return);
    QCoreApplication::processEvents();
    const bool accepted = dialog.result() == QDialog::Accepted;
    dialog.hide();
    return accepted;
}
} // namespace

// Frames larger than a codec takes grey that codec out, with its reason, before anything is
// encoded. The remembered codec that cannot take them is not replaced by another unseen:
// nothing is chosen, a line says why, and Enter does not write a video until the user picks.
TEST(CompressionDialog, RememberedCodecThatCannotTakeTheFramesIsNotSwappedSilently)
{
    ensureApplication();
    test::ScratchSettings settings;
    const avi::CodecInfo* mpeg4 = avi::findCodecByShortName(QStringLiteral("mpeg4"));
    ASSERT_NE(mpeg4, nullptr);
    remember(mpeg4->fccHandler);

    CompressionDialog dialog(3, nullptr, QSize(9000, 600));
    QListWidget* list = codecList(dialog);
    ASSERT_NE(list, nullptr);
    for (int row = 0; row < list->count(); ++row) {
        const QListWidgetItem* item = list->item(row);
        const bool isMpeg4 = item->data(Qt::UserRole).toUInt() == mpeg4->fccHandler;
        EXPECT_EQ((item->flags() & Qt::ItemIsEnabled) == 0, isMpeg4) << row;
        if (isMpeg4) {
            EXPECT_TRUE(item->toolTip().contains(QStringLiteral("up to 8191 x 8191")))
                << item->toolTip().toStdString();
        }
    }
    EXPECT_TRUE(list->selectedItems().isEmpty());
    EXPECT_FALSE(okButton(dialog)->isEnabled());
    QLabel* why = note(dialog, "choiceNote");
    ASSERT_NE(why, nullptr);
    EXPECT_FALSE(why->isHidden());
    EXPECT_EQ(why->text(),
        QStringLiteral("The codec chosen last time cannot take these frames: MPEG-4 Part 2 (Xvid "
                       "compatible) takes frames up to 8191 x 8191 pixels; these pictures need "
                       "9000 x 600. Choose another codec."));
    EXPECT_FALSE(acceptedByEnter(dialog));
    // Focus makes a row current without choosing it.
    EXPECT_FALSE(okButton(dialog)->isEnabled());

    dialog.selectCodec(avi::fourcc('D', 'I', 'B', ' '));
    EXPECT_TRUE(okButton(dialog)->isEnabled());
    EXPECT_EQ(dialog.options().fccHandler, avi::fourcc('D', 'I', 'B', ' '));
    EXPECT_TRUE(acceptedByEnter(dialog));
}

// A remembered codec that takes the frames stays chosen, with no note.
TEST(CompressionDialog, RememberedCodecThatTakesTheFramesStaysChosen)
{
    ensureApplication();
    test::ScratchSettings settings;
    const avi::CodecInfo* mpeg4 = avi::findCodecByShortName(QStringLiteral("mpeg4"));
    ASSERT_NE(mpeg4, nullptr);
    remember(mpeg4->fccHandler);
    CompressionDialog dialog(3, nullptr, QSize(8000, 600));
    EXPECT_TRUE(okButton(dialog)->isEnabled());
    ASSERT_NE(note(dialog, "choiceNote"), nullptr);
    EXPECT_TRUE(note(dialog, "choiceNote")->isHidden());
    EXPECT_EQ(dialog.options().fccHandler, mpeg4->fccHandler);
}

// When no codec takes the frames, the dialog says so and gives each codec's limit.
TEST(CompressionDialog, NoCodecTakesTheFramesSaysEachLimit)
{
    ensureApplication();
    test::ScratchSettings settings;
    CompressionDialog dialog(3, nullptr, QSize(40000, 100));
    QListWidget* list = codecList(dialog);
    for (int row = 0; row < list->count(); ++row) {
        EXPECT_EQ(list->item(row)->flags() & Qt::ItemIsEnabled, 0) << row;
    }
    EXPECT_FALSE(okButton(dialog)->isEnabled());
    ASSERT_NE(note(dialog, "choiceNote"), nullptr);
    ASSERT_NE(note(dialog, "sizeNote"), nullptr);
    EXPECT_TRUE(note(dialog, "choiceNote")->isHidden());
    const QStringList lines = note(dialog, "sizeNote")->text().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), qsizetype(avi::availableCodecs().size()) + 1);
    EXPECT_EQ(lines[0], QStringLiteral("No codec takes frames of 40000 x 100 pixels:"));
    EXPECT_EQ(lines[1], QStringLiteral("Full Frames (Uncompressed): at most 32767 x 32767 pixels"));
    EXPECT_TRUE(lines.contains(QStringLiteral("Motion JPEG: at most 16384 x 16384 pixels")));
    EXPECT_FALSE(acceptedByEnter(dialog));
}

// Frames of too many pixels in all name that limit, not the sides'.
TEST(CompressionDialog, NoCodecTakesTheFramesNamesTheAreaLimit)
{
    const QStringList lines = avi::noCodecTakes(32000, 32000);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.value(1),
        QStringLiteral("Full Frames (Uncompressed): at most about 715 million pixels in all"));
    EXPECT_TRUE(avi::noCodecTakes(32767, 64).isEmpty());
}

// The file type greys out the codecs it cannot carry, with the reason; the codec the user
// wanted comes back where the type takes it; type and codec are remembered together.
TEST(CompressionDialog, FileTypeLimitsTheCodecsAndIsRemembered)
{
    ensureApplication();
    test::ScratchSettings settings;
    const avi::CodecInfo* h264 = avi::findCodecByShortName(QStringLiteral("h264"));
    const avi::CodecInfo* mjpeg = avi::findCodecByShortName(QStringLiteral("mjpeg"));
    ASSERT_NE(h264, nullptr);
    ASSERT_NE(mjpeg, nullptr);
    {
        CompressionDialog dialog(3, nullptr, QSize(641, 481));
        auto* type = dialog.findChild<QComboBox*>(QStringLiteral("fileType"));
        ASSERT_NE(type, nullptr);
        EXPECT_EQ(type->currentText(), QStringLiteral("AVI"));
        EXPECT_EQ(dialog.options().container, media::Container::Avi);

        type->setCurrentIndex(type->findText(QStringLiteral("MP4")));
        QListWidget* list = codecList(dialog);
        for (int row = 0; row < list->count(); ++row) {
            const QListWidgetItem* item = list->item(row);
            const QString name
                = avi::findCodecByHandler(item->data(Qt::UserRole).toUInt())->shortName;
            const bool carried = name == QLatin1String("h264") || name == QLatin1String("mpeg4");
            EXPECT_EQ((item->flags() & Qt::ItemIsEnabled) != 0, carried) << name.toStdString();
            if (!carried) {
                EXPECT_EQ(item->toolTip(), QStringLiteral("MP4 takes H.264 or MPEG-4 video"));
            }
        }
        EXPECT_EQ(
            note(dialog, "sizeNote")->text(), QStringLiteral("MP4 takes H.264 or MPEG-4 video"));
        // Motion JPEG, chosen before, is not swapped for another codec unseen.
        EXPECT_FALSE(okButton(dialog)->isEnabled());
        EXPECT_EQ(note(dialog, "choiceNote")->text(),
            QStringLiteral("MP4 takes H.264 or MPEG-4 video. Choose another codec."));
        EXPECT_FALSE(note(dialog, "choiceNote")->isHidden());
        EXPECT_TRUE(note(dialog, "sizeNote")->isHidden()) << "said once, not twice";

        dialog.selectCodec(h264->fccHandler);
        EXPECT_TRUE(okButton(dialog)->isEnabled());
        EXPECT_TRUE(note(dialog, "choiceNote")->isHidden());
        EXPECT_FALSE(note(dialog, "sizeNote")->isHidden());
        EXPECT_EQ(dialog.options().container, media::Container::Mp4);
        EXPECT_EQ(dialog.options().fccHandler, h264->fccHandler);

        // Matroska takes every codec; the choice stays.
        type->setCurrentIndex(type->findText(QStringLiteral("Matroska")));
        EXPECT_TRUE(note(dialog, "sizeNote")->isHidden());
        EXPECT_EQ(dialog.options().fccHandler, h264->fccHandler);
        type->setCurrentIndex(type->findText(QStringLiteral("MP4")));
        dialog.rememberChoice();
    }
    CompressionDialog again(3, nullptr, QSize(641, 481));
    EXPECT_EQ(again.options().container, media::Container::Mp4);
    EXPECT_EQ(again.options().fccHandler, h264->fccHandler);
    EXPECT_TRUE(okButton(again)->isEnabled());
}

// Keeping photos as they are is a Motion JPEG choice: greyed, and not given, with any other
// codec; off the first time; remembered with the codec, and back when Motion JPEG is.
TEST(CompressionDialog, KeepPhotosOnlyWithMotionJpegAndRemembered)
{
    ensureApplication();
    test::ScratchSettings settings;
    const avi::CodecInfo* mjpeg = avi::findCodecByShortName(QStringLiteral("mjpeg"));
    const avi::CodecInfo* h264 = avi::findCodecByShortName(QStringLiteral("h264"));
    ASSERT_NE(mjpeg, nullptr);
    ASSERT_NE(h264, nullptr);
    {
        CompressionDialog dialog(3);
        auto* keep = dialog.findChild<QCheckBox*>(QStringLiteral("keepPhotos"));
        ASSERT_NE(keep, nullptr);
        EXPECT_EQ(keep->text(), QStringLiteral("Keep photos that fit as they are"));
        EXPECT_TRUE(keep->toolTip().contains(QStringLiteral("exactly the video's size")))
            << keep->toolTip().toStdString();
        EXPECT_FALSE(keep->isChecked());
        EXPECT_FALSE(dialog.options().keepFittingPhotos);

        dialog.setKeepPhotos(true);
        for (const avi::CodecInfo& codec : avi::availableCodecs()) {
            dialog.selectCodec(codec.fccHandler);
            const bool isMjpeg = codec.fccHandler == mjpeg->fccHandler;
            EXPECT_EQ(keep->isEnabled(), isMjpeg) << codec.shortName.toStdString();
            EXPECT_EQ(dialog.options().keepFittingPhotos, isMjpeg) << codec.shortName.toStdString();
        }
        // The box lies below the controls that were there before it.
        dialog.show();
        QCoreApplication::processEvents();
        for (QWidget* above : {static_cast<QWidget*>(codecList(dialog)),
                 static_cast<QWidget*>(dialog.findChildren<QSpinBox*>().last())}) {
            EXPECT_GE(keep->geometry().top(), above->geometry().bottom());
        }
        dialog.hide();

        // Remembered while another codec is chosen, it comes back with Motion JPEG.
        dialog.selectCodec(h264->fccHandler);
        dialog.rememberChoice();
    }
    {
        CompressionDialog dialog(3);
        EXPECT_EQ(dialog.options().fccHandler, h264->fccHandler);
        EXPECT_FALSE(dialog.options().keepFittingPhotos);
        dialog.selectCodec(mjpeg->fccHandler);
        EXPECT_TRUE(dialog.options().keepFittingPhotos);
        dialog.rememberChoice();
    }
    EXPECT_TRUE(CompressionDialog(3).options().keepFittingPhotos);
    {
        CompressionDialog dialog(3);
        dialog.setKeepPhotos(false);
        dialog.rememberChoice();
    }
    EXPECT_FALSE(CompressionDialog(3).options().keepFittingPhotos);
}
