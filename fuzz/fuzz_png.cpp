// The PNG converter's reading: the header probe (size and eXIf orientation), the full
// decode to upright RGB, and the EXIF orientation parser on raw bytes.

#include "converter/pixels.h"
#include "fuzzinput.h"

#include <cstdint>

using namespace stillreel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    pixels::exifOrientation(data, size);

    const fuzz::MemoryFile file(data, size);
    if (!file.ok()) {
        return 0;
    }
    std::string error;
    pixels::PngInfo info;
    const bool probed = pixels::readPngInfo(file.path(), info, error);
    pixels::RgbImage image;
    if (pixels::decodePng(file.path(), image, error)) {
        // A decoded picture holds exactly its three bytes per pixel, and the probe that
        // sized the frame before decoding agrees with what the decode produced.
        if (image.rgb.size() != std::size_t(image.width) * std::size_t(image.height) * 3) {
            __builtin_trap();
        }
        if (probed) {
            const bool swap = pixels::orientationSwapsSides(info.orientation);
            if ((swap ? info.height : info.width) != image.width
                || (swap ? info.width : info.height) != image.height) {
                __builtin_trap();
            }
        }
    }
    return 0;
}
