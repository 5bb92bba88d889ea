/*
 * Turns job errors and picture-load errors into sentences for the user. Each sentence is read from
 * the language file through ReadLangString: section VERSION215 for job errors and system errors,
 * VERSION300 for picture errors. A built-in default is used when the key is absent, and
 * placeholders are then filled from the error's fields. An error with a Cause has that cause
 * rendered by the same function, so a chain of causes nests into one text. Many printer failures
 * add what the queue or server said as a second line.
 */
#include "localization/JobErrors.h"

#include "localization/IniLang.h"

#include <QDir>

#include <cerrno>
#include <cstring>

namespace {

// Keys are plain ASCII, so they are read as Latin-1. Defaults are UTF-16 literals, so non-Latin
// default text arrives intact.
QString Text(const char *Key, const char16_t *Default)
{
    return ReadLangString(QStringLiteral("VERSION215"), QLatin1String(Key), QString::fromUtf16(Default));
}

// Shows paths with the platform's own separators, for example backslashes on Windows.
QString Native(const QString &Path)
{
    return QDir::toNativeSeparators(Path);
}

// The system's texts for the errors a save or a print meets; another error number keeps the
// system's own words.
QString SystemText(int Errno)
{
    // Maps one errno value to its language key and built-in default.
    struct TSystemErrorText
    {
        int Errno;
        const char *Key;
        const char16_t *Default;
    };
    // Built once on first call. It covers the errors a save or print is expected to meet, such as
    // disk full, quota, access and missing paths.
    static const TSystemErrorText texts[] = {
        {ENOSPC, "MSG_ERR_SYS_ENOSPC", u"На диске не осталось места"},
        {EDQUOT, "MSG_ERR_SYS_EDQUOT", u"Превышена дисковая квота"},
        {EFBIG, "MSG_ERR_SYS_EFBIG", u"Файл слишком большой"},
        {EACCES, "MSG_ERR_SYS_EACCES", u"Отказано в доступе"},
        {EPERM, "MSG_ERR_SYS_EPERM", u"Операция не разрешена"},
        {EROFS, "MSG_ERR_SYS_EROFS", u"Файловая система доступна только для чтения"},
        {EIO, "MSG_ERR_SYS_EIO", u"Ошибка ввода-вывода"},
        {ENOENT, "MSG_ERR_SYS_ENOENT", u"Нет такого файла или папки"},
        {ENOTDIR, "MSG_ERR_SYS_ENOTDIR", u"Это не папка"},
        {EISDIR, "MSG_ERR_SYS_EISDIR", u"Это папка"},
        {ENAMETOOLONG, "MSG_ERR_SYS_ENAMETOOLONG", u"Слишком длинное имя файла"},
        {EEXIST, "MSG_ERR_SYS_EEXIST", u"Файл уже существует"},
        {ELOOP, "MSG_ERR_SYS_ELOOP", u"Слишком много уровней символьных ссылок"},
        {EMFILE, "MSG_ERR_SYS_EMFILE", u"Слишком много открытых файлов"},
        {ENOMEM, "MSG_ERR_SYS_ENOMEM", u"Недостаточно памяти"},
    };
    // A linear search with the first match winning. An errno not in the table falls through to the
    // system's wording.
    for (const TSystemErrorText &t : texts)
        if (t.Errno == Errno)
            return Text(t.Key, t.Default);
    // strerror returns text in the locale's 8-bit encoding, hence fromLocal8Bit.
    return QString::fromLocal8Bit(std::strerror(Errno));
}

// Recurses into the nested error. No Cause gives an empty string, so a "%2" for it is filled with
// nothing.
QString CauseOf(const TJobError &Error)
{
    return Error.Cause ? JobErrorForUser(*Error.Cause) : QString();
}

// A printer's failure: the sentence, then on a line of its own what the queue or the server said,
// in their words.
QString WithDetail(const QString &Sentence, const QString &Detail)
{
    // For example, a sentence S with detail D gives "S\r\nD"; an empty detail leaves just S, with
    // no trailing break.
    return Detail.isEmpty() ? Sentence : Sentence + QStringLiteral("\r\n") + Detail;
}

} // namespace

QString JobErrorForUser(const TJobError &Error)
{
    using K = TJobErrorKind;
    // Error.File holds a path for file errors and the queue name for printer errors, so it is
    // prepared both ways: native for paths, raw for queues.
    const QString file = Native(Error.File);
    // Number carries the resolution, the JPEG quality, the JPEG side limit or a job number,
    // depending on Kind.
    const QString number = QString::number(Error.Number);
    const QString queue = Error.File;
    switch (Error.Kind) {
    case K::None: return QString();
    // Without a cause, the shorter text is used so no empty ": " part is left after the path.
    case K::CannotWrite:
        // In one pass, so that a "%2" inside a path is never taken for a placeholder.
        if (!Error.Cause)
            return Text("MSG_ERR_JOB_CANNOT_WRITE_FILE", u"Не удалось записать «%1»").arg(file);
        return Text("MSG_ERR_JOB_CANNOT_WRITE", u"Не удалось записать «%1»: %2").arg(file, CauseOf(Error));
    case K::CannotWriteIn:
        return Text("MSG_ERR_JOB_CANNOT_WRITE_IN", u"Не удалось записать в папку «%1»: %2").arg(file, CauseOf(Error));
    case K::NoFileName: return Text("MSG_ERR_JOB_NO_FILE_NAME", u"Не указано имя файла");
    case K::InvalidResolution: return Text("MSG_ERR_JOB_RESOLUTION", u"Недопустимое разрешение: %1").arg(number);
    case K::InvalidJpegQuality: return Text("MSG_ERR_JOB_JPEG_QUALITY", u"Недопустимое качество JPEG: %1").arg(number);
    case K::NoSheet: return Text("MSG_ERR_JOB_NO_SHEET", u"Нет листа для сохранения");
    case K::PdfNotOpen: return Text("MSG_ERR_JOB_PDF_NOT_OPEN", u"Документ PDF не открыт");
    case K::PdfPageTooSmall: return Text("MSG_ERR_JOB_PDF_PAGE_TOO_SMALL", u"Лист слишком мал для страницы PDF");
    case K::TiffNotOpen: return Text("MSG_ERR_JOB_TIFF_NOT_OPEN", u"Файл TIFF не открыт");
    case K::SheetFileNotOpen: return Text("MSG_ERR_JOB_SHEET_FILE_NOT_OPEN", u"Файл листа не открыт");
    case K::BandOutside: return Text("MSG_ERR_JOB_BAND_OUTSIDE", u"Полоса не помещается на своём листе");
    case K::NoPixels: return Text("MSG_ERR_JOB_NO_PIXELS", u"На листе нет пикселей");
    case K::JpegTooLarge:
        // Both "%1" markers take the same Number, so the limit reads as a square, for example
        // 65500 × 65500.
        return Text("MSG_ERR_JOB_JPEG_TOO_LARGE", u"Файл JPEG вмещает не более %1 × %1 пикселей").arg(number);
    case K::ProfileNotCompressed: return Text("MSG_ERR_JOB_PROFILE_COMPRESS", u"Не удалось сжать цветовой профиль");
    case K::DataNotCompressed: return Text("MSG_ERR_JOB_DATA_COMPRESS", u"Не удалось сжать данные изображения");
    // Errno is only read for System errors.
    case K::System: return SystemText(Error.Errno);
    case K::LinkToNothing:
        // Here Error.Text is the link's target path, not a message, so it gets native separators.
        return Text("MSG_ERR_JOB_LINK_TO_NOTHING", u"это ссылка на «%1», которого не существует").arg(Native(Error.Text));
    case K::IsFolder: return Text("MSG_ERR_JOB_IS_FOLDER", u"это папка");
    case K::NotRegularFile: return Text("MSG_ERR_JOB_NOT_REGULAR", u"это не обычный файл");
    case K::ReadOnly: return Text("MSG_ERR_JOB_READ_ONLY", u"файл доступен только для чтения");
    case K::NoFolder: return Text("MSG_ERR_JOB_NO_FOLDER", u"папка не существует");
    case K::FileNotOpen: return Text("MSG_ERR_JOB_FILE_NOT_OPEN", u"файл не открыт");
    case K::FileIncomplete: return Text("MSG_ERR_JOB_FILE_INCOMPLETE", u"файл записан не полностью");
    case K::FileNotWritten: return Text("MSG_ERR_JOB_FILE_NOT_WRITTEN", u"файл не удалось записать");
    case K::DataNotWritten: return Text("MSG_ERR_JOB_DATA_NOT_WRITTEN", u"данные не удалось записать");
    case K::TiffTooLarge: return Text("MSG_ERR_JOB_TIFF_TOO_LARGE", u"листы слишком велики для файла TIFF");
    case K::RowsMissing:
        return Text("MSG_ERR_JOB_ROWS_MISSING", u"лист закончился раньше, чем пришли все его строки");
    case K::PageNotAdded: return Text("MSG_ERR_JOB_PAGE_NOT_ADDED", u"страницу не удалось добавить");
    case K::PrintResolution:
        return Text("MSG_ERR_JOB_PRINT_RESOLUTION", u"Разрешение печати должно быть больше нуля.");
    case K::NoPrinter: return Text("MSG_ERR_JOB_NO_PRINTER", u"Нет доступного принтера.");
    case K::NoPrinters: return Text("MSG_ERR_JOB_NO_PRINTERS", u"Принтеры не найдены");
    case K::UnknownPrinter:
        // Words lists the printers that were found, joined with ", "; an empty list leaves the
        // second placeholder empty.
        return Text("MSG_ERR_JOB_UNKNOWN_PRINTER", u"Принтер «%1» не найден; доступные принтеры: %2")
            .arg(queue, Error.Words.join(QStringLiteral(", ")));
    case K::NoPrinterSelected: return Text("MSG_ERR_JOB_NO_PRINTER_SELECTED", u"Принтер не выбран");
    case K::NotBorderless:
        return Text("MSG_ERR_JOB_NOT_BORDERLESS", u"Принтер «%1» не может печатать без полей на бумаге %2 («%3»)")
            .arg(queue, JobErrorWord(Error, 0), JobErrorWord(Error, 1));
    case K::OptionsUnknown:
        return Text("MSG_ERR_JOB_OPTIONS_UNKNOWN", u"Принтер «%1» не сообщает, какие параметры он принимает").arg(queue);
    // The queue's own option and value names stay as the queue spells them.
    case K::OptionByLayout:
        return Text("MSG_ERR_JOB_OPTION_BY_LAYOUT", u"Параметр %1 задаётся раскладкой, его нельзя указать")
            .arg(JobErrorWord(Error, 0));
    case K::OptionMissing: {
        // Words[0] is the option asked for and the rest are the queue's options. When only the
        // name is present, mid(1) is empty and the text saying the printer has no options is
        // chosen.
        const QStringList options = Error.Words.mid(1);
        if (options.isEmpty())
            return Text("MSG_ERR_JOB_OPTION_NO_OPTIONS", u"Параметра %1 нет: у принтера нет параметров")
                .arg(JobErrorWord(Error, 0));
        return Text("MSG_ERR_JOB_OPTION_MISSING", u"Параметра %1 нет; параметры принтера: %2")
            .arg(JobErrorWord(Error, 0), options.join(QStringLiteral(", ")));
    }
    case K::OptionValueRefused:
        return Text("MSG_ERR_JOB_OPTION_VALUE", u"Параметр %1 не может иметь значение %2; допустимые значения: %3")
            .arg(JobErrorWord(Error, 0), JobErrorWord(Error, 1), JobErrorWord(Error, 2));
    case K::PrintDocumentCreate:
        return Text("MSG_ERR_JOB_PRINT_DOCUMENT_CREATE", u"Не удалось создать документ для печати: %1").arg(CauseOf(Error));
    case K::PrintDocumentWrite:
        return Text("MSG_ERR_JOB_PRINT_DOCUMENT_WRITE", u"Не удалось записать документ для печати: %1").arg(CauseOf(Error));
    case K::PrintNotOpen: return Text("MSG_ERR_JOB_PRINT_NOT_OPEN", u"Задание печати не открыто.");
    case K::PrintSheetEmpty: return Text("MSG_ERR_JOB_PRINT_SHEET_EMPTY", u"Лист для печати пуст.");
    case K::PrinterGone:
        return Text("MSG_ERR_JOB_PRINTER_GONE", u"Принтера «%1» больше нет: ничего не напечатано").arg(queue);
    case K::ServerUnreachable:
        return WithDetail(Text("MSG_ERR_JOB_PRINT_SERVER_UNREACHABLE",
                               u"Не удалось отправить задание на принтер «%1»: сервер печати недоступен")
                              .arg(queue),
                          Error.Text);
    case K::PrinterRejecting:
        return WithDetail(Text("MSG_ERR_JOB_PRINTER_REJECTING", u"Принтер «%1» не принимает задания: ничего не отправлено")
                              .arg(queue),
                          Error.Text);
    case K::PrinterStopped:
        return WithDetail(Text("MSG_ERR_JOB_PRINTER_STOPPED",
                               u"Принтер «%1» остановлен: ничего не отправлено; возобновите работу принтера и "
                               u"напечатайте снова")
                              .arg(queue),
                          Error.Text);
    case K::PrinterUnreachable:
        return WithDetail(Text("MSG_ERR_JOB_PRINTER_UNREACHABLE", u"Не удалось связаться с принтером «%1»").arg(queue),
                          Error.Text);
    case K::PrinterSilent:
        return WithDetail(Text("MSG_ERR_JOB_PRINTER_SILENT", u"Принтер «%1» не сообщает свои параметры").arg(queue),
                          Error.Text);
    case K::OptionRefused:
        return WithDetail(Text("MSG_ERR_JOB_OPTION_REFUSED", u"Принтер «%1» не принимает параметр этой печати").arg(queue),
                          Error.Cause ? CauseOf(Error) : Error.Text);
    case K::JobRefused:
        return Text("MSG_ERR_JOB_PRINTER_REFUSED", u"Принтер «%1» не принял задание: %2").arg(queue, Error.Text);
    case K::DocumentNotTaken:
        return WithDetail(Text("MSG_ERR_JOB_DOCUMENT_NOT_TAKEN", u"Принтер «%1» не взял документ").arg(queue),
                          Error.Text);
    case K::DocumentRefused:
        return WithDetail(Text("MSG_ERR_JOB_DOCUMENT_REFUSED", u"Принтер «%1» не принял документ").arg(queue), Error.Text);
    case K::DocumentNotSent:
        return WithDetail(Text("MSG_ERR_JOB_DOCUMENT_NOT_SENT", u"Не удалось отправить документ на принтер «%1»").arg(queue),
                          Error.Text);
    case K::DocumentUnreadable:
        return WithDetail(Text("MSG_ERR_JOB_DOCUMENT_UNREADABLE", u"Не удалось прочитать документ для печати"), Error.Text);
    case K::JobCancelled:
        return Text("MSG_ERR_JOB_CANCELLED", u"Задание %1 отменено до печати")
            .arg(QStringLiteral("%1-%2").arg(queue, number));
    case K::JobNotPrinted:
        return WithDetail(Text("MSG_ERR_JOB_NOT_PRINTED", u"Принтер «%1» не напечатал задание %2")
                              .arg(queue, QStringLiteral("%1-%2").arg(queue, number)),
                          Error.Text.isEmpty() ? Text("MSG_ERR_JOB_GIVEN_UP", u"система печати отказалась от него")
                                               : Error.Text);
    case K::JobWaits:
        // As for JobNotPrinted, a missing detail is replaced, here with a text saying the printer
        // is stopped.
        return WithDetail(Text("MSG_JOB_WAITS", u"Задание %1 ждёт в очереди").arg(QStringLiteral("%1-%2").arg(queue, number)),
                          Error.Text.isEmpty() ? Text("MSG_JOB_WAITS_STOPPED", u"принтер остановлен") : Error.Text);
    case K::Picture:
        // The path comes first, then on its own line the load error's text when Load failed, or
        // Error.Text otherwise. The single two-argument arg keeps a "%2" inside the path from
        // being filled.
        return QStringLiteral("%1\r\n%2").arg(file, Error.Load.Failed() ? PictureErrorForUser(Error.Load) : Error.Text);
    case K::Words: return Error.Text;
    }
    // Reached only for a Kind value outside the listed cases, for example one cast from an
    // integer; the error's own text is shown.
    return Error.Text;
}

QString PictureErrorForUser(const TLoadError &Error)
{
    // Picture texts live in section VERSION300 and their defaults are UTF-8 narrow literals,
    // unlike the UTF-16 ones above.
    const auto text = [](const char *Key, const char *Default) {
        return ReadLangString(QStringLiteral("VERSION300"), QLatin1String(Key), QString::fromUtf8(Default));
    };
    switch (Error.Kind) {
    case TLoadErrorKind::None: return QString();
    case TLoadErrorKind::NoBitmap:
    // NoBitmap and NotFound share one key and one text.
    case TLoadErrorKind::NotFound: return text("MSG_PICTURE_NOT_FOUND", "Файл не найден");
    // Reuses the job error's folder text, so one language key serves both places.
    case TLoadErrorKind::Folder: return JobErrorForUser(TJobError::Of(TJobErrorKind::IsFolder));
    case TLoadErrorKind::InvalidFormat: return text("MSG_PICTURE_INVALID_FORMAT", "Неверный формат изображения");
    case TLoadErrorKind::NoMemory: return text("MSG_PICTURE_NO_MEMORY", "Недостаточно памяти для изображения");
    case TLoadErrorKind::Stopped: return text("MSG_PICTURE_STOPPED", "Загрузка изображения прервана");
    // Detail is the decoder's own description, filled into the parentheses unchanged.
    case TLoadErrorKind::Damaged: return text("MSG_PICTURE_DAMAGED", "Файл повреждён (%1)").arg(Error.Detail);
    case TLoadErrorKind::Unsupported:
        return text("MSG_PICTURE_UNSUPPORTED", "Этот вид изображений не поддерживается (%1)").arg(Error.Detail);
    }
    // A Kind outside the cases shows Detail as it is.
    return Error.Detail;
}
