#pragma once

// Frame-sized buffers in the kernel's large pages where it offers them. A buffer of a large
// picture touched for the first time otherwise costs a fault for every 4 KB page, 9,000 for
// one 12 MP frame, which on a virtual machine add up to a tenth of a run; in 2 MB pages it
// costs a fault for every 512 of them.

#include <cstddef>

namespace stillreel {

// Below this a buffer holds no whole large page worth asking for.
constexpr std::size_t kLargePageWorth = std::size_t(4) << 20;

// Asks for large pages for the whole 2 MB pages inside [data, data + bytes), before they
// are first touched. Only a hint: memory stays as it is where the kernel does not follow it.
void preferLargePages(void* data, std::size_t bytes);

// Resizes a vector of bytes (or a byte array) to n, any new memory of a large buffer in
// large pages: it is taken without being touched, advised, and only then filled.
template <class Buffer> void resizeInLargePages(Buffer& buffer, std::size_t n)
{
    if (n >= kLargePageWorth && n > std::size_t(buffer.capacity())) {
        buffer.reserve(decltype(buffer.capacity())(n));
        preferLargePages(buffer.data(), std::size_t(buffer.capacity()));
    }
    buffer.resize(decltype(buffer.size())(n));
}

} // namespace stillreel
