// The window's road without a window: the create command over a list of pictures, with a
// host that answers the compression dialog from the command line and watches the work
// folder. Prints one line of figures for bench/window-vs-tool.
//
//   stillreel-windowbench [--codec NAME] [--quality Q] [--keep-photos] --work DIR --output DIR
//                         PICTURE...
// --keep-photos ticks the dialog's "Keep photos that fit as they are".

#include "cli/terminal.h"
#include "cli/terminaldialogs.h"
#include "create/createvideo.h"
#include "create/workfolder.h"
#include "engine/createhost.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <cstdio>
#include <sys/resource.h>

using namespace stillreel;

namespace {

// A host with nobody watching: progress goes nowhere, and every yield samples the size of
// the work folders (at most every 50 ms) to find the largest.
class BenchHost : public CreateHost {
public:
    BenchHost(Dialogs& dialogs, QString workFolder)
        : m_dialogs(dialogs)
        , m_workFolder(std::move(workFolder))
    {
        m_sampled.start();
        m_clock.start();
    }
    Dialogs& dialogs() override { return m_dialogs; }
    double progressValue() const override { return m_value; }
    void setProgressValue(double value) override { m_value = value; }
    void setProgressMaximum(int) override { }
    QString progressText() const override { return m_text; }
    void setProgressText(const QString& text) override
    {
        m_text = text;
        // The texts that open the sizing and the writing end the step before.
        if (m_sizing < 0 && text.startsWith(QLatin1String("Processing: Image sizes"))) {
            m_sizing = m_clock.nsecsElapsed();
        } else if (m_writing < 0 && text.startsWith(QLatin1String("Processing: Video file"))) {
            m_writing = m_clock.nsecsElapsed();
        }
    }
    void yield() override
    {
        if (m_sampled.elapsed() >= 50) {
            sample();
            m_sampled.restart();
        }
    }
    void setBusyPointer(bool) override { }

    void sample()
    {
        // The run's own work folder has a name of its own inside the private folder.
        qint64 total = 0;
        QDirIterator files(m_workFolder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            total += files.nextFileInfo().size();
        }
        m_largest = std::max(m_largest, total);
    }
    qint64 largestWorkFolder() const { return m_largest; }
    // Seconds from the start to the sizing and to the writing.
    double sizingStarted() const { return double(m_sizing) / 1e9; }
    double writingStarted() const { return double(m_writing) / 1e9; }

private:
    Dialogs& m_dialogs;
    QString m_workFolder;
    QElapsedTimer m_sampled;
    QElapsedTimer m_clock;
    qint64 m_sizing = -1;
    qint64 m_writing = -1;
    double m_value = 0;
    QString m_text;
    qint64 m_largest = 0;
};

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    QString codec = QStringLiteral("mjpeg");
    int quality = 90;
    bool keepPhotos = false;
    QString work;
    QString output;
    QStringList pictures;
    while (!arguments.isEmpty()) {
        const QString argument = arguments.takeFirst();
        if (argument == QLatin1String("--codec") && !arguments.isEmpty()) {
            codec = arguments.takeFirst();
        } else if (argument == QLatin1String("--quality") && !arguments.isEmpty()) {
            quality = arguments.takeFirst().toInt();
        } else if (argument == QLatin1String("--keep-photos")) {
            keepPhotos = true;
        } else if (argument == QLatin1String("--work") && !arguments.isEmpty()) {
            work = arguments.takeFirst();
        } else if (argument == QLatin1String("--output") && !arguments.isEmpty()) {
            output = arguments.takeFirst();
        } else {
            pictures << QFileInfo(argument).absoluteFilePath();
        }
    }
    if (work.isEmpty() || output.isEmpty() || pictures.isEmpty()) {
        std::fprintf(stderr,
            "usage: stillreel-windowbench [--codec NAME] [--quality Q] [--keep-photos] --work DIR "
            "--output DIR PICTURE...\n");
        return 2;
    }

    cli::Terminal terminal(stderr, false);
    avi::CompressOptions compression = cli::compressionFor(codec, quality, 0);
    compression.keepFittingPhotos = keepPhotos;
    cli::TerminalDialogs dialogs(terminal, compression);
    BenchHost host(dialogs, privateFolder(work));
    CreateInputs inputs;
    inputs.option1 = false;
    inputs.text2 = QStringLiteral("1");
    inputs.text3 = output;
    inputs.count = [&] { return qint64(pictures.size()); };
    inputs.itemText = [&](qint64 i) { return pictures.at(i - 1); };
    CreateOptions options;
    options.tempFolder = work;
    bool busy = false;

    QElapsedTimer timer;
    timer.start();
    const CreateResult result = CreateVideo(host, inputs, busy, options);
    const double seconds = double(timer.nsecsElapsed()) / 1e9;

    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("window_seconds=%.3f conversion_seconds=%.3f sizing_seconds=%.3f "
                "writing_seconds=%.3f frames=%lld work_folder_peak_bytes=%lld peak_rss_kb=%ld\n",
        seconds, host.sizingStarted(), host.writingStarted() - host.sizingStarted(),
        seconds - host.writingStarted(), static_cast<long long>(result.framesWritten),
        static_cast<long long>(host.largestWorkFolder()), usage.ru_maxrss);
    return result.outcome == CreateOutcome::Written ? 0 : 1;
}
