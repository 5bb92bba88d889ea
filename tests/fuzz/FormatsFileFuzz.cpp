// The formats file (PrintFormats.ini) as any editor may leave it: read for the dialog's group and
// for all groups, every format asked for its size at each resolution, then saved as the formats
// editor saves and read again. The formats read back must be the ones saved, stored as portrait.
#include "FuzzSupport.h"

#include "page_formats/OrvoPageFormatManager.h"

#include <QFile>

#include <algorithm>
#include <cmath>

namespace {

QString Describe(const TPageFormat &Format)
{
    return QStringLiteral("group %1 \"%2\" units %3 %4 x %5 at %6")
        .arg(Format.FormatGroup)
        .arg(FuzzEscaped(Format.FormatName))
        .arg(int(Format.PageUnits))
        .arg(Format.PageWidth, 0, 'g', 17)
        .arg(Format.PageHeight, 0, 'g', 17)
        .arg(Format.PageDpi);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *Argc, char ***Argv)
{
    FuzzInitialize(Argc, Argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    const QString fileName = FuzzFolder() + QStringLiteral("/PrintFormats.ini");
    WriteFuzzFile(fileName, Data, Size);

    TPageFormatsManager all;
    all.ReadFromINI(fileName, -1);
    TPageFormatsManager dialog;
    dialog.ReadFromINI(fileName, 6);
    for (const TPageFormat *format : dialog.GetFormats(6)) {
        for (const int dpi : {-1, 200, 300, 600}) {
            const TSize size = format->GetSizeInPx(dpi);
            (void)size;
        }
    }
    const TFormats named = dialog.GetNamedFormats(6);
    FUZZ_CHECK(named.size() <= dialog.GetFormats(6).size(), QString());
    for (const TPageFormat *format : named)
        FUZZ_CHECK(!format->FormatName.trimmed().isEmpty(), Describe(*format));

    // Saved as the editor saves (into a copy, keeping what else the file holds), then read again.
    const QString savedName = FuzzFolder() + QStringLiteral("/Saved.ini");
    QFile::remove(savedName);
    WriteFuzzFile(savedName, Data, Size);
    if (!all.SaveToIni(savedName))
        FuzzFail("the formats file is written", savedName);
    TPageFormatsManager back;
    back.ReadFromINI(savedName, -1);
    FUZZ_CHECK(back.Count() == all.Count(), QStringLiteral("%1 formats saved, %2 read back: %3")
                                               .arg(all.Count())
                                               .arg(back.Count())
                                               .arg(back.ReadProblems.join(QLatin1Char('\n'))));
    for (int i = 0; i < all.Count(); ++i) {
        const TPageFormat &saved = *all.Formats[size_t(i)];
        const TPageFormat &read = *back.Formats[size_t(i)];
        const bool same = read.FormatGroup == saved.FormatGroup && read.FormatName == saved.FormatName
                          && read.PageUnits == saved.PageUnits && read.PageDpi == saved.PageDpi
                          && read.PageWidth == std::min(saved.PageWidth, saved.PageHeight)
                          && read.PageHeight == std::max(saved.PageWidth, saved.PageHeight);
        FUZZ_CHECK(same, QStringLiteral("format %1: saved %2, read back %3").arg(i + 1).arg(Describe(saved), Describe(read)));
    }
    return 0;
}
