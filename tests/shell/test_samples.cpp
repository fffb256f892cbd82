/*
 * Checks the byte scrambling that guards the stored sample list and the two steps built on it.
 * ScrambleText adds each text byte to the key byte at the same position, the key repeating, and
 * UnscrambleText reverses that; scrambleSampleList and unscrambleSampleList apply the same to a
 * whole path list. RecordSampleList lists the program's sample folder and stores the scrambled,
 * bar-joined full paths under kSnapshot; LoadSamples later reads that back, adds the files that
 * still exist and are not yet listed, and asks each time whether to open the folder.
 */
#include "core/apptitle.h"
#include "core/settings.h"
#include "imagelist/imagelistmodel.h"
#include "shell/samples.h"
#include "support/fakedialogs.h"
#include "support/testenv.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace stillreel;

namespace {

// Each int is narrowed to one char, so values up to 255 give the raw bytes the scramble tables
// need.
QByteArray codes(std::initializer_list<int> values)
{
    QByteArray bytes;
    for (int v : values) {
        bytes.append(char(v));
    }
    return bytes;
}

struct ScrambleRow {
    const char* name;
    QByteArray text;
    QByteArray key;
    QByteArray scrambled;
};

// gtest prints a parameter through this, so failures name the row instead of dumping its bytes.
void PrintTo(const ScrambleRow& row, std::ostream* out)
{
    *out << row.name;
}

class Scramble : public ::testing::TestWithParam<ScrambleRow> { };

TEST_P(Scramble, ScramblesAsTheTableSaysAndUnscramblesBack)
{
    const ScrambleRow& row = GetParam();
    EXPECT_EQ(ScrambleText(row.text, row.key), row.scrambled);
    EXPECT_EQ(UnscrambleText(row.scrambled, row.key), row.text);
}

// With key d, 156 sums to 256 and becomes 1, 155 sums to exactly 255 and is kept, and 255 with key
// 255 sums to 510, minus 255 leaving 255: only a sum above 255 loses 255.
INSTANTIATE_TEST_SUITE_P(Table, Scramble,
    ::testing::Values(ScrambleRow {"empty", "", "quiltbox", ""},
        // q=113 u=117 i=105
        ScrambleRow {"plain", "abc", "quiltbox", codes({97 + 113, 98 + 117, 99 + 105})},
        // 200 + 100 = 300 wraps to 45 (255 taken off, not 256)
        ScrambleRow {"wrapAt300", codes({200}), "d", codes({45})},
        ScrambleRow {"sumOf256GivesOne", codes({156}), "d", codes({1})},
        ScrambleRow {"sumOf255Stays", codes({155}), "d", codes({255})},
        ScrambleRow {"highestSum", codes({255}), codes({255}), codes({255})},
        // The key repeats after its eighth character.
        ScrambleRow {"keyRepeats", "AAAAAAAAAA", "quiltbox",
            codes({65 + 113, 65 + 117, 65 + 105, 65 + 108, 65 + 116, 65 + 98, 65 + 111, 65 + 120,
                65 + 113, 65 + 117})}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(ScrambleRoundTrip, EveryCodeWithEveryKeyCode)
{
    // Text and key codes both run from 1 to 255; code 0 is left to the next test because it does
    // not come back as itself.
    for (int k = 1; k <= 255; ++k) {
        const QByteArray key = codes({k});
        for (int c = 1; c <= 255; ++c) {
            const QByteArray text = codes({c});
            ASSERT_EQ(UnscrambleText(ScrambleText(text, key), key), text) << c << " " << k;
        }
    }
}

TEST(ScrambleRoundTrip, CodeZeroComesBackAs255)
{
    // 0 plus a key code k and 255 plus k both reduce to k, so unscrambling cannot tell them apart
    // and yields 255.
    EXPECT_EQ(UnscrambleText(ScrambleText(codes({0}), "q"), "q"), codes({255}));
}

TEST(ScrambleRoundTrip, NonAsciiPathsAndLongListsSurviveTheStore)
{
    test::ScratchSettings scratch;
    QString list
        = QStringLiteral("/home/zoë/Bilder/Straße 1.jpg|/srv/写真/日の出.png|/tmp/a|b.gif");
    // Far past what a 16-bit counter could hold.
    while (list.size() < 70000) {
        list += QStringLiteral("|/home/user/Pictures/Holiday 2021/IMG_")
            + QString::number(list.size());
    }
    // Every stored character must be a code from 1 to 255, so the stored text holds no NUL and
    // still unscrambles back to the paths with their non-ASCII letters.
    const QString stored = scrambleSampleList(list);
    for (QChar c : stored) {
        ASSERT_TRUE(c.unicode() >= 1 && c.unicode() <= 255);
    }
    WriteSetting(key::kSnapshot, stored);
    EXPECT_EQ(unscrambleSampleList(ReadSetting(key::kSnapshot)), list);
}

class SampleFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(program.isValid());
        // Files are written out of alphabetical order and one name has a blank, so the recording
        // sees the listing order and a path with a space.
        for (const char* name : {"c d.png", "a.jpg", "b.gif"}) {
            test::writeFile(samples() + QString::fromUtf8(name), "picture");
        }
    }
    // samples() ends with a separator, since names are appended to it directly.
    QString samples() const { return samplesFolderPath(program.path()); }
    QString sample(const char* name) const { return samples() + QString::fromUtf8(name); }

    test::ScratchSettings scratch;
    QTemporaryDir program;
    test::FakeDialogs dialogs;
    ImageListModel list;
};

TEST_F(SampleFiles, RecordingStoresTheScrambledFullPathsInListingOrder)
{
    RecordSampleList(program.path());
    const QString expected = sample("a.jpg") + QLatin1Char('|') + sample("b.gif") + QLatin1Char('|')
        + sample("c d.png");
    const QString stored = ReadSetting(key::kSnapshot);
    // The stored text has one character per UTF-8 byte of the plain list; it differs from the
    // plain list yet unscrambles back to it.
    EXPECT_EQ(stored.size(), expected.toUtf8().size());
    EXPECT_NE(stored, expected);
    EXPECT_EQ(unscrambleSampleList(stored), expected);
}

TEST_F(SampleFiles, LoadingAddsTheSamplesOnceAndAsksEachTime)
{
    RecordSampleList(program.path());
    LoadSamples(list, dialogs, program.path());
    EXPECT_EQ(list.entries(), (QStringList {sample("a.jpg"), sample("b.gif"), sample("c d.png")}));
    // The second load finds all three already listed and adds none, but still asks the question.
    LoadSamples(list, dialogs, program.path());
    EXPECT_EQ(list.Count(), 3);
    ASSERT_EQ(dialogs.messages.size(), 2u);
    for (const auto& shown : dialogs.messages) {
        EXPECT_EQ(shown.text,
            QStringLiteral("Would you like this software to open the folder where these sample "
                           "files are stored (so that you can view them before working with "
                           "them)?"));
        EXPECT_EQ(shown.buttons, MessageButtons::YesNo);
        EXPECT_EQ(shown.icon, MessageIcon::None);
        EXPECT_EQ(shown.title, appTitle());
    }
    EXPECT_TRUE(dialogs.opened.isEmpty()); // answered No
}

TEST_F(SampleFiles, YesOpensTheSamplesFolder)
{
    RecordSampleList(program.path());
    dialogs.messageAnswers.push_back(MessageAnswer::Yes);
    LoadSamples(list, dialogs, program.path());
    EXPECT_EQ(dialogs.opened, QStringList {program.path() + QStringLiteral("/Samples/")});
}

TEST_F(SampleFiles, DeletedSamplesAndListedOnesAreSkipped)
{
    RecordSampleList(program.path());
    // The deleted file is skipped and the already listed one is not added twice, so only a.jpg is
    // appended after it.
    ASSERT_TRUE(QFile::remove(sample("b.gif")));
    list.Add(sample("c d.png"));
    LoadSamples(list, dialogs, program.path());
    EXPECT_EQ(list.entries(), (QStringList {sample("c d.png"), sample("a.jpg")}));
    EXPECT_EQ(dialogs.messages.size(), 1u);
}

TEST_F(SampleFiles, NoSamplesFolderRecordsNothingAndStillAsks)
{
    ASSERT_TRUE(QDir(samples()).removeRecursively());
    RecordSampleList(program.path());
    // The key is written as an empty text, not left unwritten, since the missing default does not
    // come back.
    EXPECT_EQ(ReadSetting(key::kSnapshot, QStringLiteral("missing")), QString());
    LoadSamples(list, dialogs, program.path());
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(dialogs.messages.size(), 1u);
}

TEST_F(SampleFiles, NothingRecordedAddsNothing)
{
    // The key was never written: loading unscrambles the default "False" and finds no file.
    LoadSamples(list, dialogs, program.path());
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(dialogs.messages.size(), 1u);
}

} // namespace
