#pragma once

#include <QStringList>

#include <deque>

class QWidget;

// The chooser of the pictures to add to a job: a standard open-file dialog that takes several
// files at once, in the user's pictures folder, offering the picture types the loader reads (and
// all files), as the chooser of a start without a picture does. Returns the chosen files' full
// paths in the order the dialog gives them; none when the user cancelled.
QStringList ChoosePictures(QWidget *Owner = nullptr);

// Tests answer the next ChoosePictures calls without a window: the files chosen (relative names
// are taken in the current folder), or an empty list for Cancel.
void SetPicturesChooserAnswers(std::deque<QStringList> Answers);
// How many calls were answered since the answers were last set.
int AnsweredPicturesChoosers();
