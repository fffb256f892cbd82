/*
 * Loads one bitmap, from a file or from an info header followed by pixels in memory, into separate
 * blocks for the file header, the info header, the bitmap-info bytes and the pixels, and
 * WriteToFile writes them back in that order. CreateFromFile checks each size the headers give
 * against the file before it allocates or reads anything. Refusals are shown through a dialog and
 * return false; cases that leave no buffer to size throw StatementError. A buffer handed in with
 * ReuseBits is used up by the next file load, and the accessors for pointers and sizes throw while
 * their block is empty.
 */
#include "cdib.h"

#include "core/apptitle.h"
#include "core/errorbox.h"
#include "platform/dialogs.h"
#include "platform/uniquefd.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace stillreel {

namespace {

QString notBitmapText(const QString& path)
{
    return QStringLiteral("File is not a supported bitmap format:") + QStringLiteral("\r\n") + path;
}

[[noreturn]] void raiseNoBuffer()
{
    throw StatementError(QStringLiteral("Subscript out of range"), errnum::kSubscriptOutOfRange);
}

// Reads exactly size bytes at offset; false on any shortfall.
bool readAt(QFile& file, qint64 offset, void* into, qint64 size)
{
    if (!file.seek(offset)) {
        return false;
    }
    return file.read(static_cast<char*>(into), size) == size;
}
} // namespace

cDIB::cDIB(Dialogs& dialogs)
    : m_dialogs(dialogs)
{ }

bool cDIB::FileIsPresent(const QString& path) const
{
    const QFileInfo info(path);
    return !path.isEmpty() && info.exists() && !info.isDir();
}

// Always returns false, so each failure in CreateFromFile can show its text and return in one
// statement.
bool cDIB::refuse(const QString& text, int icon) const
{
    m_dialogs.message(text, MessageButtons::Ok, MessageIcon(icon), appTitle());
    return false;
}

bool cDIB::CreateFromFile(const QString& path)
{
    if (!FileIsPresent(path)) {
        return refuse(QStringLiteral("File does not exist:") + QStringLiteral("\r\n") + path,
            int(MessageIcon::Critical));
    }
    // Opened by descriptor so the system's reason for a refusal is at hand.
    const QByteArray native = QFile::encodeName(path);
    UniqueFd fd(::open(native.constData(), O_RDONLY | O_CLOEXEC));
    if (!fd.isOpen()) {
        const int reason = errno;
        // A permission failure gets the critical locked-file message; any other errno is shown as
        // the system's own text with an information icon.
        if (reason == EACCES || reason == EPERM) {
            return refuse(
                QStringLiteral("File is locked - cannot access:") + QStringLiteral("\r\n") + path,
                int(MessageIcon::Critical));
        }
        return refuse(QString::fromLocal8Bit(std::strerror(reason)), int(MessageIcon::Information));
    }
    QFile file;
    // If QFile cannot take over the descriptor, fd still owns it and closes it on return;
    // ownership passes only after success.
    if (!file.open(fd.get(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        return refuse(file.errorString(), int(MessageIcon::Information));
    }
    fd.release(); // the file closes it now
    const qint64 fileSize = file.size();

    uint8_t fileHeader[kFileHeaderSize] = {};
    if (!readAt(file, 0, fileHeader, kFileHeaderSize)) {
        return refuse(notBitmapText(path), int(MessageIcon::Information));
    }
    m_file = BitmapFileHeader::read(fileHeader);
    if (m_file.type != BitmapFileHeader::kType) {
        return refuse(notBitmapText(path), int(MessageIcon::Information));
    }
    uint8_t infoHeader[kInfoHeaderSize] = {};
    if (!readAt(file, kFileHeaderSize, infoHeader, kInfoHeaderSize)) {
        return refuse(notBitmapText(path), int(MessageIcon::Information));
    }
    const BitmapInfoHeader info = BitmapInfoHeader::read(infoHeader);
    // Read as signed, a SizeImage of 2^31 or more counts as negative and throws like 0. The info
    // header is stored first, so its accessors show what was found.
    if (int32_t(info.sizeImage) <= 0) {
        m_info = info;
        raiseNoBuffer(); // nothing to size the pixel buffer with
    }
    // Everything sized from the header must lie inside the file before anything is
    // allocated: a hostile header must not make us reserve gigabytes or read past the end.
    const qint64 bitOffset = m_file.bitOffset;
    const qint64 sizeImage = info.sizeImage;
    // Both terms are 64-bit, so the sum cannot wrap. With BitOffset 54 and SizeImage 1000, a file
    // of 1054 bytes passes and one of 1053 bytes is refused.
    if (bitOffset + sizeImage > fileSize) {
        return refuse(notBitmapText(path), int(MessageIcon::Information));
    }
    // Every byte is read from the file or the load fails, so a reused buffer needs no clearing.
    std::vector<uint8_t> bits = std::exchange(m_spare, {});
    bits.resize(size_t(sizeImage));
    if (!readAt(file, bitOffset, bits.data(), sizeImage)) {
        return refuse(notBitmapText(path), int(MessageIcon::Information));
    }
    // The pixels are kept before the throw, so PointerToBits still works after this error while
    // PointerToBitmapInfo throws.
    if (bitOffset <= kFileHeaderSize) {
        m_info = info;
        m_bits = std::move(bits);
        raiseNoBuffer(); // no room for a bitmap-info buffer
    }
    // Everything between the file header and the pixels: a BitOffset of 54 gives 40 bytes, which
    // WriteToFile puts back between the header and the pixels.
    std::vector<uint8_t> bitmapInfo(size_t(bitOffset - kFileHeaderSize), 0);
    if (!readAt(file, kFileHeaderSize, bitmapInfo.data(), qint64(bitmapInfo.size()))) {
        return refuse(notBitmapText(path), int(MessageIcon::Information));
    }
    // Members are replaced only here, so a refusal above leaves the previous bitmap's blocks in
    // place, apart from m_file, which was set from the header.
    m_info = info;
    m_bits = std::move(bits);
    m_bitmapInfo = std::move(bitmapInfo);
    return true;
}

bool cDIB::CreateFromPackedDIBPointer(const void* address)
{
    if (address == nullptr) {
        return false;
    }
    const auto* bytes = static_cast<const uint8_t*>(address);
    m_info = BitmapInfoHeader::read(bytes);
    if (BitCount() < 16 || int32_t(m_info.sizeImage) < 1) {
        return false;
    }
    m_bits.assign(bytes + kInfoHeaderSize, bytes + kInfoHeaderSize + m_info.sizeImage);
    m_bitmapInfo.assign(bytes, bytes + kInfoHeaderSize);
    // A matching file header is built: its size is the pixels plus both headers, and BitOffset
    // points just past the headers, so WriteToFile lays the blocks out consistently.
    m_file = BitmapFileHeader {.size = m_info.sizeImage + kFileHeaderSize + kInfoHeaderSize,
        .bitOffset = kFileHeaderSize + kInfoHeaderSize};
    return true;
}

bool cDIB::WriteToFile(const QString& path)
{
    // A symbolic link at that name is replaced by a new file, never written through.
    const QByteArray native = QFile::encodeName(path);
    constexpr int kFlags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC;
    UniqueFd fd(::open(native.constData(), kFlags, 0666));
    // O_NOFOLLOW makes open fail with ELOOP on a symbolic link. The link itself is removed and the
    // name is created anew with O_EXCL, which fails rather than open anything that appears there
    // in between.
    if (!fd.isOpen() && errno == ELOOP && ::unlink(native.constData()) == 0) {
        fd.reset(::open(native.constData(), kFlags | O_EXCL, 0666));
    }
    if (!fd.isOpen()) {
        return false;
    }
    QFile file;
    if (!file.open(fd.get(), QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        return false;
    }
    fd.release(); // the file closes it now
    const auto headerBytes = m_file.bytes();
    const std::vector<uint8_t> header(headerBytes.begin(), headerBytes.end());
    const auto writeAll = [&file](const std::vector<uint8_t>& bytes) {
        return bytes.empty()
            || file.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()))
            == qint64(bytes.size());
    };
    const bool written = writeAll(header) && writeAll(m_bitmapInfo) && writeAll(m_bits);
    // Flushing and closing happen even after a failed write, so the descriptor is always released;
    // the error state is read after the close.
    const bool flushed = file.flush();
    file.close();
    return written && flushed && file.error() == QFileDevice::NoError;
}

const void* cDIB::PointerToBits() const
{
    if (m_bits.empty()) {
        raiseNoBuffer();
    }
    return m_bits.data();
}

const void* cDIB::PointerToBitmapInfo() const
{
    if (m_bitmapInfo.empty()) {
        raiseNoBuffer();
    }
    return m_bitmapInfo.data();
}

int32_t cDIB::SizeBitmapInfo() const
{
    if (m_bitmapInfo.empty()) {
        raiseNoBuffer();
    }
    return int32_t(m_bitmapInfo.size());
}

} // namespace stillreel
