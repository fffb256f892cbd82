/*
 * Tests the settings store behind ReadSetting and WriteSetting: defaults, verbatim values, and
 * what happens to a settings file that cannot be used. Each test first makes a
 * test::ScratchSettings, and file paths are built from its folder(). A raw QSettings under the
 * same organisation and application names checks what really reached the store. Unusable files
 * must be renamed aside with exactly one message through the handler set by
 * setSettingsFailureHandler, after which the store works from defaults. booleanText and
 * parseBoolean give the text form of Booleans kept in settings.
 */
#include "core/errorbox.h"
#include "core/settings.h"
#include "support/testenv.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace stillreel;

namespace {

TEST(SettingsStore, MissingKeyGivesTheDefaultAndStaysMissing)
{
    test::ScratchSettings scratch;
    // A missing key returns the caller's default, or an empty string when none is given.
    EXPECT_EQ(ReadSetting(key::kExtension, QStringLiteral("jpg")), QStringLiteral("jpg"));
    EXPECT_EQ(ReadSetting(key::kLastFolder), QString());
    QSettings store(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Corvanta"),
        QStringLiteral("Stillreel Studio"));
    // Reading with a default must not write that default into the store.
    EXPECT_FALSE(store.contains(key::kExtension));
}

TEST(SettingsStore, WrittenValuesComeBackVerbatimUnderCorvantaStillreelStudio)
{
    test::ScratchSettings scratch;
    // Leading and trailing blanks, a tab, a comma, a pipe, both slashes and a non-ASCII letter:
    // none may be trimmed, split or escaped on the way back.
    const QString odd = QStringLiteral("  3,5 \t|x\\y/ zoë ");
    WriteSetting(key::kText1, odd);
    WriteSetting(key::kText2, QString());
    EXPECT_EQ(ReadSetting(key::kText1, QStringLiteral("3")), odd);
    // An emptied field stays empty: the default only stands in for a missing key.
    EXPECT_EQ(ReadSetting(key::kText2, QStringLiteral("3")), QString());
    QSettings store(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Corvanta"),
        QStringLiteral("Stillreel Studio"));
    // The raw store holds the same text, so nothing is encoded on top of it by WriteSetting.
    EXPECT_EQ(store.value(key::kText1).toString(), odd);
}

TEST(SettingsStore, EveryCodeFrom1To255SurvivesTheStore)
{
    // The scrambled sample list is stored as one character per code.
    test::ScratchSettings scratch;
    QString codes;
    // Code 0 is left out; every other code up to 255 must round-trip as its own character.
    for (int c = 1; c <= 255; ++c) {
        codes += QChar(c);
    }
    WriteSetting(key::kSnapshot, codes);
    EXPECT_EQ(ReadSetting(key::kSnapshot), codes);
}

// A settings file the program cannot use is moved aside, never overwritten, and the
// program goes on with the defaults after saying so once.
struct UnusableFileCase {
    // Used as the generated test name, so it must be a plain identifier.
    const char* name;
    QByteArray content; // of the settings file, or of what it links to
    bool linked; // the settings file is a link to a file elsewhere
    bool olderBroken; // a file set aside earlier is there already
    const char* why; // the reason the message gives
};

void PrintTo(const UnusableFileCase& c, std::ostream* out)
{
    *out << c.name;
}

// Collects every failure message the store reports while a test runs.
class SettingsMessages : public ::testing::Test {
protected:
    void SetUp() override
    {
        setSettingsFailureHandler([this](const QString& message) { messages << message; });
    }
    // Clears the handler because it captures this fixture, which is gone once the test ends.
    void TearDown() override { setSettingsFailureHandler({}); }
    QStringList messages;
};

class UnusableSettingsFile : public SettingsMessages,
                             public ::testing::WithParamInterface<UnusableFileCase> { };

// Starts with a valid section so only the size can make the file unusable; 1000-byte lines are
// added until it passes kLargestSettingsFile, which it exceeds by at most one line.
QByteArray oversized()
{
    QByteArray text("[General]\nText1=7\n");
    while (text.size() <= kLargestSettingsFile) {
        text += "Extension=" + QByteArray(1000, 'x') + "\n";
    }
    return text;
}

// Each row gives a settings file the store must refuse on first use: it is renamed, one message is
// shown, and defaults apply.
TEST_P(UnusableSettingsFile, IsMovedAsideWithOneMessageAndDefaultsApply)
{
    const UnusableFileCase& c = GetParam();
    test::ScratchSettings scratch;
    const QString file
        = scratch.folder().filePath(QStringLiteral("Corvanta/Stillreel Studio.conf"));
    const QString elsewhere = scratch.folder().filePath(QStringLiteral("elsewhere/precious.conf"));
    if (c.linked) {
        test::writeFile(elsewhere, c.content);
        // QFile::link makes no folders, and writeFile was only used for the target elsewhere, so
        // the store's folder is made here.
        QDir().mkpath(QFileInfo(file).path());
        ASSERT_TRUE(QFile::link(elsewhere, file));
    } else {
        test::writeFile(file, c.content);
    }
    if (c.olderBroken) {
        test::writeFile(file + QStringLiteral(".broken"), "set aside before");
    }
    // With an earlier ".broken" already present the new name takes ".broken.2", so the older file
    // is never overwritten.
    const QString brokenName
        = file + (c.olderBroken ? QStringLiteral(".broken.2") : QStringLiteral(".broken"));

    // The file's Text1=7 must not be used: the default 3 comes back.
    EXPECT_EQ(ReadSetting(key::kText1, QStringLiteral("3")), QStringLiteral("3"));
    ASSERT_EQ(messages.size(), 1) << messages.join(u'|').toStdString();
    EXPECT_TRUE(messages[0].startsWith(QStringLiteral("The settings file ") + file
        + QStringLiteral(" cannot be read: ") + QString::fromUtf8(c.why)))
        << messages[0].toStdString();
    EXPECT_TRUE(messages[0].contains(QStringLiteral("It was moved to ") + brokenName + u'.'))
        << messages[0].toStdString();
    EXPECT_TRUE(
        messages[0].endsWith(QStringLiteral("The program starts with its default settings.")));

    // What the file held is all there under its new name; a link moved is still the link.
    if (c.linked) {
        // Renaming a link moves the link itself: it still points elsewhere, and the target's bytes
        // are untouched.
        EXPECT_EQ(QFileInfo(brokenName).symLinkTarget(), elsewhere);
        EXPECT_EQ(test::readFile(elsewhere), c.content);
    } else {
        EXPECT_EQ(test::readFile(brokenName), c.content);
    }
    if (c.olderBroken) {
        EXPECT_EQ(test::readFile(file + QStringLiteral(".broken")), QByteArray("set aside before"));
    }

    // The store works again from nothing, and nothing more is said.
    WriteSetting(key::kText1, QStringLiteral("5"));
    EXPECT_EQ(ReadSetting(key::kText1, QStringLiteral("3")), QStringLiteral("5"));
    EXPECT_EQ(ReadSetting(key::kExtension, QStringLiteral("jpg")), QStringLiteral("jpg"));
    // The new store file is a regular file, not a recreated link.
    EXPECT_FALSE(QFileInfo(file).isSymLink());
    EXPECT_TRUE(test::readFile(file).contains("Text1=5"));
    // The failure is reported once only; later reads and writes stay silent.
    EXPECT_EQ(messages.size(), 1) << messages.join(u'|').toStdString();
}

// Garbage is built with an explicit length of 18 so its embedded zero bytes stay in the content.
INSTANTIATE_TEST_SUITE_P(Table, UnusableSettingsFile,
    ::testing::Values(
        UnusableFileCase {"Garbage", QByteArray("\x89PNG\r\n\x1a\n\0\0garbage\xff\xfe", 18), false,
            false, "it is not in the settings format"},
        UnusableFileCase {"UnclosedSection", "[General\nText1=7\n", false, false,
            "it is not in the settings format"},
        UnusableFileCase {"Oversized", oversized(), false, false, "at 1.0 MB it is far larger"},
        UnusableFileCase {
            "LinkToOversized", oversized(), true, false, "at 1.0 MB it is far larger"},
        UnusableFileCase {"GarbageBesideAnOlderBrokenFile", "no settings here", false, true,
            "it is not in the settings format"}),
    [](const auto& row) { return std::string(row.param.name); });

// A settings file in good order is read as it is and never moved.
TEST_F(SettingsMessages, SoundSettingsFileIsKept)
{
    test::ScratchSettings scratch;
    const QString file
        = scratch.folder().filePath(QStringLiteral("Corvanta/Stillreel Studio.conf"));
    // A ';' comment line is part of a sound file and must not make it count as broken.
    test::writeFile(file, "[General]\nText1=7\n; a comment\n");
    EXPECT_EQ(ReadSetting(key::kText1, QStringLiteral("3")), QStringLiteral("7"));
    EXPECT_TRUE(messages.isEmpty()) << messages.join(u'|').toStdString();
    EXPECT_FALSE(QFile::exists(file + QStringLiteral(".broken")));
}

TEST(SettingsStore, BooleansAreWrittenTrueAndFalse)
{
    // Written Booleans are capitalised as True and False.
    EXPECT_EQ(booleanText(true), QStringLiteral("True"));
    EXPECT_EQ(booleanText(false), QStringLiteral("False"));
}

struct BooleanRow {
    const char* name;
    const char* text;
    int expected; // 1 true, 0 false, -1 not a Boolean
};

void PrintTo(const BooleanRow& row, std::ostream* out)
{
    *out << row.name;
}

class ParseBoolean : public ::testing::TestWithParam<BooleanRow> { };

// Rejected text must raise StatementError with kTypeMismatch and the description "Type mismatch";
// FAIL() marks a text that was wrongly accepted and ends the test.
TEST_P(ParseBoolean, ReadsWordsInAnyCaseAndNumbers)
{
    const BooleanRow& row = GetParam();
    const QString text = QString::fromUtf8(row.text);
    if (row.expected < 0) {
        try {
            parseBoolean(text);
            FAIL() << "accepted " << row.text;
        } catch (const StatementError& e) {
            EXPECT_EQ(e.number(), errnum::kTypeMismatch);
            EXPECT_EQ(e.description(), QStringLiteral("Type mismatch"));
        }
    } else {
        EXPECT_EQ(parseBoolean(text), row.expected == 1);
    }
}

// Words match in any case, numbers count as true unless zero ("-1" and "0.5" true, "0.0" false),
// and anything else, empty text or a word with extra letters included, is a type mismatch.
INSTANTIATE_TEST_SUITE_P(Table, ParseBoolean,
    ::testing::Values(BooleanRow {"True", "True", 1}, BooleanRow {"False", "False", 0},
        BooleanRow {"lowerTrue", "true", 1}, BooleanRow {"upperFalse", "FALSE", 0},
        BooleanRow {"mixedCase", "tRuE", 1}, BooleanRow {"one", "1", 1},
        BooleanRow {"zero", "0", 0}, BooleanRow {"minusOne", "-1", 1},
        BooleanRow {"fraction", "0.5", 1}, BooleanRow {"zeroFraction", "0.0", 0},
        BooleanRow {"empty", "", -1}, BooleanRow {"yes", "yes", -1},
        BooleanRow {"word", "maybe", -1}, BooleanRow {"truthy", "Truex", -1}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
