#pragma once

// The file types the video can be written as.

#include <QString>

namespace stillreel::media {

enum class Container { Avi, Mp4, Matroska };

// As the compression dialog lists them: "AVI", "MP4", "Matroska".
QString containerName(Container container);
// The file name ending, without the dot: "avi", "mp4", "mkv".
QString containerSuffix(Container container);

} // namespace stillreel::media
