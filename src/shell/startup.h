#pragma once

// Start-up helpers of the main window: the default output folder, the optional
// skin, the optional hand cursor and drag pointer from the program folder.

#include <QCursor>
#include <QString>

class QWidget;

namespace stillreel {

// The user's desktop folder followed by "/"; the home folder when there is no desktop.
QString DesktopFolderPath();

// programFolder + "/x/o.cjs", programFolder + "/HAND-M.CUR" and programFolder + "/drag.ico".
QString skinFilePath(const QString& programFolder);
QString handCursorFilePath(const QString& programFolder);
QString dragPointerFilePath(const QString& programFolder);

// Paints the window and its option buttons, check boxes, frames and labels in the
// button-face colour and applies the style sheet in skinFile. Throws StatementError
// when the file cannot be read.
void applySkinFile(QWidget& window, const QString& skinFile);

// The cursor in a .cur file. Throws StatementError naming the file and the reason when it
// cannot be read or is no well-formed cursor file.
QCursor loadCursorFile(const QString& path);

} // namespace stillreel
