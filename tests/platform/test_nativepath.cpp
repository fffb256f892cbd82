// File names as bytes and as text: every name on disk comes back as the same bytes.

#include "platform/nativepath.h"

#include <gtest/gtest.h>

using namespace stillreel;

namespace {

struct NameCase {
    const char* name;
    QByteArray bytes;
    bool utf8; // decodes exactly as UTF-8 does
    const char16_t* shown; // as people see it
};
void PrintTo(const NameCase& c, std::ostream* os)
{
    *os << c.name;
}

class NativeNames : public ::testing::TestWithParam<NameCase> { };

TEST_P(NativeNames, RoundTripAndDisplay)
{
    const NameCase& c = GetParam();
    const QString text = pathFromNative(c.bytes);
    EXPECT_EQ(nativePath(text), c.bytes);
    if (c.utf8) {
        EXPECT_EQ(text, QString::fromUtf8(c.bytes));
    }
    EXPECT_EQ(displayPath(text), QString::fromUtf16(c.shown));
}

INSTANTIATE_TEST_SUITE_P(Table, NativeNames,
    ::testing::Values(NameCase {"ascii", "/tmp/a b.jpg", true, u"/tmp/a b.jpg"},
        NameCase {"two_to_four_bytes",
            "/Gr\xc3\xbc\xc3\x9f"
            "e/\xe5\x86\x99\xf0\x9f\x93\xb7.jpg",
            true, u"/Grüße/写📷.jpg"},
        NameCase {"latin1_byte", "caf\xe9.jpg", false, u"caf\uFFFD.jpg"},
        NameCase {"stray_continuation", "a\x80\xbf", false, u"a\uFFFD\uFFFD"},
        NameCase {"overlong_slash", "a\xc0\xaf", false, u"a\uFFFD\uFFFD"},
        NameCase {"encoded_surrogate", "\xed\xb2\x80", false, u"\uFFFD\uFFFD\uFFFD"},
        NameCase {"cut_short_at_the_end", "x\xe2\x82", false, u"x\uFFFD\uFFFD"},
        NameCase {
            "beyond_the_last_code_point", "\xf4\x90\x80\x80", false, u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        // U+10080 is written with a low surrogate that looks like an escaped byte.
        NameCase {
            "pair_ending_like_an_escape", "\xf0\x90\x82\x80\xff", false, u"\U00010080\uFFFD"}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
