#include "avlibrary.h"

#include <QByteArray>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <utility>

namespace stillreel::avi {

namespace {

// The names of the versions these headers describe: another major version has another
// layout for the same calls.
#define STILLREEL_AV_TEXT(value) #value
#define STILLREEL_AV_SONAME(base, major) "lib" base ".so." STILLREEL_AV_TEXT(major)

// One for each library, named as the list of calls names it.
struct Handles {
    void* avutil = nullptr;
    void* swresample = nullptr;
    void* swscale = nullptr;
    void* avcodec = nullptr;
    void* avformat = nullptr;
};

struct Loaded {
    AvLibrary calls;
    QString failure; // empty once every call is resolved
};

void quietLog(void*, int, const char*, va_list) { }

QString lastLoaderError()
{
    const char* text = ::dlerror();
    return text ? QString::fromLocal8Bit(text) : QStringLiteral("unknown reason");
}

// The handles stay open for the life of the process: the calls resolved from them may be
// made until it ends.
bool open(void*& handle, const char* soname, QString& failure)
{
    handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        failure = QStringLiteral("the codec library %1 could not be loaded (%2)")
                      .arg(QString::fromLatin1(soname), lastLoaderError());
        return false;
    }
    return true;
}

// A resolved address, as the call it is.
template <typename Call> bool resolve(void* handle, const char* name, Call& call, QString& failure)
{
    void* address = ::dlsym(handle, name);
    if (address == nullptr) {
        failure = QStringLiteral("the codec libraries lack %1 (%2)")
                      .arg(QString::fromLatin1(name), lastLoaderError());
        return false;
    }
    call = reinterpret_cast<Call>(address);
    return true;
}

Loaded load()
{
    Loaded loaded;
    Handles handles;
    const std::pair<void**, const char*> libraries[] = {
        {&handles.avutil, STILLREEL_AV_SONAME("avutil", LIBAVUTIL_VERSION_MAJOR)},
        {&handles.swresample, STILLREEL_AV_SONAME("swresample", LIBSWRESAMPLE_VERSION_MAJOR)},
        {&handles.swscale, STILLREEL_AV_SONAME("swscale", LIBSWSCALE_VERSION_MAJOR)},
        {&handles.avcodec, STILLREEL_AV_SONAME("avcodec", LIBAVCODEC_VERSION_MAJOR)},
        {&handles.avformat, STILLREEL_AV_SONAME("avformat", LIBAVFORMAT_VERSION_MAJOR)},
    };
    for (const auto& [handle, soname] : libraries) {
        if (!open(*handle, soname, loaded.failure)) {
            return loaded;
        }
    }
#define STILLREEL_AV_RESOLVE(library, name)                                                        \
    if (!resolve(handles.library, #name, loaded.calls.name, loaded.failure)) {                     \
        return loaded;                                                                             \
    }
    STILLREEL_AV_CALLS(STILLREEL_AV_RESOLVE)
#undef STILLREEL_AV_RESOLVE
    // What a user reads is ours: the libraries' warnings (a damaged frame, an encoder's
    // statistics) reach them as our own messages where they matter, never as log lines.
    loaded.calls.av_log_set_callback(quietLog);
    loaded.calls.av_log_set_level(AV_LOG_ERROR);
    return loaded;
}

const Loaded& loadedOnce()
{
    static const Loaded loaded = load();
    return loaded;
}

} // namespace

bool loadAvLibrary(QString& reason)
{
    const Loaded& loaded = loadedOnce();
    if (!loaded.failure.isEmpty()) {
        reason = loaded.failure;
        return false;
    }
    return true;
}

const AvLibrary& av()
{
    const Loaded& loaded = loadedOnce();
    if (!loaded.failure.isEmpty()) {
        std::fprintf(stderr, "%s\n", loaded.failure.toLocal8Bit().constData());
        std::abort();
    }
    return loaded.calls;
}

} // namespace stillreel::avi
