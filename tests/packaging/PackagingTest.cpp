// The Debian package as a user gets it: built by cpack from the install rules, unpacked with
// dpkg-deb into a private root, its desktop files checked by the desktop's own validators, and
// the installed programs run from that root: they must find their data in share/orvoprint/.
#include "TestPaths.h"
#include "TestXvfb.h"
#include "TestProcess.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>
#include <sys/stat.h>

namespace {

// The desktop entry, metainfo file and launchable id are all named from this id.
const QString AppId = QStringLiteral("com.orvosoftware.orvoprint");
// Two minutes for each external tool (dpkg-deb, man, pdfinfo and the others). The cpack run gets
// its own, longer limit.
constexpr int ToolTimeoutMs = 120000;
constexpr int WindowTimeoutMs = 60000;

QByteArray ReadFile(const QString &Path)
{
    QFile f(Path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Formats the exit code and both output streams for failure messages.
QString Describe(const TProgramRun &Run)
{
    return QStringLiteral("exit %1\n--- stdout:\n%2\n--- stderr:\n%3").arg(Run.Exit).arg(Run.Out, Run.Err);
}

// The package, built once for all tests and unpacked into a private root.
struct TPackage
{
    // Holds the .deb and the unpacked root. It is removed when the suite's TPackage is deleted.
    QTemporaryDir Folder;
    QString Deb;      // the .deb file
    QString Root;     // where dpkg-deb -x put its files
    QString Problem;  // why there is no package, for every test to report
    // Regular files only, without the leading "./". Folders are left out, so the list compares
    // directly with a file walk of an install prefix.
    QStringList Files; // the package's paths, "usr/bin/orvoprint" ...
};
// Created in SetUpTestSuite and deleted in TearDownTestSuite; every test reads it through the
// fixture.
TPackage *Package = nullptr;

class PackagingTest : public ::testing::Test
{
protected:
    // Runs once before the first test of the suite. Each early return leaves Problem set and stops
    // the setup, so later fields stay empty and every test then fails in SetUp with that reason.
    static void SetUpTestSuite()
    {
        Package = new TPackage;
        TPackage &p = *Package;
        if (!p.Folder.isValid()) {
            p.Problem = QStringLiteral("no temporary folder");
            return;
        }
        // cpack installs the build into a staging folder under -B, so the build tree is not touched.
        const TProgramRun cpack = RunProgram(QStringLiteral(ORVO_CPACK_COMMAND),
            {QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("--config"),
             QStringLiteral(ORVO_BUILD_DIR "/CPackConfig.cmake"), QStringLiteral("-B"), p.Folder.path()},
            {}, 300000);
        const QStringList debs = QDir(p.Folder.path()).entryList({QStringLiteral("*.deb")}, QDir::Files);
        // The temporary folder starts empty, so exactly one .deb means this cpack run made it.
        // Other files that cpack writes there are not counted.
        if (cpack.Exit != 0 || debs.size() != 1) {
            p.Problem = QStringLiteral("cpack made no single package: ") + Describe(cpack);
            return;
        }
        p.Deb = p.Folder.path() + QLatin1Char('/') + debs.first();
        p.Root = p.Folder.path() + QStringLiteral("/root");
        const TProgramRun extract = RunProgram(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), p.Deb, p.Root}, {}, ToolTimeoutMs);
        if (extract.Exit != 0) {
            p.Problem = QStringLiteral("dpkg-deb -x failed: ") + Describe(extract);
            return;
        }
        const TProgramRun list = RunProgram(QStringLiteral("dpkg-deb"), {QStringLiteral("-c"), p.Deb}, {}, ToolTimeoutMs);
        // Lines end with "./usr/bin/orvoprint"; folders end with a slash.
        for (const QString &line : list.Out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            // Keeps what follows the first " ./": a listing line ending in "./usr/bin/orvoprint"
            // gives "usr/bin/orvoprint". The package's own "./" line gives an empty string, and
            // folder lines end in '/'. Both are dropped.
            const QString path = line.section(QStringLiteral(" ./"), 1);
            if (!path.isEmpty() && !path.endsWith(QLatin1Char('/')))
                p.Files << path;
        }
    }
    static void TearDownTestSuite()
    {
        delete Package;
        Package = nullptr;
    }
    // Without a package no test can run. Each test reports the suite's one Problem instead of
    // failing on empty paths.
    void SetUp() override { ASSERT_TRUE(Package->Problem.isEmpty()) << qPrintable(Package->Problem); }

    // Turns a package path as listed in Files into its place under the unpacked root.
    static QString Installed(const QString &Relative) { return Package->Root + QLatin1Char('/') + Relative; }
    static QString Field(const QString &Name)
    {
        // dpkg-deb -f prints one control field. Trimming drops the trailing newline. Each call
        // runs dpkg-deb again.
        return RunProgram(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), Package->Deb, Name}, {}, ToolTimeoutMs).Out.trimmed();
    }
};

} // namespace

TEST_F(PackagingTest, HoldsTheProgramsAndTheirDataOnly)
{
    const QStringList expected = {
        QStringLiteral("usr/bin/orvoprint"),
        QStringLiteral("usr/bin/orvoprint-export"),
        QStringLiteral("usr/lib/orvoprint/orvoprint-decoders.so"),
        QStringLiteral("usr/share/orvoprint/Resources/PrintFormats.ini"),
        QStringLiteral("usr/share/orvoprint/Lang/English.ini"),
        QStringLiteral("usr/share/applications/") + AppId + QStringLiteral(".desktop"),
        QStringLiteral("usr/share/metainfo/") + AppId + QStringLiteral(".metainfo.xml"),
        QStringLiteral("usr/share/icons/hicolor/scalable/apps/orvoprint.svg"),
        QStringLiteral("usr/share/man/man1/orvoprint.1.gz"),
        QStringLiteral("usr/share/man/man1/orvoprint-export.1.gz"),
    };
    // Only the presence of these paths is checked here; the pattern below restricts everything
    // else.
    for (const QString &file : expected)
        EXPECT_TRUE(Package->Files.contains(file)) << "missing " << qPrintable(file);
    // Every language file of the source tree is shipped.
    for (const QString &lang : QDir(QStringLiteral(ORVO_SOURCE_DIR "/resources/Lang")).entryList({QStringLiteral("*.ini")}))
        EXPECT_TRUE(Package->Files.contains(QStringLiteral("usr/share/orvoprint/Lang/") + lang)) << qPrintable(lang);

    // Nothing but the two programs in bin/ and their decoder module, and no tests, benchmarks or
    // build helpers anywhere.
    const QRegularExpression allowed(QStringLiteral(
        "^usr/(bin/orvoprint(-export)?|lib/orvoprint/orvoprint-decoders\\.so|share/(orvoprint|applications|metainfo|icons/hicolor|man/man1)/.+)$"));
    // Under this pattern a file in usr/share/doc/, or a third program in usr/bin/, fails as
    // unexpected. Names holding "test" or "bench" fail in any folder and any letter case.
    for (const QString &file : Package->Files) {
        EXPECT_TRUE(allowed.match(file).hasMatch()) << "unexpected " << qPrintable(file);
        EXPECT_FALSE(file.contains(QStringLiteral("test"), Qt::CaseInsensitive)) << qPrintable(file);
        EXPECT_FALSE(file.contains(QStringLiteral("bench"), Qt::CaseInsensitive)) << qPrintable(file);
    }
}

TEST_F(PackagingTest, ControlFieldsNameTheQtLibrariesItRunsOn)
{
    const QString depends = Field(QStringLiteral("Depends"));
    // From dpkg-shlibdeps: the libraries the executables link, each a package with a version.
    for (const char *library : {"libqt6core6", "libqt6gui6", "libqt6widgets6", "libqt6printsupport6", "libtiff6", "libc6",
                                "libqt6svg6", "libheif1", "libopenjp2-7", "libraw20", "libgdcm3.0", "libwmf-0.2-7",
                                "libemf2svg1"})
        EXPECT_TRUE(QRegularExpression(QStringLiteral("(^|, )%1( \\(>= [^)]+\\))?(,|$)").arg(QLatin1String(library)))
                        .match(depends).hasMatch())
            << library << " not in: " << qPrintable(depends);
    // These must appear exactly, as whole entries between ", " separators, so a version condition
    // on them would fail this check.
    for (const char *plugins : {"qt6-image-formats-plugins", "qt6-wayland", "qt6-translations-l10n"})
        EXPECT_TRUE(depends.split(QStringLiteral(", ")).contains(QLatin1String(plugins))) << qPrintable(depends);
    EXPECT_EQ(Field(QStringLiteral("Section")).toStdString(), "graphics");
    EXPECT_EQ(Field(QStringLiteral("Package")).toStdString(), "orvoprint");
    EXPECT_FALSE(Field(QStringLiteral("Maintainer")).isEmpty());
    EXPECT_TRUE(Field(QStringLiteral("Description")).startsWith(QStringLiteral("photo print-layout tool")));
}

TEST_F(PackagingTest, DesktopEntryValidates)
{
    const QString file = Installed(QStringLiteral("usr/share/applications/") + AppId + QStringLiteral(".desktop"));
    const TProgramRun run = RunProgram(QStringLiteral("desktop-file-validate"), {file}, {}, ToolTimeoutMs);
    // desktop-file-validate can exit 0 while still printing warnings, hence the separate check of
    // its output.
    EXPECT_EQ(run.Exit, 0) << qPrintable(Describe(run));
    // Hints are suggestions; errors and warnings are not allowed.
    EXPECT_FALSE(run.Out.contains(QStringLiteral("error:")) || run.Out.contains(QStringLiteral("warning:")))
        << qPrintable(run.Out);

    const QString entry = QString::fromUtf8(ReadFile(file));
    // With MultilineOption the anchors work per line. The first line starting exactly with Key=
    // gives the value, so "TryExec=" never answers for "Exec".
    const auto value = [&](const QString &Key) {
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("^%1=(.*)$").arg(Key), QRegularExpression::MultilineOption).match(entry);
        return m.hasMatch() ? m.captured(1) : QString();
    };
    EXPECT_EQ(value(QStringLiteral("Exec")).toStdString(), "orvoprint --open %F");
    EXPECT_EQ(value(QStringLiteral("Categories")).toStdString(), "Graphics;Photography;Printing;");
    // SkipEmptyParts drops the empty piece after the list's closing ';'.
    const QStringList types = value(QStringLiteral("MimeType")).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const char *type : {"image/jpeg", "image/png", "image/tiff", "image/bmp", "image/webp", "image/heif", "image/avif",
                             "image/jp2", "image/x-adobe-dng", "image/x-canon-cr3", "image/vnd.adobe.photoshop", "image/wmf",
                             "application/dicom"})
        EXPECT_TRUE(types.contains(QLatin1String(type))) << type;
    // The software centre offers it for the same kinds.
    const QString metainfo = QString::fromUtf8(ReadFile(Installed(QStringLiteral("usr/share/metainfo/") + AppId + QStringLiteral(".metainfo.xml"))));
    QStringList offered;
    for (const QRegularExpressionMatch &m : QRegularExpression(QStringLiteral("<mediatype>([^<]+)</mediatype>")).globalMatch(metainfo))
        offered << m.captured(1);
    // QStringList equality is order-sensitive: the metainfo must list the same types in the same
    // order as the desktop entry's MimeType.
    EXPECT_EQ(offered, types);
    // The icon it names is installed.
    EXPECT_TRUE(QFileInfo::exists(Installed(QStringLiteral("usr/share/icons/hicolor/scalable/apps/")
                                            + value(QStringLiteral("Icon")) + QStringLiteral(".svg"))));
}

TEST_F(PackagingTest, MetainfoValidatesAndShowsTheReadmeScreenshots)
{
    const QString file = Installed(QStringLiteral("usr/share/metainfo/") + AppId + QStringLiteral(".metainfo.xml"));
    const TProgramRun run = RunProgram(QStringLiteral("appstreamcli"), {QStringLiteral("validate"), QStringLiteral("--no-net"), file},
                                       {}, ToolTimeoutMs);
    EXPECT_EQ(run.Exit, 0) << qPrintable(Describe(run));
    EXPECT_TRUE(run.Out.contains(QStringLiteral("Validation was successful"))) << qPrintable(Describe(run));

    // Each screenshot of the README is one of the metainfo's pictures, and nothing else is.
    const QString readme = QString::fromUtf8(ReadFile(QStringLiteral(ORVO_SOURCE_DIR "/README.md")));
    QStringList inReadme;
    // Collects names from Markdown links of the form "(docs/screenshots/name.png)".
    for (const QRegularExpressionMatch &m : QRegularExpression(QStringLiteral("\\(docs/screenshots/([^)]+\\.png)\\)")).globalMatch(readme))
        inReadme << m.captured(1);
    QStringList inMetainfo;
    const QString xml = QString::fromUtf8(ReadFile(file));
    // Takes the part of each image address after "/docs/screenshots/".
    for (const QRegularExpressionMatch &m : QRegularExpression(QStringLiteral("<image>[^<]*/docs/screenshots/([^<]+)</image>")).globalMatch(xml))
        inMetainfo << m.captured(1);
    // With no README screenshots found, an empty metainfo list would compare equal and prove
    // nothing.
    ASSERT_FALSE(inReadme.isEmpty());
    // Sorted, so only the sets must agree, not the order of appearance.
    inReadme.sort();
    inMetainfo.sort();
    EXPECT_EQ(inMetainfo, inReadme) << "metainfo: " << qPrintable(inMetainfo.join(QLatin1Char(' ')))
                                    << "\nREADME: " << qPrintable(inReadme.join(QLatin1Char(' ')));
    for (const QString &name : inReadme)
        EXPECT_TRUE(QFileInfo::exists(QStringLiteral(ORVO_SOURCE_DIR "/docs/screenshots/") + name)) << qPrintable(name);
    // The desktop entry it launches is the installed one.
    EXPECT_TRUE(xml.contains(QStringLiteral("<launchable type=\"desktop-id\">") + AppId + QStringLiteral(".desktop</launchable>")));
}

TEST_F(PackagingTest, ManPagesRenderWithoutWarningsAndHaveANameSection)
{
    const struct
    {
        const char *Page;
        const char *Name; // what lexgrog reads from the NAME section
    } pages[] = {{"orvoprint.1.gz", "orvoprint - "}, {"orvoprint-export.1.gz", "orvoprint-export - "}};
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A fixed width and the C.UTF-8 locale keep man's layout and section headings predictable,
    // whatever the caller's terminal and language.
    env.insert(QStringLiteral("MANWIDTH"), QStringLiteral("80"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    for (const auto &page : pages) {
        SCOPED_TRACE(page.Page);
        const QString file = Installed(QStringLiteral("usr/share/man/man1/") + QLatin1String(page.Page));
        // -l renders the given file instead of searching the manual path. --warnings sends
        // formatting warnings to stderr, which must stay empty.
        const TProgramRun man = RunProgram(QStringLiteral("man"), {QStringLiteral("--warnings"), QStringLiteral("-l"), file}, env, ToolTimeoutMs);
        EXPECT_EQ(man.Exit, 0) << qPrintable(Describe(man));
        EXPECT_TRUE(man.Err.trimmed().isEmpty()) << qPrintable(man.Err);
        for (const char *section : {"NAME", "SYNOPSIS", "DESCRIPTION", "SEE ALSO"})
            EXPECT_TRUE(man.Out.contains(QRegularExpression(QStringLiteral("^%1$").arg(QLatin1String(section)),
                                                           QRegularExpression::MultilineOption)))
                << section;
        const TProgramRun lexgrog = RunProgram(QStringLiteral("lexgrog"), {file}, env, ToolTimeoutMs);
        EXPECT_EQ(lexgrog.Exit, 0) << qPrintable(Describe(lexgrog));
        EXPECT_TRUE(lexgrog.Out.contains(QLatin1String(page.Name))) << qPrintable(lexgrog.Out);
    }
    // Every option of each program's help is in its manual page (the dialog's help needs no display).
    const struct
    {
        const char *Program;
        int Options; // at least this many
    } programs[] = {{"orvoprint-export", 15}, {"orvoprint", 2}};
    // Without any display variable a graphical start would fail, so a zero exit below shows that
    // --help answers before any window is needed.
    QProcessEnvironment noDisplay = env;
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        noDisplay.remove(QLatin1String(name));
    for (const auto &program : programs) {
        SCOPED_TRACE(program.Program);
        const TProgramRun help = RunProgram(Installed(QStringLiteral("usr/bin/") + QLatin1String(program.Program)),
                                            {QStringLiteral("--help")}, noDisplay, ToolTimeoutMs);
        ASSERT_EQ(help.Exit, 0) << qPrintable(Describe(help));
        const TProgramRun page = RunProgram(QStringLiteral("man"), {QStringLiteral("-l"), Installed(QStringLiteral("usr/share/man/man1/") + QLatin1String(program.Program) + QStringLiteral(".1.gz"))},
                                            env, ToolTimeoutMs);
        QStringList options;
        // The lookbehind skips "--" preceded by a letter, digit, '_' or '-'. At least two letters
        // must follow the dashes. "--list-formats" counts, while a "----" rule line or "a--b" does
        // not.
        for (const QRegularExpressionMatch &m : QRegularExpression(QStringLiteral("(?<![\\w-])--[a-z][a-z-]+")).globalMatch(help.Out))
            options << m.captured(0);
        options.removeDuplicates();
        // The minimum guards against help output that yields no options, which would let the loop
        // below pass trivially.
        EXPECT_GE(options.size(), program.Options) << qPrintable(help.Out);
        for (const QString &option : options)
            EXPECT_TRUE(page.Out.contains(option)) << qPrintable(option);
    }

    // Every exit status of the README's table is in the export command's manual page.
    const QString readme = QString::fromUtf8(ReadFile(QStringLiteral(ORVO_SOURCE_DIR "/README.md")));
    // Takes the text after the table's header row up to the first blank line. The separator row
    // then holds no digits and is skipped by the row pattern.
    const QString table = readme.section(QStringLiteral("| status | meaning |"), 1).section(QStringLiteral("\n\n"), 0, 0);
    QStringList statuses;
    // A row "| 3, 4 | ..." captures "3, 4", and the split turns it into "3" and "4".
    for (const QRegularExpressionMatch &row : QRegularExpression(QStringLiteral("^\\| ([0-9, ]+) \\|"), QRegularExpression::MultilineOption).globalMatch(table))
        statuses << row.captured(1).split(QStringLiteral(", "));
    // Guards against the README table moving or changing format, which would leave nothing to
    // check.
    EXPECT_GE(statuses.size(), 8) << qPrintable(table);
    const TProgramRun page = RunProgram(QStringLiteral("man"), {QStringLiteral("-l"), Installed(QStringLiteral("usr/share/man/man1/orvoprint-export.1.gz"))},
                                        env, ToolTimeoutMs);
    // Only the text between the EXIT STATUS and FILES headings is searched, so numbers elsewhere
    // in the page do not count.
    const QString exitSection = page.Out.section(QStringLiteral("\nEXIT STATUS\n"), 1).section(QStringLiteral("\nFILES\n"), 0, 0);
    for (const QString &status : statuses)
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^ +%1 ").arg(status), QRegularExpression::MultilineOption).match(exitSection).hasMatch())
            << "status " << qPrintable(status) << " not in:\n" << qPrintable(exitSection);
}

TEST_F(PackagingTest, IconsAreTheDrawingAndItsRenderedSizes)
{
    EXPECT_TRUE(ReadFile(Installed(QStringLiteral("usr/share/icons/hicolor/scalable/apps/orvoprint.svg"))).contains("<svg"));
    // identify's "%m %w %h" prints the format and size, e.g. "PNG 48 48" for the 48x48 icon.
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        const QString png = Installed(QStringLiteral("usr/share/icons/hicolor/%1x%1/apps/orvoprint.png").arg(size));
        const TProgramRun identify = RunProgram(QStringLiteral("identify"), {QStringLiteral("-format"), QStringLiteral("%m %w %h"), png},
                                                {}, ToolTimeoutMs);
        EXPECT_EQ(identify.Out.trimmed().toStdString(), QStringLiteral("PNG %1 %1").arg(size).toStdString()) << qPrintable(Describe(identify));
    }
}

TEST_F(PackagingTest, InstalledExportLaysOutAPictureWithTheInstalledFormats)
{
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const QString chart = work.path() + QStringLiteral("/chart.png");
    // ORVO_TESTCHART writes a test picture to the given path; its exit status is checked before
    // the picture is used.
    const TProgramRun made = RunProgram(QStringLiteral(ORVO_TESTCHART), {chart}, {}, ToolTimeoutMs);
    ASSERT_EQ(made.Exit, 0) << qPrintable(Describe(made));

    // A per-user formats file would be read first: the test's own data folder has none.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), work.path() + QStringLiteral("/data"));
    // Config is redirected as well, so settings of the user running the tests cannot change the
    // layout.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), work.path() + QStringLiteral("/config"));
    const QString exporter = Installed(QStringLiteral("usr/bin/orvoprint-export"));

    // The formats come from share/orvoprint/Resources/PrintFormats.ini: the installed bin/ has no
    // Resources/ of its own, and the list names what that file holds.
    const TProgramRun formats = RunProgram(exporter, {QStringLiteral("--list-formats")}, env, ToolTimeoutMs);
    ASSERT_EQ(formats.Exit, 0) << qPrintable(Describe(formats));
    // With no Resources/ beside the installed program, the formats it lists can only come from
    // share/orvoprint/.
    EXPECT_FALSE(QFileInfo::exists(Installed(QStringLiteral("usr/bin/Resources"))));
    const QString shipped = QString::fromUtf8(ReadFile(Installed(QStringLiteral("usr/share/orvoprint/Resources/PrintFormats.ini"))));
    EXPECT_TRUE(formats.Out.contains(QStringLiteral("A3"))) << qPrintable(Describe(formats));
    // The name printed must also be present in the shipped file.
    EXPECT_TRUE(shipped.contains(QStringLiteral("A3")));

    // Run from another folder: nothing may depend on the current one.
    QProcess exportRun;
    exportRun.setProcessEnvironment(env);
    // Starting from the file-system root shows that no data is looked up relative to the current
    // folder.
    exportRun.setWorkingDirectory(QDir::rootPath());
    const QString pdf = work.path() + QStringLiteral("/chart.pdf");
    exportRun.start(exporter, {chart, QStringLiteral("--format"), QStringLiteral("A3"), QStringLiteral("--orientation"),
                               QStringLiteral("portrait"), QStringLiteral("--placement"), QStringLiteral("top-left"),
                               QStringLiteral("--copies"), QStringLiteral("4"), QStringLiteral("--markers"),
                               QStringLiteral("crosses"), QStringLiteral("--quiet"), QStringLiteral("-o"), pdf});
    // waitForFinished returns false on timeout, so a hung export fails here instead of blocking
    // the suite.
    ASSERT_TRUE(exportRun.waitForFinished(ToolTimeoutMs)) << "orvoprint-export did not end";
    ASSERT_EQ(exportRun.exitCode(), 0) << exportRun.readAllStandardError().constData();

    const TProgramRun info = RunProgram(QStringLiteral("pdfinfo"), {pdf}, {}, ToolTimeoutMs);
    ASSERT_EQ(info.Exit, 0) << qPrintable(Describe(info));
    // Four 254 x 169 mm copies, two to a portrait A3 sheet.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Pages: +2$"), QRegularExpression::MultilineOption).match(info.Out).hasMatch())
        << qPrintable(info.Out);
    // A3 is 297 x 420 mm; at 72 points per inch that is 841.9 x 1190.6, which pdfinfo rounds to
    // 842 x 1191.
    EXPECT_TRUE(info.Out.contains(QStringLiteral("842 x 1191 pts (A3)"))) << qPrintable(info.Out);
}

// HEIF, DICOM and the metafiles are decoded by the module in lib/orvoprint/, which the installed
// program finds from its own folder.
TEST_F(PackagingTest, InstalledExportOpensThePicturesOfItsDecoderModule)
{
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), work.path() + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), work.path() + QStringLiteral("/config"));
    for (const char *picture : {"conformance/files/heif/pil_avif-hopper.avif", "conformance/files/dicom/pyd_MR_small.dcm",
                                "conformance/files/wmf/pil_drawing.wmf", "conformance/files/emf/pil_drawing.emf"}) {
        SCOPED_TRACE(picture);
        // The picture's extension is kept, so "pil_drawing.wmf" and "pil_drawing.emf" give
        // separate PDFs.
        const QString pdf = work.filePath(QFileInfo(QLatin1String(picture)).fileName() + QStringLiteral(".pdf"));
        const TProgramRun run = RunProgram(Installed(QStringLiteral("usr/bin/orvoprint-export")),
                                           {TestPaths::Shared(QLatin1String(picture)), QStringLiteral("--quiet"), QStringLiteral("-o"), pdf},
                                           env, ToolTimeoutMs);
        ASSERT_EQ(run.Exit, 0) << qPrintable(Describe(run));
        const TProgramRun info = RunProgram(QStringLiteral("pdfinfo"), {pdf}, {}, ToolTimeoutMs);
        // Each picture must come out as a PDF of exactly one page.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^Pages: +1$"), QRegularExpression::MultilineOption).match(info.Out).hasMatch())
            << qPrintable(Describe(info));
    }
}

TEST_F(PackagingTest, CmakeInstallIntoAnyPrefixGivesTheSameFilesAndTheyWork)
{
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const QString prefix = work.path() + QStringLiteral("/prefix");
    // Installs the same build tree that cpack packaged, only into a throwaway prefix.
    const TProgramRun install = RunProgram(QStringLiteral(ORVO_CMAKE_COMMAND),
        {QStringLiteral("--install"), QStringLiteral(ORVO_BUILD_DIR), QStringLiteral("--prefix"), prefix}, {}, ToolTimeoutMs);
    ASSERT_EQ(install.Exit, 0) << qPrintable(Describe(install));

    // The package is the same install with /usr as the prefix.
    QStringList installed;
    QDirIterator it(prefix, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        installed << QStringLiteral("usr/") + QDir(prefix).relativeFilePath(it.next());
    installed.sort();
    QStringList packaged = Package->Files;
    packaged.sort();
    EXPECT_EQ(installed, packaged) << "installed: " << qPrintable(installed.join(QLatin1Char(' ')))
                                   << "\npackaged: " << qPrintable(packaged.join(QLatin1Char(' ')));

    // Installed under another prefix the export command still finds the shipped formats.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), work.path() + QStringLiteral("/data"));
    const TProgramRun formats = RunProgram(prefix + QStringLiteral("/bin/orvoprint-export"), {QStringLiteral("--list-formats")}, env,
                                           ToolTimeoutMs);
    EXPECT_EQ(formats.Exit, 0) << qPrintable(Describe(formats));
    // An exact match against whole lines, so the output must list the name alone on its own line,
    // unlike the substring check of the installed package.
    EXPECT_TRUE(formats.Out.split(QLatin1Char('\n')).contains(QStringLiteral("A3"))) << qPrintable(Describe(formats));
}

namespace {


// What one start of the installed program showed: its window's caption and its log.
struct TStart
{
    // A non-empty Problem means Caption and Log may be partial or empty.
    QString Problem; // empty when the window came and the start timer ran
    QString Caption;
    QStringList Log; // lines without their time stamps
};

// Only Problem is set; Caption and Log stay empty.
TStart Failed(const QString &Problem)
{
    TStart result;
    result.Problem = Problem;
    return result;
}

// Starts one program on a private Xvfb display with its own home, configuration, data and runtime
// folders. It waits for its window, then for the log line that ends the start timer. The whole
// work folder, logs included, is deleted on return, so the log is read before that.
TStart StartInstalledProgram(const QString &Program, const QString &Picture, const QString &Screenshot)
{
    TStart result;
    QTemporaryDir work;
    if (!work.isValid())
        return Failed(QStringLiteral("no temporary folder"));
    // The config subfolder is where the settings file below is written. Data is where the
    // program's log files are later looked for.
    for (const char *folder : {"runtime", "config/Orvo Software", "data", "home"})
        QDir().mkpath(work.path() + QLatin1Char('/') + QLatin1String(folder));
    ::chmod(QFile::encodeName(work.path() + QStringLiteral("/runtime")).constData(), 0700);
    {
        // The log, switched on through the settings file, tells what the program did.
        QFile settings(work.path() + QStringLiteral("/config/Orvo Software/HKEY_CURRENT_USER.reg"));
        if (!settings.open(QIODevice::WriteOnly))
            return Failed(QStringLiteral("cannot write the settings file"));
        // The settings file uses the registry-export text form with CRLF line ends.
        settings.write("Windows Registry Editor Version 5.00\r\n\r\n"
                       "[HKEY_CURRENT_USER\\Software\\Orvo Software\\Bramblo3D]\r\n\"WriteLogDll\"=\"\"\r\n");
    }
    TXvfb x;
    // An empty display name means the X server did not come up; no program is started.
    if (x.Display().isEmpty())
        return Failed(QStringLiteral("Xvfb did not start (scripts/install-deps installs xvfb)"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), x.Display());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // Forcing xcb and removing the Wayland and theme variables keeps the caller's desktop session
    // from choosing another platform or theme.
    env.remove(QStringLiteral("QT_QPA_PLATFORMTHEME"));
    for (const auto &[name, folder] : {std::pair{"XDG_RUNTIME_DIR", "runtime"}, std::pair{"XDG_CONFIG_HOME", "config"},
                                       std::pair{"XDG_DATA_HOME", "data"}, std::pair{"HOME", "home"}})
        env.insert(QLatin1String(name), work.path() + QLatin1Char('/') + QLatin1String(folder));
    const auto xtool = [&](const QString &Tool, const QStringList &Arguments) {
        const TProgramRun run = RunProgram(Tool, Arguments, env, 20000);
        // On a non-zero exit this returns an empty string, which callers read as "not yet" or
        // "failed".
        return run.Exit == 0 ? run.Out.trimmed() : QString();
    };
    const auto log = [&] {
        QStringList lines;
        QDirIterator it(work.path() + QStringLiteral("/data/Orvo Software/Bramblo3D"), {QStringLiteral("_log_*.txt")});
        while (it.hasNext())
            for (const QString &line : QString::fromUtf8(ReadFile(it.next())).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
                lines << line.section(QStringLiteral("_:"), 1);
        return lines;
    };

    QProcess program;
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(QDir::rootPath()); // nothing may depend on the current folder
    program.start(Program, {Picture});
    if (!program.waitForStarted(10000))
        return Failed(QStringLiteral("the program did not start: ") + program.errorString());
    // From here on, every return, Failed ones included, kills a program still running and waits up
    // to five seconds for it to end.
    const auto stop = qScopeGuard([&] {
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished(5000);
        }
    });
    QString window;
    WaitUntil([&] {
        window = xtool(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                                   QString::number(program.processId())}).section(QLatin1Char('\n'), 0, 0);
        // Polling also stops when the program has exited, so a crash ends the wait early instead
        // of after the full timeout. Only the first window id that xdotool prints is kept.
        return !window.isEmpty() || program.state() == QProcess::NotRunning;
    }, WindowTimeoutMs);
    if (window.isEmpty())
        return Failed(QStringLiteral("no window; stderr: ") + QString::fromLocal8Bit(program.readAllStandardError()));
    result.Caption = xtool(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), window});
    // One second after the window shows, the start timer loads the picture and builds the preview.
    if (!WaitUntil([&] { return log().contains(QStringLiteral("TimerStart - End")); }, WindowTimeoutMs))
        result.Problem = QStringLiteral("the start timer did not finish");
    else if (!Screenshot.isEmpty())
        xtool(QStringLiteral("import"), {QStringLiteral("-window"), window, Screenshot});
    // Read once more after the wait, so the log holds every line up to and including the end of
    // the start timer.
    result.Log = log();
    return result;
}

} // namespace

TEST_F(PackagingTest, InstalledProgramStartsAndFindsItsFormatsAndLanguage)
{
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const QString chart = work.path() + QStringLiteral("/chart.png");
    ASSERT_EQ(RunProgram(QStringLiteral(ORVO_TESTCHART), {chart}, {}, ToolTimeoutMs).Exit, 0);
    const QString program = Installed(QStringLiteral("usr/bin/orvoprint"));
    // The installed bin/ holds no data: whatever the program finds comes from share/orvoprint/.
    EXPECT_FALSE(QFileInfo::exists(Installed(QStringLiteral("usr/bin/Resources"))));
    EXPECT_FALSE(QFileInfo::exists(Installed(QStringLiteral("usr/bin/Lang"))));

    // The first start also saves a screenshot of the window under the test output folder.
    const TStart start = StartInstalledProgram(program, chart, TestPaths::Output(QStringLiteral("installed-orvoprint.png")));
    ASSERT_TRUE(start.Problem.isEmpty()) << qPrintable(start.Problem) << "\n" << qPrintable(start.Log.join(QLatin1Char('\n')));
    // The caption is the installed English language file's, not the built-in Russian text.
    const QString lang = QString::fromUtf8(ReadFile(Installed(QStringLiteral("usr/share/orvoprint/Lang/English.ini"))));
    const QRegularExpressionMatch caption =
        QRegularExpression(QStringLiteral("^CAPTION_WND_SEARCH_FOR_CLOSE=(.*)$"), QRegularExpression::MultilineOption).match(lang);
    ASSERT_TRUE(caption.hasMatch());
    // Trimmed because the value in the file may carry trailing spaces or a CR.
    EXPECT_EQ(start.Caption.toStdString(), caption.captured(1).trimmed().toStdString());
    // The preview is drawn only on a paper format from the formats file.
    EXPECT_TRUE(start.Log.contains(QStringLiteral("LoadFormats - 3"))) << qPrintable(start.Log.join(QLatin1Char('\n')));
    EXPECT_TRUE(start.Log.contains(QStringLiteral("DrawPages - end"))) << qPrintable(start.Log.join(QLatin1Char('\n')));

    // The same start without the installed data: no format, so no preview, and the built-in caption.
    const QString data = Installed(QStringLiteral("usr/share/orvoprint"));
    const QString aside = Installed(QStringLiteral("usr/share/orvoprint-aside"));
    // Renaming the data folder leaves the installed bin/ with nothing to find, neither beside it
    // nor in share/orvoprint/.
    ASSERT_TRUE(QDir().rename(data, aside));
    // The folder is renamed back even when a later ASSERT ends the test, so the following tests of
    // the suite still see the unpacked package whole.
    const auto restore = qScopeGuard([&] { QDir().rename(aside, data); });
    const TStart bare = StartInstalledProgram(program, chart, QString());
    ASSERT_TRUE(bare.Problem.isEmpty()) << qPrintable(bare.Problem);
    // Without the language file the caption must differ from the one taken from English.ini above.
    EXPECT_NE(bare.Caption.toStdString(), start.Caption.toStdString());
    EXPECT_FALSE(bare.Log.contains(QStringLiteral("DrawPages - Start"))) << qPrintable(bare.Log.join(QLatin1Char('\n')));
}
