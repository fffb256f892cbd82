#include "run.h"

#include <QCoreApplication>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("stillreel"));
    QCoreApplication::setOrganizationName(QStringLiteral("Corvanta"));
    return stillreel::cli::run(QCoreApplication::arguments());
}
