// Window translation over Qt widgets: the part of the language module that needs QtWidgets.
#include "widgets/TranslateForm.h"

#include "localization/IniLang.h"

#include "support/IniFile.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QAction>
#include <QComboBox>
#include <QCommandLinkButton>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMetaProperty>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QWidget>

#include <functional>

namespace {

using TSetter = std::function<void(QObject *, const QString &)>;

// A translatable property: the key suffix read from the language file, and the function that
// applies a value to an object already known to be of its row's kind.
struct TTextProperty
{
    const char *Name;
    TSetter Set;
};

// One row per kind of component: the text properties it carries. The first row whose kind the
// object is (rows go from the most specific kind to the most general) decides.
struct TComponentKind
{
    const QMetaObject *Kind;
    QList<TTextProperty> Properties;
};

// The static_cast is unchecked, so a setter typed for T may only sit in a row whose Kind is T or a
// base of it. KindOf's inherits check then guarantees the object really is a T.
template <typename T, typename F>
TSetter Setter(F f)
{
    return [f](QObject *o, const QString &v) { f(static_cast<T *>(o), v); };
}

// Hint goes to the tool tip of widgets and actions; any other object ignores it.
const TTextProperty HintProperty{"Hint", [](QObject *o, const QString &v) {
                                     if (auto *w = qobject_cast<QWidget *>(o))
                                         w->setToolTip(v);
                                     else if (auto *a = qobject_cast<QAction *>(o))
                                         a->setToolTip(v);
                                 }};

// What screen readers announce for a control that shows no words of its own (the preview, the
// page arrows); every widget carries it.
const TTextProperty AccessibleNameProperty{"AccessibleName", [](QObject *o, const QString &v) {
                                               if (auto *w = qobject_cast<QWidget *>(o))
                                                   w->setAccessibleName(v);
                                           }};

// Spin boxes keep their text in an inner line edit; interpretText() makes the value follow it.
void SetSpinText(QAbstractSpinBox *box, const QString &v)
{
    // A spin box without an inner line edit drops the text.
    if (auto *edit = box->findChild<QLineEdit *>()) {
        edit->setText(v);
        box->interpretText();
    }
}

const QList<TComponentKind> &ComponentKinds()
{
    // Built once. KindOf takes the first row that matches, so the order matters.
    // QCommandLinkButton must come before QAbstractButton, or its CommandLinkHint would never
    // apply. The empty QMenu and QDialog rows stop those objects falling through to the QWidget
    // row, so they get no hint or accessible name.
    static const QList<TComponentKind> kinds = {
        {&QCommandLinkButton::staticMetaObject,
         {{"Caption", Setter<QCommandLinkButton>([](auto *b, const QString &v) { b->setText(v); })},
          {"CommandLinkHint", Setter<QCommandLinkButton>([](auto *b, const QString &v) { b->setDescription(v); })},
          HintProperty, AccessibleNameProperty}},
        {&QAbstractButton::staticMetaObject,
         {{"Caption", Setter<QAbstractButton>([](auto *b, const QString &v) { b->setText(v); })}, HintProperty,
          AccessibleNameProperty}},
        {&QLabel::staticMetaObject,
         {{"Caption", Setter<QLabel>([](auto *l, const QString &v) { l->setText(v); })}, HintProperty,
          AccessibleNameProperty}},
        {&QGroupBox::staticMetaObject,
         {{"Caption", Setter<QGroupBox>([](auto *g, const QString &v) { g->setTitle(v); })}, HintProperty,
          AccessibleNameProperty}},
        {&QLineEdit::staticMetaObject,
         {{"Text", Setter<QLineEdit>([](auto *e, const QString &v) { e->setText(v); })},
          HintProperty,
          {"TextHint", Setter<QLineEdit>([](auto *e, const QString &v) { e->setPlaceholderText(v); })},
          AccessibleNameProperty}},
        {&QComboBox::staticMetaObject,
         {{"Text", Setter<QComboBox>([](auto *c, const QString &v) { c->setCurrentText(v); })},
          HintProperty,
          {"TextHint", Setter<QComboBox>([](auto *c, const QString &v) { c->setPlaceholderText(v); })},
          AccessibleNameProperty}},
        {&QAbstractSpinBox::staticMetaObject,
         {{"Text", Setter<QAbstractSpinBox>(SetSpinText)},
          HintProperty,
          {"TextHint", Setter<QAbstractSpinBox>([](auto *s, const QString &v) {
               // The template keyword is needed because s has a dependent type inside the generic
               // lambda.
               if (auto *edit = s->template findChild<QLineEdit *>())
                   edit->setPlaceholderText(v);
           })},
          AccessibleNameProperty}},
        {&QTextEdit::staticMetaObject,
         {{"Text", Setter<QTextEdit>([](auto *e, const QString &v) { e->setPlainText(v); })},
          HintProperty,
          {"TextHint", Setter<QTextEdit>([](auto *e, const QString &v) { e->setPlaceholderText(v); })},
          AccessibleNameProperty}},
        {&QPlainTextEdit::staticMetaObject,
         {{"Text", Setter<QPlainTextEdit>([](auto *e, const QString &v) { e->setPlainText(v); })},
          HintProperty,
          {"TextHint", Setter<QPlainTextEdit>([](auto *e, const QString &v) { e->setPlaceholderText(v); })},
          AccessibleNameProperty}},
        {&QAction::staticMetaObject,
         {{"Caption", Setter<QAction>([](auto *a, const QString &v) { a->setText(v); })}, HintProperty}},
        // Popup menus and dialogs carry no text of their own to translate.
        {&QMenu::staticMetaObject, {}},
        {&QDialog::staticMetaObject, {}},
        // Panels, frames, list boxes, pictures, progress bars and other controls: the tool tip and
        // the accessible name.
        {&QWidget::staticMetaObject, {HintProperty, AccessibleNameProperty}},
    };
    return kinds;
}

// Only properties declared in the meta-object count; dynamic properties set at run time do not.
bool HasWritableProperty(const QObject *o, const char *name)
{
    const int index = o->metaObject()->indexOfProperty(name);
    return index >= 0 && o->metaObject()->property(index).isWritable();
}

// Edit controls of our own that are built from several widgets (the decimal spin edit) declare
// a writable "text" property; they carry the texts of an edit box.
const TComponentKind &CompositeEditKind()
{
    static const TComponentKind kind{
        &QWidget::staticMetaObject,
        {{"Text", [](QObject *o, const QString &v) { o->setProperty("text", v); }},
         HintProperty,
         {"TextHint", [](QObject *o, const QString &v) {
              // Prefers the composite's own placeholderText property, and otherwise uses the first
              // QLineEdit found below it.
              if (HasWritableProperty(o, "placeholderText"))
                  o->setProperty("placeholderText", v);
              else if (auto *edit = o->findChild<QLineEdit *>())
                  edit->setPlaceholderText(v);
          }},
         AccessibleNameProperty}};
    return kind;
}

const TComponentKind *KindOf(const QObject *o)
{
    for (const TComponentKind &kind : ComponentKinds()) {
        // inherits also matches the kind itself, so a plain QWidget takes the last row.
        if (!o->metaObject()->inherits(kind.Kind))
            continue;
        // Only objects that fell through to the generic QWidget row are checked here. A QLineEdit
        // also has a writable "text", but it already matched its own row. TsKdDecimalSpinEdit
        // declares "text", so it gets the edit-box texts.
        if (kind.Kind == &QWidget::staticMetaObject && HasWritableProperty(o, "text"))
            return &CompositeEditKind();
        return &kind;
    }
    // Objects that are neither widgets nor actions, such as timers, have no kind and get nothing.
    return nullptr;
}

// The key suffixes read for each object, in this order. For example, "Options.OkButton.Caption"
// sets the caption of OkButton below the window Options.
const char *const PropertyOrder[] = {"Caption", "Text", "CommandLinkHint", "Hint", "TextHint", "AccessibleName"};

} // namespace

void SetTextProperty(QObject *Component, const QString &PropertyName, const QString &Value)
{
    // An empty value keeps the design text, so a translation can never blank a control.
    if (!Component || Value.isEmpty())
        return;
    const TComponentKind *kind = KindOf(Component);
    if (!kind)
        return;
    // A name the kind does not carry, such as TextHint on a QLabel, is ignored.
    for (const TTextProperty &p : kind->Properties)
        if (PropertyName == QLatin1String(p.Name)) {
            p.Set(Component, Value);
            return;
        }
}

void TranslateComponents(const QList<QObject *> &Components, const TIniFile *LangFile, const QString &Section)
{
    if (!LangFile)
        return;
    for (QObject *t : Components) {
        if (!t)
            continue;
        const QString name = t->objectName();
        // Keys always start with the window's object name. Only the section can be overridden: for
        // example, section "Common" with key "Options.Caption".
        const QString s = Section.isEmpty() ? name : Section;
        const QString caption = LangFile->ReadString(s, name + QStringLiteral(".Caption"), QString());
        if (!caption.isEmpty()) {
            if (auto *w = qobject_cast<QWidget *>(t))
                w->setWindowTitle(caption);
        }
        // Everything below the window counts as its own, menu actions and timers included.
        const QList<QObject *> owned = t->findChildren<QObject *>();
        // findChildren searches recursively, yet the prefix uses only the child's own name. Nested
        // objects are therefore keyed directly under the window, and two objects with the same
        // name share the same keys.
        for (QObject *c : owned) {
            const QString prefix = name + QLatin1Char('.') + c->objectName() + QLatin1Char('.');
            // An unnamed object cannot be addressed by a key, so it is skipped.
            if (c->objectName().isEmpty())
                continue;
            for (const char *p : PropertyOrder) {
                // Each text passes through PrepareLangText before use. An empty result leaves the
                // property as it is.
                const QString value = PrepareLangText(LangFile->ReadString(s, prefix + QLatin1String(p), QString()));
                if (!value.isEmpty())
                    SetTextProperty(c, QLatin1String(p), value);
            }
            // Items are keyed by index, as in "Options.Units.items[0]". Only existing items are
            // read: extra keys are ignored, and items without a key keep their text.
            if (auto *combo = qobject_cast<QComboBox *>(c)) {
                const int count = combo->count();
                for (int j = 0; j < count; ++j) {
                    const QString value = PrepareLangText(
                        LangFile->ReadString(s, prefix + QStringLiteral("items[%1]").arg(j), QString()));
                    if (!value.isEmpty())
                        combo->setItemText(j, value);
                }
            }
            // List widgets follow the same index scheme as combo boxes.
            if (auto *list = qobject_cast<QListWidget *>(c)) {
                const int count = list->count();
                for (int j = 0; j < count; ++j) {
                    const QString value = PrepareLangText(
                        LangFile->ReadString(s, prefix + QStringLiteral("items[%1]").arg(j), QString()));
                    if (!value.isEmpty())
                        list->item(j)->setText(value);
                }
            }
        }
    }
}

void TranslateForm(QWidget *Window, const QString &Section)
{
    const TIniFile *file = CurrentLangFile();
    if (!file || !Window)
        return;
    // Only the window is passed; its controls are reached through findChildren inside
    // TranslateComponents.
    TranslateComponents({Window}, file, Section);
}
