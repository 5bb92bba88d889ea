#pragma once

#include "layout/JobRequest.h" // TPrinterChoices

#include <QString>

#include <deque>
#include <functional>

class QWidget;

// The printer's own properties: our window of the options the queue offers (media type, print
// quality, tray, colour mode), editing Choices in place when the user confirms with OK.
struct TPrinterPropertiesResult
{
    int Result = 0; // 1 when the user confirmed with OK, else 0
    QString Error;  // why the window could not be shown; empty when it was
};
TPrinterPropertiesResult ShowPrinterProperties(QWidget *Owner, const QString &Queue, TPrinterChoices *Choices);

// Tests answer the next calls without a window: each answer may change the choices as a user
// would in the window, and gives the result. The number of calls answered is counted.
using TPrinterPropertiesAnswer = std::function<TPrinterPropertiesResult(TPrinterChoices *)>;
void SetPrinterPropertiesAnswers(std::deque<TPrinterPropertiesAnswer> Answers);
int PrinterPropertiesShown();
void ClearPrinterPropertiesAnswers();
