#include "pixels.h"

#include <png.h>

#include <array>
#include <cerrno>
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

// Walks every chunk up to IEND: IHDR gives the size, an eXIf before the image data the
// orientation. libpng's simplified reader does not expose eXIf, and the walk needs no
// pixels; reaching IEND shows the file holds all its chunks, so a file cut short is known
// before any pixel memory is taken.
bool scanChunks(const uint8_t* data, std::size_t size, PngInfo& info, std::string& error)
{
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (size < 8 || std::memcmp(data, kSignature, 8) != 0) {
        error = kNotAPicture;
        return false;
    }
    bool sawHeader = false;
    bool sawData = false;
    std::size_t at = 8;
    for (;;) {
        if (size - at < 12) {
            error = kCutShort;
            return false;
        }
        const uint32_t length = bigEndian32(data + at);
        const char* type = reinterpret_cast<const char*>(data + at + 4);
        const uint8_t* body = data + at + 8;
        if (length > 0x7fffffffu) {
            error = kDamaged;
            return false;
        }
        if (size - at - 12 < length) {
            error = kCutShort;
            return false;
        }
        if (std::memcmp(type, "IHDR", 4) == 0) {
            if (length != 13 || sawHeader) {
                error = kDamaged;
                return false;
            }
            info.width = int(bigEndian32(body) & 0x7fffffff);
            info.height = int(bigEndian32(body + 4) & 0x7fffffff);
            sawHeader = true;
        } else if (std::memcmp(type, "IDAT", 4) == 0) {
            sawData = true;
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            break;
        } else if (std::memcmp(type, "eXIf", 4) == 0 && !sawData) {
            info.orientation = exifOrientation(body, length);
        }
        at += 12 + std::size_t(length);
    }
    if (!sawHeader || !sawData || info.width <= 0 || info.height <= 0) {
        error = kDamaged;
        return false;
    }
    return true;
}

// The whole file; false with the reason when it cannot be read.
bool readFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error)
{
    FilePtr file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        error = "cannot be opened (" + std::string(std::strerror(errno)) + ")";
        return false;
    }
    bytes.clear();
    uint8_t buffer[65536];
    for (;;) {
        const std::size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
        bytes.insert(bytes.end(), buffer, buffer + got);
        if (got < sizeof buffer) {
            break;
        }
    }
    if (std::ferror(file.get())) {
        error = "cannot be read (" + std::string(std::strerror(errno)) + ")";
        return false;
    }
    return true;
}

// libpng's own words for a stream that ends early, else its data is damaged.
std::string reasonFor(const char* message)
{
    const std::string text = message;
    for (const char* early : {"Read Error", "EOF", "end of", "truncat", "Not enough"}) {
        if (text.find(early) != std::string::npos) {
            return kCutShort;
        }
    }
    return kDamaged;
}

struct ImageFreer {
    void operator()(png_image* image) const { png_image_free(image); }
};

} // namespace

bool readPngInfo(const std::string& path, PngInfo& info, std::string& error)
{
    std::vector<uint8_t> bytes;
    return readFile(path, bytes, error) && readPngInfo(bytes.data(), bytes.size(), info, error);
}

bool readPngInfo(const uint8_t* data, std::size_t size, PngInfo& info, std::string& error)
{
    if (!scanChunks(data, size, info, error)) {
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
    std::vector<uint8_t> bytes;
    return readFile(path, bytes, error) && decodePng(bytes.data(), bytes.size(), out, error);
}

bool decodePng(const uint8_t* data, std::size_t size, RgbImage& out, std::string& error)
{
    PngInfo info;
    if (!readPngInfo(data, size, info, error)) {
        return false;
    }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    std::unique_ptr<png_image, ImageFreer> guard(&image);
    if (png_image_begin_read_from_memory(&image, data, size) == 0) {
        error = reasonFor(image.message);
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
        error = kDamaged;
        return false;
    }
    RgbImage decoded;
    decoded.width = int(image.width);
    decoded.height = int(image.height);
    decoded.rgb.resize(PNG_IMAGE_BUFFER_SIZE(image, stride));
    const png_color black {0, 0, 0};
    if (png_image_finish_read(&image, &black, decoded.rgb.data(), png_int_32(stride), nullptr)
        == 0) {
        error = reasonFor(image.message);
        return false;
    }
    out = info.orientation > 1 ? applyOrientation(decoded, info.orientation) : std::move(decoded);
    return true;
}

} // namespace stillreel::pixels
