// Qt's own texts in the interface language: the buttons of a real message box and the save
// dialog's texts come from Qt's catalogue of that language, and stay English without one.
#include "localization/QtTranslations.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QTemporaryDir>

namespace {

// The texts a user sees on the Yes, No and Cancel buttons of a message box.
QStringList MessageBoxButtonTexts()
{
    QMessageBox box(QMessageBox::Question, QStringLiteral("t"), QStringLiteral("q"),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    QStringList texts;
    for (QMessageBox::StandardButton b : {QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel})
        texts << box.button(b)->text().remove(QLatin1Char('&'));
    return texts;
}

class QtTranslationsTest : public ::testing::Test
{
protected:
    void TearDown() override { RemoveQtTranslations(); }
};

TEST_F(QtTranslationsTest, CodesGiveTheirLocales)
{
    const struct
    {
        int Code;
        const char *Locale;
    } cases[] = {{0, ""},   {1, "fr"},  {2, "de"},  {3, "it"},    {4, "pl"}, {5, "ru"},  {6, "es"},
                 {7, "nl"}, {8, "cs"},  {9, "pt_BR"}, {999, ""}, {10, ""},  {-1, ""}};
    for (const auto &c : cases)
        EXPECT_EQ(QtTranslationLocaleOfCode(c.Code), QLatin1String(c.Locale)) << c.Code;
}

// The catalogues come from the Debian package qt6-translations-l10n (scripts/install-deps).
TEST_F(QtTranslationsTest, MessageBoxButtonsFollowTheLanguage)
{
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    ASSERT_TRUE(QFile::exists(folder + QStringLiteral("/qtbase_de.qm")))
        << "Qt's translations are missing in " << qPrintable(folder) << ": install qt6-translations-l10n";
    const struct
    {
        int Code;
        QStringList Buttons;
    } cases[] = {
        {1, {QStringLiteral("Oui"), QStringLiteral("Non"), QStringLiteral("Annuler")}},
        {2, {QStringLiteral("Ja"), QStringLiteral("Nein"), QStringLiteral("Abbrechen")}},
        {3, {QStringLiteral("Sì"), QStringLiteral("No"), QStringLiteral("Annulla")}},
        {0, {QStringLiteral("Yes"), QStringLiteral("No"), QStringLiteral("Cancel")}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(InstallQtTranslations(c.Code), c.Code != 0) << c.Code;
        EXPECT_EQ(MessageBoxButtonTexts(), c.Buttons) << c.Code;
    }
    // The save dialog's own texts come from the same catalogue.
    ASSERT_TRUE(InstallQtTranslations(2));
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "File &name:"), QStringLiteral("Datei&name:"));
}

TEST_F(QtTranslationsTest, WithoutCatalogueQtStaysEnglish)
{
    ASSERT_TRUE(InstallQtTranslations(1));
    QTemporaryDir empty;
    ASSERT_TRUE(empty.isValid());
    // A language whose catalogue is not there replaces the earlier one by English, not by nothing.
    EXPECT_FALSE(InstallQtTranslations(2, empty.path()));
    EXPECT_EQ(MessageBoxButtonTexts(),
              (QStringList{QStringLiteral("Yes"), QStringLiteral("No"), QStringLiteral("Cancel")}));

    // A damaged catalogue is no catalogue.
    QFile broken(empty.path() + QStringLiteral("/qtbase_it.qm"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a catalogue");
    broken.close();
    EXPECT_FALSE(InstallQtTranslations(3, empty.path()));
    EXPECT_EQ(MessageBoxButtonTexts(),
              (QStringList{QStringLiteral("Yes"), QStringLiteral("No"), QStringLiteral("Cancel")}));
}

} // namespace
