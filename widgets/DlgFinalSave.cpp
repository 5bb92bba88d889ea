#include "widgets/DlgFinalSave.h"

#include "localization/OrvoLocalization.h"
#include "platform/ShellServices.h"
#include "widgets/TranslateForm.h"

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
}

TFormFinalSave::~TFormFinalSave() = default;

void TFormFinalSave::Button1Click()
{
    // Whether a file manager came up is not reported; the notice closes either way.
    if (!FileName.isEmpty())
        ShellServices().RevealFile(FileName);
    done(1);
}

void TFormFinalSave::Button2Click()
{
    if (!FileName.isEmpty())
        ShellServices().OpenFile(FileName);
    done(1);
}
