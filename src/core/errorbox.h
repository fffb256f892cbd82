#pragma once

// The error box and the guarded procedures that report through it.
//
// A guarded procedure runs numbered statements. A statement that fails (throws)
// is abandoned where it failed, the error box names the failure, the procedure's
// origin and the statement number, and the procedure goes on with its next
// statement. A conditional whose test fails runs the branch taken when the test
// holds.

#include <QString>
#include <exception>
#include <stdexcept>
#include <utility>

namespace stillreel {

class Dialogs;

inline const QString kSupportAddress = QStringLiteral("support@stillreel-studio.org");

// A failure raised inside a statement: the description the error box shows, and
// the error number for the few callers that look at it (70 permission denied,
// 76 path not found, 20476 file dialog buffer too small).
class StatementError : public std::runtime_error {
public:
    explicit StatementError(const QString& description, int number = 0);
    QString description() const;
    int number() const { return m_number; }

private:
    int m_number;
};

namespace errnum {
constexpr int kPermissionDenied = 70;
constexpr int kPathNotFound = 76;
constexpr int kFileDialogBufferTooSmall = 20476;
constexpr int kSubscriptOutOfRange = 9;
constexpr int kOverflow = 6;
constexpr int kTypeMismatch = 13;
constexpr int kFileNotFound = 53;
} // namespace errnum

// Origin literals of the guarded procedures.
namespace origin {
inline const QString kFormLoad = QStringLiteral("in Stillquay2021/08/31.Form1.Form_Load ");
inline const QString kAddImageFiles
    = QStringLiteral("in Stillquay2021/08/31.Form1.PushButton1_Click ");
inline const QString kCreateVideo
    = QStringLiteral("in Stillquay2021/08/31.Form1.PushButton2_Click ");
inline const QString kMoveUp = QStringLiteral("in Stillquay2021/08/31.Form1.PushButton3_Click ");
inline const QString kHelp = QStringLiteral("in Stillquay2021/08/31.Form1.PushButton4_Click ");
inline const QString kAddFolder = QStringLiteral("in Stillquay2021/08/31.Form1.PushButton5_Click ");
inline const QString kMoveDown = QStringLiteral("in Stillquay2021/08/31.Form1.PushButton6_Click ");
inline const QString kClearList = QStringLiteral("in Stillquay2021/08/31.Form1.PushButton7_Click ");
inline const QString kLoadSamples
    = QStringLiteral("in Stillquay2021/08/31.Form1.PushButton8_Click ");
inline const QString kOutputFolder
    = QStringLiteral("in Stillquay2021/08/31.Form1.PushButton9_Click ");
inline const QString kGetSubDirectories
    = QStringLiteral("in Tarnquill2021/08/31.AddFolder.GetSubDirectories2016 ");
} // namespace origin

// The message, word for word: description, origin literal, "at line " and the number,
// then the request for a screenshot.
QString errorBoxText(const QString& description, const QString& originLiteral, int line);

// Shows the error box ("Application Error", OK, warning icon) and returns when it is closed.
void showErrorBox(
    Dialogs& dialogs, const QString& description, const QString& originLiteral, int line);

// The description of whatever a statement threw.
QString describeFailure(const std::exception_ptr& failure);

class GuardedProcedure {
public:
    GuardedProcedure(Dialogs& dialogs, QString originLiteral);

    // Runs statement `line`; true when it completed, false when it failed and was reported.
    template <class F> bool step(int line, F&& statement)
    {
        m_line = line;
        try {
            std::forward<F>(statement)();
            return true;
        } catch (...) {
            report(std::current_exception());
            return false;
        }
    }

    // The test of a conditional: a test that fails is reported and counts as holding.
    template <class F> bool test(int line, F&& condition)
    {
        m_line = line;
        try {
            return bool(std::forward<F>(condition)());
        } catch (...) {
            report(std::current_exception());
            return true;
        }
    }

    // Marks the statement number without running anything (for statements that cannot fail).
    void at(int line) { m_line = line; }
    int line() const { return m_line; }
    int failures() const { return m_failures; }
    Dialogs& dialogs() const { return m_dialogs; }

    // Reports a failure at the current statement number.
    void report(const std::exception_ptr& failure);
    void report(const QString& description);

private:
    Dialogs& m_dialogs;
    QString m_origin;
    int m_line = 0;
    int m_failures = 0;
};

// The quiet rule of the probing helpers: a failing statement is skipped without a
// message. Returns whether it completed.
template <class F> bool quietly(F&& statement) noexcept
{
    try {
        std::forward<F>(statement)();
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace stillreel
