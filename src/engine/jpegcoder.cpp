#include "jpegcoder.h"

#include "converter/pixels.h"
#include "framemaker.h"
#include "platform/largepages.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>
// The codes of libjpeg's messages, after jpeglib.h.
#include <jerror.h>

namespace stillreel {

namespace {

// libjpeg reports a fatal error by calling error_exit, which must not return: it jumps
// back to the setjmp of the call in progress, keeping the library's message.
// Nothing of libjpeg's reaches the terminal: its fatal errors and its warnings about
// damaged data are only noted here, and the caller tells the user in our words.
struct ErrorManager {
    jpeg_error_mgr pub {};
    std::jmp_buf jump {};
    bool endedEarly = false; // the data ran out before the picture did
    int precision = 0; // bits per sample of a picture this build of the library cannot take
    bool decoding = false; // past the header: damage now costs rows
    int soundRows = -1; // output rows decoded before the first damage; -1 while none was met

    void reset()
    {
        pub.num_warnings = 0;
        endedEarly = false;
        precision = 0;
        decoding = false;
        soundRows = -1;
    }
    QString reason() const
    {
        if (precision != 0) {
            return reason::unsupportedPrecision(precision);
        }
        return endedEarly ? reason::kCutShort : reason::kDamaged;
    }
};

// The output rows that hold real picture at the moment damage is met. A picture of one scan
// is decoded as its rows are read, so the rows read out so far are sound. One of several
// scans is read whole before any row comes out: damage in its first scan leaves the rows of
// the blocks read before it; damage in a later one only costs detail, so every row is there.
int rowsSoundSoFar(const jpeg_decompress_struct& info)
{
    if (!jpeg_has_multiple_scans(const_cast<j_decompress_ptr>(&info))) {
        return int(info.output_scanline);
    }
    if (info.input_scan_number > 1) {
        return int(info.output_height);
    }
    const auto total = qint64(std::max<JDIMENSION>(1, info.total_iMCU_rows));
    return int(qint64(info.input_iMCU_row) * qint64(info.output_height) / total);
}

void noteDamage(j_common_ptr info)
{
    auto* errors = reinterpret_cast<ErrorManager*>(info->err);
    if (errors->decoding && errors->soundRows < 0 && info->is_decompressor) {
        errors->soundRows = rowsSoundSoFar(*reinterpret_cast<j_decompress_ptr>(info));
    }
}

void jumpOnError(j_common_ptr info)
{
    auto* errors = reinterpret_cast<ErrorManager*>(info->err);
    noteDamage(info);
    // The library as shipped decodes 8-bit samples only; deeper ones are valid pictures
    // that deserve their own reason rather than "damaged".
    if (errors->pub.msg_code == JERR_BAD_PRECISION) {
        errors->precision = errors->pub.msg_parm.i[0];
    }
    std::longjmp(errors->jump, 1);
}

// Level -1 is a warning about damaged data: the picture goes on decoding, grey where the
// data is missing. Higher levels are trace messages.
void noteMessage(j_common_ptr info, int level)
{
    auto* errors = reinterpret_cast<ErrorManager*>(info->err);
    if (level < 0) {
        noteDamage(info);
        ++errors->pub.num_warnings;
        if (errors->pub.msg_code == JWRN_JPEG_EOF) {
            errors->endedEarly = true;
        }
    }
}

void printNothing(j_common_ptr) { }

void installErrors(ErrorManager& errors)
{
    jpeg_std_error(&errors.pub);
    errors.pub.error_exit = jumpOnError;
    errors.pub.emit_message = noteMessage;
    errors.pub.output_message = printNothing;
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

// Grows the caller's vector as libjpeg fills it.
struct VectorDestination {
    jpeg_destination_mgr pub {};
    std::vector<uint8_t>* out = nullptr;
    size_t lastSize = 0; // of the picture before, which the next one is likely near
};

constexpr size_t kFirstOutputSize = 256 * 1024;

void startOutput(j_compress_ptr info)
{
    auto* target = reinterpret_cast<VectorDestination*>(info->dest);
    // A buffer with room already keeps it. A new one gets room for a picture a quarter
    // larger than the last, so it is had once rather than grown (copied and its pages
    // touched again) a few times.
    const size_t room = target->out->capacity() > 0
        ? target->out->capacity()
        : std::max(kFirstOutputSize, target->lastSize + target->lastSize / 4);
    target->out->resize(room);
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
    target->lastSize = target->out->size();
}

constexpr int kRowBatch = 16;

// What the decoder puts where a picture's data is missing: mid-grey in every channel.
constexpr int kMissing = CENTERJSAMPLE;

// Rows in one band of whole blocks of a 4:2:0 picture: 16 of luma, 8 of chroma.
constexpr int kLumaBand = 2 * DCTSIZE;

// Luma at full size, both chroma planes halved each way: the layout of the frames the
// Motion JPEG compressor writes and of nearly every photo.
bool isPlanar420(const jpeg_decompress_struct& info)
{
    if (info.num_components != 3 || info.jpeg_color_space != JCS_YCbCr) {
        return false;
    }
    const jpeg_component_info* c = info.comp_info;
    return c[0].h_samp_factor == 2 && c[0].v_samp_factor == 2 && c[1].h_samp_factor == 1
        && c[1].v_samp_factor == 1 && c[2].h_samp_factor == 1 && c[2].v_samp_factor == 1;
}

int roundUp(int value, int step)
{
    return (value + step - 1) / step * step;
}

} // namespace

uint8_t* frameRow(uint8_t* dib, QSize frame, int y)
{
    return dib + (frame.height() - 1 - y) * dibStride(frame.width());
}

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

void PlanarFrame::reset(QSize frame)
{
    // One spare band beyond the rounded size: the coders touch whole blocks past a picture's
    // last row and column wherever it lies in the frame.
    m_lumaStride = roundUp(frame.width(), kLumaBand) + kLumaBand;
    m_lumaRows = roundUp(frame.height(), kLumaBand) + kLumaBand;
    borrowMemory(offset(Cr) + size_t(stride(Cr)) * size_t(rows(Cr)));
    m_size = frame; // only once the memory is there
}

uint8_t* PlanarFrame::borrowMemory(std::size_t bytes)
{
    // Only ever grown, and then afresh: a bitmap frame and the planes take turns in the same
    // bytes, each writing all of its own, so there is nothing to shrink for or to copy.
    if (m_memory.size() < bytes) {
        std::vector<uint8_t>().swap(m_memory);
        m_size = QSize(); // no planes until reset() lays them out again, should this fail
        resizeInLargePages(m_memory, bytes);
    }
    return m_memory.data();
}

std::size_t PlanarFrame::offset(Plane plane) const
{
    const std::size_t luma = size_t(stride(Y)) * size_t(rows(Y));
    const std::size_t chroma = size_t(stride(Cb)) * size_t(rows(Cb));
    return plane == Y ? 0 : plane == Cb ? luma : luma + chroma;
}

uint8_t* PlanarFrame::row(Plane plane, int y)
{
    return m_memory.data() + offset(plane) + qsizetype(y) * stride(plane);
}

const uint8_t* PlanarFrame::row(Plane plane, int y) const
{
    return m_memory.data() + offset(plane) + qsizetype(y) * stride(plane);
}

QSize PlanarFrame::planeSize(Plane plane) const
{
    if (plane == Y) {
        return m_size;
    }
    return {(m_size.width() + 1) / 2, (m_size.height() + 1) / 2};
}

void PlanarFrame::blackAround(QRect picture)
{
    // Black is luma 0 with neutral chroma.
    const std::pair<Plane, uint8_t> planes[] = {{Y, 0}, {Cb, 128}, {Cr, 128}};
    for (const auto& [plane, black] : planes) {
        const int scale = plane == Y ? 1 : 2;
        const QSize size = planeSize(plane);
        const int left = picture.left() / scale;
        const int right = std::min(size.width(), (picture.right() + 1) / scale);
        const int top = picture.top() / scale;
        const int bottom = std::min(size.height(), (picture.bottom() + 1) / scale);
        for (int y = 0; y < size.height(); ++y) {
            uint8_t* line = row(plane, y);
            if (y < top || y >= bottom) {
                std::memset(line, black, size_t(size.width()));
                continue;
            }
            std::memset(line, black, size_t(left));
            std::memset(line + right, black, size_t(size.width() - right));
        }
    }
}

void PlanarFrame::padEdges()
{
    for (Plane plane : {Y, Cb, Cr}) {
        const QSize size = planeSize(plane);
        const int width = stride(plane);
        for (int y = 0; y < size.height(); ++y) {
            uint8_t* line = row(plane, y);
            std::memset(line + size.width(), line[size.width() - 1], size_t(width - size.width()));
        }
        for (int y = size.height(); y < rows(plane); ++y) {
            std::memcpy(row(plane, y), row(plane, size.height() - 1), size_t(width));
        }
    }
}

int exactDecoderEighths(QSize stored, QSize drawn)
{
    // The decoder's scaled size is the stored size times eighths / 8, rounded up.
    for (int eighths = DCTSIZE; eighths >= 1; --eighths) {
        const auto scaled = [eighths](int length) {
            return int((qint64(length) * eighths + DCTSIZE - 1) / DCTSIZE);
        };
        if (scaled(stored.width()) == drawn.width() && scaled(stored.height()) == drawn.height()) {
            return eighths;
        }
    }
    return 0;
}

bool readJpegHeader(const QByteArray& bytes, QSize& stored, int& orientation, QString& error)
{
    jpeg_decompress_struct info {};
    ErrorManager errors;
    installErrors(errors);
    info.err = &errors.pub;
    jpeg_create_decompress(&info);
    // The jump target lives in this frame, whose only objects are plain data.
    if (setjmp(errors.jump) != 0) {
        error = errors.reason();
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.constData()),
        static_cast<unsigned long>(bytes.size()));
    jpeg_save_markers(&info, JPEG_APP0 + 1, 0xffff);
    jpeg_read_header(&info, TRUE);
    stored = QSize(int(info.image_width), int(info.image_height));
    orientation = 1;
    static const char kExif[] = "Exif\0";
    for (jpeg_saved_marker_ptr marker = info.marker_list; marker; marker = marker->next) {
        if (marker->marker == JPEG_APP0 + 1 && marker->data_length > 6
            && std::memcmp(marker->data, kExif, 6) == 0) {
            orientation = pixels::exifOrientation(marker->data, marker->data_length);
            break;
        }
    }
    jpeg_destroy_decompress(&info);
    return true;
}

struct JpegFrameDecoder::State {
    jpeg_decompress_struct info {};
    ErrorManager errors;
    std::vector<uint8_t> row; // one decoded row of a picture that is turned upright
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

// libjpeg's fatal errors jump back to the setjmp here, through prepare and read: only plain
// data may live in those frames, so that the jump skips no destructor.
template <class Prepare, class Read, class Grey>
JpegFrameDecoder::Outcome JpegFrameDecoder::decode(
    const QByteArray& bytes, QString& error, Prepare prepare, Read read, Grey grey)
{
    m_partial = false;
    if (bytes.isEmpty()) {
        return Outcome::NotHandled;
    }
    jpeg_decompress_struct& info = m_state->info;
    ErrorManager& errors = m_state->errors;
    errors.reset();
    volatile bool started = false;
    if (setjmp(errors.jump) != 0) {
        // The rows already out stay; a picture with none is no picture.
        const int out = int(info.output_scanline);
        const int sound = std::min(out, errors.soundRows);
        if (started && sound > 0) {
            grey(out);
        }
        jpeg_abort_decompress(&info);
        if (!started) {
            return Outcome::NotHandled;
        }
        if (sound <= 0) {
            error = errors.reason();
            return Outcome::Failed;
        }
        m_partial = true;
        return Outcome::Done;
    }
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.constData()),
        static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    if (!prepare(info)) {
        jpeg_abort_decompress(&info);
        return Outcome::NotHandled;
    }
    started = true;
    errors.decoding = true;
    jpeg_start_decompress(&info);
    read(info);
    jpeg_finish_decompress(&info);
    if (errors.soundRows == 0) {
        error = errors.reason(); // all grey: nothing of the picture arrived
        return Outcome::Failed;
    }
    m_partial = errors.pub.num_warnings > 0;
    return Outcome::Done;
}

JpegFrameDecoder::Outcome JpegFrameDecoder::decodeInto(
    const QByteArray& bytes, QRect drawn, QSize frame, uint8_t* dib, QString& error, Turn turn)
{
    const QSize decoded = turn.quarter ? drawn.size().transposed() : drawn.size();
    const auto prepare = [&](jpeg_decompress_struct& info) {
        const bool takesColour = info.jpeg_color_space == JCS_YCbCr
            || info.jpeg_color_space == JCS_GRAYSCALE || info.jpeg_color_space == JCS_RGB;
        const int eighths
            = exactDecoderEighths(QSize(int(info.image_width), int(info.image_height)), decoded);
        if (!takesColour || eighths == 0) {
            return false;
        }
        info.scale_num = unsigned(eighths);
        info.scale_denom = DCTSIZE;
        jpeg_calc_output_dimensions(&info);
        if (int(info.output_width) != decoded.width()
            || int(info.output_height) != decoded.height()) {
            return false;
        }
        // As the image reader decodes: accurate DCT, smooth chroma upsampling.
        info.out_color_space = JCS_EXT_BGR;
        info.dct_method = JDCT_ISLOW;
        info.do_fancy_upsampling = TRUE;
        blackAround(dib, drawn, frame);
        return true;
    };
    const auto readUpright = [&](jpeg_decompress_struct& info) {
        JSAMPROW rows[kRowBatch];
        while (info.output_scanline < info.output_height) {
            const int first = int(info.output_scanline);
            const int count = std::min<int>(kRowBatch, int(info.output_height) - first);
            for (int i = 0; i < count; ++i) {
                rows[i]
                    = frameRow(dib, frame, drawn.top() + first + i) + qsizetype(drawn.left()) * 3;
            }
            jpeg_read_scanlines(&info, rows, JDIMENSION(count));
        }
    };
    // Each decoded row goes through a row buffer and lands as a row or a column of the
    // frame, walked forwards or backwards.
    const auto place = [&](int y, const uint8_t* row) {
        const qsizetype stride = dibStride(frame.width());
        // Where the row's first pixel lands in the upright picture, and the step to the next.
        const int mirroredY = turn.flip ? decoded.height() - 1 - y : y;
        const int firstX = turn.mirror ? decoded.width() - 1 : 0;
        uint8_t* target = nullptr;
        qsizetype step = 0;
        if (turn.quarter) {
            target = frameRow(dib, frame, drawn.top() + firstX)
                + qsizetype(drawn.left() + decoded.height() - 1 - mirroredY) * 3;
            step = turn.mirror ? stride : -stride; // rows of the frame go bottom-up
        } else {
            target = frameRow(dib, frame, drawn.top() + mirroredY)
                + qsizetype(drawn.left() + firstX) * 3;
            step = turn.mirror ? -3 : 3;
        }
        for (int x = 0; x < decoded.width(); ++x, target += step) {
            std::memcpy(target, row + qsizetype(x) * 3, 3);
        }
    };
    const auto readTurned = [&](jpeg_decompress_struct& info) {
        m_state->row.resize(size_t(decoded.width()) * 3);
        JSAMPROW row = m_state->row.data();
        while (info.output_scanline < info.output_height) {
            const int y = int(info.output_scanline);
            jpeg_read_scanlines(&info, &row, 1);
            place(y, row);
        }
    };
    if (turn.none()) {
        const auto grey = [&](int from) {
            for (int y = from; y < decoded.height(); ++y) {
                std::memset(frameRow(dib, frame, drawn.top() + y) + qsizetype(drawn.left()) * 3,
                    kMissing, size_t(decoded.width()) * 3);
            }
        };
        return decode(bytes, error, prepare, readUpright, grey);
    }
    const auto greyTurned = [&](int from) {
        std::fill(m_state->row.begin(), m_state->row.end(), kMissing);
        for (int y = from; y < decoded.height(); ++y) {
            place(y, m_state->row.data());
        }
    };
    return decode(bytes, error, prepare, readTurned, greyTurned);
}

namespace {

// Sets a colour or grey photo up to be decoded at eighths/8 of its size into colourSpace;
// false for the colour spaces the frames cannot take (CMYK, YCCK).
bool prepareScaledDecode(jpeg_decompress_struct& info, int eighths, J_COLOR_SPACE colourSpace)
{
    const bool takesColour = info.jpeg_color_space == JCS_YCbCr
        || info.jpeg_color_space == JCS_GRAYSCALE || info.jpeg_color_space == JCS_RGB;
    if (!takesColour) {
        return false;
    }
    info.scale_num = unsigned(std::clamp(eighths, 1, DCTSIZE));
    info.scale_denom = DCTSIZE;
    info.out_color_space = colourSpace;
    info.dct_method = JDCT_ISLOW;
    info.do_fancy_upsampling = TRUE;
    jpeg_calc_output_dimensions(&info);
    return true;
}

} // namespace

JpegFrameDecoder::Outcome JpegFrameDecoder::decodeImage(
    const QByteArray& bytes, int eighths, QImage& image, QString& error)
{
    const auto prepare = [&](jpeg_decompress_struct& info) {
        if (!prepareScaledDecode(info, eighths, JCS_RGB)) {
            return false;
        }
        image = QImage(int(info.output_width), int(info.output_height), QImage::Format_RGB888);
        return !image.isNull();
    };
    const auto read = [&](jpeg_decompress_struct& info) {
        while (info.output_scanline < info.output_height) {
            JSAMPROW row = image.scanLine(int(info.output_scanline));
            jpeg_read_scanlines(&info, &row, 1);
        }
    };
    const auto grey = [&](int from) {
        for (int y = from; y < image.height(); ++y) {
            std::memset(image.scanLine(y), kMissing, size_t(image.width()) * 3);
        }
    };
    return decode(bytes, error, prepare, read, grey);
}

JpegFrameDecoder::Outcome JpegFrameDecoder::decodeImageInto(const QByteArray& bytes, int eighths,
    std::vector<uint8_t>& pixels, QImage& image, QString& error)
{
    image = QImage();
    const auto prepare = [&](jpeg_decompress_struct& info) {
        // B, G, R and an opaque fourth byte: the memory layout of Format_RGB32.
        if (!prepareScaledDecode(info, eighths, JCS_EXT_BGRX)) {
            return false;
        }
        const size_t bytesPerLine = size_t(info.output_width) * 4;
        const size_t needed = bytesPerLine * size_t(info.output_height);
        // The decoder has begun: a failure here must come back through the usual path so
        // that it is ended properly. The image reader, which takes a picture not handled
        // here, tells the shortage in our words.
        try {
            if (pixels.size() < needed) {
                resizeInLargePages(pixels, needed);
            }
        } catch (const std::bad_alloc&) {
            return false;
        }
        image = QImage(pixels.data(), int(info.output_width), int(info.output_height),
            qsizetype(bytesPerLine), QImage::Format_RGB32);
        return !image.isNull();
    };
    const auto read = [&](jpeg_decompress_struct& info) {
        JSAMPROW rows[kRowBatch];
        while (info.output_scanline < info.output_height) {
            const int first = int(info.output_scanline);
            const int count = std::min<int>(kRowBatch, int(info.output_height) - first);
            for (int i = 0; i < count; ++i) {
                rows[i] = image.scanLine(first + i);
            }
            jpeg_read_scanlines(&info, rows, JDIMENSION(count));
        }
    };
    const auto grey = [&](int from) {
        const QRgb missing = qRgb(kMissing, kMissing, kMissing);
        for (int y = from; y < image.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
            std::fill(row, row + image.width(), missing);
        }
    };
    const Outcome outcome = decode(bytes, error, prepare, read, grey);
    if (outcome != Outcome::Done) {
        image = QImage();
    }
    return outcome;
}

JpegFrameDecoder::Outcome JpegFrameDecoder::decodePlanar(
    const QByteArray& bytes, QRect drawn, PlanarFrame& frame, QString& error)
{
    const bool evenCorners = drawn.left() % 2 == 0 && drawn.top() % 2 == 0 && drawn.width() % 2 == 0
        && drawn.height() % 2 == 0;
    if (!evenCorners || !QRect(QPoint(), frame.size()).contains(drawn)) {
        return Outcome::NotHandled;
    }
    const auto prepare = [&](jpeg_decompress_struct& info) {
        if (!isPlanar420(info) || int(info.image_width) != drawn.width()
            || int(info.image_height) != drawn.height()) {
            return false;
        }
        info.raw_data_out = TRUE;
        info.dct_method = JDCT_ISLOW;
        return true;
    };
    // Whole bands of blocks go straight into the frame's planes; blocks reaching past the
    // picture land in the bands around it or the padding, which are set afterwards.
    const auto read = [&](jpeg_decompress_struct& info) {
        JSAMPROW luma[kLumaBand];
        JSAMPROW cb[DCTSIZE];
        JSAMPROW cr[DCTSIZE];
        JSAMPARRAY planes[3] = {luma, cb, cr};
        const int chromaLeft = drawn.left() / 2;
        while (info.output_scanline < info.output_height) {
            const int band = drawn.top() + int(info.output_scanline);
            for (int i = 0; i < kLumaBand; ++i) {
                luma[i] = frame.row(PlanarFrame::Y, band + i) + drawn.left();
            }
            for (int i = 0; i < DCTSIZE; ++i) {
                cb[i] = frame.row(PlanarFrame::Cb, band / 2 + i) + chromaLeft;
                cr[i] = frame.row(PlanarFrame::Cr, band / 2 + i) + chromaLeft;
            }
            jpeg_read_raw_data(&info, planes, kLumaBand);
        }
    };
    // Y, Cb and Cr alike: the grey the decoder gives where data is missing.
    const auto grey = [&](int from) {
        for (int y = from; y < drawn.height(); ++y) {
            std::memset(frame.row(PlanarFrame::Y, drawn.top() + y) + drawn.left(), kMissing,
                size_t(drawn.width()));
        }
        for (int y = (from + 1) / 2; y < drawn.height() / 2; ++y) {
            for (PlanarFrame::Plane chroma : {PlanarFrame::Cb, PlanarFrame::Cr}) {
                std::memset(frame.row(chroma, drawn.top() / 2 + y) + drawn.left() / 2, kMissing,
                    size_t(drawn.width() / 2));
            }
        }
    };
    const Outcome outcome = decode(bytes, error, prepare, read, grey);
    if (outcome == Outcome::Done) {
        frame.blackAround(drawn);
        frame.padEdges();
    }
    return outcome;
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

// As for decoding: only plain data between the setjmp and libjpeg's fatal errors.
template <class Write>
bool JpegFrameEncoder::encode(QSize size, int colourSpace, bool raw, int quantiser,
    std::vector<uint8_t>& out, QString& error, Write write)
{
    unsigned table[64];
    quantTable(quantiser, table);
    jpeg_compress_struct& info = m_state->info;
    m_state->destination.out = &out;
    if (setjmp(m_state->errors.jump) != 0) {
        jpeg_abort_compress(&info);
        error = QStringLiteral("the frame could not be compressed");
        return false;
    }
    info.image_width = JDIMENSION(size.width());
    info.image_height = JDIMENSION(size.height());
    info.input_components = 3;
    info.in_color_space = J_COLOR_SPACE(colourSpace);
    jpeg_set_defaults(&info); // full-range YCbCr, chroma halved both ways
    jpeg_add_quant_table(&info, 0, table, 100, TRUE);
    jpeg_add_quant_table(&info, 1, table, 100, TRUE);
    info.dct_method = JDCT_ISLOW;
    info.raw_data_in = raw ? TRUE : FALSE;
    jpeg_start_compress(&info, TRUE);
    write(info);
    jpeg_finish_compress(&info);
    return true;
}

bool JpegFrameEncoder::encode(
    const uint8_t* dib, QSize frame, int quantiser, std::vector<uint8_t>& out, QString& error)
{
    auto* pixels = const_cast<uint8_t*>(dib); // libjpeg only reads through its rows
    return encode(
        frame, JCS_EXT_BGR, false, quantiser, out, error, [&](jpeg_compress_struct& info) {
            JSAMPROW rows[kRowBatch];
            while (info.next_scanline < info.image_height) {
                const int first = int(info.next_scanline);
                const int count = std::min<int>(kRowBatch, int(info.image_height) - first);
                for (int i = 0; i < count; ++i) {
                    rows[i] = frameRow(pixels, frame, first + i);
                }
                jpeg_write_scanlines(&info, rows, JDIMENSION(count));
            }
        });
}

bool JpegFrameEncoder::encode(
    const PlanarFrame& frame, int quantiser, std::vector<uint8_t>& out, QString& error)
{
    auto& pixels = const_cast<PlanarFrame&>(frame); // libjpeg only reads through its rows
    return encode(
        frame.size(), JCS_YCbCr, true, quantiser, out, error, [&](jpeg_compress_struct& info) {
            JSAMPROW luma[kLumaBand];
            JSAMPROW cb[DCTSIZE];
            JSAMPROW cr[DCTSIZE];
            JSAMPARRAY planes[3] = {luma, cb, cr};
            while (info.next_scanline < info.image_height) {
                const int band = int(info.next_scanline);
                for (int i = 0; i < kLumaBand; ++i) {
                    luma[i] = pixels.row(PlanarFrame::Y, band + i);
                }
                for (int i = 0; i < DCTSIZE; ++i) {
                    cb[i] = pixels.row(PlanarFrame::Cb, band / 2 + i);
                    cr[i] = pixels.row(PlanarFrame::Cr, band / 2 + i);
                }
                jpeg_write_raw_data(&info, planes, kLumaBand);
            }
        });
}

} // namespace stillreel
