#include "aviservice.h"

namespace stillreel::avi {

namespace {
int g_initCount = 0;
}

uint32_t stringToFourcc(const QString& text)
{
    const QByteArray bytes = QByteArray(text.toLatin1() + QByteArray("    ")).left(4);
    return fourcc(bytes[0], bytes[1], bytes[2], bytes[3]);
}

int fileInit()
{
    ++g_initCount;
    return kOk;
}

void fileExit()
{
    if (g_initCount > 0) {
        --g_initCount;
    }
}

int initCount()
{
    return g_initCount;
}

int fileOpen(std::unique_ptr<File>&, const QString&, unsigned, qint64)
{
    return kErrorFileOpen;
}

int fileOpenDevice(std::unique_ptr<File>&, QIODevice&, qint64)
{
    return kErrorFileOpen;
}

int saveOptions(Dialogs&, unsigned, Stream&, CompressOptions&)
{
    return 0;
}

void saveOptionsFree(CompressOptions& options)
{
    options = {};
}

int makeCompressedStream(std::unique_ptr<CompressedStream>&, Stream&, const CompressOptions&)
{
    return kErrorNoCompressor;
}

QString resultText(int result)
{
    return QStringLiteral("AVI error %1").arg(result);
}

} // namespace stillreel::avi
