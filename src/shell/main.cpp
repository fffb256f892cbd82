#include "core/librarylogs.h"
#include "create/aviwriter.h"
#include "form1.h"
#include "qtdialogs.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>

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
    const int status = QApplication::exec();
    // A window closed while a large frame was being encoded leaves that codec call running on
    // its own thread; its video is already given up and its temporary file gone. Waiting for
    // it could take seconds, and tearing the program down under it is unsafe, so the program
    // leaves at once without its destructors.
    if (!stillreel::waitForCodecCalls(200)) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
