// The cursor file reader: HAND-M.CUR and drag.ico from the program folder.

#include "core/cursorfile.h"
#include "fuzzinput.h"

#include <QByteArray>

using namespace stillreel;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::silenceLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    // The program reads at most a megabyte of a cursor file.
    if (size > (1u << 20)) {
        return 0;
    }
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    if (const auto cursor = decodeCursorFile(bytes)) {
        if (cursor->image.isNull() || !cursor->image.rect().contains(cursor->hotspot)) {
            __builtin_trap();
        }
    }
    return 0;
}
