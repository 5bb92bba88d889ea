// The rules that turn a user's choices into a layout, shared by the dialog and the command.
#include "layout/JobRequest.h"

#include "TestHelpers.h"

#include <gtest/gtest.h>

namespace {

std::unique_ptr<TPageFormat> Named(const char *Name)
{
    auto f = std::make_unique<TPageFormat>(TTestLayout::A4Format());
    f->FormatName = QString::fromUtf8(Name);
    return f;
}

} // namespace

TEST(JobRequest, FormatChoiceSkipsNamelessFormats)
{
    struct Row { std::vector<const char *> Names; const char *Default; const char *Find; bool Found; };
    const Row rows[] = {
        {{"10x15", "A4", "A3"}, "A4", "A3", true},
        {{"10x15", "Photo A4+", "A4"}, "Photo A4+", "A4", true},
        {{"", "A4"}, "A4", "", false},    // a nameless format is never picked, not even by ""
        {{"", "10x15"}, "10x15", "A4", false},
        {{"", " "}, nullptr, " ", false},
        {{}, nullptr, "A4", false},
    };
    for (const Row &r : rows) {
        TPageFormatsManager m;
        for (const char *n : r.Names)
            m.Formats.push_back(Named(n));
        const TPageFormat *d = DefaultPageFormat(m);
        if (r.Default)
            ASSERT_TRUE(d && d->FormatName == QString::fromUtf8(r.Default)) << r.Default;
        else
            EXPECT_EQ(d, nullptr);
        const TPageFormat *f = FindPageFormat(m, QString::fromUtf8(r.Find));
        EXPECT_EQ(f != nullptr, r.Found) << r.Find;
    }
}

// A typed format name finds its format whatever its letter case, blanks and times sign, with or
// without the unit; a name that fits several formats gives all of them.
TEST(JobRequest, FormatNamesAreMatchedLoosely)
{
    const std::vector<const char *> names = {"A4", "A4 borderless", "10 × 15 cm", "4 × 6 in", "13x18 cm",
                                             "9 × 13 cm", "9 × 13 in", "Letter", "a3", "A3", ""};
    TPageFormatsManager m;
    for (const char *n : names)
        m.Formats.push_back(Named(n));
    struct Row { const char *Typed; std::vector<const char *> Found; };
    const Row rows[] = {
        {"A4", {"A4"}},
        {"a4", {"A4"}},
        {" a 4 ", {"A4"}},
        {"a4borderless", {"A4 borderless"}},
        {"10x15", {"10 × 15 cm"}},
        {"10X15", {"10 × 15 cm"}},
        {"10 x 15 cm", {"10 × 15 cm"}},
        {"10×15cm", {"10 × 15 cm"}},
        {"10 x 15 mm", {}},            // another unit is another paper
        {"4x6", {"4 × 6 in"}},
        {"4 x 6 inches", {"4 × 6 in"}},
        {"13 × 18", {"13x18 cm"}},
        {"9x13", {"9 × 13 cm", "9 × 13 in"}}, // ambiguous: both, in the file's order
        {"9x13 in", {"9 × 13 in"}},
        {"LETTER", {"Letter"}},
        {"a3", {"a3"}},                // an exact name wins over a loose one
        {"A3", {"A3"}},
        {"Legal", {}},
        {"4", {}},
        {"", {}},
        {"  ", {}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.Typed);
        std::vector<QString> found;
        for (const TPageFormat *f : MatchPageFormats(m, QString::fromUtf8(r.Typed)))
            found.push_back(f->FormatName);
        std::vector<QString> expected;
        for (const char *n : r.Found)
            expected.push_back(QString::fromUtf8(n));
        EXPECT_EQ(found, expected);
    }
}

TEST(JobRequest, OrientationFollowsThePictureUnlessAsked)
{
    TJobRequest request;
    request.Format = TTestLayout::A4Format();
    EXPECT_EQ(MakeLayoutSettings(request, 3000, 2000).Orientation, TOrientation::Landscape);
    EXPECT_EQ(MakeLayoutSettings(request, 2000, 3000).Orientation, TOrientation::Portrait);
    EXPECT_EQ(MakeLayoutSettings(request, 2000, 2000).Orientation, TOrientation::Portrait);
    request.Orientation = TOrientation::Portrait;
    EXPECT_EQ(MakeLayoutSettings(request, 3000, 2000).Orientation, TOrientation::Portrait);
}

TEST(JobRequest, PrinterStripsAreMarginMinimumsOnlyWhenPrinting)
{
    TJobRequest request;
    request.Format = TTestLayout::A4Format();
    request.Margins = {std::nullopt, 10.0, 2.0, std::nullopt};
    const TPrinterMargins strips{0.25f, 0.25f, 0.25f, 1.0f}; // inches

    request.Output = TJobOutput::File;
    const TLayoutSettings saved = MakeLayoutSettings(request, 100, 100, strips);
    EXPECT_EQ(saved.Mode, dpSave);
    EXPECT_DOUBLE_EQ(saved.MarginLeft.Value, 0);
    EXPECT_DOUBLE_EQ(saved.MarginTop.Value, 10);
    EXPECT_DOUBLE_EQ(saved.MarginRight.Value, 2);
    EXPECT_DOUBLE_EQ(saved.MarginBottom.Minimum, 0);

    request.Output = TJobOutput::Printer;
    const TLayoutSettings printed = MakeLayoutSettings(request, 100, 100, strips);
    EXPECT_EQ(printed.Mode, dpPrint);
    // 0.25 inch is 6.35 mm and 1 inch 25.4 mm: a field takes the larger of its value and the strip.
    EXPECT_NEAR(printed.MarginLeft.Minimum, 6.35, 1e-3);
    EXPECT_NEAR(printed.MarginLeft.Value, 6.35, 1e-3);
    EXPECT_NEAR(printed.MarginTop.Value, 10, 1e-9);
    EXPECT_NEAR(printed.MarginRight.Value, 6.35, 1e-3);
    EXPECT_NEAR(printed.MarginBottom.Value, 25.4, 1e-3);
    EXPECT_FLOAT_EQ(printed.PrinterMargins.Bottom, 1.0f);
}
