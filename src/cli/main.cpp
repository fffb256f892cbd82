#include "core/librarylogs.h"
#include "platform/nativepath.h"
#include "run.h"

#include <QCoreApplication>
#include <QStringList>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

int main(int argc, char* argv[])
{
#if defined(__GLIBC__)
    // Frame-sized buffers come and go with every picture. With glibc's sliding threshold
    // they end up in the heap, where freed ones fragment and the footprint creeps up with
    // the length of the list; mapped one by one they go back to the system when freed.
    mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
#endif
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
