// FFmpeg's libraries are mapped when first needed, every call resolved at once.

#include "platform/avlibrary.h"
#include "platform/codecs.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <string>

namespace {

bool isMapped(const std::string& soname)
{
    void* handle = ::dlopen(soname.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle != nullptr) {
        ::dlclose(handle); // only the reference just taken
    }
    return handle != nullptr;
}

const std::string kCodecLibrary = "libavcodec.so." + std::to_string(LIBAVCODEC_VERSION_MAJOR);

using namespace stillreel::avi;

// Each test runs in a process of its own, so the first finds nothing loaded yet.
TEST(AvLibrary, OurOwnCodecsAreFoundWithoutLoadingIt)
{
    ASSERT_FALSE(isMapped(kCodecLibrary)) << "this test must not link FFmpeg";
    ASSERT_NE(findCodecByShortName(QStringLiteral("raw")), nullptr);
    const CodecInfo* mjpeg = findCodecByShortName(QStringLiteral("mjpeg"));
    ASSERT_NE(mjpeg, nullptr);
    EXPECT_EQ(findCodecByHandler(mjpeg->fccHandler), mjpeg);
    EXPECT_EQ(findCodecByHandler(defaultCodecHandler()), mjpeg);
    EXPECT_FALSE(isMapped(kCodecLibrary));
}

TEST(AvLibrary, LoadsOnceWithEveryCallResolved)
{
    QString reason;
    ASSERT_TRUE(loadAvLibrary(reason)) << reason.toStdString();
    EXPECT_TRUE(reason.isEmpty());
    EXPECT_TRUE(isMapped(kCodecLibrary));
    const AvLibrary& library = av();
#define STILLREEL_AV_CHECK(owner, name) EXPECT_NE(library.name, nullptr) << #name;
    STILLREEL_AV_CALLS(STILLREEL_AV_CHECK)
#undef STILLREEL_AV_CHECK
    EXPECT_EQ(&av(), &library);
    EXPECT_NE(library.avcodec_find_encoder_by_name("ffv1"), nullptr);
    // The codecs only the library writes are listed now that it is there.
    EXPECT_NE(findCodecByShortName(QStringLiteral("ffv1")), nullptr);
    EXPECT_GT(availableCodecs().size(), 2U);
}

} // namespace
