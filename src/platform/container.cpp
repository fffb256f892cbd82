/*
 * Turns each container kind into its display name and its file-name ending, each by one switch
 * over the three kinds.
 */
#include "container.h"

namespace stillreel::media {

QString containerName(Container container)
{
    switch (container) {
    case Container::Avi: return QStringLiteral("AVI");
    case Container::Mp4: return QStringLiteral("MP4");
    case Container::Matroska: return QStringLiteral("Matroska");
    }
    // Only a value outside the enumeration reaches here, and it gets an empty string.
    return {};
}

QString containerSuffix(Container container)
{
    switch (container) {
    case Container::Avi: return QStringLiteral("avi");
    case Container::Mp4: return QStringLiteral("mp4");
    case Container::Matroska: return QStringLiteral("mkv");
    }
    // As above, a value outside the enumeration gets an empty ending.
    return {};
}

} // namespace stillreel::media
