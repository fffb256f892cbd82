#include "librarylogs.h"

#include "platform/lavfmuxer.h"

#include <QString>
#include <QtGlobal>
#include <cstdio>

namespace stillreel {

void keepLibraryLogsOffTheTerminal()
{
    media::silenceLibavLogs();
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type == QtFatalMsg) {
            std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        }
    });
}

} // namespace stillreel
