// Times the add-folder scan over a tree of 10,000 files in 1,000 folders: the folder
// lister with the file listing and the one-batch append, next to a plain `find` of the
// same tree. With the window program built, the whole "Add All Image Files In Folder"
// command runs too, on an off-screen window with scripted answers.
//
// Usage: bench_folderscan [runs]   (default 5; figures are for a warm file cache)

#include "core/errorbox.h"
#include "imagelist/folderlister.h"
#include "imagelist/imagelistmodel.h"
#include "platform/dialogs.h"

#ifdef STILLREEL_BENCH_WINDOW
#include "imagelist/imagelistview.h"
#include "shell/form1.h"
#include <QApplication>
#endif

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace stillreel;

namespace {

constexpr int kTopFolders = 10;
constexpr int kSubFolders = 99; // per top folder: 10 + 990 = 1,000 folders
constexpr int kFilesPerFolder = 10; // 10,000 files

// Answers the add-folder command's two questions; anything else is an error here.
class ScriptedDialogs : public Dialogs {
public:
    explicit ScriptedDialogs(QString folder)
        : m_folder(std::move(folder))
    { }
    MessageAnswer message(const QString& text, MessageButtons, MessageIcon, const QString&) override
    {
        std::fprintf(stderr, "unexpected message: %s\n", qPrintable(text));
        return MessageAnswer::Ok;
    }
    std::optional<QString> inputBox(const QString&, const QString&, const QString&) override
    {
        return QStringLiteral("jpg");
    }
    FileDialogAnswer openFiles(const QString&, const QString&) override { return {}; }
    QString browseForFolder(const QString&, const QString&) override { return m_folder; }
    bool shellOpen(const QString&) override { return false; }
    int chooseCompression(avi::CompressOptions&, unsigned, const avi::StreamHeader&) override
    {
        return 0;
    }

private:
    QString m_folder;
};

bool makeTree(const QString& root)
{
    for (int t = 0; t < kTopFolders; ++t) {
        const QString top = root + QStringLiteral("/top%1").arg(t);
        for (int s = -1; s < kSubFolders; ++s) {
            const QString folder = s < 0 ? top : top + QStringLiteral("/sub%1").arg(s);
            if (!QDir().mkpath(folder)) {
                return false;
            }
            for (int f = 0; f < kFilesPerFolder; ++f) {
                QFile file(folder + QStringLiteral("/IMG_%1.jpg").arg(f));
                if (!file.open(QIODevice::WriteOnly) || file.write("x", 1) != 1) {
                    return false;
                }
            }
        }
    }
    return true;
}

struct Figures {
    double median = 0, best = 0;
    qsizetype found = 0;
};

Figures timeRuns(int runs, const std::function<qsizetype()>& run)
{
    std::vector<double> ms;
    Figures figures;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        figures.found = run();
        ms.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    figures.median = ms[ms.size() / 2];
    figures.best = ms.front();
    return figures;
}

void print(const char* what, const Figures& f)
{
    std::printf("%-44s %9.1f ms median %9.1f ms best  %6lld files\n", what, f.median, f.best,
        static_cast<long long>(f.found));
}

} // namespace

int main(int argc, char* argv[])
{
#ifdef STILLREEL_BENCH_WINDOW
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
#else
    QCoreApplication app(argc, argv);
#endif
    const int runs = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 5;

    QTemporaryDir scratch;
    // The command stores its answers; keep them out of the user's own settings.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, scratch.path());
    const QString root = scratch.filePath(QStringLiteral("tree"));
    if (!scratch.isValid() || !makeTree(root)) {
        std::fprintf(stderr, "could not build the tree under %s\n", qPrintable(scratch.path()));
        return 1;
    }
    std::printf("tree: %d files in %d folders, %d runs each\n",
        kTopFolders * (kSubFolders + 1) * kFilesPerFolder, kTopFolders * (kSubFolders + 1), runs);

    ScriptedDialogs dialogs(root);
    print("scan + append (lister, files, one batch)", timeRuns(runs, [&] {
        ImageListModel list;
        QStringList folders {folderListEntry(root)};
        GetSubDirectories2016(folders, true, dialogs, [] {
            QCoreApplication::processEvents();
            return true;
        });
        GuardedProcedure gp(dialogs, origin::kAddFolder);
        list.AddMany(FilesInFolders(folders, QStringLiteral("*.jpg"), gp));
        return qsizetype(list.Count());
    }));

#ifdef STILLREEL_BENCH_WINDOW
    print("Add All command on a shown window", timeRuns(runs, [&] {
        Form1 form(dialogs);
        form.show();
        form.PushButton5_Click();
        QCoreApplication::processEvents(); // the one repaint of the grown list
        return qsizetype(form.ListView1->Count());
    }));
#endif

    print("find <tree> -type f -name '*.jpg'", timeRuns(runs, [&] {
        QProcess find;
        find.start(QStringLiteral("find"),
            {root, QStringLiteral("-type"), QStringLiteral("f"), QStringLiteral("-name"),
                QStringLiteral("*.jpg")});
        if (!find.waitForFinished(-1)) {
            return qsizetype(-1);
        }
        return qsizetype(find.readAllStandardOutput().count('\n'));
    }));
    return 0;
}
