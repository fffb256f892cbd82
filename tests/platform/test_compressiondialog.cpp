// The compression dialog: first-time default, remembered choice, controls the flags ask for.

#include "platform/codecs.h"
#include "shell/compressiondialog.h"
#include "support/testenv.h"

#include <QApplication>
#include <QCheckBox>
#include <QListWidget>
#include <QSpinBox>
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
    static QApplication app(argc, argv);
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
        EXPECT_TRUE(box->isHidden()) << box->text().toStdString();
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

// Frames larger than a codec takes grey that codec out, with its reason, before anything is
// encoded; the choice falls to the first codec that takes them.
TEST(CompressionDialog, GreysOutCodecsThatCannotTakeTheFrameSize)
{
    ensureApplication();
    test::ScratchSettings settings;
    const avi::CodecInfo* mpeg4 = avi::findCodecByShortName(QStringLiteral("mpeg4"));
    ASSERT_NE(mpeg4, nullptr);
    {
        CompressionDialog remembered(3);
        remembered.selectCodec(mpeg4->fccHandler);
        remembered.rememberChoice();
    }
    CompressionDialog dialog(3, nullptr, QSize(9000, 600));
    auto* list = dialog.findChild<QListWidget*>();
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
    EXPECT_NE(dialog.options().fccHandler, mpeg4->fccHandler);
}
