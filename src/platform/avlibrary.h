#pragma once

// FFmpeg's libraries, mapped when a run first needs them. Linked in, they and the hundred
// libraries they bring cost every start of either program about 60 ms and 20 MB, though a
// Motion JPEG or uncompressed AVI calls none of them.

#include <QString>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

// Every call the programs make into the libraries, each with the library that has it.
// clang-format off
#define STILLREEL_AV_CALLS(X) \
    X(avcodec, av_new_packet) \
    X(avcodec, av_packet_alloc) \
    X(avcodec, av_packet_free) \
    X(avcodec, av_packet_get_side_data) \
    X(avcodec, av_packet_unref) \
    X(avcodec, avcodec_alloc_context3) \
    X(avcodec, avcodec_find_encoder_by_name) \
    X(avcodec, avcodec_free_context) \
    X(avcodec, avcodec_open2) \
    X(avcodec, avcodec_parameters_to_context) \
    X(avcodec, avcodec_receive_frame) \
    X(avcodec, avcodec_receive_packet) \
    X(avcodec, avcodec_send_frame) \
    X(avcodec, avcodec_send_packet) \
    X(avformat, av_find_best_stream) \
    X(avformat, av_guess_format) \
    X(avformat, av_interleaved_write_frame) \
    X(avformat, av_read_frame) \
    X(avformat, av_write_trailer) \
    X(avformat, avformat_alloc_output_context2) \
    X(avformat, avformat_close_input) \
    X(avformat, avformat_find_stream_info) \
    X(avformat, avformat_free_context) \
    X(avformat, avformat_new_stream) \
    X(avformat, avformat_open_input) \
    X(avformat, avformat_write_header) \
    X(avformat, avio_alloc_context) \
    X(avformat, avio_context_free) \
    X(avformat, avio_flush) \
    X(avutil, av_channel_layout_compare) \
    X(avutil, av_channel_layout_copy) \
    X(avutil, av_channel_layout_default) \
    X(avutil, av_channel_layout_uninit) \
    X(avutil, av_dict_free) \
    X(avutil, av_dict_set) \
    X(avutil, av_frame_alloc) \
    X(avutil, av_frame_free) \
    X(avutil, av_frame_get_buffer) \
    X(avutil, av_frame_make_writable) \
    X(avutil, av_frame_new_side_data) \
    X(avutil, av_frame_remove_side_data) \
    X(avutil, av_frame_unref) \
    X(avutil, av_free) \
    X(avutil, av_freep) \
    X(avutil, av_log_set_callback) \
    X(avutil, av_log_set_level) \
    X(avutil, av_malloc) \
    X(avutil, av_mallocz) \
    X(avutil, av_opt_set) \
    X(avutil, av_opt_set_double) \
    X(avutil, av_reduce) \
    X(avutil, av_rescale_q) \
    X(avutil, av_samples_set_silence) \
    X(avutil, av_strerror) \
    X(swresample, swr_alloc_set_opts2) \
    X(swresample, swr_convert) \
    X(swresample, swr_free) \
    X(swresample, swr_get_out_samples) \
    X(swresample, swr_init) \
    X(swresample, swr_set_matrix) \
    X(swscale, sws_freeContext) \
    X(swscale, sws_getCoefficients) \
    X(swscale, sws_getContext) \
    X(swscale, sws_scale) \
    X(swscale, sws_setColorspaceDetails)
// clang-format on

namespace stillreel::avi {

struct AvLibrary {
#define STILLREEL_AV_SLOT(library, name) decltype(&::name) name = nullptr;
    STILLREEL_AV_CALLS(STILLREEL_AV_SLOT)
#undef STILLREEL_AV_SLOT
};

// Loads the libraries once for the process, their log lines kept off the terminal from the
// start. false, with why in words a user reads, when they cannot be loaded.
bool loadAvLibrary(QString& reason);

// The loaded libraries: for code that runs after loadAvLibrary() has succeeded, or where an
// object of theirs already exists. Reached otherwise, it loads them or ends the program
// naming what is missing.
const AvLibrary& av();

} // namespace stillreel::avi
