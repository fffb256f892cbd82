#include "jpegframes.h"

#include "framemaker.h"

#include <QFile>
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>

namespace stillreel::cli {

namespace {

// libjpeg reports a fatal error by calling error_exit, which must not return: it jumps
// back to the setjmp of the call in progress, keeping the library's message.
struct ErrorManager {
    jpeg_error_mgr pub {};
    std::jmp_buf jump {};
    char message[JMSG_LENGTH_MAX] {};
};

void jumpOnError(j_common_ptr info)
{
    auto* errors = reinterpret_cast<ErrorManager*>(info->err);
    (*info->err->format_message)(info, errors->message);
    std::longjmp(errors->jump, 1);
}

// Warnings about recoverable damage are not shown: the picture still decodes, as it does
// through the image reader.
void ignoreMessage(j_common_ptr, int) { }

void installErrors(ErrorManager& errors)
{
    jpeg_std_error(&errors.pub);
    errors.pub.error_exit = jumpOnError;
    errors.pub.emit_message = ignoreMessage;
}

// MPEG-1's default intra matrix in natural order: the Motion JPEG compressor scales it by
// its quantiser (over 8) for the tables it writes into every picture.
constexpr uint8_t kIntraMatrix[64] = {
    8, 16, 19, 22, 26, 27, 29, 34, //
    16, 16, 22, 24, 27, 29, 34, 37, //
    19, 22, 26, 27, 29, 34, 34, 38, //
    22, 22, 26, 27, 29, 34, 37, 40, //
    22, 26, 27, 29, 32, 35, 40, 48, //
    26, 27, 29, 32, 35, 40, 48, 58, //
    26, 27, 29, 34, 38, 46, 56, 69, //
    27, 29, 35, 38, 46, 56, 69, 83, //
};
// The DC coefficient keeps a fixed step of 8 whatever the quantiser.
constexpr unsigned kDcStep = 8;

void quantTable(int quantiser, unsigned (&table)[64])
{
    table[0] = kDcStep;
    for (int i = 1; i < 64; ++i) {
        table[i] = std::clamp((unsigned(kIntraMatrix[i]) * unsigned(quantiser)) >> 3, 1u, 255u);
    }
}

// Rows of the frame, top row first, as pointers into the bottom-up bitmap.
uint8_t* frameRow(uint8_t* dib, QSize frame, int y)
{
    return dib + (frame.height() - 1 - y) * dibStride(frame.width());
}

// Black everywhere the drawn rectangle does not cover.
void blackAround(uint8_t* dib, QRect drawn, QSize frame)
{
    const qsizetype stride = dibStride(frame.width());
    const qsizetype left = qsizetype(drawn.left()) * 3;
    const qsizetype right = qsizetype(drawn.right() + 1) * 3;
    for (int y = 0; y < frame.height(); ++y) {
        uint8_t* row = frameRow(dib, frame, y);
        if (y < drawn.top() || y > drawn.bottom()) {
            std::memset(row, 0, size_t(stride));
        } else {
            std::memset(row, 0, size_t(left));
            std::memset(row + right, 0, size_t(stride - right));
        }
    }
}

// Grows the caller's vector as libjpeg fills it.
struct VectorDestination {
    jpeg_destination_mgr pub {};
    std::vector<uint8_t>* out = nullptr;
};

constexpr size_t kFirstOutputSize = 256 * 1024;

void startOutput(j_compress_ptr info)
{
    auto* target = reinterpret_cast<VectorDestination*>(info->dest);
    target->out->resize(std::max(target->out->capacity(), kFirstOutputSize));
    target->pub.next_output_byte = target->out->data();
    target->pub.free_in_buffer = target->out->size();
}

boolean growOutput(j_compress_ptr info)
{
    auto* target = reinterpret_cast<VectorDestination*>(info->dest);
    // libjpeg calls this with the whole buffer full.
    const size_t used = target->out->size();
    target->out->resize(used * 2);
    target->pub.next_output_byte = target->out->data() + used;
    target->pub.free_in_buffer = target->out->size() - used;
    return TRUE;
}

void finishOutput(j_compress_ptr info)
{
    auto* target = reinterpret_cast<VectorDestination*>(info->dest);
    target->out->resize(target->out->size() - target->pub.free_in_buffer);
}

constexpr int kRowBatch = 16;

} // namespace

struct JpegFrameDecoder::State {
    jpeg_decompress_struct info {};
    ErrorManager errors;
    std::vector<uint8_t> bytes; // the file, reused from picture to picture
};

JpegFrameDecoder::JpegFrameDecoder()
    : m_state(std::make_unique<State>())
{
    installErrors(m_state->errors);
    m_state->info.err = &m_state->errors.pub;
    jpeg_create_decompress(&m_state->info);
}

JpegFrameDecoder::~JpegFrameDecoder()
{
    jpeg_destroy_decompress(&m_state->info);
}

// Only plain data lives between setjmp and the library calls: a jump skips no destructor.
JpegFrameDecoder::Outcome JpegFrameDecoder::decodeInto(
    const QString& path, QRect drawn, QSize frame, uint8_t* dib, QString& error)
{
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly) || file.size() <= 0) {
            return Outcome::NotHandled;
        }
        m_state->bytes.resize(size_t(file.size()));
        if (file.read(reinterpret_cast<char*>(m_state->bytes.data()), file.size()) != file.size()) {
            return Outcome::NotHandled;
        }
    }
    jpeg_decompress_struct& info = m_state->info;
    volatile bool started = false;
    if (setjmp(m_state->errors.jump) != 0) {
        jpeg_abort_decompress(&info);
        if (!started) {
            return Outcome::NotHandled;
        }
        error = QString::fromLocal8Bit(m_state->errors.message);
        return Outcome::Failed;
    }
    jpeg_mem_src(&info, m_state->bytes.data(), static_cast<unsigned long>(m_state->bytes.size()));
    jpeg_read_header(&info, TRUE);
    const bool takesColour = info.jpeg_color_space == JCS_YCbCr
        || info.jpeg_color_space == JCS_GRAYSCALE || info.jpeg_color_space == JCS_RGB;
    if (!takesColour || int(info.image_width) != drawn.width()
        || int(info.image_height) != drawn.height()) {
        jpeg_abort_decompress(&info);
        return Outcome::NotHandled;
    }
    // As the image reader decodes: accurate DCT, smooth chroma upsampling.
    info.out_color_space = JCS_EXT_BGR;
    info.dct_method = JDCT_ISLOW;
    info.do_fancy_upsampling = TRUE;
    blackAround(dib, drawn, frame);
    started = true;
    jpeg_start_decompress(&info);
    JSAMPROW rows[kRowBatch];
    while (info.output_scanline < info.output_height) {
        const int first = int(info.output_scanline);
        const int count = std::min<int>(kRowBatch, int(info.output_height) - first);
        for (int i = 0; i < count; ++i) {
            rows[i] = frameRow(dib, frame, drawn.top() + first + i) + qsizetype(drawn.left()) * 3;
        }
        jpeg_read_scanlines(&info, rows, JDIMENSION(count));
    }
    jpeg_finish_decompress(&info);
    return Outcome::Done;
}

int mjpegQuantiser(uint32_t quality)
{
    constexpr int kBest = 2;
    constexpr int kWorst = 31;
    const int q = int(std::min<uint32_t>(quality, 10000));
    return kBest + ((10000 - q) * (kWorst - kBest) + 5000) / 10000;
}

struct JpegFrameEncoder::State {
    jpeg_compress_struct info {};
    ErrorManager errors;
    VectorDestination destination;
};

JpegFrameEncoder::JpegFrameEncoder()
    : m_state(std::make_unique<State>())
{
    installErrors(m_state->errors);
    m_state->info.err = &m_state->errors.pub;
    jpeg_create_compress(&m_state->info);
    m_state->destination.pub.init_destination = startOutput;
    m_state->destination.pub.empty_output_buffer = growOutput;
    m_state->destination.pub.term_destination = finishOutput;
    m_state->info.dest = &m_state->destination.pub;
}

JpegFrameEncoder::~JpegFrameEncoder()
{
    jpeg_destroy_compress(&m_state->info);
}

bool JpegFrameEncoder::encode(
    const uint8_t* dib, QSize frame, int quantiser, std::vector<uint8_t>& out, QString& error)
{
    unsigned table[64];
    quantTable(quantiser, table);
    jpeg_compress_struct& info = m_state->info;
    m_state->destination.out = &out;
    if (setjmp(m_state->errors.jump) != 0) {
        jpeg_abort_compress(&info);
        error = QString::fromLocal8Bit(m_state->errors.message);
        return false;
    }
    info.image_width = JDIMENSION(frame.width());
    info.image_height = JDIMENSION(frame.height());
    info.input_components = 3;
    info.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&info); // full-range YCbCr, chroma halved both ways
    jpeg_add_quant_table(&info, 0, table, 100, TRUE);
    jpeg_add_quant_table(&info, 1, table, 100, TRUE);
    info.dct_method = JDCT_ISLOW;
    jpeg_start_compress(&info, TRUE);
    JSAMPROW rows[kRowBatch];
    auto* pixels = const_cast<uint8_t*>(dib); // libjpeg only reads through its rows
    while (info.next_scanline < info.image_height) {
        const int first = int(info.next_scanline);
        const int count = std::min<int>(kRowBatch, int(info.image_height) - first);
        for (int i = 0; i < count; ++i) {
            rows[i] = frameRow(pixels, frame, first + i);
        }
        jpeg_write_scanlines(&info, rows, JDIMENSION(count));
    }
    jpeg_finish_compress(&info);
    return true;
}

} // namespace stillreel::cli
