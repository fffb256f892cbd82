// stillreel-pngconv: turns one PNG into a 24-bit bitmap beside it.
//
//   stillreel-pngconv -out bmp PICTURE.png   writes PICTURE.bmp
//
// Exit 0 on success; otherwise one line on stderr and exit 1 (2 for a usage error).

#include "pixels.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace {

std::string bitmapPathFor(const std::string& png)
{
    const std::size_t slash = png.find_last_of('/');
    const std::size_t dot = png.find_last_of('.');
    const bool hasExtension
        = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (hasExtension ? png.substr(0, dot) : png) + ".bmp";
}

int fail(const std::string& message, int code)
{
    std::fprintf(stderr, "stillreel-pngconv: %s\n", message.c_str());
    return code;
}

} // namespace

namespace {

int convert(int argc, char* argv[])
{
    if (argc != 4 || std::strcmp(argv[1], "-out") != 0 || std::strcmp(argv[2], "bmp") != 0) {
        return fail("usage: stillreel-pngconv -out bmp PICTURE.png", 2);
    }
    const std::string input = argv[3];
    stillreel::pixels::RgbImage image;
    std::string error;
    if (!stillreel::pixels::decodePng(input, image, error)) {
        return fail(error, 1); // the caller knows the file; the reason is what it shows
    }
    if (!stillreel::pixels::writeBmp24(bitmapPathFor(input), image.width, image.height,
            image.rgb.data(), std::size_t(image.width) * 3, error)) {
        return fail(error, 1);
    }
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    try {
        return convert(argc, argv);
    } catch (const std::bad_alloc&) {
        return fail("too large for the memory available", 1);
    }
}
