/*
 * Writes MP4 and Matroska files through libavformat into a descriptor the caller owns. FdIo gives
 * each AVIOContext its own pread/pwrite position, so the writer and any reader libavformat opens
 * through openAgain/closeAgain on the same descriptor never disturb one another. LavfMuxer::open
 * builds the output context. The add*Stream calls describe streams while the state is Adding,
 * begin writes the header and moves to Writing, write rescales each packet's times and hands it to
 * the interleaver, and finish writes the trailer, flushes and truncates to the furthest byte
 * written. Any failure moves to Failed, and I/O errno values are kept in FdIo::error so failIo can
 * report the system's reason.
 */
#include "lavfmuxer.h"

#include "avhandles.h"
#include "aviservice.h"

#include <QCoreApplication>
#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
}

namespace stillreel::media {

using avi::av;

// Empty means accepted; only MP4 limits the video codecs, so Matroska takes all five.
QString videoCodecRefusal(Container container, VideoCodec codec)
{
    if (container == Container::Mp4 && codec != VideoCodec::H264 && codec != VideoCodec::Mpeg4) {
        return QStringLiteral("MP4 takes H.264 or MPEG-4 video");
    }
    return {};
}

QString audioCodecRefusal(Container container, AudioCodec codec)
{
    if (container == Container::Mp4 && codec != AudioCodec::Aac) {
        return QStringLiteral("MP4 takes AAC sound");
    }
    // Matroska as written here has no place for AAC's priming samples: the whole show would
    // start late by them.
    if (container == Container::Matroska && codec == AudioCodec::Aac) {
        return QStringLiteral("Matroska takes FLAC or PCM sound");
    }
    return {};
}

namespace {

using avi::kErrorBadArgument;
using avi::kErrorBadFormat;
using avi::kErrorCompressor;
using avi::kErrorWrite;
using avi::kOk;

// Big enough for libavformat's buffered writes to reach the disk in few calls.
constexpr int kIoBuffer = 256 * 1024;

// A position of our own in the caller's descriptor: reading and writing through pread and
// pwrite, a second reader never moves the writer.
struct FdIo {
    int fd = -1;
    int64_t pos = 0;
    int64_t end = 0; // the furthest byte written
    int error = 0; // the first errno a read or write met

    // Loops until all size bytes are written, retrying on EINTR. A pwrite that writes nothing
    // counts as ENOSPC, so the loop cannot spin forever. Only the first errno is kept, and end,
    // the highest position reached, later gives seek its size and finish its truncation point.
    static int write(void* opaque, uint8_t* data, int size)
    {
        auto& io = *static_cast<FdIo*>(opaque);
        int done = 0;
        while (done < size) {
            const ssize_t n = ::pwrite(io.fd, data + done, size_t(size - done), io.pos);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                const int e = n < 0 ? errno : ENOSPC;
                if (io.error == 0) {
                    io.error = e;
                }
                return AVERROR(e);
            }
            done += int(n);
            io.pos += n;
        }
        io.end = std::max(io.end, io.pos);
        return done;
    }

    // One pread per call, which may return fewer bytes than asked; a zero-byte read becomes
    // AVERROR_EOF so libavformat stops reading.
    static int read(void* opaque, uint8_t* data, int size)
    {
        auto& io = *static_cast<FdIo*>(opaque);
        for (;;) {
            const ssize_t n = ::pread(io.fd, data, size_t(size), io.pos);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                if (io.error == 0) {
                    io.error = errno;
                }
                return AVERROR(errno);
            }
            if (n == 0) {
                return AVERROR_EOF;
            }
            io.pos += n;
            return int(n);
        }
    }

    // AVSEEK_FORCE is masked off so a forced seek is handled like any other. The size is the
    // larger of the file's length and the furthest write, so a reader sees the writer's bytes.
    // Example: pos 100, SEEK_CUR -20 gives 80; a result below 0 is refused and pos stays put.
    static int64_t seek(void* opaque, int64_t offset, int whence)
    {
        auto& io = *static_cast<FdIo*>(opaque);
        struct stat st { };
        switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE:
            if (::fstat(io.fd, &st) != 0) {
                return AVERROR(errno);
            }
            return std::max<int64_t>(st.st_size, io.end);
        case SEEK_SET: break;
        case SEEK_CUR: offset += io.pos; break;
        case SEEK_END:
            if (::fstat(io.fd, &st) != 0) {
                return AVERROR(errno);
            }
            offset += std::max<int64_t>(st.st_size, io.end);
            break;
        default: return AVERROR(EINVAL);
        }
        if (offset < 0) {
            return AVERROR(EINVAL);
        }
        io.pos = offset;
        return offset;
    }
};

struct IoContextFree {
    // The buffer is freed through the context's own pointer, since libavformat may have replaced
    // the one handed to it, and only then the context.
    void operator()(AVIOContext* p) const
    {
        av().av_freep(&p->buffer);
        av().avio_context_free(&p);
    }
};
using IoContextPtr = std::unique_ptr<AVIOContext, IoContextFree>;

struct FormatFree {
    void operator()(AVFormatContext* p) const { av().avformat_free_context(p); }
};
using FormatPtr = std::unique_ptr<AVFormatContext, FormatFree>;

struct DictionaryFree {
    void operator()(AVDictionary* p) const { av().av_dict_free(&p); }
};

// The FdIo is the context's opaque pointer, so it must outlive the context. A writable context
// gets only the write callback, a reader only the read one.
IoContextPtr ioContext(FdIo& io, bool writable)
{
    auto* buffer = static_cast<uint8_t*>(av().av_malloc(kIoBuffer));
    if (buffer == nullptr) {
        return nullptr;
    }
    AVIOContext* ctx = av().avio_alloc_context(buffer, kIoBuffer, writable ? 1 : 0, &io,
        writable ? nullptr : &FdIo::read, writable ? &FdIo::write : nullptr, &FdIo::seek);
    if (ctx == nullptr) {
        // Nothing owns the buffer yet when the context cannot be made, so it is freed here.
        av().av_free(buffer);
        return nullptr;
    }
    // Marked seekable so the muxer may go back and rewrite earlier bytes, as MP4 does for its
    // sizes and its index.
    ctx->seekable = AVIO_SEEKABLE_NORMAL;
    return IoContextPtr(ctx);
}

AVCodecID codecId(VideoCodec codec)
{
    switch (codec) {
    case VideoCodec::Raw: return AV_CODEC_ID_RAWVIDEO;
    case VideoCodec::Mjpeg: return AV_CODEC_ID_MJPEG;
    case VideoCodec::Ffv1: return AV_CODEC_ID_FFV1;
    case VideoCodec::Mpeg4: return AV_CODEC_ID_MPEG4;
    case VideoCodec::H264: return AV_CODEC_ID_H264;
    }
    // Reached only by a value outside the enum.
    return AV_CODEC_ID_NONE;
}

AVCodecID codecId(AudioCodec codec)
{
    switch (codec) {
    case AudioCodec::Aac: return AV_CODEC_ID_AAC;
    case AudioCodec::Flac: return AV_CODEC_ID_FLAC;
    case AudioCodec::Pcm16: return AV_CODEC_ID_PCM_S16LE;
    }
    return AV_CODEC_ID_NONE;
}

AVPixelFormat pixelFormat(const VideoStreamParams& params)
{
    switch (params.codec) {
    // bitCount is 24 or 32 here, as addVideoStream checks; 24 maps to BGR24.
    case VideoCodec::Raw: return params.bitCount == 32 ? AV_PIX_FMT_BGR0 : AV_PIX_FMT_BGR24;
    case VideoCodec::Mjpeg: return AV_PIX_FMT_YUVJ420P;
    case VideoCodec::Ffv1: return AV_PIX_FMT_BGR0;
    case VideoCodec::Mpeg4:
    case VideoCodec::H264: return AV_PIX_FMT_YUV420P;
    }
    return AV_PIX_FMT_NONE;
}

bool validTimeBase(Rational r)
{
    return r.num > 0 && r.den > 0;
}

// Returns 0 or a negative AVERROR; empty bytes leave the parameters without extradata.
int setExtradata(AVCodecParameters* par, const QByteArray& bytes)
{
    if (bytes.isEmpty()) {
        return 0;
    }
    // The zeroed padding after the bytes is the tail libavcodec's readers expect past
    // extradata_size.
    par->extradata = static_cast<uint8_t*>(
        av().av_mallocz(size_t(bytes.size()) + AV_INPUT_BUFFER_PADDING_SIZE));
    if (par->extradata == nullptr) {
        return AVERROR(ENOMEM);
    }
    std::copy(bytes.begin(), bytes.end(), par->extradata);
    par->extradata_size = int(bytes.size());
    return 0;
}

QString libraryReason(int averror)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av().av_strerror(averror, text, sizeof text);
    return QString::fromUtf8(text);
}

} // namespace

// Each per-stream vector gets exactly one entry per stream added, in the order avformat_new_stream
// numbers them, so a stream index reaches all of them. A failed add sets Failed, which refuses
// later adds, so the vectors never fall out of step.
struct LavfMuxer::Impl {
    enum class State { Adding, Writing, Finished, Failed };

    Container container = Container::Mp4;
    FdIo io;
    // The readers the MP4 writer opens on its own file to move the index to the front.
    std::vector<std::unique_ptr<FdIo>> readerPositions;
    std::vector<IoContextPtr> readers;
    IoContextPtr output;
    FormatPtr format; // freed before the contexts it writes through
    std::vector<Rational> timeBases;
    std::vector<int64_t> lastPts; // packets of a stream come in time order
    // The earliest time stamp: 0, or before it a sound encoder's priming samples, which
    // players decode but do not play.
    std::vector<int64_t> firstPts;
    // Per stream: bytes per row of a raw stream's bitmaps, 0 for coded streams.
    std::vector<int> rawStride;
    // Per stream: the duration every packet has, where the track states it; else 0.
    std::vector<int64_t> frameDurations;
    avi::PacketPtr packet;
    State state = State::Adding;

    // libavformat's way to open a file a second time: only our own file, only to read it.
    static int openAgain(
        AVFormatContext* s, AVIOContext** pb, const char*, int flags, AVDictionary**)
    {
        // s->opaque is the Impl that open stored, which lets this static callback reach the
        // writer's descriptor.
        auto& d = *static_cast<Impl*>(s->opaque);
        if ((flags & AVIO_FLAG_WRITE) != 0) {
            return AVERROR(EPERM);
        }
        // Held by unique_ptr so its address, the reader context's opaque pointer, stays put while
        // the vector grows.
        auto position = std::make_unique<FdIo>();
        position->fd = d.io.fd;
        // Copying end lets the reader's seek see the writer's size even before the file's length
        // shows it.
        position->end = d.io.end;
        IoContextPtr reader = ioContext(*position, false);
        if (!reader) {
            return AVERROR(ENOMEM);
        }
        *pb = reader.get();
        d.readerPositions.push_back(std::move(position));
        d.readers.push_back(std::move(reader));
        return 0;
    }

    // The reader's context and position share an index, so both are erased together; a context not
    // found here yields EINVAL.
    static int closeAgain(AVFormatContext* s, AVIOContext* pb)
    {
        auto& d = *static_cast<Impl*>(s->opaque);
        for (size_t i = 0; i < d.readers.size(); ++i) {
            if (d.readers[i].get() == pb) {
                const int error = d.readerPositions[i]->error;
                d.readers.erase(d.readers.begin() + qsizetype(i));
                d.readerPositions.erase(d.readerPositions.begin() + qsizetype(i));
                // A read error met while the reader was open is reported on closing, as the
                // system's errno.
                return error != 0 ? AVERROR(error) : 0;
            }
        }
        return AVERROR(EINVAL);
    }
};

LavfMuxer::LavfMuxer(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl))
{ }

LavfMuxer::~LavfMuxer() = default;

int LavfMuxer::open(std::unique_ptr<LavfMuxer>& out, Container container, int fd, QString* error)
{
    // Cleared first so out is empty on every failure path.
    out.reset();
    const auto refuse = [error](int result, const QString& reason) {
        if (error != nullptr) {
            *error = reason;
        }
        return result;
    };
    // The library is loaded before any av() call below.
    if (QString missing; !avi::loadAvLibrary(missing)) {
        return refuse(avi::kErrorNoCompressor, missing);
    }
    if (fd < 0) {
        return refuse(kErrorBadArgument, QStringLiteral("no file to write into"));
    }
    const char* formatName = nullptr;
    switch (container) {
    case Container::Mp4: formatName = "mp4"; break;
    case Container::Matroska: formatName = "matroska"; break;
    // Returns from inside the switch, so formatName is set for every container that goes on.
    case Container::Avi:
        return refuse(kErrorBadArgument, QStringLiteral("AVI files have a writer of their own"));
    }
    const AVOutputFormat* outputFormat = av().av_guess_format(formatName, nullptr, nullptr);
    if (outputFormat == nullptr) {
        return refuse(avi::kErrorNoCompressor,
            QStringLiteral("the installed libraries cannot write %1")
                .arg(containerName(container)));
    }
    auto impl = std::make_unique<Impl>();
    impl->container = container;
    impl->io.fd = fd;
    impl->output = ioContext(impl->io, true);
    impl->packet.reset(av().av_packet_alloc());
    AVFormatContext* format = nullptr;
    // One check covers the three allocations; the Impl and whatever it holds are freed when impl
    // goes out of scope.
    if (av().avformat_alloc_output_context2(&format, outputFormat, nullptr, nullptr) < 0
        || !impl->output || !impl->packet) {
        av().avformat_free_context(format);
        return refuse(kErrorWrite, QStringLiteral("out of memory"));
    }
    impl->format.reset(format);
    format->pb = impl->output.get();
    // With custom I/O libavformat leaves pb to us; output is freed by IoContextPtr after format,
    // in member order.
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    // The Impl's address survives the move into LavfMuxer, as only the unique_ptr moves, so
    // openAgain and closeAgain keep finding it.
    format->opaque = impl.get();
    format->io_open = &Impl::openAgain;
    format->io_close2 = &Impl::closeAgain;
    out.reset(new LavfMuxer(std::move(impl)));
    return kOk;
}

// Only the first reason is kept, since later errors usually follow from it; the state stays
// Failed.
int LavfMuxer::fail(int result, const QString& reason)
{
    m_impl->state = Impl::State::Failed;
    if (m_error.isEmpty()) {
        m_error = reason;
    }
    return result;
}

int LavfMuxer::failIo(int result, int averror, const QString& what)
{
    // A failed write names the system's reason ("No space left on device"), whatever
    // libavformat made of it.
    if (m_impl->io.error != 0) {
        // An errno seen by FdIo overrides both the caller's result and libavformat's code: the
        // result becomes kErrorWrite.
        return fail(kErrorWrite, qt_error_string(m_impl->io.error));
    }
    return fail(result, what + QStringLiteral(": ") + libraryReason(averror));
}

int LavfMuxer::addVideoStream(const VideoStreamParams& params, int& index)
{
    Impl& d = *m_impl;
    // Returns without entering Failed: a call in the wrong order leaves the muxer as it was.
    if (d.state != Impl::State::Adding) {
        return kErrorBadArgument;
    }
    const QString refusal = videoCodecRefusal(d.container, params.codec);
    if (!refusal.isEmpty()) {
        return fail(kErrorBadFormat, refusal);
    }
    // The display size may be 0, meaning the coded size, but never larger than the coded size.
    if (params.codedWidth <= 0 || params.codedHeight <= 0 || !validTimeBase(params.timeBase)
        || params.displayWidth < 0 || params.displayHeight < 0
        || params.displayWidth > params.codedWidth || params.displayHeight > params.codedHeight
        || (params.codec == VideoCodec::Raw && params.bitCount != 24 && params.bitCount != 32)) {
        return fail(kErrorBadArgument, QStringLiteral("the video stream's description is invalid"));
    }
    AVStream* st = av().avformat_new_stream(d.format.get(), nullptr);
    if (st == nullptr || setExtradata(st->codecpar, params.extradata) < 0) {
        return fail(kErrorWrite, QStringLiteral("out of memory"));
    }
    AVCodecParameters* par = st->codecpar;
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id = codecId(params.codec);
    par->width = params.codedWidth;
    par->height = params.codedHeight;
    par->format = pixelFormat(params);
    par->color_range = AVColorRange(params.colours.range);
    par->color_primaries = AVColorPrimaries(params.colours.primaries);
    par->color_trc = AVColorTransferCharacteristic(params.colours.transfer);
    par->color_space = AVColorSpace(params.colours.matrix);
    par->field_order = AV_FIELD_PROGRESSIVE;
    if (params.codec == VideoCodec::Raw) {
        // Bottom-up rows padded to four bytes: the Windows bitmap layout, which Matroska
        // carries under its Video for Windows codec id with the bitmap header.
        par->bits_per_coded_sample = params.bitCount;
    }
    const int displayWidth = params.displayWidth > 0 ? params.displayWidth : params.codedWidth;
    const int displayHeight = params.displayHeight > 0 ? params.displayHeight : params.codedHeight;
    // Example: coded 1920x1088 shown as 1920x1080 gives SAR (1920*1088):(1080*1920), reduced to
    // 136:135.
    if (displayWidth != params.codedWidth || displayHeight != params.codedHeight) {
        // Neither writer crops a padded picture, and the players that read a crop are few;
        // every player honours the sample aspect ratio, which keeps the picture's proportions.
        AVRational sar {};
        av().av_reduce(&sar.num, &sar.den, int64_t(displayWidth) * params.codedHeight,
            int64_t(displayHeight) * params.codedWidth, INT32_MAX);
        par->sample_aspect_ratio = sar;
        st->sample_aspect_ratio = sar;
    }
    st->time_base = AVRational {params.timeBase.num, params.timeBase.den};
    // Example: time base 1/1000 and 40 ticks per frame give 1000/(1*40), reduced to 25/1.
    if (params.frameDuration > 0) {
        // Matroska's blocks carry no duration of their own; the track's default one covers
        // every frame.
        av().av_reduce(&st->avg_frame_rate.num, &st->avg_frame_rate.den, params.timeBase.den,
            params.timeBase.num * params.frameDuration, INT32_MAX);
    }
    index = st->index;
    d.timeBases.push_back(params.timeBase);
    d.lastPts.push_back(0);
    d.firstPts.push_back(0);
    // A fixed duration is enforced only for Matroska; MP4 packets keep whatever duration they
    // bring.
    d.frameDurations.push_back(d.container == Container::Matroska ? params.frameDuration : 0);
    // Rows are padded to four bytes: 101 pixels at 24 bits give (2424+31)/32*4 = 304 bytes, one
    // more than the 303 of pixel data.
    d.rawStride.push_back(
        params.codec == VideoCodec::Raw ? (params.codedWidth * params.bitCount + 31) / 32 * 4 : 0);
    return kOk;
}

int LavfMuxer::addAudioStream(const AudioStreamParams& params, int& index)
{
    Impl& d = *m_impl;
    if (d.state != Impl::State::Adding) {
        return kErrorBadArgument;
    }
    const QString refusal = audioCodecRefusal(d.container, params.codec);
    if (!refusal.isEmpty()) {
        return fail(kErrorBadFormat, refusal);
    }
    const Rational timeBase
        = params.timeBase.num == 0 ? Rational {1, params.sampleRate} : params.timeBase;
    if (params.sampleRate <= 0 || params.channels <= 0 || params.channels > 8
        || !validTimeBase(timeBase) || params.frameSize < 0 || params.initialPadding < 0) {
        return fail(kErrorBadArgument, QStringLiteral("the sound stream's description is invalid"));
    }
    AVStream* st = av().avformat_new_stream(d.format.get(), nullptr);
    if (st == nullptr || setExtradata(st->codecpar, params.extradata) < 0) {
        return fail(kErrorWrite, QStringLiteral("out of memory"));
    }
    AVCodecParameters* par = st->codecpar;
    par->codec_type = AVMEDIA_TYPE_AUDIO;
    par->codec_id = codecId(params.codec);
    par->sample_rate = params.sampleRate;
    av().av_channel_layout_default(&par->ch_layout, params.channels);
    par->frame_size = params.frameSize;
    par->initial_padding = params.initialPadding;
    par->bit_rate = params.bitRate;
    if (params.codec == AudioCodec::Pcm16) {
        par->format = AV_SAMPLE_FMT_S16;
        par->bits_per_coded_sample = 16;
        // PCM's sizes follow from its format, so the caller's bitRate is overridden: 48000 Hz
        // stereo gives 48000*2*16 = 1536000.
        par->block_align = 2 * params.channels;
        par->bit_rate = int64_t(params.sampleRate) * params.channels * 16;
    }
    st->time_base = AVRational {timeBase.num, timeBase.den};
    index = st->index;
    d.timeBases.push_back(timeBase);
    // The priming samples, rescaled into the stream's ticks and negated. Example: 1024 samples at
    // 48000 Hz give -1024 in the default time base, or -21 ticks of 1/1000 s.
    d.firstPts.push_back(-av().av_rescale_q(params.initialPadding,
        AVRational {1, params.sampleRate}, AVRational {timeBase.num, timeBase.den}));
    // Starting lastPts at firstPts lets the first packet sit anywhere from the priming start on.
    d.lastPts.push_back(d.firstPts.back());
    d.rawStride.push_back(0);
    d.frameDurations.push_back(0);
    return kOk;
}

int LavfMuxer::begin()
{
    Impl& d = *m_impl;
    // A file needs at least one stream.
    if (d.state != Impl::State::Adding || d.timeBases.empty()) {
        return kErrorBadArgument;
    }
    AVDictionary* options = nullptr;
    if (d.container == Container::Mp4) {
        // The index in front, and the colours in a 'colr' box for players that read no
        // codec header.
        av().av_dict_set(&options, "movflags", "+faststart+write_colr", 0);
    } else {
        // Uncompressed bitmaps go under Matroska's Video for Windows codec id, with the
        // bitmap header that says how their rows lie.
        av().av_dict_set(&options, "allow_raw_vfw", "1", 0);
    }
    const int r = av().avformat_write_header(d.format.get(), &options);
    // avformat_write_header leaves the options it did not use in the dictionary; this frees what
    // is left, whether the call succeeded or not.
    std::unique_ptr<AVDictionary, DictionaryFree> unused(options);
    if (r < 0) {
        // A disk error during the header shows as a write error rather than a refusal of the
        // streams.
        return failIo(kErrorBadFormat, r,
            QStringLiteral("%1 cannot take these streams").arg(containerName(d.container)));
    }
    d.state = Impl::State::Writing;
    return kOk;
}

int LavfMuxer::write(const MuxPacket& packet)
{
    Impl& d = *m_impl;
    if (d.state != Impl::State::Writing) {
        // A muxer that failed keeps answering with a write error; Adding or Finished means a call
        // out of order.
        return d.state == Impl::State::Failed ? kErrorWrite : kErrorBadArgument;
    }
    // A pts equal to the last one is accepted, while one before it, or before the priming start,
    // is refused.
    if (packet.stream < 0 || size_t(packet.stream) >= d.timeBases.size()
        || packet.pts < d.firstPts[size_t(packet.stream)] || packet.duration < 0 || packet.size < 0
        || (packet.size > 0 && packet.data == nullptr)
        || packet.pts < d.lastPts[size_t(packet.stream)]) {
        return kErrorBadArgument;
    }
    const int64_t fixedDuration = d.frameDurations[size_t(packet.stream)];
    // Example: with 40 ticks per frame, 120 passes as three frames and 100 is refused.
    if (fixedDuration > 0 && (packet.duration <= 0 || packet.duration % fixedDuration != 0)) {
        // The track says once how long a frame lasts; a frame held for several of them says
        // its own time, and any other would show for the wrong time.
        return kErrorBadArgument;
    }
    const Rational ours = d.timeBases[size_t(packet.stream)];
    const AVStream* st = d.format->streams[packet.stream];
    const AVRational from {ours.num, ours.den};
    // Start and end each rounded once, so a container with a coarser clock shows no gaps
    // and no drift between pictures.
    const int64_t start = av().av_rescale_q(packet.pts, from, st->time_base);
    const int64_t end = av().av_rescale_q(packet.pts + packet.duration, from, st->time_base);
    AVPacket* p = d.packet.get();
    // The packet is reused for each write, so the previous payload is released before a new one is
    // allocated.
    av().av_packet_unref(p);
    if (av().av_new_packet(p, packet.size) < 0) {
        return fail(kErrorWrite, QStringLiteral("out of memory"));
    }
    const int stride = d.rawStride[size_t(packet.stream)];
    if (stride == 0) {
        std::copy(packet.data, packet.data + packet.size, p->data);
    } else {
        // libavformat's bitmap header tells readers the rows lie top-down; ours come
        // bottom-up.
        const int rows = st->codecpar->height;
        // A raw picture must fill exactly height rows of the padded stride; any other size is
        // refused without failing the muxer.
        if (packet.size != int64_t(stride) * rows) {
            return kErrorBadArgument;
        }
        for (int y = 0; y < rows; ++y) {
            // Output row y takes input row rows-1-y, turning the bottom-up bitmap top-down.
            std::copy_n(packet.data + int64_t(rows - 1 - y) * stride, stride,
                p->data + int64_t(y) * stride);
        }
    }
    p->stream_index = packet.stream;
    p->pts = start;
    p->dts = start;
    p->duration = end - start;
    p->flags = packet.key ? AV_PKT_FLAG_KEY : 0;
    // lastPts is updated before the write, so the order check holds even if the interleaver fails.
    d.lastPts[size_t(packet.stream)] = packet.pts;
    const int r = av().av_interleaved_write_frame(d.format.get(), p);
    if (r < 0) {
        return failIo(kErrorWrite, r,
            QStringLiteral("%1 cannot take the packet").arg(containerName(d.container)));
    }
    // A buffered write may fail without libavformat returning an error; FdIo's record catches it.
    if (d.io.error != 0) {
        return failIo(kErrorWrite, 0, {});
    }
    return kOk;
}

int LavfMuxer::finish()
{
    Impl& d = *m_impl;
    if (d.state != Impl::State::Writing) {
        return d.state == Impl::State::Failed ? kErrorWrite : kErrorBadArgument;
    }
    // For MP4 the trailer reads back the written data through openAgain to move the index in
    // front.
    const int r = av().av_write_trailer(d.format.get());
    if (r < 0 || d.io.error != 0) {
        return failIo(kErrorWrite, r,
            QStringLiteral("%1 could not finish the file").arg(containerName(d.container)));
    }
    // Pushes any bytes still in the context's buffer through FdIo::write before the file is
    // truncated.
    av().avio_flush(d.output.get());
    if (d.io.error != 0) {
        return failIo(kErrorWrite, 0, {});
    }
    // Nothing of an older content may trail the file.
    if (::ftruncate(d.io.fd, d.io.end) != 0) {
        d.io.error = errno;
        return failIo(kErrorWrite, 0, {});
    }
    // Finished makes later write and finish calls answer kErrorBadArgument.
    d.state = Impl::State::Finished;
    return kOk;
}

} // namespace stillreel::media
