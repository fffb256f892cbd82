/*
 * Records the files of the program's Samples folder at the first start and later adds them back to
 * the image list. The listing is joined by "|" and scrambled byte by byte against a repeating key,
 * then written to the settings as Latin-1 text. Loading reverses these steps, skips paths that no
 * longer exist or are already listed, and then offers to open the folder.
 */
#include "samples.h"

#include "core/apptitle.h"
#include "core/errorbox.h"
#include "core/settings.h"
#include "imagelist/imagelistmodel.h"
#include "imagelist/paths.h"
#include "platform/dialogs.h"

#include <QCoreApplication>
#include <QStringList>

namespace stillreel {

namespace {

// The loops let the window repaint; once every few thousand codes is plenty, since a
// sample list is a few hundred characters and each pass costs microseconds.
constexpr qsizetype kYieldEvery = 4096;

void yieldNow(qsizetype i)
{
    // The check also passes at i = 0, so every pass yields once before its first byte, and it does
    // nothing while no application object exists.
    if (i % kYieldEvery == 0 && QCoreApplication::instance()) {
        QCoreApplication::processEvents();
    }
}

template <class Combine>
QByteArray transform(const QByteArray& text, const QByteArray& key, Combine combine)
{
    // With an empty key the text is returned unchanged.
    if (key.isEmpty()) {
        return text;
    }
    QByteArray result(text.size(), '\0');
    qsizetype keyPosition = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        yieldNow(i);
        const int c = quint8(text[i]);
        const int k = quint8(key[keyPosition]);
        // The key position wraps, so a key of n bytes is reused every n bytes of text.
        keyPosition = (keyPosition + 1) % key.size();
        result[i] = char(combine(c, k));
    }
    return result;
}

} // namespace

QByteArray ScrambleText(const QByteArray& text, const QByteArray& key)
{
    return transform(text, key, [](int c, int k) {
        const int s = c + k;
        // For example, a code of 200 with a key byte of 100 sums to 300 and is stored as 45;
        // unscrambling gives 45 - 100 = -55, which becomes 200 again.
        return s > 255 ? s - 255 : s; // not 256: the sums 256..510 become 1..255
    });
}

QByteArray UnscrambleText(const QByteArray& text, const QByteArray& key)
{
    return transform(text, key, [](int d, int k) {
        const int s = d - k;
        return s <= 0 ? s + 255 : s;
    });
}

QString scrambleSampleList(const QString& sampleList)
{
    return QString::fromLatin1(ScrambleText(sampleList.toUtf8(), kSnapshotKey));
}

QString unscrambleSampleList(const QString& stored)
{
    return QString::fromUtf8(UnscrambleText(stored.toLatin1(), kSnapshotKey));
}

QString samplesFolderPath(const QString& programFolder)
{
    return programFolder + QStringLiteral("/Samples/");
}

QString sampleList(const QString& programFolder)
{
    const QString folder = samplesFolderPath(programFolder);
    QStringList paths;
    for (const QString& name : ListFiles(folder, QStringLiteral("*.*"))) {
        // Empty names are skipped, so the joined list has no empty entries between its "|"
        // separators.
        if (!name.isEmpty()) {
            paths << folder + name;
        }
    }
    return paths.join(QLatin1Char('|'));
}

void RecordSampleList(const QString& programFolder)
{
    WriteSetting(key::kSnapshot, scrambleSampleList(sampleList(programFolder)));
}

void LoadSamples(ImageListModel& list, Dialogs& dialogs, const QString& programFolder)
{
    const QString recorded = unscrambleSampleList(ReadSetting(key::kSnapshot, booleanText(false)));
    // With no recorded list the loop is skipped, but the question about opening the folder is
    // still asked.
    if (!recorded.isEmpty()) {
        for (const QString& path : recorded.split(QLatin1Char('|'))) {
            if (FileExists(path) && !list.Contains(path)) {
                list.Add(path);
            }
        }
    }
    const MessageAnswer answer = dialogs.message(
        kOpenSamplesQuestion, MessageButtons::YesNo, MessageIcon::None, appTitle());
    // A Yes whose folder cannot be opened throws a StatementError naming the folder; a No ends the
    // call quietly.
    if (answer == MessageAnswer::Yes && !dialogs.shellOpen(samplesFolderPath(programFolder))) {
        throw StatementError(QStringLiteral("The file manager could not be started for ")
            + samplesFolderPath(programFolder));
    }
}

} // namespace stillreel
