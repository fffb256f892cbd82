#include "core/librarylogs.h"
#include "heap.h"
#include "platform/nativepath.h"
#include "run.h"

#include <QCoreApplication>
#include <QStringList>

int main(int argc, char* argv[])
{
    stillreel::cli::mapLargeBuffersOneByOne();
    stillreel::keepLibraryLogsOffTheTerminal();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("stillreel"));
    QCoreApplication::setOrganizationName(QStringLiteral("Corvanta"));
    // From the bytes as given: Qt's own list would turn a file name that is not UTF-8 into
    // another name.
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments << stillreel::pathFromNative(argv[i]);
    }
    return stillreel::cli::run(arguments);
}
