/*
 * Tests the error reporting around user commands. showErrorBox builds one message of exact text,
 * title, buttons and icon from a description, an origin literal and a line number.
 * GuardedProcedure runs numbered statements as step or test callbacks, shows one box per thrown
 * failure, and lets the caller carry on with the next statement. quietly runs a callback and only
 * reports whether it completed. makeAppTitle and MakeAppTitle derive the title from a product
 * name. FakeDialogs records each message, so tests read the boxes from its messages list.
 */
#include "core/apptitle.h"
#include "core/errorbox.h"
#include "support/fakedialogs.h"

#include <gtest/gtest.h>

using namespace stillreel;
using stillreel::test::FakeDialogs;

namespace {

// Fixed tail appended after the line number of every box, starting with two carriage returns.
const QString kBoxTail
    = QStringLiteral("\r\rPlease email screenshot of this message to support@stillreel-studio.org");

TEST(ErrorBox, TextTitleAndStyleAreExact)
{
    FakeDialogs dialogs;
    showErrorBox(dialogs, QStringLiteral("Subscript out of range"), origin::kMoveUp, 110);
    ASSERT_EQ(dialogs.messages.size(), 1u);
    const auto& box = dialogs.messages.front();
    EXPECT_EQ(box.text,
        QStringLiteral("Subscript out of range\r\nin Stillquay2021/08/31.Form1."
                       "PushButton3_Click at line 110")
            + kBoxTail);
    EXPECT_EQ(box.title, QStringLiteral("Application Error"));
    EXPECT_EQ(box.buttons, MessageButtons::Ok);
    EXPECT_EQ(box.icon, MessageIcon::Warning);
}

// Every origin must start with "in " and end in exactly one blank, so that joining it with "at
// line" gives single spacing in every box.
TEST(ErrorBox, OriginLiteralsEndInOneBlank)
{
    const QString all[] = {origin::kFormLoad, origin::kAddImageFiles, origin::kCreateVideo,
        origin::kMoveUp, origin::kHelp, origin::kAddFolder, origin::kMoveDown, origin::kClearList,
        origin::kLoadSamples, origin::kOutputFolder, origin::kGetSubDirectories};
    for (const QString& literal : all) {
        EXPECT_TRUE(literal.startsWith(QStringLiteral("in "))) << literal.toStdString();
        EXPECT_TRUE(literal.endsWith(QLatin1Char(' '))) << literal.toStdString();
        EXPECT_FALSE(literal.endsWith(QStringLiteral("  "))) << literal.toStdString();
    }
    EXPECT_EQ(origin::kGetSubDirectories,
        QStringLiteral("in Tarnquill2021/08/31.AddFolder.GetSubDirectories2016 "));
}

// A procedure shaped like the commands: statements, a conditional, a branch.
struct Trace {
    // Lines whose statement bodies ran to the end, in order.
    QList<int> ran;
    // Line numbers read back from the boxes shown, in order.
    QList<int> boxLines;
};

// Throws only when this statement's line is the one chosen to fail.
void failAt(int failing, int line)
{
    if (failing == line) {
        throw StatementError(QStringLiteral("Boom"));
    }
}

// Mirrors a command: statement 100, a condition at 102 that normally yields false (so 108 runs), a
// branch of 104 and 106, then 110. A body that throws never records its line, and every later
// statement still gets its turn.
Trace runProcedure(const QList<int>& failing)
{
    FakeDialogs dialogs;
    Trace trace;
    GuardedProcedure proc(dialogs, origin::kMoveUp);
    // Checks every listed failing line, so one run can fail at several statements.
    const auto fails = [&](int line) {
        for (int f : failing) {
            failAt(f, line);
        }
    };
    proc.step(100, [&] {
        fails(100);
        trace.ran << 100;
    });
    // When the condition itself throws, test returns true: the cases below expect the 104/106
    // branch to run.
    if (proc.test(102, [&] {
            fails(102);
            return false;
        })) {
        proc.step(104, [&] {
            fails(104);
            trace.ran << 104;
        });
        proc.step(106, [&] {
            fails(106);
            trace.ran << 106;
        });
    } else {
        proc.step(108, [&] {
            fails(108);
            trace.ran << 108;
        });
    }
    proc.step(110, [&] {
        fails(110);
        trace.ran << 110;
    });
    for (const auto& m : dialogs.messages) {
        const QString text = m.text;
        const qsizetype at = text.indexOf(QStringLiteral("at line "));
        trace.boxLines << text.mid(at + 8, text.indexOf(QLatin1Char('\r'), at) - at - 8).toInt();
    }
    return trace;
}

// One scenario: the statements made to fail, and the expected ran and boxLines traces.
struct ResumeCase {
    const char* name;
    QList<int> failing;
    QList<int> ran;
    QList<int> boxLines;
};

void PrintTo(const ResumeCase& c, std::ostream* os)
{
    *os << c.name;
}

class ResumeRule : public ::testing::TestWithParam<ResumeCase> { };

TEST_P(ResumeRule, GoesOnWithTheNextStatement)
{
    const ResumeCase& c = GetParam();
    const Trace trace = runProcedure(c.failing);
    EXPECT_EQ(trace.ran, c.ran);
    EXPECT_EQ(trace.boxLines, c.boxLines);
}

// For example, in LastStatementOfBranchGoesOnAfterIt, 102 fails and the branch runs, 104
// completes, 106 fails after its box, and 110 still runs: ran is 100, 104, 110 and two boxes show
// 102 and 106.
INSTANTIATE_TEST_SUITE_P(Cases, ResumeRule,
    ::testing::Values(ResumeCase {"NoFailure", {}, {100, 108, 110}, {}},
        ResumeCase {"FirstStatement", {100}, {108, 110}, {100}},
        ResumeCase {"FailedTestTakesTheHoldingBranch", {102}, {100, 104, 106, 110}, {102}},
        ResumeCase {"LastStatementOfBranchGoesOnAfterIt", {102, 106}, {100, 104, 110}, {102, 106}},
        ResumeCase {"TwoFailuresTwoBoxes", {100, 110}, {108}, {100, 110}}),
    [](const auto& param) { return std::string(param.param.name); });

// The throw ends the body at once, so done stays 1; step returns false, failures() counts one, and
// the box starts with the description then "\r\n".
TEST(GuardedProcedure, FailedStatementIsAbandonedWhereItFailed)
{
    FakeDialogs dialogs;
    GuardedProcedure proc(dialogs, origin::kClearList);
    int done = 0;
    const bool completed = proc.step(100, [&] {
        ++done;
        throw StatementError(QStringLiteral("Permission denied"), errnum::kPermissionDenied);
        ++done; // never reached
    });
    EXPECT_FALSE(completed);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(proc.failures(), 1);
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_TRUE(dialogs.messages.front().text.startsWith(QStringLiteral("Permission denied\r\n")));
}

// An exception from the standard library is shown by its what() text in place of a description.
TEST(GuardedProcedure, StandardExceptionsAreDescribed)
{
    FakeDialogs dialogs;
    GuardedProcedure proc(dialogs, origin::kHelp);
    proc.step(100, [] { throw std::runtime_error("disk on fire"); });
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_TRUE(dialogs.messages.front().text.startsWith(QStringLiteral("disk on fire\r\n")));
}

// quietly is given no dialogs, so a failure only shows as a false result; a completed body gives
// true and its effects remain.
TEST(Quietly, SwallowsTheFailure)
{
    bool value = false;
    EXPECT_FALSE(quietly([&] { throw StatementError(QStringLiteral("x")); }));
    EXPECT_TRUE(quietly([&] { value = true; }));
    EXPECT_TRUE(value);
}

struct TitleCase {
    const char* product;
    const char* title;
};

// Prints "(none)" for a null product instead of passing a null pointer to the stream.
void PrintTo(const TitleCase& c, std::ostream* os)
{
    *os << (c.product ? c.product : "(none)");
}

class AppTitle : public ::testing::TestWithParam<TitleCase> { };

// Rows: "Stillreel Studio" loses its last word; "One" has no blank and is kept whole; the
// nine-word name loses its last two words, so a long name can be cut more than once.
TEST_P(AppTitle, CutsAtTheLastBlankAtLeastOnce)
{
    EXPECT_EQ(
        makeAppTitle(QString::fromUtf8(GetParam().product)), QString::fromUtf8(GetParam().title));
}

// No name generator is given, so gtest numbers these rows and shows them through PrintTo.
INSTANTIATE_TEST_SUITE_P(Cases, AppTitle,
    ::testing::Values(TitleCase {"Stillreel Studio", "Stillreel"}, TitleCase {"One", "One"},
        TitleCase {"Alpha Beta Gamma Delta Epsilon Zeta Eta Theta Iota",
            "Alpha Beta Gamma Delta Epsilon Zeta Eta"}));

TEST(AppTitle, ApplicationTitleAfterStartUp)
{
    // MakeAppTitle must run before appTitle() gives the derived title.
    MakeAppTitle();
    EXPECT_EQ(appTitle(), QStringLiteral("Stillreel"));
}

} // namespace
