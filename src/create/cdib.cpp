#include "cdib.h"

#include "core/apptitle.h"
#include "core/errorbox.h"
#include "platform/dialogs.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace stillreel {

namespace {
constexpr int16_t kBitmapType = 0x4D42; // "BM"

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

void putU16(std::vector<uint8_t>& out, uint16_t value)
{
    out.push_back(uint8_t(value));
    out.push_back(uint8_t(value >> 8));
}

void putU32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(uint8_t(value >> shift));
    }
}
} // namespace

cDIB::cDIB(Dialogs& dialogs)
    : m_dialogs(dialogs)
{ }

cDIB::FileHeader cDIB::parseFileHeader(const uint8_t* bytes)
{
    FileHeader h;
    h.type = qFromLittleEndian<int16_t>(bytes);
    h.size = qFromLittleEndian<uint32_t>(bytes + 2);
    h.reserved1 = qFromLittleEndian<int16_t>(bytes + 6);
    h.reserved2 = qFromLittleEndian<int16_t>(bytes + 8);
    h.bitOffset = qFromLittleEndian<uint32_t>(bytes + 10);
    return h;
}

cDIB::InfoHeader cDIB::parseInfoHeader(const uint8_t* bytes)
{
    InfoHeader h;
    h.size = qFromLittleEndian<uint32_t>(bytes);
    h.width = qFromLittleEndian<int32_t>(bytes + 4);
    h.height = qFromLittleEndian<int32_t>(bytes + 8);
    h.planes = qFromLittleEndian<int16_t>(bytes + 12);
    h.bitCount = qFromLittleEndian<int16_t>(bytes + 14);
    h.compression = qFromLittleEndian<uint32_t>(bytes + 16);
    h.sizeImage = qFromLittleEndian<uint32_t>(bytes + 20);
    h.xppm = qFromLittleEndian<int32_t>(bytes + 24);
    h.yppm = qFromLittleEndian<int32_t>(bytes + 28);
    h.clrUsed = qFromLittleEndian<uint32_t>(bytes + 32);
    h.clrImportant = qFromLittleEndian<uint32_t>(bytes + 36);
    return h;
}

std::vector<uint8_t> cDIB::fileHeaderBytes() const
{
    std::vector<uint8_t> out;
    out.reserve(kFileHeaderSize);
    putU16(out, uint16_t(m_file.type)); // bfType
    putU32(out, m_file.size); // bfSize
    putU16(out, uint16_t(m_file.reserved1)); // bfReserved1
    putU16(out, uint16_t(m_file.reserved2)); // bfReserved2
    putU32(out, m_file.bitOffset); // bfOffBits
    return out;
}

bool cDIB::FileIsPresent(const QString& path) const
{
    const QFileInfo info(path);
    return !path.isEmpty() && info.exists() && !info.isDir();
}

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
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int reason = errno;
        if (reason == EACCES || reason == EPERM) {
            return refuse(
                QStringLiteral("File is locked - cannot access:") + QStringLiteral("\r\n") + path,
                int(MessageIcon::Critical));
        }
        return refuse(QString::fromLocal8Bit(std::strerror(reason)), int(MessageIcon::Information));
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return refuse(file.errorString(), int(MessageIcon::Information));
    }
    const qint64 fileSize = file.size();

    uint8_t fileHeader[kFileHeaderSize] = {};
    if (!readAt(file, 0, fileHeader, kFileHeaderSize)) {
        return refuse(notBitmapText(path), int(MessageIcon::Information));
    }
    m_file = parseFileHeader(fileHeader);
    if (m_file.type != kBitmapType) {
        return refuse(notBitmapText(path), int(MessageIcon::Information));
    }
    uint8_t infoHeader[kInfoHeaderSize] = {};
    if (!readAt(file, kFileHeaderSize, infoHeader, kInfoHeaderSize)) {
        return refuse(notBitmapText(path), int(MessageIcon::Information));
    }
    const InfoHeader info = parseInfoHeader(infoHeader);
    if (int32_t(info.sizeImage) <= 0) {
        m_info = info;
        raiseNoBuffer(); // nothing to size the pixel buffer with
    }
    // Everything sized from the header must lie inside the file before anything is
    // allocated: a hostile header must not make us reserve gigabytes or read past the end.
    const qint64 bitOffset = m_file.bitOffset;
    const qint64 sizeImage = info.sizeImage;
    if (bitOffset + sizeImage > fileSize) {
        return refuse(notBitmapText(path), int(MessageIcon::Information));
    }
    // Every byte is read from the file or the load fails, so a reused buffer needs no clearing.
    std::vector<uint8_t> bits = std::exchange(m_spare, {});
    bits.resize(size_t(sizeImage));
    if (!readAt(file, bitOffset, bits.data(), sizeImage)) {
        return refuse(notBitmapText(path), int(MessageIcon::Information));
    }
    if (bitOffset <= kFileHeaderSize) {
        m_info = info;
        m_bits = std::move(bits);
        raiseNoBuffer(); // no room for a bitmap-info buffer
    }
    std::vector<uint8_t> bitmapInfo(size_t(bitOffset - kFileHeaderSize), 0);
    if (!readAt(file, kFileHeaderSize, bitmapInfo.data(), qint64(bitmapInfo.size()))) {
        return refuse(notBitmapText(path), int(MessageIcon::Information));
    }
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
    m_info = parseInfoHeader(bytes);
    if (m_info.bitCount < 16 || int32_t(m_info.sizeImage) < 1) {
        return false;
    }
    m_bits.assign(bytes + kInfoHeaderSize, bytes + kInfoHeaderSize + m_info.sizeImage);
    m_bitmapInfo.assign(bytes, bytes + kInfoHeaderSize);
    m_file.type = kBitmapType;
    m_file.size = m_info.sizeImage + kFileHeaderSize + kInfoHeaderSize;
    m_file.reserved1 = 0;
    m_file.reserved2 = 0;
    m_file.bitOffset = kFileHeaderSize + kInfoHeaderSize;
    return true;
}

bool cDIB::WriteToFile(const QString& path)
{
    // A symbolic link at that name is replaced by a new file, never written through.
    const QByteArray native = QFile::encodeName(path);
    constexpr int kFlags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::open(native.constData(), kFlags, 0666);
    if (fd < 0 && errno == ELOOP && ::unlink(native.constData()) == 0) {
        fd = ::open(native.constData(), kFlags | O_EXCL, 0666);
    }
    if (fd < 0) {
        return false;
    }
    QFile file;
    if (!file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    const std::vector<uint8_t> header = fileHeaderBytes();
    const auto writeAll = [&file](const std::vector<uint8_t>& bytes) {
        return bytes.empty()
            || file.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()))
            == qint64(bytes.size());
    };
    const bool written = writeAll(header) && writeAll(m_bitmapInfo) && writeAll(m_bits);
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
