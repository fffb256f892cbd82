// The settings file as the program reads it at start-up: every key's text, the options
// parsed as booleans, the compression choice as numbers, and the sample list unscrambled.

#include "core/errorbox.h"
#include "core/settings.h"
#include "fuzzinput.h"
#include "shell/samples.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <memory>

using namespace stillreel;

namespace {

std::unique_ptr<QTemporaryDir> g_root;
int g_round = 0;

void readEveryKey()
{
    const QString texts[] = {key::kText1, key::kText2, key::kText3, key::kExtension,
        key::kLastFolder, key::kLastFolderDot, key::kCompressionCodec};
    for (const QString& k : texts) {
        ReadSetting(k);
    }
    for (const QString& k : {key::kOption1, key::kOption2}) {
        try {
            parseBoolean(ReadSetting(k, QStringLiteral("False")));
        } catch (const StatementError&) {
            // A value that is no boolean is a "Type mismatch" the start-up reports.
        }
    }
    for (const QString& k :
        {key::kCompressionQuality, key::kCompressionKeyFrames, key::kCompressionDataRate}) {
        ReadSetting(k).toInt();
    }
    unscrambleSampleList(ReadSetting(key::kSnapshot));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::silenceLogs();
    g_root = std::make_unique<QTemporaryDir>();
    // The temporary folder goes with the process, however the run ends normally.
    std::atexit([] { g_root.reset(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    // Each input gets a settings folder of its own: the store keeps what it parsed per
    // file, and a new file is the only sure way to make it read the next input.
    const QString folder = g_root->path() + QStringLiteral("/") + QString::number(++g_round);
    const QString vendor = folder + QStringLiteral("/Corvanta");
    QDir().mkpath(vendor);
    const QString path = vendor + QStringLiteral("/Stillreel Studio.conf");
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) {
            return 0;
        }
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder);
    readEveryKey();
    QDir(folder).removeRecursively();
    return 0;
}
