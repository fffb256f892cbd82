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
    int stream = 0; // the NN of its 'NNdb', 'NNdc' or 'NNwb'
};

// One stream's header and what its chunks add up to.
struct AviStreamWalk {
    uint32_t type = 0, handler = 0, initialFrames = 0, scale = 0, rate = 0, start = 0;
    uint32_t length = 0, suggestedBuffer = 0, sampleSize = 0;
    QByteArray strf;
    std::vector<uint32_t> superDurations; // dwDuration of each indx entry
    qint64 chunks = 0, bytes = 0;
    int extentsWithChunks = 0;
};

struct AviWalk {
    QStringList problems; // empty when the file is sound

    uint32_t microSecPerFrame = 0, avihFlags = 0, avihTotalFrames = 0, avihStreams = 0;
    uint32_t avihMaxBytesPerSec = 0;
    uint32_t avihSuggestedBuffer = 0, avihWidth = 0, avihHeight = 0;
    uint32_t handler = 0, scale = 0, rate = 0, length = 0, strhSuggestedBuffer = 0;
    int16_t frame[4] = {};
    QByteArray strf;
    uint32_t dmlhTotalFrames = 0;
    int extents = 0;
    int superIndexEntries = 0; // the video stream's
    // The fields above from handler on are the video stream's; every stream is here.
    std::vector<AviStreamWalk> streams;

    std::vector<AviSample> samples; // every stream's, in file order
    std::vector<bool> idx1Keys; // one per idx1 entry
    std::vector<bool> standardIndexKeys; // one per sample, as the ixNN indexes flag it

    // The pixel bytes of every sample, in order.
    std::vector<QByteArray> sampleData;
};

AviWalk walkAvi(const QByteArray& file);

} // namespace stillreel::test
