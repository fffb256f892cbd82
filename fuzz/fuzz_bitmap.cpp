// The bitmap file class: a frame file read from disk, and a packed bitmap (info header
// followed by its pixels) held in memory.

#include "core/errorbox.h"
#include "create/cdib.h"
#include "fuzzinput.h"

#include <cstring>
#include <vector>

using namespace stillreel;

namespace {

void loadFromFile(const uint8_t* data, std::size_t size)
{
    const fuzz::MemoryFile file(data, size);
    if (!file.ok()) {
        return;
    }
    fuzz::SilentDialogs dialogs;
    cDIB dib(dialogs);
    try {
        if (dib.CreateFromFile(file.qpath())) {
            // What the writer reads back from a loaded frame must lie inside its buffers.
            const auto* info = static_cast<const uint8_t*>(dib.PointerToBitmapInfo());
            volatile uint8_t sink = info[dib.SizeBitmapInfo() - 1];
            const auto* bits = static_cast<const uint8_t*>(dib.PointerToBits());
            sink = bits[dib.SizeImage() - 1];
            (void)sink;
        }
    } catch (const StatementError&) {
        // A header that leaves no buffer to size is refused with an error the caller shows.
    }
}

void loadPacked(const uint8_t* data, std::size_t size)
{
    // A packed bitmap comes from our own memory: its owner guarantees the block holds the
    // info header and as many pixel bytes as that header states.
    if (size < std::size_t(cDIB::kInfoHeaderSize)) {
        return;
    }
    uint32_t sizeImage = 0;
    std::memcpy(&sizeImage, data + 20, sizeof sizeImage);
    if (std::size_t(sizeImage) > size - cDIB::kInfoHeaderSize) {
        return;
    }
    const std::vector<uint8_t> block(data, data + size);
    fuzz::SilentDialogs dialogs;
    cDIB dib(dialogs);
    dib.CreateFromPackedDIBPointer(block.data());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::silenceLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    loadFromFile(data, size);
    loadPacked(data, size);
    return 0;
}
