#pragma once

// A photo's own JPEG data as a Motion JPEG frame, without decoding it: the picture stays
// exactly as the camera compressed it, and storing it costs a copy. Only a picture every
// player shows the same way qualifies: baseline (8-bit, Huffman, one scan of the three
// components or several), YCbCr with chroma halved both ways, and whole up to its end.
// Its application blocks (EXIF, thumbnails, colour profiles) and comments are left out;
// everything after the picture's end is too.

#include <QByteArray>
#include <cstdint>
#include <vector>

namespace stillreel {

// Fills out with the JPEG's tables, frame header, scans and end marker, all else left out;
// false (out unspecified) when the data is not such a picture or its structure is broken.
bool keptJpegFrame(const QByteArray& jpeg, std::vector<uint8_t>& out);

} // namespace stillreel
