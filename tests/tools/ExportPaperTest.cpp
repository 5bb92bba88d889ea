// orvoprint-export --print on the private CUPS server: the queue is asked for the paper chosen,
// and the page the queue writes is that paper with the copy where the layout put it. A queue
// without that paper refuses the job.
#include "tools/export/ExportOptions.h"

#include "CupsTestServer.h"
#include "TestHelpers.h"
#include "TestPaths.h"
#include "TestProcess.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

const int RenderDpi = 50;
const QRgb Blue = qRgb(30, 60, 200);
const QRgb Red = qRgb(210, 30, 30);

bool Near(QRgb a, QRgb b, int Tolerance = 40)
{
    return std::abs(qRed(a) - qRed(b)) <= Tolerance && std::abs(qGreen(a) - qGreen(b)) <= Tolerance
        && std::abs(qBlue(a) - qBlue(b)) <= Tolerance;
}

bool White(QRgb c)
{
    return qRed(c) > 235 && qGreen(c) > 235 && qBlue(c) > 235;
}

class ExportPaper : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QString missing = CupsTestServer::Missing();
        ASSERT_TRUE(missing.isEmpty()) << missing.toStdString();
        ASSERT_TRUE(Dir.isValid());
        // 2 × 1 inches at 300 dpi: blue left half, red right half, so a turned or mirrored copy shows.
        QImage picture(600, 300, QImage::Format_RGB32);
        picture.fill(Blue);
        for (int y = 0; y < 300; ++y)
            for (int x = 300; x < 600; ++x)
                picture.setPixel(x, y, Red);
        picture.setDotsPerMeterX(11811);
        picture.setDotsPerMeterY(11811);
        Picture = Dir.filePath(QStringLiteral("halves.png"));
        ASSERT_TRUE(picture.save(Picture));
        // The formats a user might have: sizes in millimetres, centimetres and inches.
        Formats = Dir.filePath(QStringLiteral("PrintFormats.ini"));
        QFile ini(Formats);
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[Formats]\nCount=5\n"
                  "[Format1]\nGroup=6\nName=A3\nUnits=1\nW=297\nH=420\nDPI=300\n"
                  "[Format2]\nGroup=6\nName=A4\nUnits=1\nW=210\nH=297\nDPI=300\n"
                  "[Format3]\nGroup=6\nName=A5\nUnits=1\nW=148\nH=210\nDPI=300\n"
                  "[Format4]\nGroup=6\nName=Letter\nUnits=3\nW=8.5\nH=11\nDPI=300\n"
                  "[Format5]\nGroup=6\nName=10x15\nUnits=0\nW=10\nH=15\nDPI=300\n");
    }

    TProgramRun Export(const QStringList &Arguments)
    {
        return RunProgram(TestPaths::RuntimeBin() + QStringLiteral("/orvoprint-export"),
                          QStringList{Picture, QStringLiteral("--formats-file"), Formats} + Arguments);
    }

    QTemporaryDir Dir;
    QString Picture;
    QString Formats;
};

struct TPaperCase
{
    const char *Name;
    const char *Format;
    const char *Orientation;
    double PaperWidthIn, PaperHeightIn; // the paper as it comes out, portrait, worked out by hand
    bool Turned;                        // the landscape page lies on it a quarter turn counter-clockwise
};

class PrintedPaper : public ExportPaper, public ::testing::WithParamInterface<TPaperCase>
{
};

TEST_P(PrintedPaper, IsThePaperChosenWithTheCopyInItsMiddle)
{
    const TPaperCase &c = GetParam();
    const QList<int> before = CupsTestServer::JobIds();
    const TProgramRun run = Export({QStringLiteral("--format"), QLatin1String(c.Format), QStringLiteral("--orientation"),
                                    QLatin1String(c.Orientation), QStringLiteral("--placement"), QStringLiteral("center"),
                                    QStringLiteral("--print"), CupsTestServer::Queue()});
    ASSERT_EQ(run.Exit, 0) << run.Err.toStdString();
    const int job = CupsTestServer::PrintedJobId(run.Out);
    ASSERT_GT(job, 0) << run.Out.toStdString();
    ASSERT_FALSE(before.contains(job));
    QString error;
    const QString pdf = CupsTestServer::WaitForJobPdf(job, &error);
    ASSERT_FALSE(pdf.isEmpty()) << error.toStdString();

    CupsTestServer::TPdfInfo info;
    ASSERT_TRUE(CupsTestServer::PdfInfo(pdf, &info));
    EXPECT_EQ(info.Pages, 1);
    EXPECT_EQ(info.Title, QStringLiteral("halves.png")) << "the job is named after the picture";
    // The queue's own size of that paper may be rounded to whole points.
    EXPECT_NEAR(info.Width, c.PaperWidthIn * 72, 1.5);
    EXPECT_NEAR(info.Height, c.PaperHeightIn * 72, 1.5);

    // The copy, 2 × 1 inches, lies in the middle of the paper: across it, or along it when the
    // landscape page is turned onto the paper.
    const QImage paper = RenderPdfPage(pdf, 1, RenderDpi, Dir.path());
    ASSERT_FALSE(paper.isNull());
    int left = paper.width(), top = paper.height(), right = -1, bottom = -1;
    for (int y = 0; y < paper.height(); ++y)
        for (int x = 0; x < paper.width(); ++x)
            if (!White(paper.pixel(x, y))) {
                left = std::min(left, x);
                right = std::max(right, x + 1);
                top = std::min(top, y);
                bottom = std::max(bottom, y + 1);
            }
    ASSERT_GE(right, 0) << "nothing was printed";
    const double copyW = c.Turned ? 1 : 2, copyH = c.Turned ? 2 : 1;
    const double expectLeft = (c.PaperWidthIn - copyW) / 2 * RenderDpi, expectTop = (c.PaperHeightIn - copyH) / 2 * RenderDpi;
    EXPECT_NEAR(left, expectLeft, 2);
    EXPECT_NEAR(top, expectTop, 2);
    EXPECT_NEAR(right, expectLeft + copyW * RenderDpi, 2);
    EXPECT_NEAR(bottom, expectTop + copyH * RenderDpi, 2);
    // The picture's left half: on the left, or at the bottom of a turned page.
    const int cx = (left + right) / 2, cy = (top + bottom) / 2, quarter = RenderDpi / 2;
    const QPoint blue = c.Turned ? QPoint(cx, cy + quarter) : QPoint(cx - quarter, cy);
    const QPoint red = c.Turned ? QPoint(cx, cy - quarter) : QPoint(cx + quarter, cy);
    EXPECT_TRUE(Near(paper.pixel(blue), Blue)) << std::hex << paper.pixel(blue);
    EXPECT_TRUE(Near(paper.pixel(red), Red)) << std::hex << paper.pixel(red);
}

INSTANTIATE_TEST_SUITE_P(
    FullPageQueue, PrintedPaper,
    ::testing::Values(TPaperCase{"A3", "A3", "portrait", 297 / 25.4, 420 / 25.4, false},
                      // The queue's A5 is 0.5 mm too wide to be ISO A5: asked for as a custom size.
                      TPaperCase{"A5", "A5", "portrait", 148 / 25.4, 210 / 25.4, false},
                      TPaperCase{"Letter", "Letter", "portrait", 8.5, 11, false},
                      TPaperCase{"Custom10x15", "10x15", "portrait", 100 / 25.4, 150 / 25.4, false},
                      TPaperCase{"LandscapeA4", "A4", "landscape", 210 / 25.4, 297 / 25.4, true}),
    [](const auto &info) { return std::string(info.param.Name); });

TEST_F(ExportPaper, AQueueWithoutThePaperRefusesAndListsItsSizes)
{
    if (CupsTestServer::FixedQueue().isEmpty())
        GTEST_FAIL() << "ORVO_CUPS_FIXED_QUEUE is not set: the test server is older than its tests";
    const QList<int> before = CupsTestServer::JobIds();
    for (const QStringList &extra : {QStringList{}, QStringList{QStringLiteral("--dry-run")}}) {
        const TProgramRun run = Export(QStringList{QStringLiteral("--format"), QStringLiteral("10x15"), QStringLiteral("--print"),
                                                   CupsTestServer::FixedQueue()}
                                       + extra);
        EXPECT_EQ(run.Exit, esPrint) << run.Err.toStdString();
        EXPECT_EQ(run.Err.count(QLatin1Char('\n')), 1) << run.Err.toStdString();
        EXPECT_TRUE(run.Out.isEmpty()) << run.Out.toStdString();
        for (const char *part : {"100 × 150 mm", "A4 (210 × 297 mm)", "Letter (8.5 × 11 in)", "A3 (297 × 420 mm)"})
            EXPECT_TRUE(run.Err.contains(QString::fromUtf8(part))) << part << ": " << run.Err.toStdString();
    }
    EXPECT_EQ(CupsTestServer::JobIds(), before);
    // A paper it has prints.
    const TProgramRun a4 = Export({QStringLiteral("--format"), QStringLiteral("A4"), QStringLiteral("--print"),
                                   CupsTestServer::FixedQueue(), QStringLiteral("--dry-run")});
    EXPECT_EQ(a4.Exit, 0) << a4.Err.toStdString();
}

// Borderless on the photo queue, whose PPD has A4 and Letter also as "Fullbleed" sizes with no
// strips: the sheet is the paper plus the bleed on every side, the job asks for the borderless
// size, and the picture covers the page the queue receives up to each corner.
TEST_F(ExportPaper, BorderlessPrintsRunToEveryEdgeOfThePaper)
{
    const QString photo = CupsTestServer::PhotoQueue();
    ASSERT_FALSE(photo.isEmpty()) << "ORVO_CUPS_PHOTO_QUEUE is not set";
    struct Layout
    {
        QStringList Args;
        QString SheetPx, MarginsPx; // worked out by hand at 300 dpi
    };
    const Layout layouts[] = {
        // 1/8 inch strips: (210 - 6.35) mm = 2405.3 px, (297 - 6.35) mm = 3432.9 px.
        {{QStringLiteral("--format"), QStringLiteral("A4")}, QStringLiteral("[2405,3433]"), QStringLiteral("[0,0,0,0]")},
        // 212 × 299 mm: 2503.9 × 3531.5 px.
        {{QStringLiteral("--format"), QStringLiteral("A4"), QStringLiteral("--borderless")},
         QStringLiteral("[2504,3531]"), QStringLiteral("[0,0,0,0]")},
        {{QStringLiteral("--format"), QStringLiteral("A4"), QStringLiteral("--borderless"), QStringLiteral("0")},
         QStringLiteral("[2480,3508]"), QStringLiteral("[0,0,0,0]")},
        // A 5 mm margin stays 5 mm on the paper: 8 mm from the sheet's edge, 94.5 px.
        {{QStringLiteral("--format"), QStringLiteral("A4"), QStringLiteral("--borderless=3"), QStringLiteral("--margins"),
          QStringLiteral("5,0,5,0")},
         QStringLiteral("[2551,3579]"), QStringLiteral("[94,0,94,0]")},
        // 8.5 in + 2 mm = 2573.6 px, 11 in + 2 mm = 3323.6 px.
        {{QStringLiteral("--format"), QStringLiteral("Letter"), QStringLiteral("--borderless")},
         QStringLiteral("[2574,3324]"), QStringLiteral("[0,0,0,0]")},
    };
    for (const Layout &l : layouts) {
        const TProgramRun dry = Export(l.Args + QStringList{QStringLiteral("--orientation"), QStringLiteral("portrait"),
                                                            QStringLiteral("--print"), photo, QStringLiteral("--dry-run")});
        ASSERT_EQ(dry.Exit, 0) << dry.Err.toStdString();
        EXPECT_TRUE(dry.Out.contains(QStringLiteral("\"sheet_px\":") + l.SheetPx)) << l.Args.join(QLatin1Char(' ')).toStdString() << ": " << dry.Out.toStdString();
        EXPECT_TRUE(dry.Out.contains(QStringLiteral("\"margins_px\":") + l.MarginsPx)) << dry.Out.toStdString();
    }

    // Printed, filling the sheet: borderless, the picture reaches every corner of the page; with
    // the strips, the corners stay white.
    for (const bool borderless : {true, false}) {
        QStringList args = {QStringLiteral("--format"), QStringLiteral("A4"), QStringLiteral("--orientation"),
                            QStringLiteral("portrait"), QStringLiteral("--placement"), QStringLiteral("fill"),
                            QStringLiteral("--print"), photo};
        if (borderless)
            args << QStringLiteral("--borderless");
        const TProgramRun run = Export(args);
        ASSERT_EQ(run.Exit, 0) << run.Err.toStdString();
        const int job = CupsTestServer::PrintedJobId(run.Out);
        ASSERT_GT(job, 0) << run.Out.toStdString();
        QString error;
        const QString pdf = CupsTestServer::WaitForJobPdf(job, &error);
        ASSERT_FALSE(pdf.isEmpty()) << error.toStdString();
        QFile options(pdf.left(pdf.size() - 3) + QStringLiteral("options"));
        ASSERT_TRUE(options.open(QIODevice::ReadOnly));
        const QString given = QString::fromUtf8(options.readAll());
        // The PPD's page size the filters were given.
        const QRegularExpression pageSize(borderless ? QStringLiteral("PageSize=A4\\.Fullbleed\\s")
                                                     : QStringLiteral("PageSize=A4\\s"));
        EXPECT_TRUE(given.contains(pageSize)) << given.toStdString();
        const QImage page = RenderPdfPage(pdf, 1, RenderDpi, Dir.path());
        ASSERT_FALSE(page.isNull());
        EXPECT_NEAR(page.width(), 210 / 25.4 * RenderDpi, 2);
        const int w = page.width(), h = page.height();
        // The picture's left half is blue, its right half red, cropped to the page's shape.
        const std::pair<QPoint, QRgb> corners[] = {
            {{0, 0}, Blue}, {{0, h - 1}, Blue}, {{w - 1, 0}, Red}, {{w - 1, h - 1}, Red}};
        for (const auto &[at, colour] : corners) {
            if (borderless)
                EXPECT_TRUE(Near(page.pixel(at), colour)) << at.x() << "," << at.y() << ": " << std::hex << page.pixel(at);
            else
                EXPECT_TRUE(White(page.pixel(at))) << at.x() << "," << at.y() << ": " << std::hex << page.pixel(at);
        }
    }

    // A paper the queue cannot print borderless: refused, nothing sent.
    const QList<int> before = CupsTestServer::JobIds();
    const TProgramRun a5 = Export({QStringLiteral("--format"), QStringLiteral("A5"), QStringLiteral("--borderless"),
                                   QStringLiteral("--print"), photo});
    EXPECT_EQ(a5.Exit, esPrint);
    EXPECT_TRUE(a5.Err.contains(QStringLiteral("cannot print 148 × 210 mm (\"A5\") borderless"))) << a5.Err.toStdString();
    EXPECT_EQ(CupsTestServer::JobIds(), before);
}

} // namespace
