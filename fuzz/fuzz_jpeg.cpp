// The picture engine's JPEG road: the header probe with its EXIF orientation, the decode
// scaled by eighths, turned on the way into a frame, the decode of the 4:2:0 planes, and
// the Motion JPEG pictures made from both.

#include "engine/jpegcoder.h"
#include "engine/picturefile.h"
#include "fuzzinput.h"
#include "platform/codecs.h"

#include <QByteArray>
#include <QImage>
#include <vector>

using namespace stillreel;

namespace {

// Bytes in one 24-bit bottom-up frame row, rounded up to four.
qsizetype frameStride(int width)
{
    return (qsizetype(width) * 3 + 3) & ~qsizetype(3);
}

// The program refuses a frame size Motion JPEG cannot take before anything is encoded.
bool motionJpegTakes(QSize frame)
{
    const avi::CodecInfo* codec = avi::findCodecByShortName(QStringLiteral("mjpeg"));
    return codec && avi::frameSizeRefusal(*codec, frame.width(), frame.height()).isEmpty();
}

void throughFrames(const QByteArray& bytes, const PictureHeader& header)
{
    JpegFrameDecoder decoder;
    JpegFrameEncoder encoder;
    QString error;
    std::vector<uint8_t> out;

    // Scaled by the decoder: the whole picture at half its size, as the window's road
    // decodes a large photo for a smaller frame.
    QImage scaled;
    decoder.decodeImage(bytes, 4, scaled, error);

    // Straight into a frame with a black border, turned upright on the way.
    const QSize drawn = header.upright();
    const QSize frame = drawn + QSize(2, 2);
    std::vector<uint8_t> dib(std::size_t(frameStride(frame.width()) * frame.height()));
    if (decoder.decodeInto(bytes, QRect(QPoint(1, 1), drawn), frame, dib.data(), error, header.turn)
            == JpegFrameDecoder::Outcome::Done
        && motionJpegTakes(frame)) {
        encoder.encode(dib.data(), frame, mjpegQuantiser(7500), out, error);
    }

    // The planes as stored, for a picture that needs no turning.
    if (header.turn.none()) {
        PlanarFrame planes;
        const QSize even((header.stored.width() + 1) & ~1, (header.stored.height() + 1) & ~1);
        planes.reset(even);
        if (decoder.decodePlanar(bytes, QRect(QPoint(0, 0), header.stored), planes, error)
                == JpegFrameDecoder::Outcome::Done
            && motionJpegTakes(even)) {
            encoder.encode(planes, mjpegQuantiser(10000), out, error);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::silenceLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const QByteArray bytes
        = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    QString why;
    const std::optional<PictureHeader> header = readPictureHeader(bytes, why);
    if (!header || header->format != PictureFormat::Jpeg) {
        return 0;
    }
    throughFrames(bytes, *header);
    return 0;
}
