// The manual page stillreel(1) and `stillreel --help` describe the same options, and the
// page names every codec the tool can offer.

#include "cli/clioptions.h"
#include "platform/codecs.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <gtest/gtest.h>

using namespace stillreel::cli;

namespace {

QString manPage()
{
    QFile file(QStringLiteral(STILLREEL_MANPAGE));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readAll());
}

// The lines of one section (.SH NAME up to the next .SH) as a reader sees the words: roff's
// escaped minus turned back into the '-' a user types, font changes and quotes left out.
QStringList section(const QString& page, const QString& name)
{
    QStringList lines;
    bool inside = false;
    for (QString line : page.split(QLatin1Char('\n'))) {
        if (line.startsWith(QStringLiteral(".SH "))) {
            inside = line.mid(4).trimmed() == name;
            continue;
        }
        if (inside) {
            static const QRegularExpression markup(QStringLiteral("\\\\f[BIRP]|\""));
            lines << line.replace(QStringLiteral("\\-"), QStringLiteral("-")).remove(markup);
        }
    }
    return lines;
}

QSet<QString> optionsIn(const QString& text)
{
    static const QRegularExpression option(QStringLiteral("(?:^|[\\s,])(--?[a-z][a-z-]*)"));
    QSet<QString> found;
    for (auto match = option.globalMatch(text); match.hasNext();) {
        found.insert(match.next().captured(1));
    }
    return found;
}

// The tag line of every entry (the line after .TP) of the page's OPTIONS section.
QSet<QString> manPageOptions(const QString& page)
{
    const QStringList lines = section(page, QStringLiteral("OPTIONS"));
    QSet<QString> found;
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i].trimmed() == QStringLiteral(".TP")) {
            found.unite(optionsIn(lines[i + 1]));
        }
    }
    return found;
}

// The option column of the help's "Options:" block: what comes before the description.
QSet<QString> helpOptions()
{
    const QString help = helpText();
    const qsizetype from = help.indexOf(QStringLiteral("Options:"));
    const qsizetype to = help.indexOf(QStringLiteral("Arguments:"), from);
    QSet<QString> found;
    for (const QString& line : help.mid(from, to - from).split(QLatin1Char('\n'))) {
        if (line.startsWith(QStringLiteral("  -"))) {
            found.unite(optionsIn(line.section(QStringLiteral("  "), 1, 1)));
        }
    }
    return found;
}

QString joined(QSet<QString> set)
{
    QStringList list(set.begin(), set.end());
    list.sort();
    return list.join(QLatin1Char(' '));
}

} // namespace

TEST(ManPage, ListsTheSameOptionsAsHelp)
{
    const QString page = manPage();
    ASSERT_FALSE(page.isEmpty()) << "cannot read " STILLREEL_MANPAGE;
    const QSet<QString> help = helpOptions();
    ASSERT_TRUE(help.contains(QStringLiteral("--output"))) << joined(help).toStdString();
    EXPECT_EQ(joined(manPageOptions(page)).toStdString(), joined(help).toStdString());
}

TEST(ManPage, SynopsisNamesEveryLongOption)
{
    const QString synopsis = section(manPage(), QStringLiteral("SYNOPSIS")).join(QLatin1Char(' '));
    for (const QString& option : helpOptions()) {
        if (option.startsWith(QStringLiteral("--")) && option != QStringLiteral("--output")
            && option != QStringLiteral("--quiet")) {
            EXPECT_TRUE(synopsis.contains(option)) << option.toStdString();
        }
    }
}

TEST(ManPage, NamesEveryCodecTheToolOffers)
{
    const QStringList codecs = section(manPage(), QStringLiteral("CODECS"));
    for (const stillreel::avi::CodecInfo& codec : stillreel::avi::availableCodecs()) {
        EXPECT_TRUE(codecs.contains(QStringLiteral(".B ") + codec.shortName))
            << codec.shortName.toStdString();
    }
}

TEST(ManPage, GivesTheToolsExitStatuses)
{
    const QStringList status = section(manPage(), QStringLiteral("EXIT STATUS"));
    for (const int code : {kExitVideoWritten, kExitNoVideo, kExitUsage}) {
        EXPECT_TRUE(status.contains(QStringLiteral(".B %1").arg(code))) << code;
    }
}
