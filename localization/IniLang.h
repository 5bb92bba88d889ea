#pragma once

#include <QString>

class TIniFile;

// The one language file of the process. Language files live in "Lang/" in the data folder (DataFolder);
// the built-in texts are the defaults, and a missing file, section or key is never an error.

extern QString LangFileName; // full path of the current file; empty when there is none
extern int LangCode;         // code of the current file; -1 when there is none

// The file of a language code: 0 English ... 9 Portuguese, 999 Custom, anything else English.
QString LanguageFileNameOfCode(int Code);

// Makes the file of Code current, or none when it is missing or cannot be read.
void LoadLanguage(int Code);
// The current file, or null.
const TIniFile *CurrentLangFile();

// One value of the current file: "||" becomes a line break, the result is stripped of blanks and
// control characters, and an empty result gives Default (stripped). Without a file: Default as is.
QString ReadLangString(const QString &Section, const QString &Key, const QString &Default);

// Strips blanks and control characters, then turns "||" into line breaks.
QString PrepareLangText(const QString &Text);
// Strips leading and trailing characters up to and including the blank.
QString StripLangText(const QString &Text);

// Start-up step: forgets the current file name. Shut-down step: releases the file.
void IniLangInitialization();
void IniLangFinalization();
