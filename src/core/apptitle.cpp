/*
 * Trims the product title word by word into a stored application title, which start-up may rebuild
 * and message boxes read.
 */
#include "apptitle.h"

namespace stillreel {

namespace {
QString& storedTitle()
{
    static QString title = makeAppTitle(kProductTitle);
    return title;
}
} // namespace

QString makeAppTitle(const QString& productTitle)
{
    QString text = productTitle;
    // This always drops at least the last word, even from a title that is already short.
    do {
        const qsizetype blank = text.lastIndexOf(QLatin1Char(' '));
        if (blank < 0) {
            break; // one word left: nothing more can be cut
        }
        text.truncate(blank);
    } while (text.size() > 40);
    return text;
}

void MakeAppTitle()
{
    storedTitle() = makeAppTitle(kProductTitle);
}

QString appTitle()
{
    return storedTitle();
}

} // namespace stillreel
