#include "print_dialog/PrinterPropertiesDialog.h"

#include <QCoreApplication>
#include <QPageSetupDialog>
#include <QPrinter>

namespace {

std::deque<TPrinterPropertiesAnswer> &Answers()
{
    static std::deque<TPrinterPropertiesAnswer> answers;
    return answers;
}

int &ShownCount()
{
    static int count = 0;
    return count;
}

} // namespace

TPrinterPropertiesResult ShowPrinterProperties(QWidget *Owner, QPrinter *Printer)
{
    if (!Answers().empty()) {
        const TPrinterPropertiesAnswer answer = Answers().front();
        Answers().pop_front();
        ++ShownCount();
        return answer ? answer(Printer) : TPrinterPropertiesResult{};
    }
    TPrinterPropertiesResult result;
    if (!Printer) {
        result.Error = QStringLiteral("No printer is selected.");
        return result;
    }
    if (!Printer->isValid()) {
        result.Error = QStringLiteral("The printer \"%1\" cannot be opened.").arg(Printer->printerName());
        return result;
    }
    QPageSetupDialog dialog(Printer, Owner);
    dialog.setObjectName(QStringLiteral("PrinterPropertiesWindow"));
    result.Result = dialog.exec() == QDialog::Accepted ? 1 : 0;
    return result;
}

void SetPrinterPropertiesAnswers(std::deque<TPrinterPropertiesAnswer> NewAnswers)
{
    Answers() = std::move(NewAnswers);
    ShownCount() = 0;
}

int PrinterPropertiesShown()
{
    return ShownCount();
}

void ClearPrinterPropertiesAnswers()
{
    Answers().clear();
    ShownCount() = 0;
}
