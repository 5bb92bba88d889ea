// The print dialog with the test spooler's queues (scripts/cups-server): the printer list, the
// printer's unprintable strips as margin minimums, the properties dialog, the shaded strips of
// the preview and a whole print from the Print button to the spooler's PDF.
#include "print_dialog/DlgPrint.h"

#include "FindControl.h"
#include "FormPrintFixture.h"

#include "CupsTestServer.h"
#include "TestHelpers.h"
#include "TestPaths.h"
#include "TestProcess.h"
#include "localization/OrvoLocalization.h"
#include "platform/ProductIdentity.h"
#include "platform/SettingsStore.h"
#include "platform/UserFolders.h"
#include "print_dialog/ListDelegates.h"
#include "print_dialog/PreviewView.h"
#include "print_dialog/PrinterOptionsDialog.h"
#include "print_dialog/PrinterPropertiesDialog.h"
#include "print_dialog/SaveFileChooser.h"
#include "printing/Printers.h"
#include "printing/QueueOptions.h"
#include "widgets/KdSpinEdit.h"
#include "widgets/DlgFinalSave.h"
#include "widgets/MessageBox.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPrinter>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <lcms2.h>

#include <memory>

namespace {

constexpr double StripMm = 0.25 * 25.4; // the inset queue's strips

class FormPrintPrinterTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The user's own default printer is the inset queue; the printer object reads it once.
        qputenv("LPDEST", CupsTestServer::MarginsQueue().toLocal8Bit());
        Printers().Refresh();
    }

    void SetUp() override
    {
        const QString missing = CupsTestServer::Missing();
        ASSERT_TRUE(missing.isEmpty()) << missing.toStdString();
        // The test empties the settings store and the data folder: only ever the test's own.
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("XDG_CONFIG_HOME") || qEnvironmentVariableIsEmpty("XDG_DATA_HOME"))
            << "run through ctest, which gives the test its own folders";
        SetExecutableFolder(TestPaths::RuntimeBin());
        ProductName = DefaultProductName();
        QFile::remove(TRegistry::StoreFileName());
        DlgPrintInitialization();
        ClearMessageBoxAnswers();
        ClearPrinterPropertiesAnswers();
        ASSERT_TRUE(Dir.isValid());
        Printers().Refresh();
        Printers().SetOrientation(QPageLayout::Portrait);
    }

    void TearDown() override
    {
        Form.reset();
        DlgPrintFinalization();
        ClearMessageBoxAnswers();
        ClearPrinterPropertiesAnswers();
        SetExecutableFolder(QString());
    }

    // A dialog on a portrait picture, loaded as the start timer does it.
    TFormPrint *OpenLoaded()
    {
        QImage image(800, 1200, QImage::Format_RGB32);
        image.fill(QColor(40, 90, 200));
        const QString path = Dir.filePath(QStringLiteral("portrait.png"));
        EXPECT_TRUE(image.save(path));
        Form = std::make_unique<TFormPrint>(nullptr, QStringList{path});
        Form->TimerStartTimer();
        return Form.get();
    }

    static void Store(const QString &Name, qint32 Value)
    {
        TRegistry r;
        ASSERT_TRUE(OpenSettingsKey(&r));
        ASSERT_TRUE(r.WriteInteger(Name, Value));
    }

    QTemporaryDir Dir;
    std::unique_ptr<TFormPrint> Form;
};

TEST_F(FormPrintPrinterTest, TheDefaultPrintersStripsAreTheMarginMinimums)
{
    Store(QStringLiteral("PrintDlg_FieldLeft"), 3);
    Store(QStringLiteral("PrintDlg_FieldTop"), 20);
    TFormPrint *f = OpenLoaded();
    EXPECT_EQ(Find<TOwnerDrawComboBox>(f, "PrintersBox")->count(), Printers().Count());
    EXPECT_EQ(Find<TOwnerDrawComboBox>(f, "PrintersBox")->currentText(), CupsTestServer::MarginsQueue());
    EXPECT_TRUE(Find<QPushButton>(f, "PrintButton")->isEnabled());
    EXPECT_TRUE(Find<QPushButton>(f, "PrinterSettingsButton")->isEnabled());
    for (TsKdDecimalSpinEdit *field : {Find<TsKdDecimalSpinEdit>(f, "FieldLeft"), Find<TsKdDecimalSpinEdit>(f, "FieldTop"), Find<TsKdDecimalSpinEdit>(f, "FieldRight"), Find<TsKdDecimalSpinEdit>(f, "FieldBottom")})
        EXPECT_NEAR(double(field->MinValue()), StripMm, 1e-4) << field->objectName().toStdString();
    // A stored 3 mm comes back as the strip, shown as 6; a larger stored margin stays.
    EXPECT_NEAR(TFormPrint::FieldValue(Find<TsKdDecimalSpinEdit>(f, "FieldLeft")), StripMm, 1e-4);
    EXPECT_EQ(Find<TsKdDecimalSpinEdit>(f, "FieldLeft")->Text(), QStringLiteral("6"));
    EXPECT_EQ(TFormPrint::FieldValue(Find<TsKdDecimalSpinEdit>(f, "FieldTop")), 20);
    EXPECT_NEAR(TFormPrint::FieldValue(Find<TsKdDecimalSpinEdit>(f, "FieldRight")), StripMm, 1e-4);
    // With a printer the preview shades its strips: 0.25 inch of the A4 sheet's 8.27 inches.
    EXPECT_NEAR(Find<TPreviewView>(f, "Image32")->ShadedStrips().left(), 0.25 / (210 / 25.4), 0.002);
    EXPECT_NEAR(Find<TPreviewView>(f, "Image32")->ShadedStrips().top(), 0.25 / (297 / 25.4), 0.002);
    f->SaveSettings();
    TRegistry r;
    ASSERT_TRUE(OpenSettingsKey(&r));
    qint32 left = 0;
    ASSERT_TRUE(r.ReadInteger(QStringLiteral("PrintDlg_FieldLeft"), left));
    EXPECT_EQ(left, 6);
}

TEST_F(FormPrintPrinterTest, OrientationAndPrinterChangesResetTheMargins)
{
    TFormPrint *f = OpenLoaded();
    ASSERT_EQ(Find<QComboBox>(f, "OrientationBox")->currentIndex(), 1);
    Find<TsKdDecimalSpinEdit>(f, "FieldLeft")->SetValue(20);
    Find<TsKdDecimalSpinEdit>(f, "FieldBottom")->SetValue(20);
    f->UpdatePreviewTimer->stop();
    // Portrait to landscape.
    Find<QComboBox>(f, "OrientationBox")->setCurrentIndex(0);
    f->PrintersBoxChange(Find<QComboBox>(f, "OrientationBox"));
    EXPECT_EQ(Printers().Orientation(), QPageLayout::Landscape);
    EXPECT_NEAR(TFormPrint::FieldValue(Find<TsKdDecimalSpinEdit>(f, "FieldLeft")), StripMm, 1e-4);
    EXPECT_NEAR(TFormPrint::FieldValue(Find<TsKdDecimalSpinEdit>(f, "FieldBottom")), StripMm, 1e-4);
    EXPECT_TRUE(f->UpdatePreviewTimer->isActive());
    // Another printer: the full-page queue has no strips.
    Find<TsKdDecimalSpinEdit>(f, "FieldLeft")->SetValue(20);
    const int fullPage = Find<TOwnerDrawComboBox>(f, "PrintersBox")->findText(CupsTestServer::Queue());
    ASSERT_GE(fullPage, 0);
    Find<TOwnerDrawComboBox>(f, "PrintersBox")->setCurrentIndex(fullPage);
    f->PrintersBoxChange(Find<TOwnerDrawComboBox>(f, "PrintersBox"));
    EXPECT_EQ(Printers().PrinterName(), CupsTestServer::Queue());
    EXPECT_EQ(double(Find<TsKdDecimalSpinEdit>(f, "FieldLeft")->MinValue()), 0);
    EXPECT_EQ(TFormPrint::FieldValue(Find<TsKdDecimalSpinEdit>(f, "FieldLeft")), 0);
}

TEST_F(FormPrintPrinterTest, PrinterProperties)
{
    TFormPrint *f = OpenLoaded();
    Find<TsKdDecimalSpinEdit>(f, "FieldLeft")->SetValue(20);
    f->UpdatePreviewTimer->stop();
    // Cancelled: nothing is reset and no preview is asked for.
    SetPrinterPropertiesAnswers({[](TPrinterChoices *Choices) {
        Choices->MediaType = QStringLiteral("photographic-matte");
        return TPrinterPropertiesResult{0, {}};
    }});
    f->PrinterSettingsButtonClick();
    EXPECT_EQ(PrinterPropertiesShown(), 1);
    EXPECT_EQ(TFormPrint::FieldValue(Find<TsKdDecimalSpinEdit>(f, "FieldLeft")), 20);
    EXPECT_FALSE(f->UpdatePreviewTimer->isActive());
    EXPECT_TRUE(f->JobRequestFromControls().PrinterChoices.Empty());
    // OK after choosing a paper type: the next job asks the printer for it, the margins are reset
    // and the sheets laid out again.
    SetPrinterPropertiesAnswers({[](TPrinterChoices *Choices) {
        Choices->MediaType = QStringLiteral("photographic-glossy");
        return TPrinterPropertiesResult{1, {}};
    }});
    f->PrinterSettingsButtonClick();
    EXPECT_EQ(f->JobRequestFromControls().PrinterChoices.MediaType, QStringLiteral("photographic-glossy"));
    EXPECT_NEAR(TFormPrint::FieldValue(Find<TsKdDecimalSpinEdit>(f, "FieldLeft")), StripMm, 1e-4);
    EXPECT_TRUE(f->UpdatePreviewTimer->isActive());
    // A dialog that cannot be shown is reported, with the reason on its own line.
    SetMessageBoxAnswers({IDOK});
    SetPrinterPropertiesAnswers({[](TPrinterChoices *) { return TPrinterPropertiesResult{0, QStringLiteral("gone")}; }});
    f->PrinterSettingsButtonClick();
    ASSERT_EQ(AnsweredMessageBoxes().size(), 1u);
    EXPECT_EQ(AnsweredMessageBoxes()[0].Text, MSG_NO_SETTINGS_PRINTER + QStringLiteral("\r\ngone"));
    EXPECT_EQ(AnsweredMessageBoxes()[0].Flags, unsigned(MB_ICONINFORMATION));
}

TEST_F(FormPrintPrinterTest, PrintButtonPrintsEverySheetAndSavesTheSettings)
{
    TFormPrint *f = OpenLoaded();
    f->show();
    Find<TsKdDecimalSpinEdit>(f, "CalendarsEdit")->SetValue(3);
    Find<TOwnerDrawComboBox>(f, "FormatsBox")->setCurrentIndex(Find<TOwnerDrawComboBox>(f, "FormatsBox")->findText(QStringLiteral("A4")));
    Find<TOwnerDrawComboBox>(f, "PositionBox")->setCurrentIndex(2);
    const QList<int> before = CupsTestServer::JobIds();
    f->PrintButtonClick();
    EXPECT_TRUE(AnsweredMessageBoxes().empty());
    EXPECT_FALSE(f->isVisible());
    EXPECT_EQ(f->result(), 2);
    QString error;
    const QString pdf = CupsTestServer::WaitForNewJobPdf(before, &error);
    ASSERT_FALSE(pdf.isEmpty()) << error.toStdString();
    CupsTestServer::TPdfInfo info;
    ASSERT_TRUE(CupsTestServer::PdfInfo(pdf, &info));
    EXPECT_EQ(info.Pages, 3);
    EXPECT_EQ(info.Title, QStringLiteral("portrait.png")) << "the job is named after the picture";
    EXPECT_NEAR(info.Width, 595, 1);
    EXPECT_NEAR(info.Height, 842, 1);
    TRegistry r;
    ASSERT_TRUE(OpenSettingsKey(&r));
    qint32 position = -1;
    ASSERT_TRUE(r.ReadInteger(QStringLiteral("PrintDlg_Position"), position));
    EXPECT_EQ(position, 2);
}

// The properties window of the photo queue shows the four options it offers, with our words for
// their values; what is chosen there goes with the printed job, and is remembered for that printer.
TEST_F(FormPrintPrinterTest, ThePrintersOwnOptionsGoWithTheJobAndAreRemembered)
{
    const QString photo = CupsTestServer::PhotoQueue();
    ASSERT_FALSE(photo.isEmpty()) << "ORVO_CUPS_PHOTO_QUEUE is not set";

    // The window itself, on what the server says of the queue; a remembered value the queue no
    // longer offers shows as the printer's default.
    TFormPrinterOptions window;
    TPrinterChoices remembered;
    remembered.MediaType = QStringLiteral("photographic-matte");
    remembered.Quality = QStringLiteral("ultra");
    window.Load(photo, ReadQueueOptions(photo), true, remembered);
    const auto entries = [](const QComboBox *Box) {
        QStringList texts;
        for (int i = 0; i < Box->count(); ++i)
            texts << Box->itemText(i);
        return texts;
    };
    // The built-in words are Russian.
    EXPECT_EQ(entries(window.MediaTypeBox),
              (QStringList{QStringLiteral("Как задано в принтере"), QStringLiteral("Обычная бумага"),
                           QStringLiteral("Глянцевая фотобумага"), QStringLiteral("Матовая фотобумага"),
                           QStringLiteral("Художественная бумага")}));
    EXPECT_EQ(entries(window.QualityBox), (QStringList{QStringLiteral("Как задано в принтере"), QStringLiteral("Черновое"),
                                                      QStringLiteral("Обычное"), QStringLiteral("Высокое")}));
    EXPECT_EQ(entries(window.TrayBox), (QStringList{QStringLiteral("Как задано в принтере"),
                                                   QStringLiteral("Основной лоток"), QStringLiteral("Лоток для фотобумаги")}));
    EXPECT_EQ(window.MediaTypeBox->currentText(), QStringLiteral("Матовая фотобумага"));
    EXPECT_EQ(window.QualityBox->currentIndex(), 0);
    EXPECT_TRUE(window.LabelNoOptions->isHidden());
    window.MediaTypeBox->setCurrentIndex(window.MediaTypeBox->findData(QStringLiteral("photographic-glossy")));
    window.QualityBox->setCurrentIndex(window.QualityBox->findData(QStringLiteral("high")));
    window.TrayBox->setCurrentIndex(window.TrayBox->findData(QStringLiteral("photo")));
    const TPrinterChoices chosen = window.Choices();
    EXPECT_EQ(chosen.MediaType, QStringLiteral("photographic-glossy"));
    EXPECT_EQ(chosen.Quality, QStringLiteral("high"));
    EXPECT_EQ(chosen.Tray, QStringLiteral("photo"));
    EXPECT_TRUE(chosen.ColorMode.isEmpty());
    // A queue that offers none of them shows only the note.
    TQueueOptions none;
    none.Known = true;
    window.Load(QStringLiteral("Plain"), none, false, remembered);
    EXPECT_FALSE(window.LabelNoOptions->isHidden());
    EXPECT_TRUE(window.MediaTypeBox->isHidden() && window.QualityBox->isHidden() && window.TrayBox->isHidden()
                && window.ColorModeBox->isHidden());
    EXPECT_TRUE(window.Choices().MediaType.isEmpty());
    EXPECT_TRUE(window.BorderlessBox->isHidden());
    EXPECT_FALSE(window.Choices().Borderless);

    // The dialog: the photo queue chosen, its properties confirmed with the window's choices, a print.
    TFormPrint *f = OpenLoaded();
    f->show();
    Find<TOwnerDrawComboBox>(f, "PrintersBox")->setCurrentIndex(Find<TOwnerDrawComboBox>(f, "PrintersBox")->findText(photo));
    f->PrintersBoxChange(Find<TOwnerDrawComboBox>(f, "PrintersBox"));
    Find<TOwnerDrawComboBox>(f, "FormatsBox")->setCurrentIndex(Find<TOwnerDrawComboBox>(f, "FormatsBox")->findText(QStringLiteral("A4")));
    // The photo queue's A4 has 1/8 inch strips, unless printed borderless.
    EXPECT_NEAR(double(Find<TsKdDecimalSpinEdit>(f, "FieldLeft")->MinValue()), 3.175, 1e-3);
    SetPrinterPropertiesAnswers({[chosen](TPrinterChoices *Choices) {
        *Choices = chosen;
        Choices->Borderless = true;
        return TPrinterPropertiesResult{1, {}};
    }});
    f->PrinterSettingsButtonClick();
    EXPECT_EQ(double(Find<TsKdDecimalSpinEdit>(f, "FieldLeft")->MinValue()), 0);
    const QList<int> before = CupsTestServer::JobIds();
    f->PrintButtonClick();
    EXPECT_TRUE(AnsweredMessageBoxes().empty());
    QString error;
    ASSERT_FALSE(CupsTestServer::WaitForNewJobPdf(before, &error).isEmpty()) << error.toStdString();
    QList<int> added = CupsTestServer::JobIds();
    for (int id : before)
        added.removeAll(id);
    ASSERT_EQ(added.size(), 1);
    const QMap<QString, QString> attributes = CupsTestServer::JobAttributes(added.first());
    EXPECT_EQ(attributes.value(QStringLiteral("print-quality")), QStringLiteral("high"));
    // The paper and the tray as the queue's driver got them.
    const QMap<QString, QString> driver = CupsTestServer::JobDriverOptions(added.first());
    EXPECT_EQ(driver.value(QStringLiteral("MediaType")), QStringLiteral("Glossy"));
    EXPECT_EQ(driver.value(QStringLiteral("InputSlot")), QStringLiteral("Photo"));
    // The borderless A4 of the queue's PPD, as the filters were given it.
    QFile options(QDir(CupsTestServer::PdfFolder()).filePath(QStringLiteral("job_%1.options").arg(added.first())));
    ASSERT_TRUE(options.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(options.readAll()).contains(QStringLiteral("PageSize=A4.Fullbleed")));
    // Remembered for this printer with the settings.
    TRegistry r;
    ASSERT_TRUE(OpenSettingsKey(&r));
    QString stored;
    ASSERT_TRUE(r.ReadString(QStringLiteral("PrintDlg_PrinterOptions_") + photo, stored));
    EXPECT_EQ(stored, QStringLiteral("media-type=photographic-glossy;print-quality=high;media-source=photo;borderless=1"));
}

// A printer of a small gamut, made here: sRGB's saturated blue lies outside it.
QByteArray SmallGamutProfile()
{
    const cmsCIExyY white{0.3457, 0.3585, 1.0};
    const cmsCIExyYTRIPLE primaries{{0.60, 0.34, 1.0}, {0.32, 0.55, 1.0}, {0.17, 0.12, 1.0}};
    cmsToneCurve *gamma = cmsBuildGamma(nullptr, 2.2);
    cmsToneCurve *curves[3] = {gamma, gamma, gamma};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(gamma);
    cmsSetDeviceClass(profile, cmsSigOutputClass);
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    QByteArray icc(qsizetype(size), '\0');
    cmsSaveProfileToMem(profile, icc.data(), &size);
    cmsCloseProfile(profile);
    return icc;
}

// Sheet seen through Little CMS's proofing transform of sRGB sheets for the printer of Icc,
// relative colorimetric with black-point compensation, paper white not simulated.
QImage Proofed(const QImage &Sheet, const QByteArray &Icc)
{
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE printer = cmsOpenProfileFromMem(Icc.constData(), cmsUInt32Number(Icc.size()));
    cmsHTRANSFORM proof = cmsCreateProofingTransform(srgb, TYPE_RGB_8, srgb, TYPE_RGB_8, printer, INTENT_RELATIVE_COLORIMETRIC,
                                                     INTENT_RELATIVE_COLORIMETRIC,
                                                     cmsFLAGS_SOFTPROOFING | cmsFLAGS_BLACKPOINTCOMPENSATION);
    QImage out = Sheet.convertToFormat(QImage::Format_RGB888);
    for (int y = 0; y < out.height(); ++y)
        cmsDoTransform(proof, out.scanLine(y), out.scanLine(y), cmsUInt32Number(out.width()));
    cmsDeleteTransform(proof);
    cmsCloseProfile(printer);
    cmsCloseProfile(srgb);
    return out.convertToFormat(QImage::Format_RGB32);
}

int LargestDifference(const QImage &A, const QImage &B)
{
    if (A.size() != B.size())
        return 256;
    int largest = 0;
    for (int y = 0; y < A.height(); ++y)
        for (int x = 0; x < A.width(); ++x) {
            const QRgb a = A.pixel(x, y), b = B.pixel(x, y);
            largest = std::max({largest, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                std::abs(qBlue(a) - qBlue(b))});
        }
    return largest;
}

// The printer profile is chosen in the printer's window per media type, remembered with the
// printer, proofs the preview, and goes with the print and with a save.
TEST_F(FormPrintPrinterTest, APrinterProfileOfThePaperProofsThePreviewAndGoesWithTheJob)
{
    const QString photo = CupsTestServer::PhotoQueue();
    const QByteArray small = SmallGamutProfile();
    // A name with the characters the remembered value separates with, and a blank.
    ASSERT_TRUE(QDir(Dir.path()).mkpath(QStringLiteral("icc")));
    const QString smallFile = Dir.filePath(QStringLiteral("icc/glossy;paper=small ä.icc"));
    {
        QFile file(smallFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(small);
    }
    const QString a98 = QStringLiteral("/usr/share/color/icc/ghostscript/a98.icc");

    // The window: the glossy paper's profile shows with the glossy paper, the matte paper has its own.
    TPrinterChoices remembered;
    remembered.MediaType = QStringLiteral("photographic-glossy");
    remembered.ProfileFiles[remembered.MediaType] = {smallFile, TRenderingIntent::Perceptual, false};
    TFormPrinterOptions window;
    window.SetProfileFolders({Dir.filePath(QStringLiteral("icc"))});
    window.Load(photo, ReadQueueOptions(photo), true, remembered);
    ASSERT_EQ(window.ProfileBox->count(), 2); // none, and the one profile of the folder
    EXPECT_EQ(window.ProfileBox->currentData().toString(), smallFile);
    EXPECT_EQ(window.IntentBox->currentIndex(), 0);
    EXPECT_FALSE(window.BpcBox->isChecked());
    window.MediaTypeBox->setCurrentIndex(window.MediaTypeBox->findData(QStringLiteral("photographic-matte")));
    EXPECT_EQ(window.ProfileBox->currentIndex(), 0);
    EXPECT_FALSE(window.IntentBox->isEnabled());
    EXPECT_TRUE(window.ChooseProfileFile(QStringLiteral("/usr/share/color/icc/ghostscript/default_cmyk.icc"))
                    .contains(QStringLiteral("not for an RGB printer")));
    EXPECT_EQ(window.ProfileBox->currentIndex(), 0);
    EXPECT_TRUE(window.ChooseProfileFile(a98).isEmpty());
    EXPECT_EQ(window.ProfileBox->currentText(), QStringLiteral("Artifex Software A98 ICC Profile"));
    window.IntentBox->setCurrentIndex(3);
    window.MediaTypeBox->setCurrentIndex(window.MediaTypeBox->findData(QStringLiteral("photographic-glossy")));
    EXPECT_EQ(window.ProfileBox->currentData().toString(), smallFile);
    const TPrinterChoices edited = window.Choices();
    ASSERT_EQ(edited.ProfileFiles.size(), 2u);
    EXPECT_EQ(edited.ProfileFiles.at(QStringLiteral("photographic-matte")).File, a98);
    EXPECT_EQ(edited.ProfileFiles.at(QStringLiteral("photographic-matte")).Intent, TRenderingIntent::AbsoluteColorimetric);
    // Remembered and read back whole.
    const TPrinterChoices back = PrinterChoicesFromKey(PrinterChoicesKey(edited));
    ASSERT_EQ(back.ProfileFiles.size(), 2u);
    for (const auto &[media, profile] : edited.ProfileFiles) {
        SCOPED_TRACE(media.toStdString());
        EXPECT_EQ(back.ProfileFiles.at(media).File, profile.File);
        EXPECT_EQ(back.ProfileFiles.at(media).Intent, profile.Intent);
        EXPECT_EQ(back.ProfileFiles.at(media).Bpc, profile.Bpc);
    }
    EXPECT_TRUE(back.Other.isEmpty());

    // The dialog, on a picture of full blue: without a profile there is nothing to proof with.
    QImage blue(800, 1200, QImage::Format_RGB32);
    blue.fill(QColor(0, 0, 255));
    ASSERT_TRUE(blue.save(Dir.filePath(QStringLiteral("blue.png"))));
    Form = std::make_unique<TFormPrint>(nullptr, QStringList{Dir.filePath(QStringLiteral("blue.png"))});
    Form->TimerStartTimer();
    TFormPrint *f = Form.get();
    f->show();
    Find<TOwnerDrawComboBox>(f, "PrintersBox")->setCurrentIndex(Find<TOwnerDrawComboBox>(f, "PrintersBox")->findText(photo));
    f->PrintersBoxChange(Find<TOwnerDrawComboBox>(f, "PrintersBox"));
    EXPECT_FALSE(Find<QCheckBox>(f, "SoftProofBox")->isEnabled());
    SetPrinterPropertiesAnswers({[smallFile](TPrinterChoices *Choices) {
        Choices->MediaType = QStringLiteral("photographic-glossy");
        Choices->ProfileFiles[Choices->MediaType] = {smallFile, TRenderingIntent::RelativeColorimetric, true};
        return TPrinterPropertiesResult{1, {}};
    }});
    f->PrinterSettingsButtonClick();
    f->DrawPages(dpPreview);
    ASSERT_TRUE(Find<QCheckBox>(f, "SoftProofBox")->isEnabled());
    EXPECT_FALSE(Find<QCheckBox>(f, "GamutWarningBox")->isEnabled());
    const QImage plain = Find<TPreviewView>(f, "Image32")->Bitmap().convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(plain.isNull());
    Find<QCheckBox>(f, "SoftProofBox")->setChecked(true);
    const QImage proofed = Find<TPreviewView>(f, "Image32")->Bitmap().convertToFormat(QImage::Format_RGB32);
    EXPECT_LE(LargestDifference(proofed, Proofed(plain, small)), 1);
    EXPECT_GT(LargestDifference(proofed, plain), 10);
    // The gamut warning marks the blue copy, which this printer cannot reach, and not the paper.
    ASSERT_TRUE(Find<QCheckBox>(f, "GamutWarningBox")->isEnabled());
    Find<QCheckBox>(f, "GamutWarningBox")->setChecked(true);
    const QImage marked = Find<TPreviewView>(f, "Image32")->Bitmap().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(marked.pixel(marked.width() / 2, marked.height() / 2), qRgb(128, 128, 128));
    EXPECT_EQ(marked.pixel(2, 2), proofed.pixel(2, 2));
    EXPECT_NE(marked.pixel(2, 2), qRgb(128, 128, 128));
    Find<QCheckBox>(f, "SoftProofBox")->setChecked(false);
    EXPECT_EQ(Find<TPreviewView>(f, "Image32")->Bitmap().convertToFormat(QImage::Format_RGB32), plain);

    // A save is written in the printer's profile: the PDF names it as its output intent.
    const QString saved = Dir.filePath(QStringLiteral("for-the-lab.pdf"));
    SetSaveDialogAnswers({{saved, 0}});
    QTimer closer;
    closer.setInterval(20);
    QObject::connect(&closer, &QTimer::timeout, [] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *notice = qobject_cast<TFormFinalSave *>(w); notice && notice->isVisible())
                notice->reject();
    });
    closer.start();
    f->SavePDFItemClick(Find<QAction>(f, "SavePDFItem"));
    closer.stop();
    QFile pdf(saved);
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    const QByteArray document = pdf.readAll();
    EXPECT_TRUE(document.contains("/OutputIntents [<< /Type /OutputIntent /S /GTS_PDFX"));
    EXPECT_TRUE(document.contains(small));

    // The next run knows the profile of the printer's paper; its print asks the printer not to
    // convert again, and the document it sends names the profile too.
    f = OpenLoaded();
    f->show();
    Find<TOwnerDrawComboBox>(f, "PrintersBox")->setCurrentIndex(Find<TOwnerDrawComboBox>(f, "PrintersBox")->findText(photo));
    f->PrintersBoxChange(Find<TOwnerDrawComboBox>(f, "PrintersBox"));
    EXPECT_TRUE(Find<QCheckBox>(f, "SoftProofBox")->isEnabled());
    const QList<int> before = CupsTestServer::JobIds();
    f->PrintButtonClick();
    EXPECT_TRUE(AnsweredMessageBoxes().empty());
    QString error;
    const QString printed = CupsTestServer::WaitForNewJobPdf(before, &error);
    ASSERT_FALSE(printed.isEmpty()) << error.toStdString();
    QList<int> added = CupsTestServer::JobIds();
    for (int id : before)
        added.removeAll(id);
    ASSERT_EQ(added.size(), 1);
    const QMap<QString, QString> attributes = CupsTestServer::JobAttributes(added.first());
    EXPECT_EQ(attributes.value(QStringLiteral("cm-calibration")), QStringLiteral("true"));
    EXPECT_EQ(CupsTestServer::JobDriverOptions(added.first()).value(QStringLiteral("MediaType")), QStringLiteral("Glossy"));

    // A profile gone since it was chosen stops the print with its reason; nothing is sent.
    ASSERT_TRUE(QFile::remove(smallFile));
    f = OpenLoaded();
    f->show();
    Find<TOwnerDrawComboBox>(f, "PrintersBox")->setCurrentIndex(Find<TOwnerDrawComboBox>(f, "PrintersBox")->findText(photo));
    f->PrintersBoxChange(Find<TOwnerDrawComboBox>(f, "PrintersBox"));
    EXPECT_FALSE(Find<QCheckBox>(f, "SoftProofBox")->isEnabled());
    const QList<int> still = CupsTestServer::JobIds();
    SetMessageBoxAnswers({IDOK});
    f->PrintButtonClick();
    ASSERT_EQ(AnsweredMessageBoxes().size(), 1u);
    EXPECT_TRUE(AnsweredMessageBoxes().front().Text.contains(QDir::toNativeSeparators(smallFile)));
    EXPECT_EQ(CupsTestServer::JobIds(), still);
    EXPECT_TRUE(f->isVisible());
}

// Crop marks that reach into the printer's unprintable strips would be cut off on paper: the
// warning line says so until the margins leave room for them.
TEST_F(FormPrintPrinterTest, CropMarksInTheUnprintableStripsAreWarnedAbout)
{
    const QString marksCut = QStringLiteral("Маркеры обрезки попадают на непечатаемые края принтера и будут обрезаны: "
                                            "увеличьте поля.");
    struct Row
    {
        const char *Name;
        int Markers;
        double Margins; // all four, millimetres (the strips are 6.35 mm)
        bool Warned;
    };
    const Row rows[] = {
        {"no marks", 0, StripMm, false},
        {"5 mm marks from the strips' edge", 1, StripMm, true},
        {"5 mm marks with room", 1, 12, false},
        {"crosses close to the strips", 2, 8, true},
        {"lines through the spacing", 3, 9, true},
        {"lines with room", 3, 12, false},
    };
    TFormPrint *f = OpenLoaded();
    f->show();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.Name);
        Find<QComboBox>(f, "MarkersBox")->setCurrentIndex(row.Markers);
        for (TsKdDecimalSpinEdit *field : {Find<TsKdDecimalSpinEdit>(f, "FieldLeft"), Find<TsKdDecimalSpinEdit>(f, "FieldTop"), Find<TsKdDecimalSpinEdit>(f, "FieldRight"), Find<TsKdDecimalSpinEdit>(f, "FieldBottom")})
            field->SetValue(row.Margins);
        f->DrawPages(dpPreview);
        EXPECT_EQ(Find<QLabel>(f, "WarningPanel")->isVisible(), row.Warned);
        if (row.Warned) {
            EXPECT_EQ(Find<QLabel>(f, "WarningPanel")->text(), marksCut);
        }
        // A warning, not a stop: printing stays possible.
        EXPECT_TRUE(Find<QPushButton>(f, "PrintButton")->isEnabled());
    }
    // The full-page queue has no strips: only marks off the paper are cut.
    Find<TOwnerDrawComboBox>(f, "PrintersBox")->setCurrentIndex(Find<TOwnerDrawComboBox>(f, "PrintersBox")->findText(CupsTestServer::Queue()));
    f->PrintersBoxChange(Find<TOwnerDrawComboBox>(f, "PrintersBox"));
    Find<QComboBox>(f, "MarkersBox")->setCurrentIndex(1);
    for (TsKdDecimalSpinEdit *field : {Find<TsKdDecimalSpinEdit>(f, "FieldLeft"), Find<TsKdDecimalSpinEdit>(f, "FieldTop"), Find<TsKdDecimalSpinEdit>(f, "FieldRight"), Find<TsKdDecimalSpinEdit>(f, "FieldBottom")})
        field->SetValue(6);
    f->DrawPages(dpPreview);
    EXPECT_FALSE(Find<QLabel>(f, "WarningPanel")->isVisible());
    // ... and the warning blames the paper's edge, not a strip this printer does not have.
    for (TsKdDecimalSpinEdit *field : {Find<TsKdDecimalSpinEdit>(f, "FieldLeft"), Find<TsKdDecimalSpinEdit>(f, "FieldTop"), Find<TsKdDecimalSpinEdit>(f, "FieldRight"), Find<TsKdDecimalSpinEdit>(f, "FieldBottom")})
        field->SetValue(2);
    f->DrawPages(dpPreview);
    EXPECT_TRUE(Find<QLabel>(f, "WarningPanel")->isVisible());
    EXPECT_EQ(Find<QLabel>(f, "WarningPanel")->text(),
              QStringLiteral("Маркеры обрезки выходят за край бумаги и не будут напечатаны: увеличьте поля."));
    EXPECT_TRUE(Find<QPushButton>(f, "PrintButton")->isEnabled());
}

// The same warnings for a list of pictures, which name the picture when the lost marks are its
// alone; and an index sheet's grid that does not fit says so.
TEST_F(FormPrintPrinterTest, AListsCropMarksAndGridThatDoNotFitAreWarnedAbout)
{
    QStringList files;
    for (const char *name : {"a.png", "b.png"}) {
        QImage image(1200, 800, QImage::Format_RGB32);
        image.fill(QColor(200, 60, 40));
        files << Dir.filePath(QLatin1String(name));
        ASSERT_TRUE(image.save(files.back()));
    }
    Form = std::make_unique<TFormPrint>(nullptr, QStringList{QStringLiteral("--open"), files[0], files[1]});
    TFormPrint *f = Form.get();
    f->show();
    f->TimerStartTimer();
    ASSERT_NO_FATAL_FAILURE(WaitForPictures(f));
    ASSERT_TRUE(f->SeveralPictures());
    ASSERT_EQ(Find<TOwnerDrawComboBox>(f, "PrintersBox")->currentText(), CupsTestServer::MarginsQueue());
    auto *formats = Find<TOwnerDrawComboBox>(f, "FormatsBox");
    formats->setCurrentIndex(formats->findText(QStringLiteral("A4")));
    Find<QComboBox>(f, "OrientationBox")->setCurrentIndex(1);
    auto *list = Find<QListWidget>(f, "PicturesList");
    auto *warning = Find<QLabel>(f, "WarningPanel");
    const auto margins = [f](double Mm) {
        for (const char *name : {"FieldLeft", "FieldTop", "FieldRight", "FieldBottom"})
            Find<TsKdDecimalSpinEdit>(f, name)->SetValue(Mm);
    };

    // Each picture one copy at a size of its own, each on a sheet of its own, in the middle of
    // the printable area (197.3 × 284.3 mm with the margins at the strips, 6.35 mm). A copy of
    // 190 × 280 mm leaves 3.65 mm on each side and 2.15 above and below: its edges are 10 and 8.5
    // mm from the paper's, so 5 mm marks end in the strips. One of 150 × 200 mm leaves room.
    const QString both = QStringLiteral("Маркеры обрезки попадают на непечатаемые края принтера и будут обрезаны: "
                                        "увеличьте поля.");
    const QString bAlone = QStringLiteral("Маркеры обрезки изображения b.png попадают на непечатаемые края "
                                          "принтера и будут обрезаны: увеличьте поля.");
    const QString bOffPaper = QStringLiteral("Маркеры обрезки изображения b.png выходят за край бумаги и не будут "
                                             "напечатаны: увеличьте поля.");
    struct Row
    {
        const char *Name;
        bool RemoveFirst; // the list is b.png alone from this row on
        int Markers;
        int Width, Height; // the print size, millimetres
        double Spacing;    // millimetres: lines run that far beyond a copy
        QString Warning;   // empty: none shown
    };
    const Row rows[] = {
        {"no marks", false, 0, 190, 280, 3, QString()},
        {"both pictures' marks in the strips", false, 1, 190, 280, 3, both},
        {"marks with room", false, 1, 150, 200, 3, QString()},
        {"one picture's marks in the strips", true, 1, 190, 280, 3, bAlone},
        {"lines through the spacing into the strips", true, 3, 190, 280, 5, bAlone},
        {"lines through the spacing beyond the paper", true, 3, 190, 280, 15, bOffPaper},
    };
    margins(StripMm);
    auto *unit = Find<QComboBox>(f, "CopyUnitBox");
    for (const Row &row : rows) {
        SCOPED_TRACE(row.Name);
        if (row.RemoveFirst && f->JobPictures().Count() == 2) {
            list->clearSelection();
            list->setCurrentRow(0);
            f->RemovePictureButtonClick();
            ASSERT_TRUE(f->SeveralPictures());
        }
        for (int r = 0; r < list->count(); ++r) {
            list->clearSelection();
            list->setCurrentRow(r);
            unit->setCurrentIndex(0);
            emit unit->activated(0);
            Find<TsKdDecimalSpinEdit>(f, "CopyWidthEdit")->SetValue(row.Width);
            Find<TsKdDecimalSpinEdit>(f, "CopyHeightEdit")->SetValue(row.Height);
            Find<TsKdDecimalSpinEdit>(f, "CalendarsEdit")->SetValue(1);
        }
        Find<QComboBox>(f, "MarkersBox")->setCurrentIndex(row.Markers);
        Find<TsKdDecimalSpinEdit>(f, "FieldOffset")->SetValue(row.Spacing);
        f->DrawPages(dpPreview);
        EXPECT_EQ(warning->isVisible(), !row.Warning.isEmpty()) << warning->text().toStdString();
        if (!row.Warning.isEmpty()) {
            EXPECT_EQ(warning->text(), row.Warning);
        }
        EXPECT_TRUE(Find<QPushButton>(f, "PrintButton")->isEnabled());
    }

    // An index sheet of one column and 50 rows: 49 spacings of 5 mm and 50 caption lines are
    // more than the 284 mm of the printable height.
    Find<QComboBox>(f, "MarkersBox")->setCurrentIndex(0);
    auto *mode = Find<QComboBox>(f, "PicturesModeBox");
    mode->setCurrentIndex(1);
    emit mode->activated(1);
    margins(StripMm);
    Find<TsKdDecimalSpinEdit>(f, "FieldOffset")->SetValue(5);
    Find<QSpinBox>(f, "ContactColumnsEdit")->setValue(1);
    Find<QSpinBox>(f, "ContactRowsEdit")->setValue(50);
    f->DrawPages(dpPreview);
    EXPECT_TRUE(warning->isVisible());
    EXPECT_EQ(warning->text(), QStringLiteral("Сетка 1 × 50 изображений с подписями не помещается на бумагу: уменьшите "
                                              "число столбцов или строк, поля или выберите бумагу больше."));
    EXPECT_FALSE(Find<QPushButton>(f, "PrintButton")->isEnabled());
}

// Before the picture has loaded the buttons show what is there: a printer, so print and its
// properties can be used (a print then waits for the picture).
TEST_F(FormPrintPrinterTest, BeforeThePictureHasLoadedThePrinterIsThere)
{
    QImage image(800, 1200, QImage::Format_RGB32);
    image.fill(QColor(40, 90, 200));
    const QString path = Dir.filePath(QStringLiteral("portrait.png"));
    ASSERT_TRUE(image.save(path));
    Form = std::make_unique<TFormPrint>(nullptr, QStringList{path});
    TFormPrint *f = Form.get();
    ASSERT_FALSE(f->PictureLoaded());
    EXPECT_EQ(Find<TOwnerDrawComboBox>(f, "PrintersBox")->currentText(), CupsTestServer::MarginsQueue());
    EXPECT_TRUE(Find<QPushButton>(f, "PrintButton")->isEnabled());
    EXPECT_TRUE(Find<QPushButton>(f, "PrinterSettingsButton")->isEnabled());
    EXPECT_TRUE(Find<QPushButton>(f, "SaveAsButton")->isEnabled());
    const QList<int> before = CupsTestServer::JobIds();
    f->PrintButtonClick();
    EXPECT_TRUE(AnsweredMessageBoxes().empty());
    EXPECT_TRUE(f->PictureLoaded());
    QString error;
    EXPECT_FALSE(CupsTestServer::WaitForNewJobPdf(before, &error).isEmpty()) << error.toStdString();
}

// A paper the printer has not and that it takes no custom sizes for: Print asks first, naming the
// nearest paper it has; No leaves the dialog as it was with nothing printed, Yes prints on it.
TEST_F(FormPrintPrinterTest, PaperThePrinterLacksIsPrintedOnlyWhenTheUserAgrees)
{
    ASSERT_FALSE(CupsTestServer::FixedQueue().isEmpty()) << "ORVO_CUPS_FIXED_QUEUE is not set: the test server is older than its tests";
    TFormPrint *f = OpenLoaded();
    f->show();
    Find<TOwnerDrawComboBox>(f, "PrintersBox")->setCurrentIndex(Find<TOwnerDrawComboBox>(f, "PrintersBox")->findText(CupsTestServer::FixedQueue()));
    f->PrintersBoxChange(Find<TOwnerDrawComboBox>(f, "PrintersBox"));
    Find<TOwnerDrawComboBox>(f, "FormatsBox")->setCurrentIndex(Find<TOwnerDrawComboBox>(f, "FormatsBox")->findText(QStringLiteral("A6")));
    ASSERT_GE(Find<TOwnerDrawComboBox>(f, "FormatsBox")->currentIndex(), 0);
    const QList<int> before = CupsTestServer::JobIds();

    SetMessageBoxAnswers({IDNO});
    f->PrintButtonClick();
    ASSERT_EQ(AnsweredMessageBoxes().size(), 1u);
    const TAnsweredBox asked = AnsweredMessageBoxes()[0];
    EXPECT_EQ(asked.Flags, unsigned(MB_YESNO | MB_ICONEXCLAMATION));
    // A6 is 105 × 148 mm; of A3, A4 and Letter the queue's Letter is the nearest.
    for (const QString &part : {CupsTestServer::FixedQueue(), QStringLiteral("A6"), QStringLiteral("105 × 148 mm"),
                                QStringLiteral("Letter (8.5 × 11 in)")})
        EXPECT_TRUE(asked.Text.contains(part)) << part.toStdString() << " in " << asked.Text.toStdString();
    EXPECT_TRUE(f->isVisible());
    EXPECT_NE(f->result(), 2);
    EXPECT_EQ(CupsTestServer::JobIds(), before);

    ClearMessageBoxAnswers();
    SetMessageBoxAnswers({IDYES});
    f->PrintButtonClick();
    EXPECT_EQ(AnsweredMessageBoxes().size(), 1u);
    EXPECT_EQ(f->result(), 2);
    QString error;
    const QString pdf = CupsTestServer::WaitForNewJobPdf(before, &error);
    ASSERT_FALSE(pdf.isEmpty()) << error.toStdString();
    CupsTestServer::TPdfInfo info;
    ASSERT_TRUE(CupsTestServer::PdfInfo(pdf, &info));
    EXPECT_NEAR(info.Width, 612, 1);
    EXPECT_NEAR(info.Height, 792, 1);
}

// The strips are those of the chosen paper on the printer: the fixed queue prints A4 to the edge
// and keeps 0.5 inch (12.7 mm) round A3. Choosing the paper moves the margins' lower limits.
TEST_F(FormPrintPrinterTest, TheMarginMinimumsAreThoseOfTheChosenPaper)
{
    ASSERT_FALSE(CupsTestServer::FixedQueue().isEmpty()) << "ORVO_CUPS_FIXED_QUEUE is not set: the test server is older than its tests";
    TFormPrint *f = OpenLoaded();
    f->show();
    Find<TOwnerDrawComboBox>(f, "PrintersBox")->setCurrentIndex(Find<TOwnerDrawComboBox>(f, "PrintersBox")->findText(CupsTestServer::FixedQueue()));
    f->PrintersBoxChange(Find<TOwnerDrawComboBox>(f, "PrintersBox"));
    const struct
    {
        const char *Format;
        double Strip;      // millimetres, each edge
        const char *Shown; // the margins start again from it, in whole millimetres
    } rows[] = {{"A4", 0, "0"}, {"A3", 12.7, "13"}, {"A4", 0, "0"}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.Format);
        Find<TOwnerDrawComboBox>(f, "FormatsBox")->setCurrentIndex(Find<TOwnerDrawComboBox>(f, "FormatsBox")->findText(QLatin1String(row.Format)));
        f->FormatsBoxChange(Find<TOwnerDrawComboBox>(f, "FormatsBox"));
        for (TsKdDecimalSpinEdit *field : {Find<TsKdDecimalSpinEdit>(f, "FieldLeft"), Find<TsKdDecimalSpinEdit>(f, "FieldTop"), Find<TsKdDecimalSpinEdit>(f, "FieldRight"), Find<TsKdDecimalSpinEdit>(f, "FieldBottom")}) {
            EXPECT_NEAR(double(field->MinValue()), row.Strip, 1e-3);
            EXPECT_EQ(field->Text(), QLatin1String(row.Shown)) << field->objectName().toStdString();
        }
    }
}

} // namespace

// A list of two pictures printed on the inset queue: the job is named after the first and how
// many more, and the spooler's PDF holds the sheets of the command's dry run for the same queue,
// each picture's colour in each of its cells.
TEST_F(FormPrintPrinterTest, AListOfPicturesPrintsAsTheCommandLaysItOutForTheQueue)
{
    const QColor colours[] = {QColor(220, 30, 30), QColor(40, 60, 210)};
    QStringList files;
    for (int i = 0; i < 2; ++i) {
        QImage image(i == 0 ? 1200 : 800, i == 0 ? 800 : 1200, QImage::Format_RGB32);
        image.fill(colours[i]);
        files << Dir.filePath(i == 0 ? QStringLiteral("red.png") : QStringLiteral("blue.png"));
        ASSERT_TRUE(image.save(files.back()));
    }
    Form = std::make_unique<TFormPrint>(nullptr, QStringList{QStringLiteral("--open"), files[0], files[1]});
    TFormPrint *f = Form.get();
    f->show();
    f->TimerStartTimer();
    ASSERT_NO_FATAL_FAILURE(WaitForPictures(f));
    ASSERT_TRUE(f->SeveralPictures());
    auto *formats = Find<TOwnerDrawComboBox>(f, "FormatsBox");
    formats->setCurrentIndex(formats->findText(QStringLiteral("A4")));
    Find<QComboBox>(f, "DpiBox")->setCurrentIndex(0);
    Find<QComboBox>(f, "OrientationBox")->setCurrentIndex(1);
    Find<QComboBox>(f, "MarkersBox")->setCurrentIndex(0);
    Find<TsKdDecimalSpinEdit>(f, "FieldOffset")->SetValue(3);
    // Three 10 × 15 cm of red, two of blue (the size the list starts with).
    auto *list = Find<QListWidget>(f, "PicturesList");
    for (int row = 0; row < 2; ++row) {
        list->clearSelection();
        list->setCurrentRow(row);
        Find<TsKdDecimalSpinEdit>(f, "CalendarsEdit")->SetValue(row == 0 ? 3 : 2);
    }
    ASSERT_EQ(f->JobPictures().Entry(0).Copies, 3);
    ASSERT_EQ(f->JobPictures().Entry(1).Copies, 2);

    const QString job = Dir.filePath(QStringLiteral("job.json"));
    {
        QFile out(job);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(QStringLiteral("{\"pictures\": [{\"file\": \"%1\", \"copies\": 3, \"size\": \"10x15cm\"},"
                                 " {\"file\": \"%2\", \"copies\": 2, \"size\": \"10x15cm\"}]}")
                      .arg(files[0], files[1])
                      .toUtf8());
    }
    // The margins as low as the queue's strips, in both.
    const TProgramRun dry = RunProgram(TestPaths::RuntimeBin() + QStringLiteral("/orvoprint-export"),
                                       {QStringLiteral("--job"), job, QStringLiteral("--print=") + CupsTestServer::MarginsQueue(),
                                        QStringLiteral("--format"), QStringLiteral("A4"), QStringLiteral("--dpi"),
                                        QStringLiteral("200"), QStringLiteral("--orientation"), QStringLiteral("portrait"),
                                        QStringLiteral("--margins"), QStringLiteral("0,0,0,0"), QStringLiteral("--spacing"),
                                        QStringLiteral("3"), QStringLiteral("--markers"), QStringLiteral("none"),
                                        QStringLiteral("--dry-run")});
    ASSERT_EQ(dry.Exit, 0) << dry.Err.toStdString();
    const QJsonArray pages = QJsonDocument::fromJson(dry.Out.toUtf8()).object().value(QStringLiteral("pages")).toArray();
    ASSERT_GE(pages.size(), 2) << dry.Out.toStdString();

    const QList<int> before = CupsTestServer::JobIds();
    f->PrintButtonClick();
    EXPECT_TRUE(AnsweredMessageBoxes().empty());
    QString error;
    const QString pdf = CupsTestServer::WaitForNewJobPdf(before, &error);
    ASSERT_FALSE(pdf.isEmpty()) << error.toStdString();
    CupsTestServer::TPdfInfo info;
    ASSERT_TRUE(CupsTestServer::PdfInfo(pdf, &info));
    EXPECT_EQ(info.Title, QStringLiteral("red.png (+1)"));
    ASSERT_EQ(info.Pages, pages.size());
    for (int p = 0; p < pages.size(); ++p) {
        const QImage page = RenderPdfPage(pdf, p + 1, 200, Dir.path());
        ASSERT_FALSE(page.isNull());
        for (const QJsonValue &value : pages[p].toObject().value(QStringLiteral("cells")).toArray()) {
            const QJsonObject c = value.toObject();
            const QJsonArray r = c.value(QStringLiteral("cell")).toArray();
            const QPoint centre(r[0].toInt() + r[2].toInt() / 2, r[1].toInt() + r[3].toInt() / 2);
            const QColor want = colours[c.value(QStringLiteral("entry")).toInt()];
            const QColor got = page.pixelColor(centre);
            EXPECT_TRUE(std::abs(got.red() - want.red()) <= 8 && std::abs(got.green() - want.green()) <= 8
                        && std::abs(got.blue() - want.blue()) <= 8)
                << "sheet " << p + 1 << " at " << centre.x() << "," << centre.y() << ": " << got.name().toStdString();
        }
    }
}
