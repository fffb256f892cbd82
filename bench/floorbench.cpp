// The floor under a Motion JPEG slideshow on this machine: for each picture of a list, the
// least a program has to do, on as many threads as asked. A JPEG is decoded once with
// libjpeg-turbo at the decoder scale nearest above its drawn size (into its own colour planes,
// no colour conversion), any other picture once by the engine; then one frame of the common
// size is compressed from planes. Nothing is scaled or placed, nothing written: what a slideshow
// tool spends beyond this is its own overhead.
//
// Usage: stillreel-floorbench [--threads N] [--quality 0..100] PICTURE...
// Prints one line: floor_s=<wall seconds> cpu_s=<user + system seconds> pictures=<n>
// frame=<w>x<h> threads=<n>

#include "engine/fit.h"
#include "engine/framesize.h"
#include "engine/jpegcoder.h"
#include "engine/picturefile.h"

#include <QCoreApplication>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <thread>
#include <vector>
// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>
#include <sys/resource.h>

using namespace stillreel;

namespace {

// User and system time of the whole process so far.
double cpuSeconds()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds
        = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Failure {
    jpeg_error_mgr pub {};
    std::jmp_buf jump {};
};

void jumpOut(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<Failure*>(info->err)->jump, 1);
}

void quiet(j_common_ptr, int) { }

// One JPEG decoded at `eighths`: a 4:2:0 picture at its stored size straight into the frame's
// planes (raw data, as a tool places one that needs no scaling), any other as interleaved
// YCbCr rows. false when the file is no JPEG the decoder takes. The frame keeps the last
// picture placed, so that every compressed frame carries a photo's detail.
bool decodeJpeg(
    const QByteArray& bytes, int eighths, PlanarFrame& frame, std::vector<uint8_t>& scratch)
{
    jpeg_decompress_struct info {};
    Failure failure;
    info.err = jpeg_std_error(&failure.pub);
    failure.pub.error_exit = jumpOut;
    failure.pub.emit_message = quiet;
    jpeg_create_decompress(&info);
    if (setjmp(failure.jump) != 0) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.constData()),
        static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    info.scale_num = unsigned(eighths);
    info.scale_denom = 8;
    info.dct_method = JDCT_ISLOW;
    const jpeg_component_info* c = info.comp_info;
    const bool raw = eighths == 8 && info.num_components == 3 && c[0].h_samp_factor == 2
        && c[0].v_samp_factor == 2 && c[1].h_samp_factor == 1 && c[1].v_samp_factor == 1
        && c[2].h_samp_factor == 1 && c[2].v_samp_factor == 1
        && int(info.image_width) <= frame.size().width()
        && int(info.image_height) <= frame.size().height();
    info.raw_data_out = raw ? TRUE : FALSE;
    if (info.num_components == 3) {
        info.out_color_space = JCS_YCbCr;
    }
    jpeg_start_decompress(&info);
    if (raw) {
        JSAMPROW y[16], u[8], v[8];
        JSAMPARRAY planes[3] = {y, u, v};
        while (info.output_scanline < info.output_height) {
            const int band = int(info.output_scanline);
            for (int i = 0; i < 16; ++i) {
                y[i] = frame.row(PlanarFrame::Y, band + i);
            }
            for (int i = 0; i < 8; ++i) {
                u[i] = frame.row(PlanarFrame::Cb, band / 2 + i);
                v[i] = frame.row(PlanarFrame::Cr, band / 2 + i);
            }
            jpeg_read_raw_data(&info, planes, 16);
        }
    } else {
        const size_t rowBytes = size_t(info.output_width) * size_t(info.output_components);
        scratch.resize(rowBytes * size_t(info.output_height));
        while (info.output_scanline < info.output_height) {
            JSAMPROW row = scratch.data() + rowBytes * info.output_scanline;
            jpeg_read_scanlines(&info, &row, 1);
        }
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    int threads = 2;
    int quality = 100;
    QStringList paths;
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == QStringLiteral("--threads") && i + 1 < args.size()) {
            threads = std::max(1, args[++i].toInt());
        } else if (args[i] == QStringLiteral("--quality") && i + 1 < args.size()) {
            quality = std::clamp(args[++i].toInt(), 0, 100);
        } else {
            paths << args[i];
        }
    }
    if (paths.isEmpty()) {
        std::fprintf(
            stderr, "usage: stillreel-floorbench [--threads N] [--quality Q] PICTURE...\n");
        return 2;
    }

    const auto started = std::chrono::steady_clock::now();
    const double cpuStarted = cpuSeconds();
    // The sizes, from the headers alone, as any tool has to find them first.
    std::vector<PictureHeader> headers;
    FrameSizeSurvey survey;
    for (const QString& path : paths) {
        QString why;
        const std::optional<PictureHeader> header = readPictureHeader(path, why);
        if (!header) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(path), qPrintable(why));
            return 1;
        }
        headers.push_back(*header);
        survey.add(header->upright());
    }
    const QSize frame = survey.size();
    const int quantiser = mjpegQuantiser(uint32_t(quality) * 100);

    std::atomic<size_t> next {0};
    std::atomic<bool> failed {false};
    const auto work = [&] {
        std::vector<uint8_t> scratch;
        std::vector<uint8_t> out;
        QByteArray bytes;
        PlanarFrame planes;
        planes.reset(frame);
        JpegFrameEncoder encoder;
        for (size_t i = next++; i < size_t(paths.size()); i = next++) {
            QString why;
            const PictureHeader& header = headers[i];
            bool decoded = false;
            if (header.format == PictureFormat::Jpeg
                && readPictureFile(paths[qsizetype(i)], bytes, why)) {
                const QSize drawn = fitPixelRect(header.upright(), frame).size();
                decoded = decodeJpeg(bytes,
                    decoderEighthsAtLeast(
                        header.stored, header.turn.quarter ? drawn.transposed() : drawn),
                    planes, scratch);
            }
            if (!decoded) {
                decoded = !decodePicture(paths[qsizetype(i)]).image.isNull();
            }
            if (!decoded || !encoder.encode(planes, quantiser, out, why)) {
                failed = true;
            }
        }
    };
    {
        std::vector<std::jthread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back(work);
        }
    }
    const double seconds
        = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (failed) {
        std::fprintf(stderr, "a picture could not be decoded or its frame compressed\n");
        return 1;
    }
    std::printf("floor_s=%.3f cpu_s=%.3f pictures=%lld frame=%dx%d threads=%d\n", seconds,
        cpuSeconds() - cpuStarted, static_cast<long long>(paths.size()), frame.width(),
        frame.height(), threads);
    return 0;
}
