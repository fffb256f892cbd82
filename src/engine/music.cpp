/*
 * Probes the chosen music files before any work. On failure it empties the tracks, so the result
 * reads as silent, and names the file with native separators.
 */
#include "music.h"

#include <QDir>

namespace stillreel {

bool readShowMusic(const MusicChoice& choice, ShowMusic& music, QString& error)
{
    music = ShowMusic {choice, {}};
    QString failed;
    QString why;
    if (!probeMusicFiles(choice.paths, music.tracks, failed, why)) {
        error = QStringLiteral("the music file %1 %2").arg(QDir::toNativeSeparators(failed), why);
        music.tracks.clear();
        return false;
    }
    return true;
}

} // namespace stillreel
