#pragma once

// A strict reader of the AVI files our service writes, for tests: it walks every chunk,
// checks sizes and padding, and follows every index entry to the chunk it names.
// A clean decode by a real player does not notice a wrong header count or a stray index
// entry; this does.

#include <QByteArray>
#include <QStringList>
#include <cstdint>
#include <vector>

namespace stillreel::test {

struct AviSample {
    qint64 headerPos = 0; // the chunk's 'id size' header
    uint32_t id = 0;
    uint32_t size = 0;
    int extent = 0;
};

struct AviWalk {
    QStringList problems; // empty when the file is sound

    uint32_t microSecPerFrame = 0, avihFlags = 0, avihTotalFrames = 0, avihStreams = 0;
    uint32_t avihSuggestedBuffer = 0, avihWidth = 0, avihHeight = 0;
    uint32_t handler = 0, scale = 0, rate = 0, length = 0, strhSuggestedBuffer = 0;
    int16_t frame[4] = {};
    QByteArray strf;
    uint32_t dmlhTotalFrames = 0;
    int extents = 0;
    int superIndexEntries = 0;

    std::vector<AviSample> samples; // in file order
    std::vector<bool> idx1Keys; // one per idx1 entry
    std::vector<bool> standardIndexKeys; // one per ix00 entry, all extents in order

    // The pixel bytes of every sample, in order.
    std::vector<QByteArray> sampleData;
};

AviWalk walkAvi(const QByteArray& file);

} // namespace stillreel::test
