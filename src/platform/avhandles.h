/*
 * Deleters that free each codec-library object through the library's own function, and unique_ptr
 * aliases built on them, so each context, frame, packet, scaler, resampler or opened input is
 * released once when its owner ends. Functions that take the pointer's address only clear the
 * deleter's local copy; the unique_ptr clears its own pointer.
 */
#pragma once

// Owning handles for the codec library's objects, each freed by the library's own call.

#include "avlibrary.h"

#include <memory>

namespace stillreel::avi {

struct CodecContextFree {
    void operator()(AVCodecContext* p) const { av().avcodec_free_context(&p); }
};
struct FrameFree {
    void operator()(AVFrame* p) const { av().av_frame_free(&p); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av().av_packet_free(&p); }
};
struct SwsFree {
    void operator()(SwsContext* p) const { av().sws_freeContext(p); }
};
struct InputFormatClose {
    void operator()(AVFormatContext* p) const { av().avformat_close_input(&p); }
};
struct SwrFree {
    void operator()(SwrContext* p) const { av().swr_free(&p); }
};
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using SwsPtr = std::unique_ptr<SwsContext, SwsFree>;
using InputFormatPtr = std::unique_ptr<AVFormatContext, InputFormatClose>;
using SwrPtr = std::unique_ptr<SwrContext, SwrFree>;

} // namespace stillreel::avi
