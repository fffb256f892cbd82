#include "jpegcopy.h"

#include <cstring>

namespace stillreel {

namespace {

constexpr uint8_t kSoi = 0xd8;
constexpr uint8_t kEoi = 0xd9;
constexpr uint8_t kSof0 = 0xc0; // baseline
constexpr uint8_t kDht = 0xc4;
constexpr uint8_t kJpg = 0xc8;
constexpr uint8_t kDac = 0xcc;
constexpr uint8_t kSos = 0xda;
constexpr uint8_t kDqt = 0xdb;
constexpr uint8_t kDri = 0xdd;
constexpr uint8_t kApp14 = 0xee;
constexpr uint8_t kCom = 0xfe;

bool isApplication(uint8_t marker)
{
    return marker >= 0xe0 && marker <= 0xef;
}

bool isRestart(uint8_t marker)
{
    return marker >= 0xd0 && marker <= 0xd7;
}

// A frame header of 8-bit samples in three components, the first with chroma halved both
// ways against it. Components named R, G, B hold RGB, which a decoder without the left-out
// blocks would take for YCbCr.
bool isBaseline420(const uint8_t* body, size_t length)
{
    if (length != 6 + 3 * 3 || body[0] != 8 || body[5] != 3) {
        return false;
    }
    const uint8_t* c = body + 6;
    const bool rgbNames = c[0] == 'R' && c[3] == 'G' && c[6] == 'B';
    return !rgbNames && c[1] == 0x22 && c[4] == 0x11 && c[7] == 0x11;
}

// Quantisation tables of 8-bit values only, as baseline allows.
bool eightBitTables(const uint8_t* body, size_t length)
{
    for (size_t at = 0; at < length; at += 65) {
        if ((body[at] >> 4) != 0 || at + 65 > length) {
            return false;
        }
    }
    return length > 0;
}

// An Adobe block that says the samples are not YCbCr: left out, the decoder would take them
// for YCbCr.
bool adobeSaysNotYCbCr(const uint8_t* body, size_t length)
{
    return length >= 12 && std::memcmp(body, "Adobe", 5) == 0 && body[11] != 1;
}

} // namespace

bool keptJpegFrame(const QByteArray& jpeg, std::vector<uint8_t>& out)
{
    const auto* data = reinterpret_cast<const uint8_t*>(jpeg.constData());
    const auto size = size_t(jpeg.size());
    out.clear();
    if (size < 4 || data[0] != 0xff || data[1] != kSoi) {
        return false;
    }
    // With room to spare, a buffer reused for the next photo of about this size is not
    // made again.
    out.reserve(size + size / 8);
    out.insert(out.end(), data, data + 2);
    bool frame = false;
    bool huffmanTables = false;
    bool scanned = false;
    size_t at = 2;
    for (;;) {
        if (at + 1 >= size || data[at] != 0xff) {
            return false; // cut short, or no marker where one belongs
        }
        while (at + 1 < size && data[at + 1] == 0xff) {
            ++at; // fill bytes before a marker
        }
        if (at + 1 >= size) {
            return false;
        }
        const uint8_t marker = data[at + 1];
        if (marker == kEoi) {
            if (!scanned) {
                return false;
            }
            out.push_back(0xff);
            out.push_back(kEoi);
            return true; // whatever follows the end is no part of the picture
        }
        if (marker == kSoi || isRestart(marker) || marker == 0x01 || marker == 0x00
            || at + 4 > size) {
            return false;
        }
        const size_t length = size_t(data[at + 2]) << 8 | data[at + 3];
        if (length < 2 || at + 2 + length > size) {
            return false;
        }
        const uint8_t* body = data + at + 4;
        const size_t bodyLength = length - 2;
        const uint8_t* segment = data + at;
        const size_t segmentLength = 2 + length;
        at += segmentLength;
        if (isApplication(marker) || marker == kCom) {
            if (marker == kApp14 && adobeSaysNotYCbCr(body, bodyLength)) {
                return false;
            }
            continue; // left out
        }
        if (marker == kSof0) {
            if (frame || !isBaseline420(body, bodyLength)) {
                return false;
            }
            frame = true;
        } else if (marker == kDqt) {
            if (!eightBitTables(body, bodyLength)) {
                return false;
            }
        } else if (marker == kDht) {
            huffmanTables = true;
        } else if (marker != kDri && marker != kSos) {
            return false; // another coding process (progressive, arithmetic, lossless...)
        }
        if (marker == kSos && (!frame || !huffmanTables)) {
            return false;
        }
        out.insert(out.end(), segment, segment + segmentLength);
        if (marker != kSos) {
            continue;
        }
        // The scan's coded data runs to the next marker other than a restart; a zero after
        // 0xff is a coded 0xff byte.
        const size_t start = at;
        while (at + 1 < size) {
            // Coded data holds few 0xff bytes: the library's search finds the next one fast.
            const void* next = std::memchr(data + at, 0xff, size - 1 - at);
            if (next == nullptr) {
                at = size;
                break;
            }
            at = size_t(static_cast<const uint8_t*>(next) - data);
            if (data[at + 1] != 0 && !isRestart(data[at + 1])) {
                break;
            }
            at += 2;
        }
        if (at + 1 >= size) {
            return false; // the data breaks off before the picture's end
        }
        out.insert(out.end(), data + start, data + at);
        scanned = true;
    }
}

} // namespace stillreel
