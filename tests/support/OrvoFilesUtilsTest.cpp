/*
 * Tests of the file helpers: natural name ordering, the picture and video extension tables,
 * listing a folder into sorted folder and file lists, and registering a folder's fonts with the
 * application. NaturalCompare gives the order that ListDirectory returns, and IsImageFile and
 * IsVideoFile decide its filters. The font test copies an installed system font and checks that
 * removal leaves no font registered.
 */
#include "support/OrvoFilesUtils.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

// An empty file is written by default, and the parent folder must already exist.
void Touch(const QString &path, const QByteArray &bytes = QByteArray())
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << qPrintable(path);
    f.write(bytes);
}

TEST(NaturalCompare, Cases)
{
    // Both runs exceed 64 bits and count as the same number, so the letters after them decide.
    const QString huge1 = QStringLiteral("x99999999999999999999a");
    const QString huge2 = QStringLiteral("x88888888888888888888b");
    struct Case
    {
        QString A, B;
        int Expected;
    };
    // Each case is checked both ways, so Expected must flip its sign when A and B swap, with 0
    // meaning equal; digit runs compare by value ("img2" before "img10"), case, outer blanks and
    // underscore against space do not count, and an empty or blank name sorts first.
    const Case cases[] = {
        {QStringLiteral("img2"), QStringLiteral("img10"), -1},
        {QStringLiteral("File_1"), QStringLiteral("file 1"), 0},
        {QStringLiteral(" abc "), QStringLiteral("abc"), 0},
        {QString(), QStringLiteral("a"), -1},
        {QStringLiteral("   "), QStringLiteral("a"), -1},
        {QStringLiteral("B"), QStringLiteral("a"), 1},
        {QStringLiteral("a1"), QStringLiteral("a01"), -1},
        {QStringLiteral("a01b"), QStringLiteral("a1b"), -1},
        {huge1, huge2, -1},
        {QStringLiteral("2.ttf"), QStringLiteral("10.ttf"), -1},
        {QStringLiteral("10.ttf"), QStringLiteral("Fonts.otf"), -1},
        {QStringLiteral("Ünïcode"), QStringLiteral("ünïcode"), 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(NaturalCompare(c.A, c.B), c.Expected) << qPrintable(c.A) << " vs " << qPrintable(c.B);
        EXPECT_EQ(NaturalCompare(c.B, c.A), -c.Expected) << qPrintable(c.B) << " vs " << qPrintable(c.A);
    }
    // Positions are 1-based: in "ab123c", position 3 is "1", which gives the run "123" of length
    // 3; position 2 is "b", which gives 0; position 7 lies past the end and also gives 0.
    EXPECT_EQ(DigitRunLength(QStringLiteral("ab123c"), 3), 3);
    EXPECT_EQ(DigitRunLength(QStringLiteral("ab123c"), 2), 0);
    EXPECT_EQ(DigitRunLength(QStringLiteral("ab123c"), 7), 0);
    // Two entries of the list are compared by index, and "img10" at 0 sorts after "img2" at 1,
    // which gives 1.
    EXPECT_EQ(NaturalCompareItems({QStringLiteral("img10"), QStringLiteral("img2")}, 0, 1), 1);
}

TEST(FileKinds, ExtensionsTables)
{
    EXPECT_EQ(ImageExtensions().size(), 25);
    EXPECT_EQ(VideoExtensions().size(), 27);
    struct Case
    {
        const char *Name;
        bool Image, Video;
    };
    // Matching ignores case and looks only at the last name in a path, so "dir.jpg/file" matches
    // nothing; it also needs text after a dot in that name, which "/a.b/noext" lacks; "jpe" is in
    // neither table, while a bare ".png" counts as a picture.
    const Case cases[] = {
        {"PHOTO.JPG", true, false},     {"photo.jpe", false, false}, {"movie.M2TS", false, true},
        {"/a.b/noext", false, false},   {"x.tiff", true, false},     {"clip.ts", false, true},
        {"dir.jpg/file", false, false}, {".png", true, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(IsImageFile(QLatin1String(c.Name)), c.Image) << c.Name;
        EXPECT_EQ(IsVideoFile(QLatin1String(c.Name)), c.Video) << c.Name;
    }
}

class ListDirectoryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Dir.isValid());
        // The names show natural order (2 before 10), order without regard to case (clip, Fonts,
        // photo) and a hidden file, and "album.png" is a folder named like a picture.
        for (const char *f : {"10.ttf", "2.ttf", "Fonts.otf", "photo.JPG", ".hidden", "clip.mp4"})
            Touch(Dir.filePath(QLatin1String(f)));
        for (const char *d : {"sub10", "sub2", "album.png"})
            ASSERT_TRUE(QDir(Dir.path()).mkdir(QLatin1String(d)));
    }
    QTemporaryDir Dir;
};

TEST_F(ListDirectoryTest, SplitsFoldersAndFilesInNaturalOrder)
{
    // The lists start with a stale entry to show that ListDirectory clears them before filling
    // them.
    QStringList folders{QStringLiteral("stale")}, files{QStringLiteral("stale")};
    ASSERT_TRUE(ListDirectory(Dir.path(), &folders, &files));
    EXPECT_EQ(folders, (QStringList{QStringLiteral("album.png"), QStringLiteral("sub2"), QStringLiteral("sub10")}));
    EXPECT_EQ(files, (QStringList{QStringLiteral(".hidden"), QStringLiteral("2.ttf"), QStringLiteral("10.ttf"),
                                  QStringLiteral("clip.mp4"), QStringLiteral("Fonts.otf"), QStringLiteral("photo.JPG")}));
}

TEST_F(ListDirectoryTest, LimitsFiltersAndNullLists)
{
    QStringList folders, files;
    // A limit of 0 still lists every folder but no file, and a trailing slash on the path is
    // accepted.
    ASSERT_TRUE(ListDirectory(Dir.path() + QLatin1Char('/'), &folders, &files, 0));
    EXPECT_EQ(folders.size(), 3);
    EXPECT_TRUE(files.isEmpty());

    ASSERT_TRUE(ListDirectory(Dir.path(), nullptr, &files, 2));
    EXPECT_EQ(files.size(), 2); // the limit also counts sub-folders that land in the file list

    // With no folder list, folders land in the file list, so 6 files and 3 folders make 9.
    ASSERT_TRUE(ListDirectory(Dir.path(), nullptr, &files));
    EXPECT_EQ(files.size(), 9);
    EXPECT_TRUE(files.contains(QStringLiteral("sub2")));

    // The filter looks at names only: a folder named like a picture passes.
    ASSERT_TRUE(ListDirectory(Dir.path(), &folders, &files, -1, true, false));
    EXPECT_EQ(folders, QStringList{QStringLiteral("album.png")});
    EXPECT_EQ(files, QStringList{QStringLiteral("photo.JPG")});
    ASSERT_TRUE(ListDirectory(Dir.path(), &folders, &files, -1, true, true));
    EXPECT_EQ(files, (QStringList{QStringLiteral("clip.mp4"), QStringLiteral("photo.JPG")}));

    // A path that is a file, or that does not exist, gives false and leaves the given lists as
    // they were.
    QStringList untouched{QStringLiteral("keep")};
    EXPECT_FALSE(ListDirectory(Dir.filePath(QStringLiteral("2.ttf")), &untouched, nullptr));
    EXPECT_FALSE(ListDirectory(Dir.filePath(QStringLiteral("missing")), nullptr, &untouched));
    EXPECT_EQ(untouched, QStringList{QStringLiteral("keep")});
}

TEST(PrivateFonts, OnlyTrueTypeAndOpenTypeFilesAreAddedAndRemovedAgain)
{
    const QString source = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    ASSERT_TRUE(QFile::exists(source)) << "scripts/install-deps installs fonts-dejavu-core";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // c.fon is a copy of a real font, but its extension keeps it out; the upper-case .TTF is
    // accepted.
    for (const char *name : {"a.TTF", "b.otf", "c.fon"})
        ASSERT_TRUE(QFile::copy(source, dir.filePath(QLatin1String(name))));
    Touch(dir.filePath(QStringLiteral("broken.ttf")), "not a font");

    const QString folder = dir.path() + QLatin1Char('/');
    // False registers the folder's fonts; true, further down, removes them again and leaves
    // RegisteredPrivateFonts empty.
    RegisterPrivateFonts(folder, false);
    // broken.ttf is refused by the font database, c.fon is never offered to it.
    EXPECT_EQ(RegisteredPrivateFonts(), (QStringList{folder + QStringLiteral("a.TTF"), folder + QStringLiteral("b.otf")}));

    RegisterPrivateFonts(folder, true);
    EXPECT_TRUE(RegisteredPrivateFonts().isEmpty());
    RegisterPrivateFonts(dir.filePath(QStringLiteral("missing/")), false); // no folder: nothing, no error
    EXPECT_TRUE(RegisteredPrivateFonts().isEmpty());
}

} // namespace
