/*
 * Writes 24-bit bitmap files and reads back their headers. writeBmp24 checks the size and packs
 * both headers into one buffer. It opens the target through openForWriting, then writes the header
 * and the rows in bottom-up, blue-first order, removing the file if any write or the close fails.
 * readBmpHeader reads only the first two headers; isPlain24Bit compares them with writeBmp24's
 * layout, and readBmpSize checks the stated size against the picture limit.
 */
#include "pixels.h"

#include "platform/bitmapinfo.h"
#include "platform/uniquefd.h"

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
    UniqueFd fd(::open(path.c_str(), kFlags, 0666));
    // With O_NOFOLLOW, a link at path makes open fail with ELOOP. unlink then removes the link
    // itself, not its target. O_EXCL makes the retry fail, rather than follow, if another link
    // appears at that name in between.
    if (!fd.isOpen() && errno == ELOOP && ::unlink(path.c_str()) == 0) {
        fd.reset(::open(path.c_str(), kFlags | O_EXCL, 0666));
    }
    if (!fd.isOpen()) {
        return nullptr;
    }
    std::FILE* file = ::fdopen(fd.get(), "wb");
    if (file == nullptr) {
        // Closing the descriptor may change errno, so fdopen's reason is kept for the caller's
        // message.
        const int savedErrno = errno;
        fd.reset();
        errno = savedErrno;
        return nullptr;
    }
    fd.release(); // the stream closes it now
    return file;
}

constexpr uint32_t kFileHeaderSize = BitmapFileHeader::kSize;
constexpr uint32_t kInfoHeaderSize = BitmapInfoHeader::kSize;
constexpr int32_t kPixelsPerMetre = 2835; // 72 dpi

bool writeRows(std::FILE* file, int width, int height, const uint8_t* rows, std::size_t stride,
    std::size_t rowBytes)
{
    // Zero-filled once. Each row overwrites only its first width * 3 bytes, so any bytes up to
    // rowBytes stay zero as row padding.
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
    const auto rowBytes = uint64_t(dibStride(width, 24));
    const uint64_t imageBytes = rowBytes * uint64_t(height);
    // The file size field is 32-bit, so the image plus both headers must fit in it. The sum is
    // done in 64 bits so it cannot wrap before the test.
    if (imageBytes + kFileHeaderSize + kInfoHeaderSize > 0xffffffffu) {
        error = "picture too large for a bitmap file";
        return false;
    }
    uint8_t header[kFileHeaderSize + kInfoHeaderSize] = {};
    BitmapFileHeader {.size = uint32_t(imageBytes) + kFileHeaderSize + kInfoHeaderSize,
        .bitOffset = kFileHeaderSize + kInfoHeaderSize}
        .write(header);
    BitmapInfoHeader info;
    info.width = width;
    info.height = height; // positive: rows bottom-up
    info.bitCount = 24;
    info.sizeImage = uint32_t(imageBytes);
    info.xPelsPerMeter = kPixelsPerMetre;
    info.yPelsPerMeter = kPixelsPerMetre;
    info.write(header + kFileHeaderSize);

    FilePtr file(openForWriting(path));
    if (!file) {
        error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    bool ok = std::fwrite(header, 1, sizeof header, file.get()) == sizeof header
        && writeRows(file.get(), width, height, rows, stride, std::size_t(rowBytes));
    // fclose below may overwrite errno, so the write's reason is kept. When that reason is zero,
    // the message uses whatever errno fclose leaves.
    const int savedErrno = errno;
    // fclose is evaluated before ok, so the stream is closed even after a failed write. release
    // keeps FilePtr from closing it a second time.
    ok = std::fclose(file.release()) == 0 && ok;
    if (!ok) {
        error = "cannot write " + path + ": " + std::strerror(savedErrno ? savedErrno : errno);
        std::remove(path.c_str());
    }
    return ok;
}

bool BmpHeader::isPlain24Bit() const
{
    const auto rowBytes = uint64_t(dibStride(width, 24));
    // Only a positive height passes, so top-down files are never plain. sizeImage is compared in
    // 64 bits against stride times rows.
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
    // A file shorter than the two headers, or whose type field differs from kType, is refused. The
    // remaining fields are copied without checks.
    if (std::fread(head, 1, sizeof head, file.get()) != sizeof head) {
        return false;
    }
    const BitmapFileHeader fileHeader = BitmapFileHeader::read(head);
    if (fileHeader.type != BitmapFileHeader::kType) {
        return false;
    }
    const BitmapInfoHeader info = BitmapInfoHeader::read(head + kFileHeaderSize);
    header.bitOffset = fileHeader.bitOffset;
    header.width = info.width;
    header.height = info.height;
    header.bitCount = info.bitCount;
    header.compression = info.compression;
    header.sizeImage = info.sizeImage;
    return true;
}

bool readBmpSize(const std::string& path, int& width, int& height)
{
    BmpHeader header;
    // Zero and INT32_MIN are refused before the height's magnitude is taken in 64 bits.
    // pictureSizeAllowed then bounds rows, so int(rows) fits.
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
