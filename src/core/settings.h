#pragma once

// The per-user settings store: string values under application "Corvanta",
// section "Stillreel Studio" and a key. No cache: every read and write goes to the store,
// unless the store cannot be written.

#include <QString>

#include <functional>

namespace stillreel {

namespace key {
inline const QString kText1 = QStringLiteral("Text1");
inline const QString kText2 = QStringLiteral("Text2");
inline const QString kText3 = QStringLiteral("Text3");
inline const QString kOption1 = QStringLiteral("Option1");
inline const QString kOption2 = QStringLiteral("Option2");
inline const QString kSnapshot = QStringLiteral("Snapshot");
inline const QString kExtension = QStringLiteral("Extension");
inline const QString kLastFolder = QStringLiteral("LastFolder");
inline const QString kLastFolderDot = QStringLiteral("LastFolderDot");
// The compression dialog's last choice.
inline const QString kCompressionCodec = QStringLiteral("CompressionCodec");
inline const QString kCompressionQuality = QStringLiteral("CompressionQuality");
inline const QString kCompressionKeyFrames = QStringLiteral("CompressionKeyFrames");
inline const QString kCompressionDataRate = QStringLiteral("CompressionDataRate");
inline const QString kCompressionFileType = QStringLiteral("CompressionFileType");
// "True" when Motion JPEG keeps the photos that fit as they are.
inline const QString kCompressionKeepPhotos = QStringLiteral("CompressionKeepPhotos");
// The Music frame: the files joined with ";", the fitting ("0" the music fits the pictures,
// "1" the pictures fit the music), looping, and the fade-out in whole seconds.
inline const QString kMusicFiles = QStringLiteral("MusicFiles");
inline const QString kMusicFit = QStringLiteral("MusicFit");
inline const QString kMusicLoop = QStringLiteral("MusicLoop");
inline const QString kMusicFadeOut = QStringLiteral("MusicFadeOut");
// The Motion frame: the crossfade in seconds (a "." before any fraction), pan and zoom, the
// fill ("0" black, "1" crop, "2" blur) and the frame rate of a moving show.
inline const QString kMotionCrossfade = QStringLiteral("MotionCrossfade");
inline const QString kMotionPanZoom = QStringLiteral("MotionPanZoom");
inline const QString kMotionFill = QStringLiteral("MotionFill");
inline const QString kMotionRate = QStringLiteral("MotionRate");
} // namespace key

// The stored text, or defaultValue when the key was never written. Never creates the key.
// A value this session could not store is read back from memory. The first read or write
// of a session checks the settings file (see SettingsFailureHandler).
QString ReadSetting(const QString& key, const QString& defaultValue = QString());
// Stores the value. When the store cannot be written the value is kept in memory for the
// rest of the session, and the first such failure for the settings file is told to the
// failure handler once; later failures stay quiet.
void WriteSetting(const QString& key, const QString& value);

// A settings file larger than this is no file of ours: it is set aside unread.
constexpr qint64 kLargestSettingsFile = 1024 * 1024;

// Receives the one message about a settings file that cannot be read (Qt finds it no
// settings file, cannot open it, or it is far too large or no file at all: it is moved to
// "<file>.broken", or "<file>.broken.2" and on when that is taken, and the program goes on
// with the defaults), and the one about a store that cannot be written. Each names the
// settings file and the reason. An empty handler (the default) leaves them untold.
using SettingsFailureHandler = std::function<void(const QString& message)>;
void setSettingsFailureHandler(SettingsFailureHandler handler);

// Booleans are written "True"/"False".
QString booleanText(bool value);
// "True"/"False" in any letter case, or a number (0 false, anything else true); throws
// StatementError ("Type mismatch") for anything else.
bool parseBoolean(const QString& text);

} // namespace stillreel
