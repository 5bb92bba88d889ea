#include "widgets/DlgFinalSave.h"

#include "localization/OrvoLocalization.h"
#include "platform/ShellServices.h"

#include <QLabel>
#include <QPushButton>
#include <QStyle>

TFormFinalSave::TFormFinalSave(QWidget *Owner)
    : QDialog(Owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowCloseButtonHint)
{
    // Deliberately not passed through the language files: only the caption is translated.
    setObjectName(QStringLiteral("FormFinalSave"));
    setWindowTitle(CAPTION_FINAL_SAVE_PRINT);
    QFont SmallFont = font();
    SmallFont.setPointSize(8);
    setFont(SmallFont);
    setFixedSize(359, 118);

    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(8, 16, 35, 35);
    Image1->setAlignment(Qt::AlignCenter);
    Image1->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion, nullptr, this).pixmap(32, 32));

    Label1 = new QLabel(QStringLiteral("Файл успешно сохранен. Хотите открыть его для просмотра?"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(57, 16, 257, 26);
    Label1->setWordWrap(true);
    Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    Button2 = new QPushButton(QStringLiteral("Открыть файл"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setGeometry(8, 72, 169, 37);
    Button1 = new QPushButton(QStringLiteral("Открыть папку с файлом"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(183, 72, 169, 37);
    // Enter right after the window opens opens the file.
    Button2->setDefault(true);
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
