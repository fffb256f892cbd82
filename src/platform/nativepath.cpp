#include "nativepath.h"

namespace stillreel {

namespace {

constexpr char16_t kEscapeBase = 0xDC00;

bool isEscapedByte(char16_t unit)
{
    return unit >= 0xDC80 && unit <= 0xDCFF;
}

// The length of the well-formed UTF-8 sequence starting at i, 0 when there is none there
// (a stray continuation byte, an overlong form, a surrogate, beyond U+10FFFF, or cut short).
qsizetype sequenceLength(QByteArrayView bytes, qsizetype i)
{
    const auto at = [&](qsizetype k) { return static_cast<unsigned char>(bytes[k]); };
    const unsigned char lead = at(i);
    const qsizetype left = bytes.size() - i;
    const auto tail = [&](qsizetype k) { return (at(i + k) & 0xC0) == 0x80; };
    if (lead < 0x80) {
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        return left >= 2 && tail(1) ? 2 : 0;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (left < 3 || !tail(1) || !tail(2)) {
            return 0;
        }
        const unsigned char second = at(i + 1);
        if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second >= 0xA0)) {
            return 0; // overlong, or a surrogate
        }
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (left < 4 || !tail(1) || !tail(2) || !tail(3)) {
            return 0;
        }
        const unsigned char second = at(i + 1);
        if ((lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second >= 0x90)) {
            return 0; // overlong, or beyond U+10FFFF
        }
        return 4;
    }
    return 0;
}

} // namespace

QString pathFromNative(QByteArrayView bytes)
{
    QString text;
    text.reserve(bytes.size());
    qsizetype i = 0;
    while (i < bytes.size()) {
        // Each run of well-formed UTF-8 is decoded by Qt in one go.
        qsizetype end = i;
        while (end < bytes.size()) {
            const qsizetype length = sequenceLength(bytes, end);
            if (length == 0) {
                break;
            }
            end += length;
        }
        if (end > i) {
            text += QString::fromUtf8(bytes.sliced(i, end - i));
            i = end;
        }
        if (i < bytes.size()) {
            text += QChar(char16_t(kEscapeBase + static_cast<unsigned char>(bytes[i])));
            ++i;
        }
    }
    return text;
}

QByteArray nativePath(const QString& path)
{
    QByteArray bytes;
    bytes.reserve(path.size());
    qsizetype i = 0;
    while (i < path.size()) {
        qsizetype end = i;
        while (end < path.size() && !isEscapedByte(path.at(end).unicode())) {
            // A pair stands for one character, even when its second half looks like an escape.
            const bool pair = path.at(end).isHighSurrogate() && end + 1 < path.size()
                && path.at(end + 1).isLowSurrogate();
            end += pair ? 2 : 1;
        }
        bytes += QStringView(path).sliced(i, end - i).toUtf8();
        i = end;
        if (i < path.size()) {
            bytes += char(path.at(i).unicode() - kEscapeBase);
            ++i;
        }
    }
    return bytes;
}

QString displayPath(const QString& path)
{
    QString shown = path;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        if (shown.at(i).isHighSurrogate() && i + 1 < shown.size()
            && shown.at(i + 1).isLowSurrogate()) {
            ++i; // a character beyond U+FFFF, not an escape
        } else if (isEscapedByte(shown.at(i).unicode())) {
            shown[i] = QChar::ReplacementCharacter;
        }
    }
    return shown;
}

} // namespace stillreel
