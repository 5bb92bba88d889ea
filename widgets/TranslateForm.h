#pragma once

#include <QList>
#include <QString>

class QObject;
class QWidget;
class TIniFile;

// Window translation from the current language file (localization/IniLang.h): every control
// below a window whose object name is a key of the window's section gets that text.

// Translates Window and every object below it from Section (the window's object name when empty).
// Does nothing without a current file.
void TranslateForm(QWidget *Window, const QString &Section = QString());
void TranslateComponents(const QList<QObject *> &Components, const TIniFile *LangFile, const QString &Section);
// Sets the text property "Caption", "Text", "CommandLinkHint", "Hint", "TextHint" or
// "AccessibleName" (what screen readers announce; every widget has one) when the object's kind
// carries it; otherwise (or for an empty value) does nothing.
void SetTextProperty(QObject *Component, const QString &PropertyName, const QString &Value);
