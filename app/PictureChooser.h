#pragma once

#include <QString>
#include <QStringList>

#include <deque>
#include <vector>

class QWidget;

// The picture chooser of a start without a picture (from the desktop's menu): a standard
// open-file dialog in the user's pictures folder, offering the picture types the loader reads
// (and all files). Returns the chosen file's full path; empty when the user cancelled.
QString ChoosePicture(QWidget *Owner = nullptr);

// Tests answer the next ChoosePicture calls without a window, as a user would: the file chosen
// (a relative name is taken in the current folder), or an empty text for Cancel. Each answered
// call is recorded with what the chooser offered.
struct TShownPictureChooser
{
    QString Caption;
    QStringList NameFilters;
    QString Folder;
};
void SetPictureChooserAnswers(std::deque<QString> Answers);
const std::vector<TShownPictureChooser> &ShownPictureChoosers();
void ClearPictureChooserAnswers();
