#pragma once

// What the user chose for the sound under a show, as both roads hand it to the video writer.

#include "engine/audioencoder.h"
#include "engine/soundtrack.h"

#include <QString>
#include <vector>

namespace stillreel {

struct MusicChoice {
    // In the order they play; none: a silent show, the video exactly as without music.
    std::vector<QString> paths;
    FitOptions fit;
    AudioCodec codec = AudioCodec::Pcm;

    bool silent() const { return paths.empty(); }
};

} // namespace stillreel
