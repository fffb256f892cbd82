// How soon the window's road notices the window being closed while it writes a video: the
// longest stretch the writer goes without yielding to the window's events, and the time from
// the close to the writer's return, per codec at one frame size. Prints figures; asserts nothing.
//
//   bench_windowstop [WIDTHxHEIGHT] [FRAMES]      (default 4000x3000, 6 frames)

#include "create/aviwriter.h"
#include "engine/createhost.h"
#include "platform/codecs.h"
#include "support/fakedialogs.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <climits>
#include <cstdio>

using namespace stillreel;

namespace {

class TimingHost : public CreateHost {
public:
    explicit TimingHost(Dialogs& dialogs)
        : m_dialogs(dialogs)
    { }
    Dialogs& dialogs() override { return m_dialogs; }
    double progressValue() const override { return m_value; }
    void setProgressValue(double value) override { m_value = value; }
    void setProgressMaximum(int) override { }
    QString progressText() const override { return {}; }
    void setProgressText(const QString&) override { }
    void yield() override
    {
        const qint64 now = clock.elapsed();
        longestGap = std::max(longestGap, now - m_lastYield);
        m_lastYield = now;
        if (++yields == closeAtYield) {
            closedAt = now;
            closed = true;
        }
    }
    bool abandoned() const override { return closed; }
    void setBusyPointer(bool) override { }

    QElapsedTimer clock;
    int yields = 0;
    int closeAtYield = -1; // -1: never closed
    qint64 closedAt = -1;
    qint64 longestGap = 0;
    bool closed = false;

private:
    Dialogs& m_dialogs;
    double m_value = 0;
    qint64 m_lastYield = 0;
};

void makeFrames(const QString& folder, QSize size, int frames)
{
    QRandomGenerator random(5);
    for (int i = 1; i <= frames; ++i) {
        QImage image(size, QImage::Format_RGB888);
        for (int y = 0; y < size.height(); ++y) {
            uchar* row = image.scanLine(y);
            for (int x = 0; x < size.width() * 3; ++x) {
                row[x] = uchar((x / 3 + y + i * 40) % 256 / 2 + random.bounded(64));
            }
        }
        image.save(QStringLiteral("%1/Slide%2.bmp").arg(folder).arg(i), "BMP");
    }
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QSize size(4000, 3000);
    int frames = 6;
    if (argc > 1) {
        const QStringList parts = QString::fromLocal8Bit(argv[1]).split(QLatin1Char('x'));
        if (parts.size() == 2) {
            size = QSize(parts[0].toInt(), parts[1].toInt());
        }
    }
    if (argc > 2) {
        frames = std::max(2, QString::fromLocal8Bit(argv[2]).toInt());
    }
    QTemporaryDir work;
    makeFrames(work.path(), size, frames);
    std::printf("%dx%d, %d frames; times in ms\n", size.width(), size.height(), frames);
    std::printf("%-8s %10s %18s %24s %24s\n", "codec", "whole run", "longest no-yield",
        "close mid-frames->return", "close in drain->return");
    for (const avi::CodecInfo& codec : avi::availableCodecs()) {
        qint64 whole = 0;
        qint64 gap = 0;
        qint64 toReturn[2] = {-1, -1};
        // Closed never, halfway through the frames, and as the codec starts draining.
        const int closeAts[] = {-1, frames / 2 + 1, frames + 1};
        for (int run = 0; run < 3; ++run) {
            const int closeAt = closeAts[run];
            test::FakeDialogs dialogs;
            avi::CompressOptions options;
            options.fccHandler = codec.fccHandler;
            options.quality = avi::kDefaultQuality;
            dialogs.compressionAnswers.push_back({1, options});
            TimingHost host(dialogs);
            host.closeAtYield = closeAt;
            host.clock.start();
            QTemporaryDir out;
            WriteAviFile(host, out.filePath(QStringLiteral("output.avi")), {1, 1}, work.path());
            const qint64 ended = host.clock.elapsed();
            // A codec call the close left running ends before the next run is timed.
            waitForCodecCalls(INT_MAX);
            if (closeAt < 0) {
                whole = ended;
                gap = host.longestGap;
            } else {
                toReturn[run - 1] = host.closedAt >= 0 ? ended - host.closedAt : -1;
            }
        }
        std::printf("%-8s %10lld %18lld %24lld %24lld\n", qPrintable(codec.shortName), whole, gap,
            toReturn[0], toReturn[1]);
    }
    return 0;
}
