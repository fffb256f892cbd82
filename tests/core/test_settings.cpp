#include "core/errorbox.h"
#include "core/settings.h"
#include "support/testenv.h"

#include <QCoreApplication>
#include <QSettings>
#include <gtest/gtest.h>

using namespace stillreel;

namespace {

TEST(SettingsStore, MissingKeyGivesTheDefaultAndStaysMissing)
{
    test::ScratchSettings scratch;
    EXPECT_EQ(ReadSetting(key::kExtension, QStringLiteral("jpg")), QStringLiteral("jpg"));
    EXPECT_EQ(ReadSetting(key::kLastFolder), QString());
    QSettings store(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Corvanta"),
        QStringLiteral("Stillreel Studio"));
    EXPECT_FALSE(store.contains(key::kExtension));
}

TEST(SettingsStore, WrittenValuesComeBackVerbatimUnderCorvantaStillreelStudio)
{
    test::ScratchSettings scratch;
    const QString odd = QStringLiteral("  3,5 \t|x\\y/ zoë ");
    WriteSetting(key::kText1, odd);
    WriteSetting(key::kText2, QString());
    EXPECT_EQ(ReadSetting(key::kText1, QStringLiteral("3")), odd);
    // An emptied field stays empty: the default only stands in for a missing key.
    EXPECT_EQ(ReadSetting(key::kText2, QStringLiteral("3")), QString());
    QSettings store(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Corvanta"),
        QStringLiteral("Stillreel Studio"));
    EXPECT_EQ(store.value(key::kText1).toString(), odd);
}

TEST(SettingsStore, EveryCodeFrom1To255SurvivesTheStore)
{
    // The scrambled sample list is stored as one character per code.
    test::ScratchSettings scratch;
    QString codes;
    for (int c = 1; c <= 255; ++c) {
        codes += QChar(c);
    }
    WriteSetting(key::kSnapshot, codes);
    EXPECT_EQ(ReadSetting(key::kSnapshot), codes);
}

TEST(SettingsStore, BooleansAreWrittenTrueAndFalse)
{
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
