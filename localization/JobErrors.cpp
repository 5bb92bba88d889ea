#include "localization/JobErrors.h"

#include "localization/IniLang.h"

#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

struct TJobErrorText
{
    const char *Key;
    // The writers' wording; %1, %2 stand for what they fill in (a path, a number, a reason).
    const char *English;
    const char16_t *Default;
    // Placeholders that hold another message of this table (bit n for %n): translated in turn.
    unsigned Nested = 0;
};

const TJobErrorText JobErrorTexts[] = {
    // Whole messages of the file writers.
    {"MSG_ERR_JOB_CANNOT_WRITE", "Cannot write \"%1\": %2", u"Не удалось записать «%1»: %2", 1u << 2},
    {"MSG_ERR_JOB_CANNOT_WRITE_FILE", "Cannot write \"%1\"", u"Не удалось записать «%1»"},
    {"MSG_ERR_JOB_CANNOT_WRITE_IN", "Cannot write in \"%1\": %2", u"Не удалось записать в папку «%1»: %2", 1u << 2},
    {"MSG_ERR_JOB_NO_FILE_NAME", "No file name given", u"Не указано имя файла"},
    {"MSG_ERR_JOB_RESOLUTION", "Invalid resolution %1", u"Недопустимое разрешение: %1"},
    {"MSG_ERR_JOB_JPEG_QUALITY", "Invalid JPEG quality %1", u"Недопустимое качество JPEG: %1"},
    {"MSG_ERR_JOB_NO_SHEET", "No sheet to save", u"Нет листа для сохранения"},
    {"MSG_ERR_JOB_PDF_NOT_OPEN", "The PDF document is not open", u"Документ PDF не открыт"},
    {"MSG_ERR_JOB_PDF_PAGE_TOO_SMALL", "The sheet is too small for a PDF page", u"Лист слишком мал для страницы PDF"},
    {"MSG_ERR_JOB_TIFF_NOT_OPEN", "The TIFF file is not open", u"Файл TIFF не открыт"},
    {"MSG_ERR_JOB_SHEET_FILE_NOT_OPEN", "No sheet file is open", u"Файл листа не открыт"},
    {"MSG_ERR_JOB_BAND_OUTSIDE", "A band does not fit its sheet", u"Полоса не помещается на своём листе"},
    {"MSG_ERR_JOB_NO_PIXELS", "The sheet has no pixels", u"На листе нет пикселей"},
    {"MSG_ERR_JOB_JPEG_TOO_LARGE", "A JPEG file holds at most %1 × %1 pixels",
     u"Файл JPEG вмещает не более %1 × %1 пикселей"},
    {"MSG_ERR_JOB_PROFILE_COMPRESS", "The colour profile could not be compressed", u"Не удалось сжать цветовой профиль"},
    {"MSG_ERR_JOB_DATA_COMPRESS", "The image data could not be compressed", u"Не удалось сжать данные изображения"},
    // The reasons inside them.
    {"MSG_ERR_JOB_LINK_TO_NOTHING", "it is a link to \"%1\", which does not exist",
     u"это ссылка на «%1», которого не существует"},
    {"MSG_ERR_JOB_IS_FOLDER", "it is a folder", u"это папка"},
    {"MSG_ERR_JOB_NOT_REGULAR", "it is not a regular file", u"это не обычный файл"},
    {"MSG_ERR_JOB_READ_ONLY", "it is read-only", u"файл доступен только для чтения"},
    {"MSG_ERR_JOB_NO_FOLDER", "the folder does not exist", u"папка не существует"},
    {"MSG_ERR_JOB_FILE_NOT_OPEN", "the file is not open", u"файл не открыт"},
    {"MSG_ERR_JOB_FILE_INCOMPLETE", "the file is not complete", u"файл записан не полностью"},
    {"MSG_ERR_JOB_FILE_NOT_WRITTEN", "the file could not be written", u"файл не удалось записать"},
    {"MSG_ERR_JOB_DATA_NOT_WRITTEN", "the data could not be written", u"данные не удалось записать"},
    {"MSG_ERR_JOB_TIFF_TOO_LARGE", "the sheets are too large for a TIFF file", u"листы слишком велики для файла TIFF"},
    {"MSG_ERR_JOB_ROWS_MISSING", "a sheet ended before all its rows came",
     u"лист закончился раньше, чем пришли все его строки"},
    // The print output's messages.
    {"MSG_ERR_JOB_PRINT_RESOLUTION", "The print resolution must be positive.",
     u"Разрешение печати должно быть больше нуля."},
    {"MSG_ERR_JOB_NO_PRINTER", "No printer is available.", u"Нет доступного принтера."},
    {"MSG_ERR_JOB_PRINT_DOCUMENT_CREATE", "Cannot create the print document: %1",
     u"Не удалось создать документ для печати: %1", 1u << 1},
    {"MSG_ERR_JOB_PRINT_DOCUMENT_WRITE", "Cannot write the print document: %1",
     u"Не удалось записать документ для печати: %1", 1u << 1},
    {"MSG_ERR_JOB_PRINT_NOT_OPEN", "The print job is not open.", u"Задание печати не открыто."},
    {"MSG_ERR_JOB_PRINT_SHEET_EMPTY", "The sheet to print is empty.", u"Лист для печати пуст."},
    {"MSG_ERR_JOB_PAGE_NOT_ADDED", "the page could not be added", u"страницу не удалось добавить"},
    {"MSG_ERR_JOB_SPOOLER", "Cannot hand the job to the spooler (lp): %1",
     u"Не удалось передать задание диспетчеру печати (lp): %1"},
    // %2 is what the spooler said, in its own words.
    {"MSG_ERR_JOB_PRINTER_REFUSED", "The printer %1 did not accept the job: %2", u"Принтер %1 не принял задание: %2"},
};

// The system's texts for the errors a save or a print meets, as the writers give them
// (strerror, in the process's locale).
struct TSystemErrorText
{
    int Errno;
    const char *Key;
    const char16_t *Default;
};

const TSystemErrorText SystemErrorTexts[] = {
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

QString Text(const char *Key, const char16_t *Default)
{
    return ReadLangString(QStringLiteral("VERSION215"), QLatin1String(Key), QString::fromUtf16(Default));
}

// A wording as a pattern: its words literally, each placeholder a group the first time it
// appears and the same text again after that.
struct TPattern
{
    QRegularExpression Expression;
    std::vector<int> GroupOf; // placeholder number -> capture group (index 0 unused)
};

TPattern MakePattern(const QString &English)
{
    static const QRegularExpression placeholder(QStringLiteral("%([1-9])"));
    TPattern result;
    QString pattern;
    qsizetype from = 0;
    int groups = 0;
    for (auto it = placeholder.globalMatch(English); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        pattern += QRegularExpression::escape(English.mid(from, m.capturedStart() - from));
        const int n = m.captured(1).toInt();
        if (int(result.GroupOf.size()) <= n)
            result.GroupOf.resize(size_t(n) + 1, 0);
        if (result.GroupOf[size_t(n)] > 0) {
            pattern += QStringLiteral("\\%1").arg(result.GroupOf[size_t(n)]);
        } else {
            result.GroupOf[size_t(n)] = ++groups;
            // Lazily, so that a path stops at the words that follow it.
            pattern += QStringLiteral("(.*?)");
        }
        from = m.capturedEnd();
    }
    pattern += QRegularExpression::escape(English.mid(from));
    result.Expression = QRegularExpression(QRegularExpression::anchoredPattern(pattern),
                                           QRegularExpression::DotMatchesEverythingOption);
    return result;
}

const std::vector<TPattern> &Patterns()
{
    static const std::vector<TPattern> patterns = [] {
        std::vector<TPattern> all;
        for (const TJobErrorText &t : JobErrorTexts)
            all.push_back(MakePattern(QString::fromUtf8(t.English)));
        return all;
    }();
    return patterns;
}

QString Translate(const QString &Error, int Depth)
{
    if (Error.isEmpty() || Depth > 3)
        return Error;
    for (const TSystemErrorText &s : SystemErrorTexts)
        if (Error == QString::fromLocal8Bit(std::strerror(s.Errno)))
            return Text(s.Key, s.Default);
    const std::vector<TPattern> &patterns = Patterns();
    for (size_t i = 0; i < patterns.size(); ++i) {
        const QRegularExpressionMatch m = patterns[i].Expression.match(Error);
        if (!m.hasMatch())
            continue;
        const TJobErrorText &t = JobErrorTexts[i];
        QStringList arguments;
        for (size_t n = 1; n < patterns[i].GroupOf.size(); ++n) {
            const QString argument = m.captured(patterns[i].GroupOf[n]);
            arguments << ((t.Nested & (1u << n)) ? Translate(argument, Depth + 1) : argument);
        }
        QString result = Text(t.Key, t.Default);
        // In one pass, so that a "%2" inside a path is never taken for a placeholder.
        if (arguments.size() == 1)
            result = result.arg(arguments[0]);
        else if (arguments.size() == 2)
            result = result.arg(arguments[0], arguments[1]);
        return result;
    }
    return Error;
}

} // namespace

QString JobErrorForUser(const QString &Error)
{
    return Translate(Error, 0);
}
