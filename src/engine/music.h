#pragma once

// What the user chose for the sound under a show, as both roads hand it to the video writer.

#include "engine/audioencoder.h"
#include "engine/soundtrack.h"

#include <QString>
#include <optional>
#include <vector>

namespace stillreel {

struct MusicChoice {
    // In the order they play; none: a silent show, the video exactly as without music.
    std::vector<QString> paths;
    FitOptions fit;
    // None: the file type's usual sound, PCM in AVI, AAC in MP4, FLAC in Matroska.
    std::optional<AudioCodec> codec;

    bool silent() const { return paths.empty(); }
};

// The chosen music as a run holds it: the choice and what each file holds.
struct ShowMusic {
    MusicChoice choice;
    std::vector<MusicTrack> tracks;

    bool silent() const { return tracks.empty(); }
};

// Reads what the run needs to know of every music file of the choice, before any work:
// false with "the music file <file> <reason>" for the first that cannot be read
// ("... is not a sound file").
bool readShowMusic(const MusicChoice& choice, ShowMusic& music, QString& error);

} // namespace stillreel
