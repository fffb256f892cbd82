#include "core/librarylogs.h"
#include "form1.h"
#include "qtdialogs.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    stillreel::keepLibraryLogsOffTheTerminal();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Stillreel Studio"));
    QApplication::setOrganizationName(QStringLiteral("Corvanta"));
    // Lets the desktop match the window with its menu entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("stillreel-studio"));

    stillreel::QtDialogs dialogs;
    stillreel::Form1 form(dialogs);
    dialogs.setOwner(&form);
    form.Form_Load();
    form.show();
    return app.exec();
}
