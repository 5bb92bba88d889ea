/*
 * Reads and checks printer ICC profiles, lists the ones found in profile folders, and builds a
 * Little CMS soft-proofing transform that shows sheets on screen as a printer would print them.
 * ReadPrinterProfileFile is the single check; OfferedPrinterProfiles runs it on every file it
 * finds and keeps the ones that pass. TSoftProof::Setup builds a context, the three profiles and
 * the transform into a private state. Apply then runs that transform on a copy of an image, one
 * band of rows at a time; Setup must succeed before Apply changes anything.
 */
#include "imaging/PrinterProfile.h"

#include "imaging/ParallelBands.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QtEndian>

#include <lcms2.h>

#include <algorithm>
#include <array>

namespace {

// Real printer profiles, LUT-based ones included, stay well below this; a larger file is not one.
constexpr qint64 LargestProfile = 64 * 1024 * 1024;

// Each deleter lets a std::unique_ptr<void> release a Little CMS handle with the call that matches
// it, so early returns free whatever was already made.
struct TContextFree
{
    void operator()(void *Context) const { cmsDeleteContext(static_cast<cmsContext>(Context)); }
};
struct TProfileFree
{
    void operator()(void *Profile) const { cmsCloseProfile(Profile); }
};
struct TTransformFree
{
    void operator()(void *Transform) const { cmsDeleteTransform(Transform); }
};

// Asks for the profile's English (US) description, truncated to fit 256 bytes with its terminator;
// a length of 0 means the profile has none, and the result is empty.
QString DescriptionOf(cmsHPROFILE Profile)
{
    std::array<char, 256> text{};
    const cmsUInt32Number n = cmsGetProfileInfoASCII(Profile, cmsInfoDescription, "en", "US", text.data(), text.size());
    return n > 0 ? QString::fromLatin1(text.data()).trimmed() : QString();
}

// QImage's 32-bit pixels as bytes in memory.
constexpr cmsUInt32Number PixelType = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? TYPE_BGRA_8 : TYPE_ARGB_8;

} // namespace

// The checks run from cheapest to dearest: a folder, an open failure or an oversized file is
// refused before any bytes are read, and a profile cut short is refused before Little CMS parses
// it. Output->Icc is written only when every check passes, so a failure leaves Output as it was.
QString ReadPrinterProfileFile(const QString &FileName, TOutputConversion *Output)
{
    const QFileInfo info(FileName);
    if (info.isDir())
        return QStringLiteral("it is a folder");
    QFile file(FileName);
    if (!file.open(QIODevice::ReadOnly))
        return file.errorString();
    if (file.size() > LargestProfile)
        return QStringLiteral("it is too large for an ICC profile");
    const QByteArray icc = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return file.errorString();
    // Little CMS reads tags as they are asked for: a profile cut short opens, then fails oddly.
    if (icc.size() >= 128 && icc.mid(36, 4) == "acsp" && qFromBigEndian<quint32>(icc.constData()) > quint32(icc.size()))
        return QStringLiteral("it is cut short (damaged)");
    // Output->Intent is the intent the profile must accept, so one file can pass for one intent
    // and fail for another.
    const QString why = CheckOutputProfile(icc, Output->Intent);
    if (!why.isEmpty())
        return why;
    Output->Icc = icc;
    return QString();
}

// These are the defaults OfferedPrinterProfiles searches when it is given no folders.
QStringList PrinterProfileFolders()
{
    return {QStringLiteral("/usr/share/color/icc"),
            QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/icc")};
}

// Falls back to the file name when the profile opens but has no description; a file that cannot be
// opened, is over the size limit, or is not a profile gives an empty string.
QString PrinterProfileDescription(const QString &FileName)
{
    QFile file(FileName);
    if (!file.open(QIODevice::ReadOnly) || file.size() > LargestProfile)
        return QString();
    const QByteArray icc = file.readAll();
    std::unique_ptr<void, TProfileFree> profile(cmsOpenProfileFromMem(icc.constData(), cmsUInt32Number(icc.size())));
    if (!profile)
        return QString();
    const QString description = DescriptionOf(profile.get());
    return description.isEmpty() ? QFileInfo(FileName).fileName() : description;
}

QList<TOfferedProfile> OfferedPrinterProfiles(const QStringList &Folders)
{
    QList<TOfferedProfile> offered;
    QStringList seen;
    for (const QString &folder : Folders.isEmpty() ? PrinterProfileFolders() : Folders) {
        QDirIterator it(folder, {QStringLiteral("*.icc"), QStringLiteral("*.icm"), QStringLiteral("*.ICC"), QStringLiteral("*.ICM")},
                        QDir::Files | QDir::Readable, QDirIterator::Subdirectories | QDirIterator::FollowSymlinks);
        while (it.hasNext()) {
            const QString path = it.next();
            // Paths are compared canonically, so a symlink or a folder listed twice yields one
            // entry, the first path reached.
            const QString canonical = QFileInfo(path).canonicalFilePath();
            if (seen.contains(canonical))
                continue;
            seen << canonical;
            TOutputConversion output;
            // The check uses a default-constructed TOutputConversion, so its default intent
            // decides which files are offered.
            if (!ReadPrinterProfileFile(path, &output).isEmpty())
                continue;
            offered.append({path, PrinterProfileDescription(path)});
        }
    }
    // Profiles with equal descriptions are ordered by path, so the list comes out the same on
    // every run.
    std::sort(offered.begin(), offered.end(), [](const TOfferedProfile &a, const TOfferedProfile &b) {
        const int byName = QString::localeAwareCompare(a.Description, b.Description);
        return byName != 0 ? byName < 0 : a.File < b.File;
    });
    return offered;
}

// Settings are kept so that Setup can tell when it is asked for the same transform again.
struct TSoftProof::TState
{
    TSoftProofSettings Settings;
    // The alarm colour lives in the context, which the transform reads as it runs.
    std::unique_ptr<void, TContextFree> Context;
    // Transform is declared after Context, so it is destroyed first, while the context it reads is
    // still alive.
    std::unique_ptr<void, TTransformFree> Transform;
};

TSoftProof::TSoftProof() = default;
TSoftProof::~TSoftProof() = default;

void TSoftProof::Clear()
{
    FState.reset();
}

bool TSoftProof::Active() const
{
    return FState && FState->Transform;
}

bool TSoftProof::Setup(const TSoftProofSettings &Settings)
{
    // Every field that shapes the transform is compared; when all match, the built transform stays
    // and nothing is rebuilt.
    if (Active()) {
        const TSoftProofSettings &s = FState->Settings;
        if (s.Sheet == Settings.Sheet && s.Printer.Icc == Settings.Printer.Icc && s.Printer.Intent == Settings.Printer.Intent
            && s.Printer.Bpc == Settings.Printer.Bpc && s.PaperWhite == Settings.PaperWhite
            && s.GamutWarning == Settings.GamutWarning && s.GamutAlarm == Settings.GamutAlarm)
            return true;
    }
    // The old state goes first, so any failure below leaves nothing active.
    Clear();
    if (!Settings.Printer.Active())
        return false;
    auto state = std::make_unique<TState>();
    state->Settings = Settings;
    state->Context.reset(cmsCreateContext(nullptr, nullptr));
    if (!state->Context)
        return false;
    cmsContext context = static_cast<cmsContext>(state->Context.get());
    cmsUInt16Number codes[cmsMAXCHANNELS] = {};
    // Scales 8-bit channels to the 16-bit alarm codes: 255 × 257 = 65535, and the default 128
    // gives 32896.
    codes[0] = cmsUInt16Number(qRed(Settings.GamutAlarm) * 257);
    codes[1] = cmsUInt16Number(qGreen(Settings.GamutAlarm) * 257);
    codes[2] = cmsUInt16Number(qBlue(Settings.GamutAlarm) * 257);
    cmsSetAlarmCodesTHR(context, codes);

    // A sheet with no profile bytes is taken as sRGB.
    const QByteArray &sheetIcc = Settings.Sheet.Icc();
    std::unique_ptr<void, TProfileFree> sheet(
        sheetIcc.isEmpty() ? cmsCreate_sRGBProfileTHR(context)
                           : cmsOpenProfileFromMemTHR(context, sheetIcc.constData(), cmsUInt32Number(sheetIcc.size())));
    std::unique_ptr<void, TProfileFree> printer(
        cmsOpenProfileFromMemTHR(context, Settings.Printer.Icc.constData(), cmsUInt32Number(Settings.Printer.Icc.size())));
    std::unique_ptr<void, TProfileFree> screen(cmsCreate_sRGBProfileTHR(context));
    // If any profile fails to open, those that did open are closed as their pointers go out of
    // scope.
    if (!sheet || !printer || !screen)
        return false;
    // No cache: the one transform runs on several threads at once.
    const cmsUInt32Number flags = cmsFLAGS_SOFTPROOFING | cmsFLAGS_COPY_ALPHA | cmsFLAGS_NOCACHE
                                  | (Settings.Printer.Bpc ? cmsFLAGS_BLACKPOINTCOMPENSATION : 0)
                                  | (Settings.GamutWarning ? cmsFLAGS_GAMUTCHECK : 0);
    // The sheet's colours go to the printer with the printer's own intent, and the printer's
    // result goes to the sRGB screen, absolute colorimetric with paper white and relative without;
    // the three profiles close on return while the transform is kept.
    state->Transform.reset(cmsCreateProofingTransformTHR(
        context, sheet.get(), PixelType, screen.get(), PixelType, printer.get(), cmsUInt32Number(Settings.Printer.Intent),
        Settings.PaperWhite ? INTENT_ABSOLUTE_COLORIMETRIC : INTENT_RELATIVE_COLORIMETRIC, flags));
    if (!state->Transform)
        return false;
    // The state is published only once the transform exists, so Active() never sees a half-built
    // one.
    FState = std::move(state);
    return true;
}

QImage TSoftProof::Apply(const QImage &Sheet) const
{
    // An inactive proof or a null image returns the caller's image itself, not a converted copy.
    if (!Active() || Sheet.isNull())
        return Sheet;
    // The transform works in place, so the pixels are always a fresh copy; an image with alpha
    // becomes ARGB32, which keeps the alpha channel.
    QImage out = Sheet.format() == QImage::Format_RGB32 || Sheet.format() == QImage::Format_ARGB32
                     ? Sheet.copy()
                     : Sheet.convertToFormat(Sheet.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    const int height = out.height();
    const int width = out.width();
    uchar *bits = out.bits();
    const qsizetype stride = out.bytesPerLine();
    void *transform = FState->Transform.get();
    constexpr int RowsPerBand = 64;
    // The bands never overlap, so each call writes only its own rows; a height of 150 gives three
    // bands, rows 0–63, 64–127 and 128–149 (22 rows).
    ForEachBand((height + RowsPerBand - 1) / RowsPerBand, [&](int band) {
        const int y0 = band * RowsPerBand;
        const int rows = std::min(RowsPerBand, height - y0);
        uchar *first = bits + y0 * stride;
        // Input and output are the same rows, stepping by the image's real stride; the two zero
        // plane strides suit pixels packed in one plane.
        cmsDoTransformLineStride(transform, first, first, cmsUInt32Number(width), cmsUInt32Number(rows),
                                 cmsUInt32Number(stride), cmsUInt32Number(stride), 0, 0);
    });
    return out;
}
