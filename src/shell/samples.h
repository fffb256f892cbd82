#pragma once

// The sample pictures that come with the program. At the first start their full
// paths are recorded, scrambled, under "Snapshot"; Load Sample/Example Files adds
// the recorded files that still exist and are not yet in the list.

#include <QByteArray>
#include <QString>

namespace stillreel {

class Dialogs;
class ImageListModel;

inline const QByteArray kSnapshotKey = QByteArrayLiteral("quiltbox");

// Character codes are bytes (1..255 survive the round trip; 0 comes back as 255).
// Each code moves up by the key's code, wrapping past 255 to 1..255; the key repeats.
QByteArray ScrambleText(const QByteArray& text, const QByteArray& key);
QByteArray UnscrambleText(const QByteArray& text, const QByteArray& key);

// The stored form of a sample list: the UTF-8 bytes of the paths scrambled with the
// key, one Latin-1 character per code, so any path round-trips through the store.
QString scrambleSampleList(const QString& sampleList);
QString unscrambleSampleList(const QString& stored);

// programFolder + "/Samples/"
QString samplesFolderPath(const QString& programFolder);

// The full paths of the files in the samples folder, in listing order, joined by "|".
QString sampleList(const QString& programFolder);

// Stores the scrambled sample list under "Snapshot" (empty when there are no samples).
void RecordSampleList(const QString& programFolder);

// Appends every recorded sample that exists and is not yet listed, then offers to open
// the samples folder. Failures pass to the caller.
void LoadSamples(ImageListModel& list, Dialogs& dialogs, const QString& programFolder);

// Word for word.
inline const QString kOpenSamplesQuestion = QStringLiteral(
    "Would you like this software to open the folder where these sample files are stored (so "
    "that you can view them before working with them)?");

} // namespace stillreel
