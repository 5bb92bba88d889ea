// The export command's job file (--job FILE), read as the command reads it, before any picture
// is opened: the file, then the command line it stands for. A file that is refused is refused
// with one line naming it; one that reads lists its pictures, each named from the file's folder
// with values in range, and the command reads the same pictures from it.
#include "FuzzSupport.h"

#include "layout/LayoutSettings.h"
#include "tools/export/ExportOptions.h"

#include <QDir>
#include <QFileInfo>

extern "C" int LLVMFuzzerInitialize(int *Argc, char ***Argv)
{
    FuzzInitialize(Argc, Argv);
    QDir().mkpath(FuzzFolder() + QStringLiteral("/jobs"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    const QString job = FuzzFolder() + QStringLiteral("/jobs/job.json");
    WriteFuzzFile(job, Data, Size);

    // A dry run on the command line: the file's own output options are then checked as well.
    const QStringList command{QStringLiteral("--dry-run")};
    QStringList arguments;
    std::vector<TJobFileEntry> entries;
    QString error;
    const bool read = ReadExportJobFile(job, command, &arguments, &entries, &error);
    if (!read) {
        FUZZ_CHECK(error.startsWith(QStringLiteral("Job file \"%1\"").arg(job)), FuzzEscaped(error));
        for (const QChar c : error)
            FUZZ_CHECK(c.category() != QChar::Other_Control, FuzzEscaped(error));
    } else {
        FUZZ_CHECK(!entries.empty(), QString());
        for (const QString &a : arguments)
            FUZZ_CHECK(a.startsWith(QLatin1String("--")), FuzzEscaped(a));
        for (const TJobFileEntry &e : entries) {
            FUZZ_CHECK(!e.File.trimmed().isEmpty(), FuzzEscaped(e.File));
            // Relative names are the job file's folder's.
            FUZZ_CHECK(QFileInfo(e.File).isAbsolute(), FuzzEscaped(e.File));
            FUZZ_CHECK(!e.Copies || (*e.Copies >= 1 && *e.Copies <= MaxCopies), QString::number(*e.Copies));
            FUZZ_CHECK(!e.CropX || (*e.CropX >= 0 && *e.CropX <= 1 && *e.CropY >= 0 && *e.CropY <= 1),
                       QString::number(*e.CropX) + QLatin1Char(',') + QString::number(*e.CropY));
            FUZZ_CHECK(!e.Size || (e.Size->Width > 0 && e.Size->Height > 0), FuzzEscaped(e.File));
        }
    }

    // The command: the same refusal, or the file's pictures in order, one entry each.
    TExportOptions options;
    QString commandError;
    const bool parsed = ParseExportArguments(QStringList{QStringLiteral("--job"), job} + command, &options, &commandError);
    if (!read) {
        FUZZ_CHECK(!parsed && commandError == error, FuzzEscaped(commandError) + QStringLiteral(" / ") + FuzzEscaped(error));
        return 0;
    }
    FUZZ_CHECK(parsed || !commandError.isEmpty(), QString());
    if (parsed) {
        FUZZ_CHECK(options.JobFile == job, FuzzEscaped(options.JobFile));
        FUZZ_CHECK(options.Entries.size() == entries.size(), QString::number(options.Entries.size()));
        for (size_t i = 0; i < entries.size(); ++i) {
            const TJobEntry &e = options.Entries[i];
            FUZZ_CHECK(e.Picture == entries[i].File, FuzzEscaped(e.Picture));
            FUZZ_CHECK(e.Copies == entries[i].Copies.value_or(options.Copies), QString::number(e.Copies));
        }
    }
    return 0;
}
