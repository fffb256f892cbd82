#pragma once

// How the C library's heap treats the frame-sized buffers of a run.

#include <QSize>

namespace stillreel::cli {

// From the start: buffers of a megabyte and more are mapped one by one and go back to the
// system when freed, so the footprint does not creep up with the length of the list.
void mapLargeBuffersOneByOne();

// Once the frame's size is known. Small frames' buffers (up to a 4 MP frame's 32-bit
// pixels) stay in the heap between pictures: mapped afresh for each, every page of them
// would be faulted in again, picture after picture. Larger frames keep the rule above, so
// a show of phone photos does not hold on to 50 MB pieces it no longer uses.
void sizeHeapForFrames(QSize frame);

} // namespace stillreel::cli
