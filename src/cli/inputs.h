#pragma once

// Turns the INPUT arguments into the image list, as the window's list would hold it.

#include <QString>
#include <QStringList>

namespace stillreel {
class Dialogs;
}

namespace stillreel::cli {

struct CollectedInputs {
    QStringList pictures; // full paths, in list order
    QStringList missing; // arguments naming nothing that exists
};

// Files are taken as given, in the order given; a folder contributes every openable file of
// its tree (breadth first, natural order, no "~" names, no hidden files), or with an extension
// only the files with that extension. Scanning failures are reported through dialogs.
CollectedInputs collectInputs(
    const QStringList& arguments, const QString& extension, Dialogs& dialogs);

} // namespace stillreel::cli
