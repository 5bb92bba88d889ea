#pragma once

#include <QString>

// Qt's own texts (the buttons of message boxes, the save dialog, the page set-up dialog) in the
// interface language: Qt's translation catalogue "qtbase_<locale>.qm" from Qt's translations
// folder, installed on the application.

// The locale of Qt's catalogue for a language file code (fr, de, it ...); empty for English and for
// codes without a language of their own (the custom file, unknown codes).
QString QtTranslationLocaleOfCode(int LanguageCode);

// Installs Qt's catalogue for the language of LanguageCode, replacing the one installed before.
// Folder: where the catalogues are; empty means Qt's own translations folder. English, a code
// without a locale, a missing or unreadable catalogue, or no application object leave Qt's
// built-in English texts, quietly. Returns true when a catalogue was installed.
bool InstallQtTranslations(int LanguageCode, const QString &Folder = QString());

// Removes the catalogue InstallQtTranslations installed, if any.
void RemoveQtTranslations();
