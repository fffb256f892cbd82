// The soundtrack's cost: probing, reading (decode, resample, join) and encoding a track of
// some minutes, as times faster than real time. Makes its music with the ffmpeg tool.
//
//   bench_soundtrack [minutes]     (default 10)

#include "engine/audioencoder.h"
#include "engine/soundtrack.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>

using namespace stillreel;

namespace {

// ffmpeg's lavfi aevalsrc makes two sine tones, 440 Hz on the first channel and 660 Hz on the
// second, at 44.1 kHz for minutes × 60 seconds. This is true only when the tool finishes with exit
// code 0.
bool makeMusic(const QString& path, double minutes, const QStringList& codec)
{
    QStringList arguments {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
        QStringLiteral("error"), QStringLiteral("-nostdin"), QStringLiteral("-y"),
        QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
        QStringLiteral("aevalsrc=0.4*sin(2*PI*440*t)|0.4*sin(2*PI*660*t):s=44100:d=%1")
            .arg(minutes * 60)};
    // The codec options go before the path because ffmpeg applies output options to the output
    // named after them.
    arguments << codec << path;
    QProcess tool;
    tool.start(QStringLiteral("ffmpeg"), arguments);
    return tool.waitForFinished(-1) && tool.exitCode() == 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // An argument that is not a number gives 0 minutes.
    const double minutes = argc > 1 ? std::atof(argv[1]) : 10.0;
    QTemporaryDir dir;
    const QString mp3 = dir.filePath(QStringLiteral("music.mp3"));
    if (!makeMusic(mp3, minutes, {QStringLiteral("-c:a"), QStringLiteral("libmp3lame")})) {
        std::fprintf(stderr, "ffmpeg could not make the music\n");
        return 1;
    }
    const double seconds = minutes * 60;
    std::printf("%.1f minutes of 44.1 kHz stereo MP3\n", minutes);

    // This timer covers probing alone. It is restarted for each pass below.
    QElapsedTimer timer;
    timer.start();
    MusicTrack track;
    QString reason;
    if (!probeMusicFile(mp3, track, reason)) {
        std::fprintf(stderr, "%s\n", qPrintable(reason));
        return 1;
    }
    std::printf("probe: %8.1f ms\n", double(timer.nsecsElapsed()) / 1e6);

    const SoundPlan plan
        = planSound(1, {1, 1}, track.samples, FitOptions {MusicFit::PicturesToMusic, 2000, false});
    // The -1 pass only reads the track, and each later pass adds one encoder, so the difference
    // between them is the encoding time.
    for (const int codec : {-1, int(AudioCodec::Pcm), int(AudioCodec::Mp3), int(AudioCodec::Aac),
             int(AudioCodec::Flac)}) {
        std::unique_ptr<AudioEncoder> encoder;
        if (codec >= 0) {
            encoder = AudioEncoder::create(AudioCodec(codec), reason);
            if (!encoder) {
                std::fprintf(stderr, "%s\n", qPrintable(reason));
                return 1;
            }
        }
        // A new reader for each pass starts the track from the beginning.
        SoundtrackReader reader({track}, plan);
        std::vector<float> piece(2 * kSoundRate);
        std::vector<AudioPacket> packets;
        int64_t got = 0;
        timer.restart();
        // The loop ends when read returns false or produces no samples. A false from read is not
        // reported.
        while (reader.read(piece.data(), kSoundRate, got) && got > 0) {
            if (encoder) {
                encoder->encode(piece.data(), got, packets);
                // Packets are thrown away after each call so that memory does not grow over the
                // track.
                packets.clear();
            }
        }
        if (encoder) {
            encoder->finish(packets);
        }
        const double elapsed = double(timer.nsecsElapsed()) / 1e9;
        // For example, 600 s of music handled in 2 s prints 300x real time.
        std::printf("read%-6s %8.1f ms  %6.0fx real time\n",
            codec >= 0 ? qPrintable(QStringLiteral("+") + audioCodecName(AudioCodec(codec))) : "",
            elapsed * 1000, seconds / elapsed);
    }
    return 0;
}
