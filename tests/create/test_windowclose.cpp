// Closing the window while the codec works on a large frame: the run ends at once, the older
// video stays as it was and nothing is left beside it, however long the codec call takes.

#include "create/aviwriter.h"
#include "engine/videofixtures.h"
#include "platform/codecs.h"
#include "support/fakedialogs.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace stillreel;
using namespace stillreel::test;

namespace {

struct CloseCase {
    const char* codec;
};

void PrintTo(const CloseCase& c, std::ostream* os)
{
    *os << c.codec;
}

// Frames large enough that one codec call takes seconds; noise keeps the encoder busy.
void writeFrames(const QString& folder, QSize size, int frames)
{
    QRandomGenerator random(7);
    for (int i = 1; i <= frames; ++i) {
        QImage image(size, QImage::Format_RGB888);
        for (int y = 0; y < size.height(); ++y) {
            random.fillRange(reinterpret_cast<quint32*>(image.scanLine(y)),
                image.bytesPerLine() / qsizetype(sizeof(quint32)));
        }
        ASSERT_TRUE(image.save(QStringLiteral("%1/Slide%2.bmp").arg(folder).arg(i), "BMP"));
    }
}

// Knows when the first frame goes to the codec: its progress step comes just before.
class ClosingHost : public RecordingHost {
public:
    using RecordingHost::RecordingHost;
    void setProgressValue(double v) override
    {
        RecordingHost::setProgressValue(v);
        if (v >= 1 && !sinceFirstFrame.isValid()) {
            sinceFirstFrame.start();
        }
    }
    QElapsedTimer sinceFirstFrame;
};

constexpr qint64 kClickMs = 100;

class WindowClosed : public ::testing::TestWithParam<CloseCase> { };

TEST_P(WindowClosed, WhileTheCodecWorksEndsTheRunAtOnceKeepingTheOldVideo)
{
    QTemporaryDir work;
    QTemporaryDir out;
    ASSERT_TRUE(work.isValid() && out.isValid());
    writeFrames(work.path(), {4000, 3000}, 2);
    const QString outputPath = QDir(out.path()).filePath(QStringLiteral("output.avi"));
    {
        QFile old(outputPath);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("the old video");
    }
    FakeDialogs dialogs;
    FakeDialogs::CompressionAnswer answer;
    const avi::CodecInfo* codec = avi::findCodecByShortName(QLatin1String(GetParam().codec));
    ASSERT_NE(codec, nullptr);
    answer.options.fccHandler = codec->fccHandler;
    answer.options.quality = avi::kDefaultQuality;
    dialogs.compressionAnswers.push_back(answer);

    // The user closes the window 100 ms after the first frame went to the codec; the close
    // is seen at the run's next yield, and the time counts from the click.
    ClosingHost host(dialogs);
    host.onYield = [&] {
        host.leaving = host.leaving
            || (host.sinceFirstFrame.isValid() && host.sinceFirstFrame.elapsed() >= kClickMs);
    };
    const WriteResult result = WriteAviFile(host, outputPath, {1, 1}, work.path());
    const qint64 tookMs
        = host.sinceFirstFrame.isValid() ? host.sinceFirstFrame.elapsed() - kClickMs : -1;
    const bool callsEnded = waitForCodecCalls(10 * 60 * 1000);

    ASSERT_TRUE(host.leaving) << "the run never reached its first frame";
    EXPECT_EQ(result.outcome, WriteOutcome::Abandoned);
    EXPECT_LT(tookMs, 3000) << "the run went on this long after the window closed";
    EXPECT_TRUE(dialogs.messages.empty());
    EXPECT_TRUE(callsEnded);
    QFile old(outputPath);
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), QByteArray("the old video"));
    EXPECT_EQ(QDir(out.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
        QStringList {QStringLiteral("output.avi")});
}

INSTANTIATE_TEST_SUITE_P(AviWriter, WindowClosed,
    ::testing::Values(CloseCase {"ffv1"}, CloseCase {"h264"}),
    [](const auto& row) { return std::string(row.param.codec); });

} // namespace
