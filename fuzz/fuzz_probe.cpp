// The picture engine's reading of any picture: the kind from the content, the size from
// the header without decoding, then the decode upright, as both roads run them.

#include "engine/picturefile.h"
#include "fuzzinput.h"

#include <QByteArray>

using namespace stillreel;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::silenceLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const QByteArray bytes
        = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    sniffPictureFormat(bytes);
    QString why;
    const std::optional<PictureHeader> header = readPictureHeader(bytes, why);
    if (!header) {
        if (why.isEmpty()) {
            __builtin_trap(); // a refusal always has a reason to show
        }
        return 0;
    }
    const DecodedPicture picture = decodePicture(bytes, *header);
    if (picture.image.isNull()) {
        if (picture.why.isEmpty()) {
            __builtin_trap();
        }
        return 0;
    }
    // The frame size comes from headers, so the decode must agree with what the header said.
    if (picture.image.size() != header->upright()) {
        __builtin_trap();
    }
    return 0;
}
