#pragma once

#include <QString>

#include <functional>

// Texts the program builds at run time (progress captions, default names, file type names,
// message box texts). Each starts with its built-in Russian text; the "VERSION215" section of the
// language file overrides it.
extern QString CAPTION_OF;
extern QString CAPTION_PRINT_PAGES;
extern QString CAPTION_SAVING;
extern QString CAPTION_PREPARE;
extern QString CAPTION_ENDING;
extern QString CAPTION_PAGE_DEF_NAME;
extern QString CAPTION_FILE_NAME_DEF_PRINT;
extern QString CAPTION_FINAL_SAVE_PRINT;
extern QString MSG_QUE_PAGE_FORMAT_DEL;
extern QString MSG_QUE_NOT_SAVE_PAGE_FORMATS;
extern QString MSG_NO_PRINTERS;
extern QString MSG_NO_SETTINGS_PRINTER;
extern QString CAPTION_WND_SEARCH_FOR_CLOSE;
extern QString CAPTION_FILES_1;
extern QString CAPTION_FILES_2;
extern QString CAPTION_FILES_3;
extern QString CAPTION_FILES_4;
// A contact sheet's header: page %1 of %2.
extern QString CAPTION_CONTACT_SHEET_PAGE;

// Puts the built-in texts back into all eighteen strings.
void LoadDefaultInterfaceStrings();

// The current text of the interface string named Key ("CAPTION_FILES_1"); empty for a key that
// names none.
QString InterfaceText(const char *Key);

// Loads the language file of Code and re-reads every string, keeping the current value of any
// string the file does not name.
void ReloadInterfaceStrings(int Code);

// "french" 1, "german" 2, "italian" 3 (ASCII case ignored, whole text); anything else 0.
int LanguageCodeFromName(const QString &Name);

// The desktop's interface language as a language file code, for a start whose settings name no
// language. The locale is LC_ALL, else LC_MESSAGES, else LANG; unless it is C or POSIX, the
// preference list LANGUAGE ("de:fr") comes before it. The first language asked for whose file is
// shipped (Lang/ holds it) wins; English (0) when none is. Environment gives a variable's value.
int DesktopLanguageCode(const std::function<QString(const char *)> &Environment);
int DesktopLanguageCode();

// Start-up step: built-in texts, the English file, then the language named by "Language" under
// the product's settings key, or the desktop's language when there is no such value. Shut-down step: clears every string and the product identity.
void OrvoLocalizationInitialization();
void OrvoLocalizationFinalization();
