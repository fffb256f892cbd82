/*
 * Installs a Qt message handler that drops every message except fatal ones, which go to stderr
 * with a newline.
 */
#include "librarylogs.h"

#include <QString>
#include <QtGlobal>
#include <cstdio>

namespace stillreel {

void keepLibraryLogsOffTheTerminal()
{
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type == QtFatalMsg) {
            std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        }
    });
}

} // namespace stillreel
