#pragma once

#include <QString>

#include <deque>
#include <functional>

class QPrinter;
class QWidget;

// The printer's own properties: the platform's page set-up dialog for the selected queue (paper,
// orientation and the like), editing Printer in place so that later jobs use what was chosen.
struct TPrinterPropertiesResult
{
    int Result = 0; // 1 when the user confirmed with OK, else 0
    QString Error;  // why the dialog could not be shown; empty when it was
};
TPrinterPropertiesResult ShowPrinterProperties(QWidget *Owner, QPrinter *Printer);

// Tests answer the next calls without a window: each answer may change the printer as a user
// would in the dialog, and gives the result. The number of calls answered is counted.
using TPrinterPropertiesAnswer = std::function<TPrinterPropertiesResult(QPrinter *)>;
void SetPrinterPropertiesAnswers(std::deque<TPrinterPropertiesAnswer> Answers);
int PrinterPropertiesShown();
void ClearPrinterPropertiesAnswers();
