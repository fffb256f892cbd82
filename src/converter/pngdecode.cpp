#include "pixels.h"

#include <png.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>

namespace stillreel::pixels {

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

uint32_t bigEndian32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// Walks the chunks up to the first IDAT: IHDR gives the size, eXIf the orientation.
// libpng's simplified reader does not expose eXIf, and the chunk walk needs no pixels.
bool scanChunks(std::FILE* file, PngInfo& info, std::string& error)
{
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    uint8_t signature[8];
    if (std::fread(signature, 1, 8, file) != 8 || std::memcmp(signature, kSignature, 8) != 0) {
        error = "not a PNG file";
        return false;
    }
    bool sawHeader = false;
    for (;;) {
        uint8_t head[8];
        if (std::fread(head, 1, 8, file) != 8) {
            break;
        }
        const uint32_t length = bigEndian32(head);
        const char* type = reinterpret_cast<const char*>(head + 4);
        if (length > 0x7fffffffu) {
            error = "damaged PNG chunk";
            return false;
        }
        if (std::memcmp(type, "IHDR", 4) == 0) {
            uint8_t ihdr[13];
            if (length != 13 || std::fread(ihdr, 1, 13, file) != 13) {
                error = "damaged PNG header";
                return false;
            }
            info.width = int(bigEndian32(ihdr) & 0x7fffffff);
            info.height = int(bigEndian32(ihdr + 4) & 0x7fffffff);
            sawHeader = true;
            if (std::fseek(file, 4, SEEK_CUR) != 0) { // CRC
                break;
            }
            continue;
        }
        if (std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "IEND", 4) == 0) {
            break;
        }
        if (std::memcmp(type, "eXIf", 4) == 0 && length <= (1u << 20)) {
            std::vector<uint8_t> exif(length);
            if (std::fread(exif.data(), 1, length, file) != length) {
                break;
            }
            info.orientation = exifOrientation(exif.data(), exif.size());
            if (std::fseek(file, 4, SEEK_CUR) != 0) {
                break;
            }
            continue;
        }
        if (std::fseek(file, long(length) + 4, SEEK_CUR) != 0) {
            break;
        }
    }
    if (!sawHeader || info.width <= 0 || info.height <= 0) {
        error = "damaged PNG header";
        return false;
    }
    return true;
}

struct ImageFreer {
    void operator()(png_image* image) const { png_image_free(image); }
};

} // namespace

bool readPngInfo(const std::string& path, PngInfo& info, std::string& error)
{
    info = {};
    FilePtr file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    if (!scanChunks(file.get(), info, error)) {
        return false;
    }
    if (!pictureSizeAllowed(info.width, info.height)) {
        error = tooLargeMessage(info.width, info.height);
        return false;
    }
    return true;
}

bool decodePng(const std::string& path, RgbImage& out, std::string& error)
{
    PngInfo info;
    if (!readPngInfo(path, info, error)) {
        return false;
    }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    std::unique_ptr<png_image, ImageFreer> guard(&image);
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
        error = image.message;
        return false;
    }
    // Dropping the alpha channel makes libpng composite on the background given below;
    // palettes, grey, 16-bit samples and interlacing all come out as 8-bit RGB.
    image.format = PNG_FORMAT_RGB;
    // Most 16-bit files carry no colour-space chunk; they hold the same sRGB values as 8-bit
    // ones, not linear light.
    image.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
    const std::size_t stride = PNG_IMAGE_ROW_STRIDE(image);
    if (image.width == 0 || image.height == 0 || stride / 3 != image.width) {
        error = "damaged PNG header";
        return false;
    }
    RgbImage decoded;
    decoded.width = int(image.width);
    decoded.height = int(image.height);
    decoded.rgb.resize(PNG_IMAGE_BUFFER_SIZE(image, stride));
    const png_color black {0, 0, 0};
    if (png_image_finish_read(&image, &black, decoded.rgb.data(), png_int_32(stride), nullptr)
        == 0) {
        error = image.message;
        return false;
    }
    out = info.orientation > 1 ? applyOrientation(decoded, info.orientation) : std::move(decoded);
    return true;
}

} // namespace stillreel::pixels
