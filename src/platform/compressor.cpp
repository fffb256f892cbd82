#include "compressor.h"

#include "avhandles.h"
#include "bitmapinfo.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libavutil/rational.h>
#include <libswscale/swscale.h>
}

namespace stillreel::avi {

namespace {

// Frames in flight: a codec with frame threads keeps a reference to a few frames, and a
// frame it still reads must not be overwritten by the next conversion.
constexpr int kFrameRing = 4;
constexpr int kThreads = 2;

// A moving show's key frames come where its pictures start; between them the codec's own
// interval would code a picture held still again and again. This one is only a backstop.
constexpr int kMovingKeyInterval = 100000;
// How much finer H.264 quantises a show whose every frame moves, where it searches quicker.
constexpr double kQuickSearchFinerSteps = 3.0;
// A crossfade's frames are each on screen for a moment, half of one picture and half of
// another, and each is coded as what changed since the one before: the grain of the
// incoming picture, a little more each frame. At the pictures' own quantiser thirty such
// frames cost several key frames; far coarser, about one, and the eye, following the fade,
// sees no difference. The pictures the viewer rests on keep their quantiser. In H.264 six
// quantiser steps double the step size: these are ten times as coarse.
constexpr int kPassingQpOffset = 20;
constexpr int kH264QpRange = 51;

// Quality 0..10000 onto a quantiser range where the first value is the best.
int quantiser(uint32_t quality, int best, int worst)
{
    const int q = int(std::min<uint32_t>(quality, 10000));
    return best + ((10000 - q) * (worst - best) + 5000) / 10000;
}

struct Setup {
    AVPixelFormat pixelFormat = AV_PIX_FMT_NONE;
    bool fullRange = false;
    bool evenSize = false; // 4:2:0 in H.264 cannot crop a single line
    int bitCount = 24;
};

Setup setupFor(const CodecInfo& codec)
{
    const QString& name = codec.shortName;
    if (name == QLatin1String("mjpeg")) {
        return {AV_PIX_FMT_YUVJ420P, true, false, 24};
    }
    if (name == QLatin1String("ffv1")) {
        return {AV_PIX_FMT_0RGB32, false, false, 32}; // BGR0 in memory: exact pixels
    }
    if (name == QLatin1String("h264")) {
        return {AV_PIX_FMT_YUV420P, false, true, 24};
    }
    return {AV_PIX_FMT_YUV420P, false, false, 24};
}

// The colours a YUV stream means. A player that is not told assumes limited range with
// BT.601 below HD and BT.709 from HD up; streams are coded that way and say so where their
// format can, so players that read the tags and players that guess show the same colours.
struct Colours {
    AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
    AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
    AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
    AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
    int swsMatrix = SWS_CS_ITU601;
    bool converted = true; // false: the codec takes the RGB pixels as they are
};

constexpr int kHdHeight = 720;

Colours coloursFor(const Setup& setup, int codedHeight)
{
    if (setup.pixelFormat == AV_PIX_FMT_0RGB32) {
        return {AVCOL_RANGE_JPEG, AVCOL_PRI_UNSPECIFIED, AVCOL_TRC_UNSPECIFIED, AVCOL_SPC_RGB,
            SWS_CS_ITU601, false};
    }
    if (setup.fullRange) {
        // JFIF: full-range BT.601, whatever the size.
        return {AVCOL_RANGE_JPEG, AVCOL_PRI_UNSPECIFIED, AVCOL_TRC_UNSPECIFIED, AVCOL_SPC_BT470BG,
            SWS_CS_ITU601, true};
    }
    if (codedHeight >= kHdHeight) {
        return {AVCOL_RANGE_MPEG, AVCOL_PRI_BT709, AVCOL_TRC_BT709, AVCOL_SPC_BT709, SWS_CS_ITU709,
            true};
    }
    return {AVCOL_RANGE_MPEG, AVCOL_PRI_SMPTE170M, AVCOL_TRC_SMPTE170M, AVCOL_SPC_SMPTE170M,
        SWS_CS_ITU601, true};
}

// Writes bits most significant first.
class BitWriter {
public:
    void put(uint32_t value, int count)
    {
        for (int i = count - 1; i >= 0; --i) {
            m_current = uint8_t(m_current << 1 | ((value >> i) & 1));
            if (++m_used == 8) {
                m_bytes.append(char(m_current));
                m_current = 0;
                m_used = 0;
            }
        }
    }
    int pendingBits() const { return m_used; }
    const QByteArray& bytes() const { return m_bytes; }

private:
    QByteArray m_bytes;
    uint8_t m_current = 0;
    int m_used = 0;
};

// Reads bits most significant first; past the end it reads ones, which no header here takes.
class BitReader {
public:
    BitReader(const uint8_t* data, int size)
        : m_data(data)
        , m_size(size)
    { }
    uint32_t get(int count)
    {
        uint32_t value = 0;
        for (int i = 0; i < count; ++i, ++m_pos) {
            const int byte = m_pos / 8;
            const uint32_t bit = byte < m_size ? (m_data[byte] >> (7 - m_pos % 8)) & 1 : 1;
            value = value << 1 | bit;
        }
        return value;
    }
    int bytesUsed() const { return (m_pos + 7) / 8; }

private:
    const uint8_t* m_data;
    int m_size;
    int m_pos = 0;
};

// libavcodec's MPEG-4 Part 2 encoder leaves the visual object header's video signal type
// empty; a key frame's copy of it gets the colour description. Empty when the packet has
// no such header, or already has one.
QByteArray withVideoSignalType(const uint8_t* data, int size, const Colours& colours)
{
    constexpr int kLookWithin = 64; // the headers lead the packet
    constexpr uint8_t kVisualObjectCode = 0xb5;
    constexpr uint32_t kVideoObject = 1;
    constexpr uint32_t kUnspecifiedFormat = 5;
    int at = -1;
    for (int i = 0; i + 4 <= std::min(size, kLookWithin); ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1
            && data[i + 3] == kVisualObjectCode) {
            at = i + 4;
            break;
        }
    }
    if (at < 0) {
        return {};
    }
    BitReader in(data + at, size - at);
    BitWriter out;
    const uint32_t hasIdentifier = in.get(1);
    out.put(hasIdentifier, 1);
    if (hasIdentifier != 0) {
        out.put(in.get(7), 7); // visual_object_verid, visual_object_priority
    }
    const uint32_t type = in.get(4);
    if (type != kVideoObject || in.get(1) != 0) {
        return {};
    }
    // The rest of the byte is stuffing: a zero, then ones.
    if (in.get(1) != 0 || in.bytesUsed() > size - at) {
        return {};
    }
    out.put(type, 4);
    out.put(1, 1); // video_signal_type
    out.put(kUnspecifiedFormat, 3);
    out.put(colours.range == AVCOL_RANGE_JPEG ? 1 : 0, 1);
    out.put(1, 1); // colour_description
    out.put(uint32_t(colours.primaries), 8);
    out.put(uint32_t(colours.transfer), 8);
    out.put(uint32_t(colours.matrix), 8);
    out.put(0, 1);
    out.put((1u << ((8 - out.pendingBits()) % 8)) - 1, (8 - out.pendingBits()) % 8);
    const int oldEnd = at + in.bytesUsed();
    return QByteArray(reinterpret_cast<const char*>(data), at) + out.bytes()
        + QByteArray(reinterpret_cast<const char*>(data + oldEnd), size - oldEnd);
}

AVPixelFormat inputPixelFormat(int bitCount)
{
    switch (bitCount) {
    case 8: return AV_PIX_FMT_PAL8;
    case 24: return AV_PIX_FMT_BGR24;
    default: return AV_PIX_FMT_BGR0;
    }
}

// MPEG-4's quantiser (2..31) for a crossfade's frames, from the pictures' own: six times as
// coarse, as far as the codec goes.
int passingQuantiser(int quantiser)
{
    return std::min(31, quantiser * 6);
}

int applyOptions(AVCodecContext* ctx, const CodecInfo& codec, const CompressOptions& options)
{
    const bool keyFrames = (options.flags & kSaveOptionsKeyFrames) && options.keyFrameEvery > 0;
    const bool dataRate = (options.flags & kSaveOptionsDataRate) && options.bytesPerSecond > 0
        && codec.supportsDataRate;
    if (keyFrames && codec.supportsKeyFrameInterval) {
        ctx->gop_size = int(std::min<uint32_t>(options.keyFrameEvery, 100000));
    } else if ((options.flags & kCompressMovingShow) && codec.supportsKeyFrameInterval) {
        ctx->gop_size = kMovingKeyInterval;
    }
    if (dataRate) {
        // A limit, not an average to wander around: a one-second buffer holds the rate.
        const int64_t bits
            = std::clamp<int64_t>(int64_t(options.bytesPerSecond) * 8, 8000, INT32_MAX);
        ctx->bit_rate = bits;
        ctx->bit_rate_tolerance = int(bits);
        ctx->rc_max_rate = bits;
        ctx->rc_buffer_size = int(bits);
    }
    const QString& name = codec.shortName;
    if (name == QLatin1String("mjpeg") || name == QLatin1String("mpeg4")) {
        if (!dataRate) {
            ctx->flags |= AV_CODEC_FLAG_QSCALE;
            ctx->global_quality = FF_QP2LAMBDA * quantiser(options.quality, 2, 31);
        }
        ctx->max_b_frames = 0;
        return 0;
    }
    if (name == QLatin1String("ffv1")) {
        // Version 3 codes slices in parallel and guards each with a checksum.
        ctx->level = 3;
        ctx->slices = 4;
        return 0;
    }
    if (name == QLatin1String("h264")) {
        // No B-frames: packets leave the codec in frame order, one per frame.
        ctx->max_b_frames = 0;
        const bool quick
            = (options.flags & kCompressMovingShow) && (options.flags & kCompressEveryFrameMoves);
        int r = av().av_opt_set(ctx->priv_data, "preset", quick ? "veryfast" : "medium", 0);
        if (r < 0) {
            return r;
        }
        if (!dataRate) {
            // Three steps finer brings the quick search back to the medium one's fidelity to
            // the frames (PSNR), for about a fifth more bytes.
            const double finer = quick ? kQuickSearchFinerSteps : 0.0;
            const double crf = std::max(
                0.0, 51.0 - std::min<uint32_t>(options.quality, 10000) * 41.0 / 10000.0 - finer);
            r = av().av_opt_set_double(ctx->priv_data, "crf", crf, 0);
        }
        return r;
    }
    return 0;
}

// MP4 and Matroska keep the codec's headers once, in the track header; phones and browsers
// play H.264 only as far as High profile, 8 bits 4:2:0.
int applyContainerNeeds(AVCodecContext* ctx, const CodecInfo& codec)
{
    ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // The container names the codec itself; an AVI four-character code means nothing there.
    ctx->codec_tag = 0;
    if (codec.shortName == QLatin1String("h264")) {
        return av().av_opt_set(ctx->priv_data, "profile", "high", 0);
    }
    return 0;
}

// Marks a frame of a moving show for the codec: a picture's opening frame becomes a key
// frame, a crossfade's frames are quantised coarser (MPEG-4 reads the frame's quantiser,
// libx264 a quantiser offset over the frame's region of interest). The frames are reused, so
// every mark is set or cleared each time.
int setRole(AVFrame* frame, FrameRole role, int passingQuality)
{
    frame->pict_type = role == FrameRole::Opening ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    av().av_frame_remove_side_data(frame, AV_FRAME_DATA_REGIONS_OF_INTEREST);
    if (role != FrameRole::Passing) {
        return 0;
    }
    frame->quality = passingQuality;
    AVFrameSideData* data = av().av_frame_new_side_data(
        frame, AV_FRAME_DATA_REGIONS_OF_INTEREST, sizeof(AVRegionOfInterest));
    if (data == nullptr) {
        return AVERROR(ENOMEM);
    }
    auto* region = reinterpret_cast<AVRegionOfInterest*>(data->data);
    region->self_size = sizeof(AVRegionOfInterest);
    region->top = 0;
    region->bottom = frame->height;
    region->left = 0;
    region->right = frame->width;
    region->qoffset = AVRational {kPassingQpOffset, kH264QpRange};
    return 0;
}

} // namespace

int parseBitmapInput(const void* format, qint64 size, BitmapInput& out)
{
    if (format == nullptr || size < BitmapInfoHeader::kSize) {
        return kErrorBadFormat;
    }
    const auto* p = static_cast<const uint8_t*>(format);
    const BitmapInfoHeader header = BitmapInfoHeader::read(p);
    const int32_t width = header.width;
    const int32_t height = header.height;
    const int bitCount = header.bitCount;
    const uint32_t compression = header.compression;
    const uint32_t colorsUsed = header.clrUsed;
    if (compression != 0 || (bitCount != 8 && bitCount != 24 && bitCount != 32)) {
        return kErrorBadFormat;
    }
    // 16384 is beyond every codec offered; it also keeps the size sums far from overflow.
    if (width <= 0 || width > 16384 || height == 0 || height < -16384 || height > 16384) {
        return kErrorBadFormat;
    }
    out = {};
    out.width = width;
    out.height = std::abs(height);
    out.topDown = height < 0;
    out.bitCount = bitCount;
    out.stride = dibStride(width, bitCount);
    out.imageBytes = out.stride * out.height;
    if (bitCount == 8) {
        const qint64 entries = colorsUsed == 0 ? 256 : colorsUsed;
        const qint64 headerSize = header.size;
        if (entries > 256 || headerSize < BitmapInfoHeader::kSize
            || headerSize + 4 * entries > size) {
            return kErrorBadFormat;
        }
        for (qint64 i = 0; i < entries; ++i) {
            // RGBQUAD is B, G, R, reserved: libswscale's palette word with an opaque alpha.
            out.palette[size_t(i)] = getLe32(p + headerSize + 4 * i) | 0xff000000u;
        }
    }
    return kOk;
}

struct Encoder::Impl {
    CodecInfo codec;
    Setup setup;
    Colours colours;
    bool tagsInPackets = false; // MPEG-4 Part 2: the colours go into each key frame's header
    bool takesRoles = false; // predicts between frames: FrameRole changes how a frame is coded
    int passingQuality = 0; // MPEG-4's lambda for a crossfade's frames
    BitmapInput input;
    CodecContextPtr context;
    SwsPtr scaler;
    std::array<FramePtr, kFrameRing> frames;
    int nextFrame = 0;
    PacketPtr packet;
    bool flushed = false;
    QByteArray extradata; // for a container's track header
};

Encoder::Encoder(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl))
{ }

Encoder::~Encoder() = default;

int Encoder::codedWidth() const
{
    return m_impl->context->width;
}

int Encoder::codedHeight() const
{
    return m_impl->context->height;
}

int Encoder::open(std::unique_ptr<Encoder>& out, const CodecInfo& codec,
    const CompressOptions& options, const BitmapInput& input, uint32_t scale, uint32_t rate)
{
    return openWith(out, codec, options, input, scale, rate, false);
}

int Encoder::openForContainer(std::unique_ptr<Encoder>& out, const CodecInfo& codec,
    const CompressOptions& options, const BitmapInput& input, uint32_t scale, uint32_t rate)
{
    return openWith(out, codec, options, input, scale, rate, true);
}

int Encoder::openWith(std::unique_ptr<Encoder>& out, const CodecInfo& codec,
    const CompressOptions& options, const BitmapInput& input, uint32_t scale, uint32_t rate,
    bool forContainer)
{
    out.reset();
    if (QString missing; codec.encoderName == nullptr || !loadAvLibrary(missing)) {
        return kErrorNoCompressor;
    }
    const AVCodec* encoder = av().avcodec_find_encoder_by_name(codec.encoderName);
    if (encoder == nullptr) {
        return kErrorNoCompressor;
    }
    auto impl = std::make_unique<Impl>();
    impl->codec = codec;
    impl->setup = setupFor(codec);
    impl->input = input;
    impl->context.reset(av().avcodec_alloc_context3(encoder));
    impl->packet.reset(av().av_packet_alloc());
    if (!impl->context || !impl->packet) {
        return kErrorCompressor;
    }
    AVCodecContext* ctx = impl->context.get();
    const Setup& setup = impl->setup;
    ctx->width = setup.evenSize ? (input.width + 1) & ~1 : input.width;
    ctx->height = setup.evenSize ? (input.height + 1) & ~1 : input.height;
    ctx->pix_fmt = setup.pixelFormat;
    if (forContainer && (ctx->width != input.width || ctx->height != input.height)) {
        // The padded picture keeps its proportions in decoders that read only the stream,
        // as the container's own aspect tells the others.
        av().av_reduce(&ctx->sample_aspect_ratio.num, &ctx->sample_aspect_ratio.den,
            int64_t(input.width) * ctx->height, int64_t(input.height) * ctx->width, 65535);
    }
    impl->colours = coloursFor(setup, ctx->height);
    impl->tagsInPackets = codec.shortName == QLatin1String("mpeg4");
    impl->takesRoles = (options.flags & kCompressMovingShow)
        && (codec.shortName == QLatin1String("mpeg4") || codec.shortName == QLatin1String("h264"));
    const Colours& colours = impl->colours;
    ctx->color_range = colours.range;
    ctx->color_primaries = colours.primaries;
    ctx->color_trc = colours.transfer;
    ctx->colorspace = colours.matrix;
    ctx->time_base = AVRational {int(std::max<uint32_t>(1, std::min<uint32_t>(scale, INT32_MAX))),
        int(std::max<uint32_t>(1, std::min<uint32_t>(rate, INT32_MAX)))};
    ctx->framerate = AVRational {ctx->time_base.den, ctx->time_base.num};
    ctx->codec_tag = codec.fccHandler;
    ctx->thread_count = kThreads;
    if (applyOptions(ctx, codec, options) < 0) {
        return kErrorCompressor;
    }
    if (forContainer && applyContainerNeeds(ctx, codec) < 0) {
        return kErrorCompressor;
    }
    if (av().avcodec_open2(ctx, encoder, nullptr) < 0) {
        return kErrorCompressor;
    }
    impl->passingQuality = (ctx->flags & AV_CODEC_FLAG_QSCALE)
        ? FF_QP2LAMBDA * passingQuantiser(ctx->global_quality / FF_QP2LAMBDA)
        : ctx->global_quality;

    const AVPixelFormat scaledFormat
        = setup.pixelFormat == AV_PIX_FMT_YUVJ420P ? AV_PIX_FMT_YUV420P : setup.pixelFormat;
    impl->scaler.reset(av().sws_getContext(input.width, input.height,
        inputPixelFormat(input.bitCount), input.width, input.height, scaledFormat,
        SWS_BICUBIC | SWS_ACCURATE_RND, nullptr, nullptr, nullptr));
    if (!impl->scaler) {
        return kErrorCompressor;
    }
    if (colours.converted) {
        // Exactly the matrix and range the stream says it holds, from full-range RGB.
        const int* coefficients = av().sws_getCoefficients(colours.swsMatrix);
        const int yuvFullRange = colours.range == AVCOL_RANGE_JPEG ? 1 : 0;
        av().sws_setColorspaceDetails(
            impl->scaler.get(), coefficients, 1, coefficients, yuvFullRange, 0, 1 << 16, 1 << 16);
    }
    for (FramePtr& frame : impl->frames) {
        frame.reset(av().av_frame_alloc());
        if (!frame) {
            return kErrorCompressor;
        }
        frame->format = ctx->pix_fmt;
        frame->width = ctx->width;
        frame->height = ctx->height;
        frame->color_range = ctx->color_range;
        frame->color_primaries = ctx->color_primaries;
        frame->color_trc = ctx->color_trc;
        frame->colorspace = ctx->colorspace;
        if (av().av_frame_get_buffer(frame.get(), 0) < 0) {
            return kErrorCompressor;
        }
    }

    // BITMAPINFOHEADER of the coded pictures, then the codec's extradata.
    const int extra = ctx->extradata ? ctx->extradata_size : 0;
    BitmapInfoHeader header;
    header.size = uint32_t(BitmapInfoHeader::kSize + extra);
    header.width = ctx->width;
    header.height = ctx->height;
    header.bitCount = uint16_t(setup.bitCount);
    header.compression = codec.fccHandler;
    header.sizeImage = uint32_t(ctx->width * ctx->height * setup.bitCount / 8);
    const auto headerBytes = header.bytes();
    QByteArray format(
        reinterpret_cast<const char*>(headerBytes.data()), qsizetype(headerBytes.size()));
    if (extra > 0) {
        format.append(reinterpret_cast<const char*>(ctx->extradata), extra);
    }

    if (forContainer) {
        impl->extradata = QByteArray(reinterpret_cast<const char*>(ctx->extradata), extra);
        if (impl->tagsInPackets) {
            // The headers that carry the colours live in the track header now, not in the
            // key frames.
            const QByteArray tagged = withVideoSignalType(ctx->extradata, extra, impl->colours);
            if (!tagged.isEmpty()) {
                impl->extradata = tagged;
            }
        }
    }

    out.reset(new Encoder(std::move(impl)));
    out->m_storedFormat = format;
    return kOk;
}

media::VideoStreamParams Encoder::streamParams() const
{
    const Impl& d = *m_impl;
    media::VideoStreamParams params;
    params.codec = containerVideoCodec(d.codec).value_or(media::VideoCodec::H264);
    params.codedWidth = d.context->width;
    params.codedHeight = d.context->height;
    params.displayWidth = d.input.width;
    params.displayHeight = d.input.height;
    params.timeBase = {d.context->time_base.num, d.context->time_base.den};
    params.frameDuration = 1; // one frame per picture, each one tick
    params.extradata = d.extradata;
    params.colours = {int(d.colours.range), int(d.colours.primaries), int(d.colours.transfer),
        int(d.colours.matrix)};
    return params;
}

int rawStreamParams(
    const BitmapInput& input, uint32_t scale, uint32_t rate, media::VideoStreamParams& out)
{
    if (input.bitCount != 24 && input.bitCount != 32) {
        return kErrorBadFormat;
    }
    out = {};
    out.codec = media::VideoCodec::Raw;
    out.codedWidth = input.width;
    out.codedHeight = input.height;
    out.timeBase = {int(std::clamp<uint32_t>(scale, 1, INT32_MAX)),
        int(std::clamp<uint32_t>(rate, 1, INT32_MAX))};
    out.frameDuration = 1;
    out.bitCount = input.bitCount;
    return kOk;
}

int Encoder::encode(const uint8_t* bits, qint64 position, const PacketSink& sink, FrameRole role)
{
    Impl& d = *m_impl;
    if (d.flushed || bits == nullptr) {
        return kErrorBadArgument;
    }
    AVFrame* frame = d.frames[size_t(d.nextFrame)].get();
    d.nextFrame = (d.nextFrame + 1) % kFrameRing;
    if (av().av_frame_make_writable(frame) < 0) {
        return kErrorCompressor;
    }
    const BitmapInput& in = d.input;
    const uint8_t* source[4] = {bits, nullptr, nullptr, nullptr};
    int sourceStride[4] = {int(in.stride), 0, 0, 0};
    if (!in.topDown) {
        // Bitmaps keep their bottom row first: read them upwards.
        source[0] = bits + (in.height - 1) * in.stride;
        sourceStride[0] = -int(in.stride);
    }
    if (in.bitCount == 8) {
        source[1] = reinterpret_cast<const uint8_t*>(in.palette.data());
    }
    av().sws_scale(
        d.scaler.get(), source, sourceStride, 0, in.height, frame->data, frame->linesize);

    // A padded picture repeats its last column and row rather than showing a dark edge.
    if (frame->width > in.width || frame->height > in.height) {
        uint8_t* luma = frame->data[0];
        const int stride = frame->linesize[0];
        for (int y = 0; y < in.height && frame->width > in.width; ++y) {
            uint8_t* row = luma + y * stride;
            std::fill(row + in.width, row + frame->width, row[in.width - 1]);
        }
        for (int y = in.height; y < frame->height; ++y) {
            std::memcpy(luma + y * stride, luma + (in.height - 1) * stride, size_t(frame->width));
        }
    }
    frame->pts = position;
    // Fixed-quantiser codecs read the quantiser from each frame, not from the context.
    frame->quality = d.context->global_quality;
    if (d.takesRoles && setRole(frame, role, d.passingQuality) < 0) {
        return kErrorCompressor;
    }
    if (av().avcodec_send_frame(d.context.get(), frame) < 0) {
        return kErrorCompressor;
    }
    return drain(sink);
}

int Encoder::flush(const PacketSink& sink, const std::function<bool()>& stopRequested)
{
    Impl& d = *m_impl;
    if (d.flushed) {
        return kOk;
    }
    d.flushed = true;
    if (av().avcodec_send_frame(d.context.get(), nullptr) < 0) {
        return kErrorCompressor;
    }
    return drain(sink, stopRequested);
}

int Encoder::drain(const PacketSink& sink, const std::function<bool()>& stopRequested)
{
    Impl& d = *m_impl;
    AVPacket* packet = d.packet.get();
    for (;;) {
        // A codec that holds frames back encodes one of them for each packet asked for.
        if (stopRequested && stopRequested()) {
            return kErrorStopped;
        }
        const int r = av().avcodec_receive_packet(d.context.get(), packet);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) {
            return kOk;
        }
        if (r < 0) {
            return kErrorCompressor;
        }
        const bool key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
        const QByteArray tagged = d.tagsInPackets && key
            ? withVideoSignalType(packet->data, packet->size, d.colours)
            : QByteArray();
        const int written = tagged.isEmpty()
            ? sink(packet->pts, packet->data, packet->size, key)
            : sink(packet->pts, reinterpret_cast<const uint8_t*>(tagged.constData()),
                int(tagged.size()), key);
        av().av_packet_unref(packet);
        if (written != kOk) {
            return written;
        }
    }
}

} // namespace stillreel::avi
