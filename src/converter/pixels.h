#pragma once

// Pixel files without Qt: PNG decoding, EXIF orientation and 24-bit bitmap files.
// The converter program and the in-process picture loader share these, so a PNG
// looks the same whichever of the two turned it into a frame.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace stillreel::pixels {

// The largest picture taken, in pixels (a 16384 x 16384 square). A header may claim any
// size; decoding past this would let one small hostile file exhaust the machine's memory,
// while the largest camera pictures stay well below it.
constexpr int64_t kMaxPicturePixels = int64_t(16384) * 16384;

inline bool pictureSizeAllowed(int64_t width, int64_t height)
{
    return width > 0 && height > 0 && width * height <= kMaxPicturePixels;
}

// Why a picture cannot be read, in the words every message uses.
inline const char* const kNotAPicture = "not a picture";
inline const char* const kCutShort = "cut short";
inline const char* const kDamaged = "damaged";
// "too large (W x H)".
std::string tooLargeMessage(int64_t width, int64_t height);

// 8-bit RGB, rows top-down and packed (stride = 3 * width).
struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;

    bool isNull() const { return width <= 0 || height <= 0; }
};

// The EXIF orientation tag (1..8) of a TIFF-structured EXIF block, with or without the
// "Exif\0\0" preamble; 1 when the block carries none or is malformed.
int exifOrientation(const uint8_t* data, std::size_t size);

// Orientations 5..8 swap width and height.
inline bool orientationSwapsSides(int orientation)
{
    return orientation >= 5 && orientation <= 8;
}

// The image as it looks upright under the given EXIF orientation.
RgbImage applyOrientation(const RgbImage& image, int orientation);

// What the PNG header says, without decoding pixels: the stored size and the EXIF
// orientation of an eXIf chunk placed before the image data. A size above
// kMaxPicturePixels is refused, and so is a file whose chunks stop before IEND.
struct PngInfo {
    int width = 0;
    int height = 0;
    int orientation = 1;
};
bool readPngInfo(const std::string& path, PngInfo& info, std::string& error);
bool readPngInfo(const uint8_t* data, std::size_t size, PngInfo& info, std::string& error);

// Any PNG (palette, grey, 16-bit, interlaced, with or without alpha) as upright 8-bit RGB,
// brought to sRGB by the file's gamma; alpha is laid on black, the colour of the letterbox,
// in those sRGB values, as picture viewers and browsers show it.
// A failure's reason is one of the words above, and leaves out unspecified. The pixels go
// into out's own buffer, so decoding picture after picture into one image reuses its memory.
bool decodePng(const std::string& path, RgbImage& out, std::string& error);
bool decodePng(const uint8_t* data, std::size_t size, RgbImage& out, std::string& error);
// The same pixels as stored, before any turn the file asks for, for a caller that lays the
// rows out itself: row y (from the top) into rowAt(y), width pixels of B, G, R bytes, each
// followed by an opaque 0xff in the Bgrx layout (a 32-bit 0xffRRGGBB on little-endian).
enum class RowLayout { Bgr, Bgrx };
bool decodePngRows(const uint8_t* data, std::size_t size, RowLayout layout,
    const std::function<uint8_t*(int y)>& rowAt, std::string& error);

// Writes a bottom-up 24-bit bitmap with the 40-byte info header and SizeImage filled in.
// rows: width * 3 bytes of RGB each, top-down, stride bytes apart. Every write is checked;
// a failed write removes the partial file.
bool writeBmp24(const std::string& path, int width, int height, const uint8_t* rows,
    std::size_t stride, std::string& error);

// The fields of a bitmap file's two headers, read from its first 54 bytes only.
struct BmpHeader {
    int32_t width = 0;
    int32_t height = 0; // negative for top-down rows
    uint16_t bitCount = 0;
    uint32_t compression = 0;
    uint32_t sizeImage = 0;
    uint32_t bitOffset = 0;

    // The layout writeBmp24 makes: bottom-up, uncompressed 24-bit, SizeImage filled in.
    bool isPlain24Bit() const;
};
bool readBmpHeader(const std::string& path, BmpHeader& header);

// The width and height a bitmap file's info header states (height made positive for
// top-down files).
bool readBmpSize(const std::string& path, int& width, int& height);

} // namespace stillreel::pixels
