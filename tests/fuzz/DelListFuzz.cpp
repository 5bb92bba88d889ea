// The deletion list (DelList.txt) as any program or editor may leave it: read when the data
// manager starts, then, as the program ends, written back after a file was deleted through it
// (or left alone when nothing changed), and read again by the next start. The next start must
// read what the list held: the lines read before, plus the deleted file; an unchanged list
// stays byte for byte as it was.
//
// The input is the file; its length says whether a file is deleted during the run.
#include "FuzzSupport.h"

#include "support/OrvoAppDataUtils.h"

#include <QDir>
#include <QFile>

extern "C" int LLVMFuzzerInitialize(int *Argc, char ***Argv)
{
    FuzzInitialize(Argc, Argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    const QString product = QStringLiteral("Bramblo3D");
    const QString folder = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) + QStringLiteral("/Orvo Software/") + product;
    QDir().mkpath(folder);
    const QString list = folder + QStringLiteral("/DelList.txt");
    WriteFuzzFile(list, Data, Size);

    const bool deleteOne = Size % 2 == 1;
    QStringList expected;
    {
        TAppDataManager manager(product);
        FUZZ_CHECK(manager.DeletingFilesFileName() == list, manager.DeletingFilesFileName());
        expected = manager.DeletingFiles;
        for (const QString &line : expected)
            FUZZ_CHECK(!line.contains(QLatin1Char('\n')), FuzzEscaped(line));
        if (deleteOne) {
            const QString victim = folder + QStringLiteral("/Old Formats.ini");
            QFile file(victim);
            if (!file.open(QIODevice::WriteOnly))
                FuzzFail("a file to delete is made", victim);
            file.close();
            FUZZ_CHECK(manager.DeleteAppFile(victim), victim);
            if (!expected.contains(victim, Qt::CaseInsensitive))
                expected.append(victim);
            FUZZ_CHECK(manager.DeletingFiles == expected, FuzzEscaped(manager.DeletingFiles.join(QLatin1Char('|'))));
        }
    }
    if (!deleteOne)
        FUZZ_CHECK(ReadFuzzFile(list) == QByteArray(reinterpret_cast<const char *>(Data), qsizetype(Size)),
                   QStringLiteral("an unchanged list was rewritten"));

    TAppDataManager next(product);
    FUZZ_CHECK(next.DeletingFiles == expected, QStringLiteral("read back: ") + FuzzEscaped(next.DeletingFiles.join(QLatin1Char('|')))
                                                   + QStringLiteral("\nexpected: ") + FuzzEscaped(expected.join(QLatin1Char('|'))));
    return 0;
}
