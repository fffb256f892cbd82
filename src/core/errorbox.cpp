/*
 * Builds the error box text and shows it for GuardedProcedure. A caught exception becomes a
 * description and the failure count rises. The box then names the procedure's origin and the
 * statement number most recently set by step, test or at.
 */
#include "errorbox.h"

#include "platform/dialogs.h"

#include <new>

namespace stillreel {

StatementError::StatementError(const QString& description, int number)
    : std::runtime_error(description.toStdString())
    , m_number(number)
{ }

QString StatementError::description() const
{
    return QString::fromStdString(what());
}

QString errorBoxText(const QString& description, const QString& originLiteral, int line)
{
    // Lines are separated by CR LF after the description and by two bare CRs before the request.
    // Origin literals end in a blank, so "at line" follows them directly.
    return description + QStringLiteral("\r\n") + originLiteral + QStringLiteral("at line ")
        + QString::number(line) + QStringLiteral("\r\r")
        + QStringLiteral("Please email screenshot of this message to ") + kSupportAddress;
}

void showErrorBox(
    Dialogs& dialogs, const QString& description, const QString& originLiteral, int line)
{
    dialogs.message(errorBoxText(description, originLiteral, line), MessageButtons::Ok,
        MessageIcon::Warning, QStringLiteral("Application Error"));
}

QString describeFailure(const std::exception_ptr& failure)
{
    // The order matters: StatementError is a runtime_error, so it must be caught before
    // std::exception to keep its own description.
    try {
        std::rethrow_exception(failure);
    } catch (const StatementError& e) {
        return e.description();
    } catch (const std::bad_alloc&) {
        return QStringLiteral("Out of memory");
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("Unexpected error");
    }
}

GuardedProcedure::GuardedProcedure(Dialogs& dialogs, QString originLiteral)
    : m_dialogs(dialogs)
    , m_origin(std::move(originLiteral))
{ }

void GuardedProcedure::report(const std::exception_ptr& failure)
{
    report(describeFailure(failure));
}

void GuardedProcedure::report(const QString& description)
{
    // The count rises before the box appears, so it includes the failure being shown.
    ++m_failures;
    showErrorBox(m_dialogs, description, m_origin, m_line);
}

} // namespace stillreel
