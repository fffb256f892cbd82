/*
 * Builds the paths of the optional files in the program folder and picks the default output folder
 * from the desktop or the home folder. It also applies a skin style sheet after painting the
 * window's plain controls in the button colour, and decodes a cursor file into a QCursor. Files
 * that cannot be read, or do not decode, raise StatementError.
 */
#include "startup.h"

#include "core/cursorfile.h"
#include "core/errorbox.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QPixmap>
#include <QRadioButton>
#include <QStandardPaths>
#include <QWidget>

namespace stillreel {

namespace {
void paintButtonFace(QWidget& widget, const QColor& face)
{
    QPalette palette = widget.palette();
    palette.setColor(QPalette::Window, face);
    widget.setPalette(palette);
    // Without auto-fill the widget does not paint its Window colour, and the new palette would not
    // show.
    widget.setAutoFillBackground(true);
}

QString withTrailingSeparator(const QString& folder)
{
    // cleanPath strips any trailing "/", so one is added back: "/home/u/Desktop" becomes
    // "/home/u/Desktop/".
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}
} // namespace

QString DesktopFolderPath()
{
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    // Without a desktop folder Qt still names one (often the home folder itself); only a
    // folder that exists is any use as the default output folder.
    if (!desktop.isEmpty() && QFileInfo(desktop).isDir()) {
        return withTrailingSeparator(QDir::cleanPath(desktop));
    }
    return withTrailingSeparator(QDir::cleanPath(QDir::homePath()));
}

QString skinFilePath(const QString& programFolder)
{
    return programFolder + QStringLiteral("/x/o.cjs");
}

QString handCursorFilePath(const QString& programFolder)
{
    return programFolder + QStringLiteral("/HAND-M.CUR");
}

QString dragPointerFilePath(const QString& programFolder)
{
    return programFolder + QStringLiteral("/drag.ico");
}

void applySkinFile(QWidget& window, const QString& skinFile)
{
    QFile file(skinFile);
    if (!file.open(QIODevice::ReadOnly)) {
        throw StatementError(QStringLiteral("Could not read the skin ") + skinFile
                + QStringLiteral(": ") + file.errorString(),
            errnum::kPermissionDenied);
    }
    // The whole sheet is read before anything is painted, so a file that cannot be opened leaves
    // the window unchanged.
    const QString sheet = QString::fromUtf8(file.readAll());

    const QColor face = window.palette().color(QPalette::Button);
    paintButtonFace(window, face);
    // Only option buttons, check boxes, group boxes and labels get the face colour; other children
    // keep their own palettes.
    for (QWidget* child : window.findChildren<QWidget*>()) {
        if (qobject_cast<QRadioButton*>(child) || qobject_cast<QCheckBox*>(child)
            || qobject_cast<QGroupBox*>(child) || qobject_cast<QLabel*>(child)) {
            paintButtonFace(*child, face);
        }
    }
    window.setStyleSheet(sheet);
}

QCursor loadCursorFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw StatementError(QStringLiteral("The pointer file ") + path
            + QStringLiteral(" could not be read: ") + file.errorString());
    }
    // A cursor file is a few kilobytes; anything far larger is not one.
    constexpr qint64 kMaxCursorFileSize = 1 << 20;
    // An oversized file is never read into memory, and it gives the same error as one that does
    // not decode.
    const std::optional<CursorImage> cursor
        = file.size() > kMaxCursorFileSize ? std::nullopt : decodeCursorFile(file.readAll());
    if (!cursor) {
        throw StatementError(QStringLiteral("The pointer file ") + path
            + QStringLiteral(" is damaged or not a cursor file; the arrow is used instead"));
    }
    return QCursor(QPixmap::fromImage(cursor->image), cursor->hotspot.x(), cursor->hotspot.y());
}

} // namespace stillreel
