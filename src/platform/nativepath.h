#pragma once

// File names on Linux are bytes. Most are UTF-8, but a name copied from an old camera card or
// an archive may hold bytes that are not. Paths travel through the program as QString; every
// byte that is not part of valid UTF-8 is carried as one of the code points U+DC80..U+DCFF
// (a lone low surrogate, which valid UTF-8 never yields), so each name on disk becomes a text
// and that text becomes the very same bytes again. Qt's own conversion would replace such
// bytes by U+FFFD and lose the file.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace stillreel {

// The text for a name or path as the file system gives it; lossless.
QString pathFromNative(QByteArrayView bytes);
// The bytes the file system knows the path by: the inverse of pathFromNative.
QByteArray nativePath(const QString& path);
// The path for people to read: each byte that was not UTF-8 shown as U+FFFD.
QString displayPath(const QString& path);

} // namespace stillreel
