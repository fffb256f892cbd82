#include "pixels.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace stillreel::pixels {

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Opens path for writing from its start. A symbolic link at that name is replaced by a new
// file, never written through: it may point anywhere.
std::FILE* openForWriting(const std::string& path)
{
    constexpr int kFlags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::open(path.c_str(), kFlags, 0666);
    if (fd < 0 && errno == ELOOP && ::unlink(path.c_str()) == 0) {
        fd = ::open(path.c_str(), kFlags | O_EXCL, 0666);
    }
    if (fd < 0) {
        return nullptr;
    }
    std::FILE* file = ::fdopen(fd, "wb");
    if (file == nullptr) {
        const int savedErrno = errno;
        ::close(fd);
        errno = savedErrno;
    }
    return file;
}

void put16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void put32(uint8_t* p, uint32_t v)
{
    put16(p, uint16_t(v));
    put16(p + 2, uint16_t(v >> 16));
}
int32_t get32(const uint8_t* p)
{
    return int32_t(
        uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

constexpr uint32_t kFileHeaderSize = 14;
constexpr uint32_t kInfoHeaderSize = 40;
constexpr int32_t kPixelsPerMetre = 2835; // 72 dpi

bool writeRows(std::FILE* file, int width, int height, const uint8_t* rows, std::size_t stride,
    std::size_t rowBytes)
{
    std::vector<uint8_t> line(rowBytes, 0);
    // Bitmaps store the bottom row first, blue before red.
    for (int y = height - 1; y >= 0; --y) {
        const uint8_t* src = rows + std::size_t(y) * stride;
        for (int x = 0; x < width; ++x) {
            line[std::size_t(x) * 3] = src[x * 3 + 2];
            line[std::size_t(x) * 3 + 1] = src[x * 3 + 1];
            line[std::size_t(x) * 3 + 2] = src[x * 3];
        }
        if (std::fwrite(line.data(), 1, rowBytes, file) != rowBytes) {
            return false;
        }
    }
    return true;
}

} // namespace

bool writeBmp24(const std::string& path, int width, int height, const uint8_t* rows,
    std::size_t stride, std::string& error)
{
    if (width <= 0 || height <= 0 || rows == nullptr) {
        error = "empty picture";
        return false;
    }
    const uint64_t rowBytes = (uint64_t(width) * 3 + 3) & ~uint64_t(3);
    const uint64_t imageBytes = rowBytes * uint64_t(height);
    if (imageBytes + kFileHeaderSize + kInfoHeaderSize > 0xffffffffu) {
        error = "picture too large for a bitmap file";
        return false;
    }
    uint8_t header[kFileHeaderSize + kInfoHeaderSize] = {};
    header[0] = 'B';
    header[1] = 'M';
    put32(header + 2, uint32_t(imageBytes) + kFileHeaderSize + kInfoHeaderSize); // bfSize
    put32(header + 10, kFileHeaderSize + kInfoHeaderSize); // bfOffBits
    uint8_t* info = header + kFileHeaderSize;
    put32(info, kInfoHeaderSize); // biSize
    put32(info + 4, uint32_t(width)); // biWidth
    put32(info + 8, uint32_t(height)); // biHeight: positive, bottom-up
    put16(info + 12, 1); // biPlanes
    put16(info + 14, 24); // biBitCount
    put32(info + 16, 0); // biCompression: BI_RGB
    put32(info + 20, uint32_t(imageBytes)); // biSizeImage
    put32(info + 24, uint32_t(kPixelsPerMetre)); // biXPelsPerMeter
    put32(info + 28, uint32_t(kPixelsPerMetre)); // biYPelsPerMeter

    FilePtr file(openForWriting(path));
    if (!file) {
        error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    bool ok = std::fwrite(header, 1, sizeof header, file.get()) == sizeof header
        && writeRows(file.get(), width, height, rows, stride, std::size_t(rowBytes));
    const int savedErrno = errno;
    ok = std::fclose(file.release()) == 0 && ok;
    if (!ok) {
        error = "cannot write " + path + ": " + std::strerror(savedErrno ? savedErrno : errno);
        std::remove(path.c_str());
    }
    return ok;
}

bool BmpHeader::isPlain24Bit() const
{
    const uint64_t rowBytes = (uint64_t(width) * 3 + 3) & ~uint64_t(3);
    return width > 0 && height > 0 && bitCount == 24 && compression == 0
        && bitOffset == kFileHeaderSize + kInfoHeaderSize
        && sizeImage == rowBytes * uint64_t(height);
}

bool readBmpHeader(const std::string& path, BmpHeader& header)
{
    FilePtr file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        return false;
    }
    uint8_t head[kFileHeaderSize + kInfoHeaderSize];
    if (std::fread(head, 1, sizeof head, file.get()) != sizeof head || head[0] != 'B'
        || head[1] != 'M') {
        return false;
    }
    header.bitOffset = uint32_t(get32(head + 10));
    header.width = get32(head + 18);
    header.height = get32(head + 22);
    header.bitCount = uint16_t(head[28] | head[29] << 8);
    header.compression = uint32_t(get32(head + 30));
    header.sizeImage = uint32_t(get32(head + 34));
    return true;
}

bool readBmpSize(const std::string& path, int& width, int& height)
{
    BmpHeader header;
    if (!readBmpHeader(path, header) || header.width <= 0 || header.height == 0
        || header.height == INT32_MIN) {
        return false;
    }
    const int64_t rows = header.height < 0 ? -int64_t(header.height) : int64_t(header.height);
    if (!pictureSizeAllowed(header.width, rows)) {
        return false;
    }
    width = header.width;
    height = int(rows);
    return true;
}

std::string tooLargeMessage(int64_t width, int64_t height)
{
    return "too large (" + std::to_string(width) + " x " + std::to_string(height) + ")";
}

} // namespace stillreel::pixels
