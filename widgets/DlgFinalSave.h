#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;

// The notice shown after sheets were saved: it says so and offers to open the saved file in its
// default application or to show it in its folder. Its texts are the same in every language;
// only the caption follows the interface strings.
class TFormFinalSave : public QDialog
{
    Q_OBJECT

public:
    explicit TFormFinalSave(QWidget *Owner = nullptr);
    ~TFormFinalSave() override;

    QLabel *Image1 = nullptr;
    QPushButton *Button1 = nullptr; // open the folder with the file selected
    QPushButton *Button2 = nullptr; // open the file
    QLabel *Label1 = nullptr;
    // Full path of the saved file, set by the caller before showing.
    QString FileName;

    void Button1Click();
    void Button2Click();
};
