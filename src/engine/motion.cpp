#include "motion.h"

#include "fit.h"
#include "framemaker.h"
#include "picturefile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace stillreel {

namespace {

// Sampling weights in 1/4096: far finer than any step a viewer could see, and small enough
// for 16-bit lanes.
constexpr int kWeightBits = 12;
constexpr int32_t kWeightOne = 1 << kWeightBits;
// The first pass keeps 6 bits below the pixel's value, so that a row interpolated across
// fits 16 bits (the cubic overshoots by at most an eighth either way); the second adds
// kWeightBits more.
constexpr int kFirstPassShift = kWeightBits - 6;
constexpr int kSecondPassShift = 6 + kWeightBits;

// The part of a picture of aspect `picture` that covers a frame of aspect `frame`, centred,
// as fractions of the picture.
QRectF coverPart(QSize picture, QSize frame)
{
    const double pictureAspect = double(picture.width()) / picture.height();
    const double frameAspect = double(frame.width()) / frame.height();
    if (pictureAspect > frameAspect) {
        const double width = frameAspect / pictureAspect;
        return QRectF((1 - width) / 2, 0, width, 1);
    }
    const double height = pictureAspect / frameAspect;
    return QRectF(0, (1 - height) / 2, 1, height);
}

// Blurs an RGB32 image in place with a box of 2 * radius + 1 pixels along each row, edges
// repeated.
void boxBlurRows(QImage& image, int radius)
{
    const int width = image.width();
    std::vector<uint32_t> line(static_cast<size_t>(width));
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<uint32_t*>(image.scanLine(y));
        std::copy(row, row + width, line.begin());
        for (int x = 0; x < width; ++x) {
            int sums[3] = {0, 0, 0};
            for (int i = -radius; i <= radius; ++i) {
                const uint32_t pixel = line[size_t(std::clamp(x + i, 0, width - 1))];
                sums[0] += qRed(pixel);
                sums[1] += qGreen(pixel);
                sums[2] += qBlue(pixel);
            }
            const int count = 2 * radius + 1;
            row[x] = qRgb(sums[0] / count, sums[1] / count, sums[2] / count);
        }
    }
}

QImage transposed(const QImage& image)
{
    return image.transformed(QTransform(0, 1, 1, 0, 0, 0));
}

// The fill behind a fitted picture: its covering part shrunk to a sixteenth, blurred there
// (cheap, and a wide blur in frame pixels), darkened so the picture stands out, and enlarged
// smoothly to the frame.
std::vector<uint8_t> blurredBackground(const QImage& image, QSize frame)
{
    const QRectF part = coverPart(image.size(), frame);
    const QRect crop(int(std::lround(part.x() * image.width())),
        int(std::lround(part.y() * image.height())),
        std::max(1, int(std::lround(part.width() * image.width()))),
        std::max(1, int(std::lround(part.height() * image.height()))));
    const QSize small(std::max(1, frame.width() / 16), std::max(1, frame.height() / 16));
    QImage blurred = scaledPicture(image.copy(crop), small).convertToFormat(QImage::Format_RGB32);
    for (int pass = 0; pass < 2; ++pass) {
        boxBlurRows(blurred, 2);
        blurred = transposed(blurred);
        boxBlurRows(blurred, 2);
        blurred = transposed(blurred);
    }
    for (int y = 0; y < blurred.height(); ++y) {
        auto* row = reinterpret_cast<uint32_t*>(blurred.scanLine(y));
        for (int x = 0; x < blurred.width(); ++x) {
            row[x] = qRgb(qRed(row[x]) * 2 / 5, qGreen(row[x]) * 2 / 5, qBlue(row[x]) * 2 / 5);
        }
    }
    const QImage enlarged = blurred.scaled(frame, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    std::vector<uint8_t> dib(size_t(dibImageSize(frame)));
    packFrame(enlarged, QPoint(0, 0), frame, dib.data());
    return dib;
}

// A source position along one axis as the four pixels around it and their weights
// (Catmull-Rom), edge pixels repeated. Linear interpolation would wobble a moving detail's
// centre by a few hundredths of a pixel as it crosses the picture's pixels; this cubic does
// not, and it leaves a position on a pixel exactly that pixel.
struct Taps {
    int32_t index[4];
    int32_t weight[4];
};

Taps tapsAt(double position, int length)
{
    const double inside = std::clamp(position, 0.0, double(length - 1));
    const int32_t whole = int32_t(std::floor(inside));
    const double f = inside - whole;
    const double f2 = f * f;
    const double f3 = f2 * f;
    const double exact[4] = {(-f3 + 2 * f2 - f) / 2, (3 * f3 - 5 * f2 + 2) / 2,
        (-3 * f3 + 4 * f2 + f) / 2, (f3 - f2) / 2};
    Taps taps;
    int32_t sum = 0;
    for (int i = 0; i < 4; ++i) {
        taps.index[i] = std::clamp(whole - 1 + i, 0, length - 1);
        taps.weight[i] = int32_t(std::lround(exact[i] * kWeightOne));
        sum += taps.weight[i];
    }
    // The weights add up to one exactly, so a flat picture stays flat.
    taps.weight[f < 0.5 ? 1 : 2] += kWeightOne - sum;
    return taps;
}

// The two passes of the sampler are where a frame's time goes: both work on 16-bit lanes,
// each multiply-and-add taking two neighbouring pixels (or rows) with their two weights, so
// a processor with SIMD does eight of them at once. The plain loops give the same numbers
// to the bit.

// One source row across, to blue, green and red with 6 bits below the value.
void interpolateAcrossPlain(
    const uint32_t* source, const int32_t* starts, const int16_t* weights, int width, int16_t* to)
{
    for (int x = 0; x < width; ++x) {
        const auto* pixels = reinterpret_cast<const uint8_t*>(source + starts[x]);
        const int16_t* w = weights + 4 * x;
        for (int c = 0; c < 3; ++c) {
            const int32_t sum = pixels[c] * w[0] + pixels[4 + c] * w[1] + pixels[8 + c] * w[2]
                + pixels[12 + c] * w[3];
            to[3 * x + c] = int16_t(sum >> kFirstPassShift);
        }
    }
}

// Four rows interpolated across, down to one row of the frame.
void interpolateDownPlain(
    const int16_t* const rows[4], const int16_t weights[4], size_t values, uint8_t* out)
{
    constexpr int32_t kHalf = 1 << (kSecondPassShift - 1);
    for (size_t i = 0; i < values; ++i) {
        const int32_t value = (rows[0][i] * weights[0] + rows[1][i] * weights[1]
                                  + rows[2][i] * weights[2] + rows[3][i] * weights[3] + kHalf)
            >> kSecondPassShift;
        out[i] = uint8_t(std::clamp(value, 0, 255));
    }
}

#if defined(__x86_64__)

int32_t weightPair(int16_t first, int16_t second)
{
    return int32_t(uint32_t(uint16_t(first)) | uint32_t(uint16_t(second)) << 16);
}

// One column's blue, green and red (and the unused lane) from its four pixels.
__attribute__((target("ssse3"))) inline __m128i acrossColumn(
    const uint32_t* pixelsAt, const int16_t* w)
{
    // The four pixels' blues side by side in 16-bit lanes, then the greens and so on: the
    // first two pixels, and the last two.
    const __m128i firstTwo = _mm_setr_epi8(0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1);
    const __m128i lastTwo
        = _mm_setr_epi8(8, -1, 12, -1, 9, -1, 13, -1, 10, -1, 14, -1, 11, -1, 15, -1);
    const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixelsAt));
    const __m128i sum = _mm_add_epi32(
        _mm_madd_epi16(_mm_shuffle_epi8(pixels, firstTwo), _mm_set1_epi32(weightPair(w[0], w[1]))),
        _mm_madd_epi16(_mm_shuffle_epi8(pixels, lastTwo), _mm_set1_epi32(weightPair(w[2], w[3]))));
    return _mm_srai_epi32(sum, kFirstPassShift);
}

__attribute__((target("ssse3"))) void interpolateAcrossSsse3(
    const uint32_t* source, const int32_t* starts, const int16_t* weights, int width, int16_t* to)
{
    // Two columns' blue, green and red side by side, the unused lanes left out.
    const __m128i together = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, -1, -1, -1, -1);
    int x = 0;
    for (; x + 2 <= width; x += 2) {
        const __m128i first = acrossColumn(source + starts[x], weights + 4 * x);
        const __m128i second = acrossColumn(source + starts[x + 1], weights + 4 * x + 4);
        const __m128i two = _mm_shuffle_epi8(_mm_packs_epi32(first, second), together);
        // Sixteen bytes stored, twelve meant: the next store covers the rest.
        if (x + 4 <= width) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 3 * x), two);
        } else {
            alignas(16) int16_t values[8];
            _mm_store_si128(reinterpret_cast<__m128i*>(values), two);
            std::copy(values, values + 6, to + 3 * x);
        }
    }
    if (x < width) {
        interpolateAcrossPlain(source, starts + x, weights + 4 * x, width - x, to + 3 * x);
    }
}

void interpolateDownSse2(
    const int16_t* const rows[4], const int16_t weights[4], size_t values, uint8_t* out)
{
    const __m128i w01 = _mm_set1_epi32(weightPair(weights[0], weights[1]));
    const __m128i w23 = _mm_set1_epi32(weightPair(weights[2], weights[3]));
    const __m128i half = _mm_set1_epi32(1 << (kSecondPassShift - 1));
    const auto eight = [&](size_t i) {
        const auto load
            = [&](int r) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[r] + i)); };
        const __m128i r0 = load(0), r1 = load(1), r2 = load(2), r3 = load(3);
        const __m128i low = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(r0, r1), w01),
            _mm_madd_epi16(_mm_unpacklo_epi16(r2, r3), w23));
        const __m128i high = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(r0, r1), w01),
            _mm_madd_epi16(_mm_unpackhi_epi16(r2, r3), w23));
        return _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(low, half), kSecondPassShift),
            _mm_srai_epi32(_mm_add_epi32(high, half), kSecondPassShift));
    };
    size_t i = 0;
    for (; i + 16 <= values; i += 16) {
        // Saturating to bytes is the clamp to 0..255.
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(eight(i), eight(i + 8)));
    }
    if (i < values) {
        const int16_t* const rest[4] = {rows[0] + i, rows[1] + i, rows[2] + i, rows[3] + i};
        interpolateDownPlain(rest, weights, values - i, out + i);
    }
}

void interpolateAcross(
    const uint32_t* source, const int32_t* starts, const int16_t* weights, int width, int16_t* to)
{
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    if (ssse3) {
        interpolateAcrossSsse3(source, starts, weights, width, to);
    } else {
        interpolateAcrossPlain(source, starts, weights, width, to);
    }
}

void interpolateDown(
    const int16_t* const rows[4], const int16_t weights[4], size_t values, uint8_t* out)
{
    interpolateDownSse2(rows, weights, values, out);
}

#else

void interpolateAcross(
    const uint32_t* source, const int32_t* starts, const int16_t* weights, int width, int16_t* to)
{
    interpolateAcrossPlain(source, starts, weights, width, to);
}

void interpolateDown(
    const int16_t* const rows[4], const int16_t weights[4], size_t values, uint8_t* out)
{
    interpolateDownPlain(rows, weights, values, out);
}

#endif

// Crossfades `bytes` of `from` towards `to` by incoming / 65536: from * (1 - w) + to * w,
// rounded, written as from + (to - from) * w so that it works on 16-bit differences.
void blendPlain(uint8_t* from, const uint8_t* to, size_t bytes, int32_t incoming)
{
    for (size_t i = 0; i < bytes; ++i) {
        const int32_t change = (int32_t(to[i]) - from[i]) * incoming;
        from[i] = uint8_t(from[i] + ((change + 32768) >> 16));
    }
}

void blend(uint8_t* from, const uint8_t* to, size_t bytes, int32_t incoming)
{
#if defined(__x86_64__)
    // The weight, up to 65536, as two halves that fit 16 bits: one multiply-and-add of a
    // difference beside itself is the difference times the whole weight.
    const int16_t firstHalf = int16_t(incoming / 2);
    const __m128i halves = _mm_set1_epi32(weightPair(firstHalf, int16_t(incoming - firstHalf)));
    const __m128i half = _mm_set1_epi32(32768);
    const __m128i zero = _mm_setzero_si128();
    const auto times = [&](__m128i differences) {
        const __m128i low = _mm_srai_epi32(
            _mm_add_epi32(
                _mm_madd_epi16(_mm_unpacklo_epi16(differences, differences), halves), half),
            16);
        const __m128i high = _mm_srai_epi32(
            _mm_add_epi32(
                _mm_madd_epi16(_mm_unpackhi_epi16(differences, differences), halves), half),
            16);
        return _mm_packs_epi32(low, high);
    };
    size_t i = 0;
    for (; i + 16 <= bytes; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(to + i));
        const __m128i aLow = _mm_unpacklo_epi8(a, zero);
        const __m128i aHigh = _mm_unpackhi_epi8(a, zero);
        const __m128i low
            = _mm_add_epi16(aLow, times(_mm_sub_epi16(_mm_unpacklo_epi8(b, zero), aLow)));
        const __m128i high
            = _mm_add_epi16(aHigh, times(_mm_sub_epi16(_mm_unpackhi_epi8(b, zero), aHigh)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(from + i), _mm_packus_epi16(low, high));
    }
    blendPlain(from + i, to + i, bytes - i, incoming);
#else
    blendPlain(from, to, bytes, incoming);
#endif
}

// The picture as the sampler reads it: 32-bit pixels, each row with its edge pixels repeated,
// one on the left and two on the right.
std::vector<uint32_t> paddedPixels(const QImage& image)
{
    const QImage pixels = image.convertToFormat(QImage::Format_RGB32);
    const int width = pixels.width();
    const qsizetype rowPixels = qsizetype(width) + 3;
    std::vector<uint32_t> padded(size_t(rowPixels) * size_t(pixels.height()));
    for (int y = 0; y < pixels.height(); ++y) {
        const auto* from = reinterpret_cast<const uint32_t*>(pixels.constScanLine(y));
        uint32_t* to = padded.data() + rowPixels * y;
        to[0] = from[0];
        std::copy(from, from + width, to + 1);
        to[width + 1] = from[width - 1];
        to[width + 2] = from[width - 1];
    }
    return padded;
}

} // namespace

PanZoomMove panZoomMove(int picture)
{
    // Zooming in and out by turns; the drift steps three eighths of a turn round the compass
    // each picture, so neighbours never share a direction and eight pictures use them all.
    const bool zoomIn = picture % 2 == 0;
    const double angle = double((picture * 3) % 8) * std::numbers::pi / 4;
    constexpr double kDrift = 0.45;
    PanZoomMove move;
    move.zoomFrom = zoomIn ? 1.0 : kMaxZoom;
    move.zoomTo = zoomIn ? kMaxZoom : 1.0;
    move.driftX = kDrift * std::cos(angle);
    move.driftY = kDrift * std::sin(angle);
    return move;
}

double eased(double progress)
{
    const double p = std::clamp(progress, 0.0, 1.0);
    return p * p * (3 - 2 * p);
}

QRectF panZoomWindow(const QRectF& base, const PanZoomMove& move, double progress)
{
    // Zoom by equal factors in equal times, so it neither hurries nor lingers at one end.
    const double zoom = move.zoomFrom * std::pow(move.zoomTo / move.zoomFrom, eased(progress));
    const double width = base.width() / zoom;
    const double height = base.height() / zoom;
    const double centreX = base.center().x() + move.driftX * (base.width() - width);
    const double centreY = base.center().y() + move.driftY * (base.height() - height);
    return QRectF(centreX - width / 2, centreY - height / 2, width, height);
}

MotionLayout motionLayout(QSize upright, QSize frame, const MotionOptions& options)
{
    MotionLayout layout;
    if (options.fill == MotionFill::Crop) {
        layout.drawn = QRect(QPoint(0, 0), frame);
        layout.base = coverPart(upright, frame);
    } else {
        layout.drawn = fitPixelRect(upright, frame);
        layout.base = QRectF(0, 0, 1, 1);
    }
    const QSize drawn = layout.drawn.size();
    if (!options.panZoom && options.fill != MotionFill::Crop && drawn.width() <= upright.width()
        && drawn.height() <= upright.height()) {
        // Drawn pixel for pixel, so a still picture is the frame a still slideshow shows.
        layout.decoded = drawn;
        return layout;
    }
    const double zoom = options.panZoom ? kMaxZoom : 1.0;
    const double scale = std::min(1.0,
        std::max(drawn.width() * zoom / (layout.base.width() * upright.width()),
            drawn.height() * zoom / (layout.base.height() * upright.height())));
    layout.decoded = QSize(std::max(1, int(std::lround(upright.width() * scale))),
        std::max(1, int(std::lround(upright.height() * scale))));
    return layout;
}

std::shared_ptr<const MotionPicture> prepareMotionPicture(
    const QString& path, int index, QSize frame, const MotionOptions& options)
{
    auto picture = std::make_shared<MotionPicture>();
    try {
        QByteArray bytes;
        if (!readPictureFile(path, bytes, picture->why)) {
            return picture;
        }
        const std::optional<PictureHeader> header = readPictureHeader(bytes, picture->why);
        if (!header) {
            return picture;
        }
        const MotionLayout layout = motionLayout(header->upright(), frame, options);
        DecodedPicture decoded = decodePicture(bytes, *header, layout.decoded);
        bytes.clear();
        if (decoded.image.isNull()) {
            picture->why = decoded.why;
            return picture;
        }
        picture->partial = decoded.partial;
        const QSize size = decoded.image.size();
        const bool larger
            = size.width() > layout.decoded.width() || size.height() > layout.decoded.height();
        const QImage image = larger ? scaledPicture(decoded.image, layout.decoded) : decoded.image;
        decoded.image = QImage();
        if (image.isNull()) {
            picture->why = reason::kTooLargeForMemory;
            return picture;
        }
        picture->size = image.size();
        picture->pixels = paddedPixels(image);
        picture->rowPixels = qsizetype(image.width()) + 3;
        const double w = image.width();
        const double h = image.height();
        picture->base = QRectF(layout.base.x() * w, layout.base.y() * h, layout.base.width() * w,
            layout.base.height() * h);
        picture->drawn = layout.drawn;
        picture->move = panZoomMove(index);
        if (options.fill == MotionFill::Blur && picture->drawn != QRect(QPoint(0, 0), frame)) {
            picture->background = blurredBackground(image, frame);
        }
    } catch (const std::bad_alloc&) {
        picture->pixels.clear();
        picture->background.clear();
        picture->why = reason::kTooLargeForMemory;
    }
    return picture;
}

MotionPictures::MotionPictures(QStringList paths, QSize frame, MotionOptions options)
    : m_paths(std::move(paths))
    , m_frame(frame)
    , m_options(options)
{ }

std::shared_ptr<const MotionPicture> MotionPictures::picture(int index)
{
    std::shared_future<std::shared_ptr<const MotionPicture>> ready;
    std::promise<std::shared_ptr<const MotionPicture>> making;
    bool ours = false;
    {
        const std::lock_guard lock(m_mutex);
        const auto kept = m_kept.find(index);
        if (kept != m_kept.end()) {
            ready = kept->second;
        } else {
            ready = making.get_future().share();
            m_kept.emplace(index, ready);
            ours = true;
            // Whoever still draws from a picture let go here keeps it until done.
            while (m_kept.size() > kKept) {
                const int lowest = m_kept.begin()->first;
                const int highest = m_kept.rbegin()->first;
                m_kept.erase(
                    index - lowest >= highest - index ? m_kept.begin() : std::prev(m_kept.end()));
            }
        }
    }
    if (ours) {
        making.set_value(
            prepareMotionPicture(m_paths[qsizetype(index)], index, m_frame, m_options));
    }
    return ready.get();
}

MotionRenderer::MotionRenderer(const MotionSchedule& schedule, MotionPictures& pictures)
    : m_schedule(schedule)
    , m_pictures(pictures)
{ }

bool MotionRenderer::repeatsPrevious(int64_t k) const
{
    return !m_pictures.options().panZoom && m_schedule.frame(k).held;
}

avi::FrameRole MotionRenderer::role(int64_t k) const
{
    const FrameMix mix = m_schedule.frame(k);
    if (mix.second >= 0) {
        return avi::FrameRole::Passing;
    }
    // The first frame of a picture alone, after a crossfade or a cut: with pan and zoom its
    // picture moves on, but a key frame there still lets a player seek to it.
    const bool opening = k == 0 || m_schedule.frame(k - 1).second >= 0
        || m_schedule.frame(k - 1).first != mix.first;
    return opening ? avi::FrameRole::Opening : avi::FrameRole::Plain;
}

bool MotionRenderer::render(int64_t k, uint8_t* dib, QString& error)
{
    m_failed = -1;
    const FrameMix mix = m_schedule.frame(k);
    const size_t bytes = size_t(dibImageSize(m_pictures.frame()));
    // A picture shown alone and still is the same frame all the while: drawn once, copied
    // after, for codecs that take every frame whole.
    const bool still = !m_pictures.options().panZoom && mix.second < 0;
    if (still && mix.first == m_stillPicture) {
        std::memcpy(dib, m_still.data(), bytes);
        return true;
    }
    if (!draw(mix.first, mix.firstProgress, dib, error)) {
        return false;
    }
    if (still) {
        m_still.resize(bytes);
        std::memcpy(m_still.data(), dib, bytes);
        m_stillPicture = mix.first;
    }
    if (mix.second < 0) {
        return true;
    }
    m_second.resize(bytes);
    if (!draw(mix.second, mix.secondProgress, m_second.data(), error)) {
        return false;
    }
    blend(dib, m_second.data(), bytes, int32_t(std::lround(mix.weight * 65536)));
    return true;
}

bool MotionRenderer::draw(int index, double progress, uint8_t* dib, QString& error)
{
    const std::shared_ptr<const MotionPicture> picture = m_pictures.picture(index);
    if (!picture->why.isEmpty()) {
        m_failed = index;
        error = picture->why;
        return false;
    }
    const QSize frame = m_pictures.frame();
    if (picture->drawn != QRect(QPoint(0, 0), frame)) {
        if (picture->background.empty()) {
            std::memset(dib, 0, size_t(dibImageSize(frame)));
        } else {
            std::memcpy(dib, picture->background.data(), picture->background.size());
        }
    }
    const QRectF window = m_pictures.options().panZoom
        ? panZoomWindow(picture->base, picture->move, progress)
        : picture->base;
    sample(*picture, window, dib);
    return true;
}

// Cubic sampling of the window into the drawn rectangle: each frame pixel's centre is
// mapped to its exact place in the picture, so a window moving by a fraction of a pixel moves
// the picture by that fraction.
void MotionRenderer::sample(const MotionPicture& picture, const QRectF& window, uint8_t* dib)
{
    const QSize size = picture.size;
    const QRect drawn = picture.drawn;
    const QSize frame = m_pictures.frame();
    const qsizetype stride = dibStride(frame.width());
    const int width = drawn.width();
    const double stepX = window.width() / width;
    const double stepY = window.height() / drawn.height();

    m_columnStarts.resize(size_t(width));
    m_columnWeights.resize(size_t(width) * 4);
    for (int x = 0; x < width; ++x) {
        const Taps taps = tapsAt(window.left() + (x + 0.5) * stepX - 0.5, size.width());
        // Padded pixel j is the picture's pixel j - 1, edges held: the four taps around
        // pixel `whole` start at padded pixel `whole`, which is the second tap's index.
        m_columnStarts[size_t(x)] = taps.index[1];
        for (int i = 0; i < 4; ++i) {
            m_columnWeights[size_t(x) * 4 + size_t(i)] = int16_t(taps.weight[i]);
        }
    }
    int rowHeld[4] = {-1, -1, -1, -1};
    for (auto& row : m_rows) {
        row.resize(size_t(width) * 3);
    }
    // The source row interpolated across, from the rows held unless the row below the
    // previous output row's moved on; `needed` are the rows this output row wants kept.
    const auto rowFor = [&](int sourceRow, const int32_t(&needed)[4]) -> const int16_t* {
        int free = -1;
        for (int slot = 0; slot < 4; ++slot) {
            if (rowHeld[slot] == sourceRow) {
                return m_rows[slot].data();
            }
            if (free < 0
                && std::find(std::begin(needed), std::end(needed), rowHeld[slot])
                    == std::end(needed)) {
                free = slot;
            }
        }
        interpolateAcross(picture.pixels.data() + picture.rowPixels * sourceRow,
            m_columnStarts.data(), m_columnWeights.data(), width, m_rows[free].data());
        rowHeld[free] = sourceRow;
        return m_rows[free].data();
    };
    const size_t values = size_t(width) * 3;
    const size_t rowBytes = size_t(frame.width()) * 3;
    for (int y = 0; y < drawn.height(); ++y) {
        const Taps taps = tapsAt(window.top() + (y + 0.5) * stepY - 0.5, size.height());
        const int16_t* rows[4];
        int16_t weights[4];
        for (int i = 0; i < 4; ++i) {
            rows[i] = rowFor(taps.index[i], taps.index);
            weights[i] = int16_t(taps.weight[i]);
        }
        uint8_t* row = frameRow(dib, frame, drawn.top() + y);
        uint8_t* out = row + qsizetype(drawn.left()) * 3;
        interpolateDown(rows, weights, values, out);
        std::memset(row + rowBytes, 0, size_t(stride) - rowBytes);
    }
}

} // namespace stillreel
