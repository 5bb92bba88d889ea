#pragma once

#include "ui_DlgFinalSave.h"

#include <QDialog>
#include <QString>

// The notice shown after sheets were saved: it says so and offers to open the saved file in its
// default application or to show it in its folder. Its message and buttons are translated from
// the language file like every window's; its caption is the interface string
// CAPTION_FINAL_SAVE_PRINT.
//
// The controls (Image1, Label1, Button2 "open the file", Button1 "open the folder with the file
// selected", Button3 "close" opening neither) are laid out in DlgFinalSave.ui; this class holds
// what they do.
class TFormFinalSave : public QDialog, public Ui::DlgFinalSave
{
    Q_OBJECT

public:
    explicit TFormFinalSave(QWidget *Owner = nullptr);
    ~TFormFinalSave() override;

    // Full path of the saved file, set by the caller before showing.
    QString FileName;

    void Button1Click();
    void Button2Click();
};
