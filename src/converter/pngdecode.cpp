#include "pixels.h"
#include "platform/uniquefd.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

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
// orientation. The walk needs no pixels; reaching IEND shows the file holds all its chunks, so a
// file cut short is known before any pixel memory is taken.
// Fills `out` with `length` bytes from `offset` of what is scanned; false with the reason in
// error when they cannot be read.
using ChunkRead
    = std::function<bool(std::size_t offset, std::size_t length, uint8_t* out, std::string& error)>;

bool scanChunks(std::size_t size, const ChunkRead& read, PngInfo& info, std::string& error)
{
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    uint8_t head[8];
    if (size < 8) {
        error = kNotAPicture;
        return false;
    }
    if (!read(0, 8, head, error)) {
        return false;
    }
    if (std::memcmp(head, kSignature, 8) != 0) {
        error = kNotAPicture;
        return false;
    }
    bool sawHeader = false;
    bool sawData = false;
    std::size_t at = 8;
    std::vector<uint8_t> body;
    for (;;) {
        if (size - at < 12) {
            error = kCutShort;
            return false;
        }
        if (!read(at, 8, head, error)) {
            return false;
        }
        const uint32_t length = bigEndian32(head);
        const char* type = reinterpret_cast<const char*>(head + 4);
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
            body.resize(length);
            if (!read(at + 8, length, body.data(), error)) {
                return false;
            }
            info.width = int(bigEndian32(body.data()) & 0x7fffffff);
            info.height = int(bigEndian32(body.data() + 4) & 0x7fffffff);
            sawHeader = true;
        } else if (std::memcmp(type, "IDAT", 4) == 0) {
            sawData = true;
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            break;
        } else if (std::memcmp(type, "eXIf", 4) == 0 && !sawData) {
            body.resize(length);
            if (!read(at + 8, length, body.data(), error)) {
                return false;
            }
            info.orientation = exifOrientation(body.data(), length);
        }
        at += 12 + std::size_t(length);
    }
    if (!sawHeader || !sawData || info.width <= 0 || info.height <= 0) {
        error = kDamaged;
        return false;
    }
    return true;
}

bool sizeAllowed(const PngInfo& info, std::string& error)
{
    if (!pictureSizeAllowed(info.width, info.height)) {
        error = tooLargeMessage(info.width, info.height);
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

// libpng's classic reading interface over bytes in memory. Its simplified interface, as
// Debian 12 ships it, puts the rows of 16-bit interlaced pictures in the wrong places.
struct PngSource {
    const uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t at = 0;
    std::string message; // libpng's last error
};

void readFromMemory(png_structp png, png_bytep target, png_size_t length)
{
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    if (source->size - source->at < length) {
        png_error(png, "Read Error: end of data");
    }
    std::memcpy(target, source->data + source->at, length);
    source->at += length;
}

[[noreturn]] void keepError(png_structp png, png_const_charp message)
{
    static_cast<PngSource*>(png_get_error_ptr(png))->message = message;
    png_longjmp(png, 1);
}

// libpng's warnings (an odd chunk it skips) change nothing in the picture; no terminal
// hears of them.
void ignoreWarning(png_structp, png_const_charp) { }

struct ReadStruct {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~ReadStruct() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

// Runs a step of libpng's, which reports a fatal error by jumping back here: the step may
// hold only plain data of its own.
template <class Step> bool guarded(png_structp png, Step step)
{
    if (setjmp(png_jmpbuf(png)) != 0) {
        return false;
    }
    step();
    return true;
}

// One channel on black, as picture viewers and browsers show it: weighed by alpha in the
// picture's own (gamma-encoded) values, rounded to the nearest.
inline uint8_t onBlack(unsigned value, unsigned alpha)
{
    return uint8_t((2 * value * alpha + 255) / 510);
}

// Pixels with alpha to `step` bytes each on black; a fourth byte is opaque.
void rowOnBlack(const uint8_t* rgba, int width, uint8_t* target, int step)
{
    for (int x = 0; x < width; ++x, rgba += 4, target += step) {
        target[0] = onBlack(rgba[0], rgba[3]);
        target[1] = onBlack(rgba[1], rgba[3]);
        target[2] = onBlack(rgba[2], rgba[3]);
        if (step == 4) {
            target[3] = 0xff;
        }
    }
}

// Three bytes a pixel to four, the fourth opaque, in place: from the end, so that no pixel
// is overwritten before it is read.
void widenRow(uint8_t* row, int width)
{
    for (int x = width - 1; x >= 0; --x) {
        const uint8_t* from = row + std::size_t(x) * 3;
        uint8_t* to = row + std::size_t(x) * 4;
        const uint8_t c0 = from[0], c1 = from[1], c2 = from[2];
        to[0] = c0;
        to[1] = c1;
        to[2] = c2;
        to[3] = 0xff;
    }
}

} // namespace

bool readPngInfo(const std::string& path, PngInfo& info, std::string& error)
{
    // Only the chunks' headers are read, a few kilobytes of a photo of megabytes. Opened
    // without blocking, so a FIFO in a picture's place is refused rather than waited on.
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!file.isOpen()) {
        error = "cannot be opened (" + std::string(std::strerror(errno)) + ")";
        return false;
    }
    const int fd = file.get();
    struct stat status { };
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        error = "cannot be read (not a regular file)";
        return false;
    }
    const ChunkRead read = [fd](std::size_t offset, std::size_t length, uint8_t* out,
                               std::string& why) {
        std::size_t filled = 0;
        while (filled < length) {
            const ssize_t got = ::pread(fd, out + filled, length - filled, off_t(offset + filled));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                why = got < 0 ? "cannot be read (" + std::string(std::strerror(errno)) + ")"
                              : kCutShort; // the file shrank meanwhile
                return false;
            }
            filled += std::size_t(got);
        }
        return true;
    };
    return scanChunks(std::size_t(status.st_size), read, info, error) && sizeAllowed(info, error);
}

bool readPngInfo(const uint8_t* data, std::size_t size, PngInfo& info, std::string& error)
{
    const ChunkRead read
        = [data](std::size_t offset, std::size_t length, uint8_t* out, std::string&) {
              std::memcpy(out, data + offset, length);
              return true;
          };
    return scanChunks(size, read, info, error) && sizeAllowed(info, error);
}

bool decodePng(const std::string& path, RgbImage& out, std::string& error)
{
    std::vector<uint8_t> bytes;
    return readFile(path, bytes, error) && decodePng(bytes.data(), bytes.size(), out, error);
}

namespace {

struct RowForm {
    bool bgr = false; // B, G, R rather than R, G, B
    int step = 3; // bytes a pixel; a fourth is opaque
};

// Decodes the picture's rows as stored, row y into rowAt(y), width * form.step bytes each.
// width and height are the header's, which libpng must agree with.
bool decodeRows(const uint8_t* data, std::size_t size, int width, int height, RowForm form,
    const std::function<uint8_t*(int y)>& rowAt, std::string& error)
{
    PngSource source {data, size, 0, {}};
    ReadStruct read;
    read.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, keepError, ignoreWarning);
    if (read.png == nullptr || (read.info = png_create_info_struct(read.png)) == nullptr) {
        error = "out of memory";
        return false;
    }
    png_structp png = read.png;
    png_infop info = read.info;
    png_set_read_fn(png, &source, readFromMemory);
    // The size was checked against what any picture may take before this point.
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    int passes = 1;
    int channels = 0;
    const bool prepared = guarded(png, [&] {
        png_read_info(png, info);
        // Palettes, grey, fewer than 8 bits and transparency by colour key all become 8-bit
        // RGB, with alpha where the picture has any.
        png_set_expand(png);
        png_set_gray_to_rgb(png);
        png_set_scale_16(png);
        // The file's gamma is brought to the screen's (sRGB); a file that states none is taken
        // as sRGB already, 16-bit ones included. Alpha stays as stored, not premultiplied.
        png_set_alpha_mode(png, PNG_ALPHA_PNG, PNG_DEFAULT_sRGB);
        if (form.bgr) {
            png_set_bgr(png);
        }
        passes = png_set_interlace_handling(png);
        png_read_update_info(png, info);
        channels = png_get_channels(png, info);
    });
    if (!prepared) {
        error = reasonFor(source.message.c_str());
        return false;
    }
    if (int(png_get_image_width(png, info)) != width
        || int(png_get_image_height(png, info)) != height || (channels != 3 && channels != 4)
        || png_get_rowbytes(png, info) != std::size_t(width) * std::size_t(channels)) {
        error = kDamaged;
        return false;
    }
    // Rows with alpha go through a buffer and onto black; an interlaced picture's passes
    // fill each row in turn, so its buffer holds them all.
    std::vector<uint8_t> rgba;
    std::vector<png_bytep> rows;
    if (channels == 4) {
        rgba.resize(std::size_t(width) * 4 * (passes > 1 ? std::size_t(height) : 1));
    }
    if (passes > 1) {
        rows.resize(std::size_t(height));
        for (int y = 0; y < height; ++y) {
            rows[std::size_t(y)]
                = channels == 4 ? rgba.data() + std::size_t(y) * std::size_t(width) * 4 : rowAt(y);
        }
    }
    const bool rowsRead = guarded(png, [&] {
        if (passes > 1) {
            png_read_image(png, rows.data());
            return;
        }
        for (int y = 0; y < height; ++y) {
            uint8_t* target = rowAt(y);
            png_read_row(png, channels == 4 ? rgba.data() : target, nullptr);
            if (channels == 4) {
                rowOnBlack(rgba.data(), width, target, form.step);
            } else if (form.step == 4) {
                widenRow(target, width);
            }
        }
    });
    if (!rowsRead) {
        error = reasonFor(source.message.c_str());
        return false;
    }
    if (passes > 1) {
        for (int y = 0; y < height; ++y) {
            if (channels == 4) {
                rowOnBlack(rows[std::size_t(y)], width, rowAt(y), form.step);
            } else if (form.step == 4) {
                widenRow(rowAt(y), width);
            }
        }
    }
    return true;
}

} // namespace

bool decodePng(const uint8_t* data, std::size_t size, RgbImage& out, std::string& error)
{
    PngInfo header;
    if (!readPngInfo(data, size, header, error)) {
        return false;
    }
    // Straight into the caller's image, whose memory a caller decoding picture after picture
    // keeps, unless the picture is turned afterwards.
    RgbImage stored;
    RgbImage& decoded = header.orientation > 1 ? stored : out;
    decoded.width = header.width;
    decoded.height = header.height;
    const std::size_t rgbRow = std::size_t(header.width) * 3;
    decoded.rgb.resize(rgbRow * std::size_t(header.height));
    const auto rowAt = [&](int y) { return decoded.rgb.data() + std::size_t(y) * rgbRow; };
    if (!decodeRows(data, size, header.width, header.height, RowForm {}, rowAt, error)) {
        return false;
    }
    if (header.orientation > 1) {
        out = applyOrientation(stored, header.orientation);
    }
    return true;
}

bool decodePngRows(const uint8_t* data, std::size_t size, RowLayout layout,
    const std::function<uint8_t*(int y)>& rowAt, std::string& error)
{
    PngInfo header;
    const RowForm form {true, layout == RowLayout::Bgrx ? 4 : 3};
    return readPngInfo(data, size, header, error)
        && decodeRows(data, size, header.width, header.height, form, rowAt, error);
}

} // namespace stillreel::pixels
