#pragma once

#include <QString>

namespace stillreel {

inline const QString kProductTitle = QStringLiteral("Stillreel Studio");

// The product title cut at its last blank, at least once, until it is 40 characters or shorter.
QString makeAppTitle(const QString& productTitle);

// Sets the application title from the product title; start-up calls it once.
void MakeAppTitle();

// The title of every message box that names none of its own.
QString appTitle();

} // namespace stillreel
