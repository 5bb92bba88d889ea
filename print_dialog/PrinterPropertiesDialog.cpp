/*
 * Shows the printer's own options for a queue, or, while tests have queued answers, pops the next
 * answer and counts it instead of opening a window. For a real window it reads the queue's options
 * and papers, fills TFormPrinterOptions with the caller's choices and copies them back only on OK.
 * The answer queue and the count live in function-local statics that Set and Clear both reset.
 */
#include "print_dialog/PrinterPropertiesDialog.h"

#include "print_dialog/PrinterOptionsDialog.h"
#include "printing/QueueOptions.h"
#include "printing/QueuePaper.h"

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

TPrinterPropertiesResult ShowPrinterProperties(QWidget *Owner, const QString &Queue, TPrinterChoices *Choices)
{
    if (!Answers().empty()) {
        const TPrinterPropertiesAnswer answer = Answers().front();
        Answers().pop_front();
        ++ShownCount();
        // A queued answer is used before any check of Queue or Choices; an empty answer gives
        // Result 0 and no error.
        return answer ? answer(Choices) : TPrinterPropertiesResult{};
    }
    TPrinterPropertiesResult result;
    if (Queue.isEmpty() || !Choices) {
        result.Error = QStringLiteral("No printer is selected.");
        return result;
    }
    const TQueueOptions options = ReadQueueOptions(Queue);
    if (!options.Known) {
        result.Error = QStringLiteral("The print server does not describe the printer \"%1\".").arg(Queue);
        return result;
    }
    // One paper with a borderless variant, or with all four margins zero, is enough to offer
    // borderless.
    bool borderless = false; // some paper of the queue's prints to every edge
    for (const TQueueMedia &m : ReadQueuePapers(Queue).Sizes)
        borderless = borderless || m.BorderlessVariant || (!m.Left && !m.Top && !m.Right && !m.Bottom);
    TFormPrinterOptions dialog(Owner);
    dialog.Load(Queue, options, borderless, *Choices);
    // On Cancel, Choices stays untouched and Result stays 0.
    if (dialog.exec() == QDialog::Accepted) {
        *Choices = dialog.Choices();
        result.Result = 1;
    }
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
