#include "widgets/DlgFinalSave.h"

#include "localization/IniLang.h"
#include "localization/OrvoLocalization.h"
#include "platform/ShellServices.h"
#include "widgets/MessageBox.h"
#include "widgets/TranslateForm.h"

#include <QDir>
#include <QPushButton>
#include <QStyle>

TFormFinalSave::TFormFinalSave(QWidget *Owner)
    : QDialog(Owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowCloseButtonHint)
{
    setupUi(this);
    TranslateForm(this);
    // The caption is the program's own, from the interface strings, whatever the file says.
    setWindowTitle(CAPTION_FINAL_SAVE_PRINT);
    Image1->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion, nullptr, this).pixmap(32, 32));
    // Enter right after the window opens opens the file.
    Button2->setFocus();

    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    // Neither: as the close box and Escape do.
    connect(Button3, &QPushButton::clicked, this, &QDialog::reject);
}

TFormFinalSave::~TFormFinalSave() = default;

void TFormFinalSave::Button1Click()
{
    // Without a file manager nothing would come up: the user is told where the file is instead.
    if (!FileName.isEmpty() && !ShellServices().RevealFile(FileName))
        ShowMessageBox(ReadLangString(QStringLiteral("VERSION300"), QStringLiteral("MSG_NO_FILE_MANAGER"),
                                      QStringLiteral("Не удалось показать папку: файловый менеджер не ответил. "
                                                     "Файл сохранён здесь:"))
                           + QStringLiteral("\r\n") + QDir::toNativeSeparators(FileName),
                       MB_ICONINFORMATION);
    done(1);
}

void TFormFinalSave::Button2Click()
{
    if (!FileName.isEmpty())
        ShellServices().OpenFile(FileName);
    done(1);
}
