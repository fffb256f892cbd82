#include "heap.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace stillreel::cli {

namespace {

constexpr int kOneByOneFrom = 1024 * 1024;
constexpr qint64 kLargestKeptFrame = 16 * 1024 * 1024;

} // namespace

void mapLargeBuffersOneByOne()
{
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, kOneByOneFrom);
#endif
}

void sizeHeapForFrames(QSize frame)
{
#if defined(__GLIBC__)
    const qint64 pixels32 = qint64(frame.width()) * frame.height() * 4;
    if (pixels32 <= 0 || pixels32 > kLargestKeptFrame) {
        mapLargeBuffersOneByOne();
        return;
    }
    // Room above the frame for its rounded planes and a compressed picture; the heap's top
    // is given back only beyond a few frames' worth, which the workers reuse in turn.
    const qint64 kept = pixels32 + kOneByOneFrom;
    mallopt(M_MMAP_THRESHOLD, int(kept));
    mallopt(M_TRIM_THRESHOLD, int(4 * kept));
#else
    (void)frame;
#endif
}

} // namespace stillreel::cli
