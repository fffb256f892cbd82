/*
 * MemoryFile copies the input into an anonymous memory file that can be opened through its
 * /proc/self/fd path. If creating the file or any write fails, the descriptor is left at -1 and
 * the path empty. silenceLogs swallows every Qt message.
 */
#include "fuzzinput.h"

#include <QtGlobal>
#include <sys/mman.h>
#include <unistd.h>

namespace stillreel::fuzz {

MemoryFile::MemoryFile(const uint8_t* data, std::size_t size)
{
    m_fd = ::memfd_create("fuzz-input", MFD_CLOEXEC);
    if (m_fd < 0) {
        return;
    }
    std::size_t written = 0;
    // The loop is needed because write may store fewer bytes than asked for.
    while (written < size) {
        const ssize_t n = ::write(m_fd, data + written, size - written);
        if (n <= 0) {
            ::close(m_fd);
            m_fd = -1;
            return;
        }
        written += std::size_t(n);
    }
    m_path = "/proc/self/fd/" + std::to_string(m_fd);
}

MemoryFile::~MemoryFile()
{
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

void silenceLogs()
{
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
}

} // namespace stillreel::fuzz
