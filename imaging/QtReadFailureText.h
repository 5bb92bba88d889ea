#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Why Qt's reader could not read a file it knew the kind of (Format, as the reader names it),
// from what its decoder said (Notes, one a line, the libraries' prefixes removed): a variant
// the decoder does not take is not supported, anything else is damaged. Warnings are left
// out and the reasons kept short: a broken TIFF can make libtiff warn thousands of times.
// Unsupported, when given, tells which of the two it is.
QString QtReadFailureText(const QByteArray &Format, const QStringList &Notes, bool *Unsupported = nullptr);
