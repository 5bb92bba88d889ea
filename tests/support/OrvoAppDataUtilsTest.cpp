/*
 * Tests of TAppDataManager, which makes one folder for each product under the maker's folder in
 * the data location and keeps a deletion list of the files it deleted. Making a manager creates
 * the folder and reads the list into DeletingFiles; the list is written back when the manager goes
 * out of scope, so tests close a scope before they read the file. AddFile, AddPath and
 * GetCountElements can consult DeletingFiles so that deleted files are not brought back, while
 * DeleteAppFile and DeleteAppPath add to it. The fixture points XDG_DATA_HOME at a temporary
 * folder, and a second temporary folder serves as the copy source.
 */
#include "support/OrvoAppDataUtils.h"

#include "TestProcess.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <pwd.h>
#include <unistd.h>

namespace {

// Parent folders are made first, so callers can name files deep in a tree that does not exist yet;
// the default content gives a file that is not empty.
void Touch(const QString &path, const QByteArray &bytes = QByteArrayLiteral("x"))
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << qPrintable(path);
    f.write(bytes);
}

// A missing or unreadable file gives empty bytes, so a comparison against expected bytes fails
// instead of throwing.
QByteArray ReadBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Root reads every file whatever its mode, so a test of an unreadable file runs the current test
// again as the user "nobody". Empty when it ran (Run holds how); otherwise why it could not.
QString RunThisTestAsNobody(TProgramRun *Run)
{
    // Each check returns a reason as soon as something is missing, and the caller turns any reason
    // into a skip.
    const passwd *nobody = ::getpwnam("nobody");
    if (!nobody)
        return QStringLiteral("there is no user \"nobody\" to run as");
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (setpriv.isEmpty())
        return QStringLiteral("setpriv is not installed");
    // These setpriv arguments set the real and effective user and group to nobody's and drop the
    // extra groups; "--" ends setpriv's own options, so the program and its arguments follow.
    const QStringList asNobody = {QStringLiteral("--reuid=%1").arg(nobody->pw_uid),
                                  QStringLiteral("--regid=%1").arg(nobody->pw_gid), QStringLiteral("--clear-groups"),
                                  QStringLiteral("--")};
    const QString self = QCoreApplication::applicationFilePath();
    // A first run of "test -x" as nobody makes sure that user can execute the test binary before
    // the real run is tried.
    if (RunProgram(setpriv, asNobody + QStringList{QStringLiteral("test"), QStringLiteral("-x"), self}).Exit != 0)
        return QStringLiteral("\"nobody\" cannot run %1").arg(self);
    // Its own home and folders: those of the test setup belong to root.
    static QTemporaryDir home;
    // The folder is static so it outlives this call and the child run; chown hands it to nobody so
    // the child can write its settings and temporary files there.
    if (!home.isValid() || ::chown(QFile::encodeName(home.path()).constData(), nobody->pw_uid, nobody->pw_gid) != 0)
        return QStringLiteral("no folder for \"nobody\"");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The runtime folder variable names a folder of the current user, so it is dropped; home,
    // config, cache and temp all point at nobody's own folder.
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "TMPDIR"})
        env.insert(QLatin1String(name), home.path());
    // The filter names exactly the current suite and test, so the child runs only this test; its
    // output and exit code come back in Run for the caller to judge.
    const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
    *Run = RunProgram(setpriv,
                      asNobody + QStringList{self, QStringLiteral("--gtest_filter=%1.%2")
                                                       .arg(QLatin1String(test->test_suite_name()),
                                                            QLatin1String(test->name()))},
                      env);
    return QString();
}

class AppDataManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Data.isValid() && Source.isValid());
        SavedData = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", Data.path().toUtf8());
    }
    void TearDown() override { qputenv("XDG_DATA_HOME", SavedData); }

    // The expected product folder ends with a slash, as AppDirectory does.
    QString Folder(const QString &product) const
    {
        return Data.path() + QStringLiteral("/Orvo Software/") + product + QLatin1Char('/');
    }

    QTemporaryDir Data, Source;
    QByteArray SavedData;
};

TEST_F(AppDataManagerTest, FolderPerProductBlankNameIsUnkown)
{
    // A blank or all-space name gets the fallback folder, and slashes become underscores; ".."
    // alone becomes "__", while inside a longer name the dots stay and only the slashes change.
    const struct
    {
        QString Product, Folder;
    } cases[] = {
        {QStringLiteral("Bramblo3D"), QStringLiteral("Bramblo3D")},
        {QString(), QStringLiteral("Unkown")},
        {QStringLiteral("   "), QStringLiteral("Unkown")},
        // A host's product name is one folder, never a way out of the maker's folder.
        {QStringLiteral("Host/Sub"), QStringLiteral("Host_Sub")},
        {QStringLiteral(".."), QStringLiteral("__")},
        {QStringLiteral("../../../../tmp/x"), QStringLiteral(".._.._.._.._tmp_x")},
        {QStringLiteral("My Host 2.0"), QStringLiteral("My Host 2.0")},
    };
    for (const auto &c : cases) {
        TAppDataManager manager(c.Product);
        EXPECT_EQ(manager.AppDirectory, Folder(c.Folder)) << qPrintable(c.Product);
        EXPECT_TRUE(QFileInfo(manager.AppDirectory).isDir());
    }
    // Seven cases give six folders, because the empty and the all-space names share one;
    // QDir::Hidden is needed because ".._.._.._.._tmp_x" begins with a dot.
    EXPECT_EQ(QDir(Data.path() + QStringLiteral("/Orvo Software")).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot).size(), 6);
    // Nothing was deleted, so no deletion list was written.
    EXPECT_FALSE(QFile::exists(Folder(QStringLiteral("Unkown")) + QStringLiteral("DelList.txt")));
}

// The deletion list is written only when something was deleted, only into a plain file, and
// keeps every byte it had: its lines, encoding and line ends.
TEST_F(AppDataManagerTest, DeletionListKeepsItsBytesAndNeverWritesThroughALink)
{
    const QString list = Folder(QStringLiteral("Bramblo3D")) + QStringLiteral("DelList.txt");
    const QString other = Source.path() + QStringLiteral("/photo.jpg");
    const QByteArray photo = QByteArrayLiteral("\xFF\xD8\xFF\xE0 not a list\r\n\xFF\xD9");
    const struct
    {
        const char *Label;
        QByteArray Before; // null: no list
        bool Link;         // the list is a link to `other`
        bool Delete;       // the run deletes a file through the manager
        QByteArray After;  // null: no list; "gone" stands for the deleted file's line
    } cases[] = {
        {"no list, nothing deleted", QByteArray(), false, false, QByteArray()},
        {"no list, one deletion", QByteArray(), false, true, "gone\r\n"},
        {"LF and legacy bytes kept", "/a/caf\xE9.ini\n/b/x.ini\n", false, false, "/a/caf\xE9.ini\n/b/x.ini\n"},
        {"LF and legacy bytes, a deletion appended", "/a/caf\xE9.ini\n/b/x.ini\n", false, true,
         "/a/caf\xE9.ini\n/b/x.ini\ngone\n"},
        {"mark and Cyrillic kept", "\xEF\xBB\xBF/a/\xD0\x94\xD0\xB2\xD0\xB0.ini\r\n/b.ini", false, true,
         "\xEF\xBB\xBF/a/\xD0\x94\xD0\xB2\xD0\xB0.ini\r\n/b.ini\r\ngone\r\n"},
        {"last line ended by CR alone", "/a/x.ini\r", false, true, "/a/x.ini\r\ngone\r\n"},
        {"link to a photo, nothing deleted", QByteArray(), true, false, QByteArray()},
        {"link to a photo, one deletion", QByteArray(), true, true, QByteArray()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Label);
        // Each pass starts without a list, so a link or file left by the last pass does not carry
        // over.
        QFile::remove(list);
        // The photo is rewritten on every pass and compared afterwards, so any write that followed
        // the link into it shows up as changed bytes.
        Touch(other, photo);
        if (c.Link)
            ASSERT_TRUE(QFile::link(other, list));
        else if (!c.Before.isNull())
            Touch(list, c.Before);
        const QString gone = Folder(QStringLiteral("Bramblo3D")) + QStringLiteral("gone.ini");
        {
            // The list is read when the manager is made and written when it leaves this scope,
            // which happens before the checks below.
            TAppDataManager manager(QStringLiteral("Bramblo3D"));
            if (c.Delete) {
                Touch(gone);
                EXPECT_TRUE(manager.DeleteAppFile(gone));
            }
        }
        EXPECT_EQ(ReadBytes(other), photo);
        // Whether or not something was deleted, a link in the list's place stays a link and the
        // photo keeps its bytes.
        if (c.Link) {
            EXPECT_TRUE(QFileInfo(list).isSymLink());
            continue;
        }
        // With no earlier list and nothing deleted, no list file may be created.
        if (c.After.isNull()) {
            EXPECT_FALSE(QFileInfo::exists(list));
            continue;
        }
        // The "gone" placeholder becomes the deleted file's path in file-name encoding; the new
        // line follows the list's own line ends, LF for an LF list and CR LF otherwise, and a last
        // line without an end, or ended by CR alone, gets CR LF first.
        QByteArray expected = c.After;
        expected.replace("gone", QFile::encodeName(gone));
        EXPECT_EQ(ReadBytes(list), expected);
    }
}

TEST_F(AppDataManagerTest, DeletionListIsReadAtStart)
{
    const QString list = Folder(QStringLiteral("Bramblo3D")) + QStringLiteral("DelList.txt");
    // A list with a mark and Cyrillic names, as an older version may have left it.
    const QString lines = QStringLiteral("/a/one.ini\r\n/a/Два.ini\r\n/a/three.ini\r\n");
    Touch(list, QByteArray("\xEF\xBB\xBF") + lines.toUtf8());
    TAppDataManager manager(QStringLiteral("Bramblo3D"));
    // The mark does not become part of the first path; value(1) returns an empty string instead of
    // going out of range if fewer lines were read.
    EXPECT_EQ(manager.DeletingFiles.size(), 3);
    EXPECT_EQ(manager.DeletingFiles.value(1), QStringLiteral("/a/Два.ini"));
}

// Whatever a list holds, the next start reads its lines and the one deleted since.
TEST_F(AppDataManagerTest, DeletionListReadsBackWithTheLineAdded)
{
    const QString list = Folder(QStringLiteral("Bramblo3D")) + QStringLiteral("DelList.txt");
    const QByteArray utf16 = QByteArray("\xFF\xFE/\0a\0.\0i\0n\0i\0\r\0\n\0", 18);
    const QByteArray cases[] = {
        utf16 + 'x',                          // half a character at the end
        QByteArray("/a/caf\xE9.ini\r\n/b\x81\x8D.ini"), // legacy bytes, some that the code page lacks
        QByteArray("\xEF\xBB\xBF/a.ini\r"),     // mark, and a last line ended by CR alone
        QByteArray("\n\r\r\r\xC2"),               // LF ends, a line of CRs, half a UTF-8 character
    };
    // Each malformed list must survive a round trip: what the first manager holds after its
    // deletion is what a fresh manager reads back from the written file.
    for (const QByteArray &before : cases) {
        SCOPED_TRACE(before.toHex().toStdString());
        Touch(list, before);
        QStringList expected;
        {
            TAppDataManager manager(QStringLiteral("Bramblo3D"));
            const QString gone = manager.AppDirectory + QStringLiteral("gone.ini");
            Touch(gone);
            EXPECT_TRUE(manager.DeleteAppFile(gone));
            expected = manager.DeletingFiles;
        }
        EXPECT_EQ(TAppDataManager(QStringLiteral("Bramblo3D")).DeletingFiles, expected);
        // Expect one entry per LF byte, one for the piece after the last LF, and one for the
        // deletion; the third case has no LF, so "/a.ini" and the deleted file make 2.
        EXPECT_EQ(expected.size(), before.count('\n') + 2);
    }
}

TEST_F(AppDataManagerTest, UnreadableDeletionListGivesAnEmptyList)
{
    // A folder in the list's place cannot be read as a file (whoever runs the test).
    const QString list = Folder(QStringLiteral("Bramblo3D")) + QStringLiteral("DelList.txt");
    // mkpath leaves a folder at the list's path, which cannot be opened as a file whoever runs the
    // test, unlike a mode change that root ignores.
    ASSERT_TRUE(QDir().mkpath(list));
    {
        TAppDataManager manager(QStringLiteral("Bramblo3D"));
        EXPECT_TRUE(manager.DeletingFiles.isEmpty());
        // An entry added by hand gives the destructor something to write, and the folder must
        // survive that attempt.
        manager.DeletingFiles.append(QStringLiteral("/a/one.ini"));
    } // writing back fails quietly
    EXPECT_TRUE(QFileInfo(list).isDir());
}

TEST_F(AppDataManagerTest, DeletionListThatCannotBeReadIsNeverWrittenBack)
{
    // Under root the file mode would not stop reading, so the test reruns itself as nobody and
    // takes that run's outcome; the part below runs only for a user who is not root.
    if (::geteuid() == 0) {
        TProgramRun run;
        const QString why = RunThisTestAsNobody(&run);
        if (!why.isEmpty())
            GTEST_SKIP() << "root reads files whatever their mode, and " << why.toStdString();
        // A skip in the child, such as the one when the list stays readable, becomes a skip here
        // instead of a pass.
        if (run.Out.contains(QStringLiteral("[  SKIPPED ]")))
            GTEST_SKIP() << "skipped as \"nobody\": " << run.Out.toStdString();
        EXPECT_EQ(run.Exit, 0) << run.Out.toStdString() << run.Err.toStdString();
        // An exit code of 0 would also come from a filter that matched no test, so the summary
        // must report one passed test.
        EXPECT_TRUE(run.Out.contains(QStringLiteral("[  PASSED  ] 1 test"))) << run.Out.toStdString();
        return;
    }
    const QString list = Folder(QStringLiteral("Bramblo3D")) + QStringLiteral("DelList.txt");
    const QByteArray lines = "/a/one.ini\r\n/a/two.ini\r\n/a/three.ini\r\n";
    Touch(list, lines);
    // The owner may write but not read, so the manager cannot read the list but could still
    // overwrite it.
    ASSERT_TRUE(QFile::setPermissions(list, QFileDevice::WriteOwner)); // mode 0200
    QFile probe(list);
    // If the mode does not stop this user from reading, the test cannot make its point and is
    // skipped.
    if (probe.open(QIODevice::ReadOnly))
        GTEST_SKIP() << "the list stays readable for this user";
    {
        TAppDataManager manager(QStringLiteral("Bramblo3D"));
        EXPECT_TRUE(manager.DeletingFiles.isEmpty());
        // A change to the list in memory does not make the unread lines any less lost.
        const QString gone = manager.AppDirectory + QStringLiteral("gone.ini");
        Touch(gone);
        EXPECT_TRUE(manager.DeleteAppFile(gone));
    }
    // Read access comes back only to check that the three original lines are still the file's
    // whole content.
    ASSERT_TRUE(QFile::setPermissions(list, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    EXPECT_EQ(QString::fromUtf8(ReadBytes(list)), QString::fromUtf8(lines));
}

TEST_F(AppDataManagerTest, ForcePathMakesEveryLevelAndRefusesRelativePaths)
{
    const QString deep = Data.path() + QStringLiteral("/A/B/C/");
    // ForcePath makes every missing level and is true whenever the folder exists afterwards; an
    // empty path, a relative path and a path running through a plain file are refused.
    EXPECT_TRUE(TAppDataManager::ForcePath(deep));
    EXPECT_TRUE(QFileInfo(deep).isDir());
    EXPECT_TRUE(TAppDataManager::ForcePath(deep)); // already there
    EXPECT_FALSE(TAppDataManager::ForcePath(QString()));
    EXPECT_FALSE(TAppDataManager::ForcePath(QStringLiteral("relative/path/")));
    Touch(Data.path() + QStringLiteral("/file"));
    EXPECT_FALSE(TAppDataManager::ForcePath(Data.path() + QStringLiteral("/file/below/")));
}

TEST_F(AppDataManagerTest, AddFileAddPathAndTheDeletionList)
{
    TAppDataManager manager(QStringLiteral("Bramblo3D"));
    // Given only a sub-path, AddPath makes that folder under AppDirectory and returns its full
    // path, trailing slash included.
    EXPECT_EQ(manager.AddPath(QStringLiteral("Sub/Deeper/")), manager.AppDirectory + QStringLiteral("Sub/Deeper/"));
    EXPECT_TRUE(QFileInfo(manager.AppDirectory + QStringLiteral("Sub/Deeper/")).isDir());

    // With the third argument true, AddFile refuses a path on the deletion list, and the match
    // ignores case, so "SUB/formats.INI" blocks "Sub/Formats.ini"; with false the list is not
    // consulted and the full path comes back.
    const QString target = manager.AddFile(QStringLiteral("Sub/"), QStringLiteral("Formats.ini"), true);
    EXPECT_EQ(target, manager.AppDirectory + QStringLiteral("Sub/Formats.ini"));
    manager.DeletingFiles.append((manager.AppDirectory + QStringLiteral("SUB/formats.INI")));
    EXPECT_TRUE(manager.AddFile(QStringLiteral("Sub/"), QStringLiteral("Formats.ini"), true).isEmpty());
    EXPECT_EQ(manager.AddFile(QStringLiteral("Sub/"), QStringLiteral("Formats.ini"), false), target);
}

TEST_F(AppDataManagerTest, CopyTreeCountsStepsSkipsDeletedAndNeverOverwrites)
{
    const QString src = Source.path() + QLatin1Char('/');
    Touch(src + QStringLiteral("a.txt"), "new a");
    Touch(src + QStringLiteral("b.txt"), "new b");
    Touch(src + QStringLiteral("Inner/c.txt"), "new c");
    TAppDataManager manager(QStringLiteral("Bramblo3D"));
    const QString to = manager.AppDirectory + QStringLiteral("Defaults/");
    Touch(to + QStringLiteral("a.txt"), "user's a");
    manager.DeletingFiles.append(to + QStringLiteral("b.txt"));

    // Root 1 + a.txt; b.txt is on the list; Inner 1 + c.txt.
    EXPECT_EQ(manager.GetCountElements(QStringLiteral("Defaults/"), src, true), 4);
    // Without the list check, b.txt counts too, which gives 5.
    EXPECT_EQ(manager.GetCountElements(QStringLiteral("Defaults/"), src, false), 5);
    int steps = 0;
    // The callback fires 5 times, matching the count without the list check, even though b.txt is
    // not copied.
    manager.AddPath(QStringLiteral("Defaults/"), src, true, [&] { ++steps; });
    EXPECT_EQ(steps, 5); // every listed file and every folder
    // a.txt already held the user's content and is not overwritten, b.txt is on the list and is
    // not restored, and c.txt in the new sub-folder is copied.
    EXPECT_EQ(ReadBytes(to + QStringLiteral("a.txt")), QByteArray("user's a"));
    EXPECT_FALSE(QFile::exists(to + QStringLiteral("b.txt")));
    EXPECT_EQ(ReadBytes(to + QStringLiteral("Inner/c.txt")), QByteArray("new c"));
}

TEST_F(AppDataManagerTest, DeleteAppFileRecordsThePathOnce)
{
    TAppDataManager manager(QStringLiteral("Bramblo3D"));
    const QString file = manager.AppDirectory + QStringLiteral("gone.ini");
    // Deleting a missing file is false and records nothing; deleting the same path twice records
    // it only once.
    EXPECT_FALSE(manager.DeleteAppFile(file));
    EXPECT_TRUE(manager.DeletingFiles.isEmpty());
    Touch(file);
    EXPECT_TRUE(manager.DeleteAppFile(file));
    EXPECT_FALSE(QFile::exists(file));
    Touch(file);
    EXPECT_TRUE(manager.DeleteAppFile(file));
    EXPECT_EQ(manager.DeletingFiles, QStringList{file});
    // Folders are no files.
    EXPECT_FALSE(manager.DeleteAppFile(manager.AppDirectory));
}

TEST_F(AppDataManagerTest, DeleteAppPathKeepsFilesWithoutDeleteAllAndStaysInsideTheTree)
{
    TAppDataManager manager(QStringLiteral("Bramblo3D"));
    const QString tree = manager.AppDirectory + QStringLiteral("Tree/");
    Touch(tree + QStringLiteral("f.txt"));
    Touch(tree + QStringLiteral("Sub/g.txt"));
    QDir().mkpath(tree + QStringLiteral("Empty"));
    // A link to a folder outside the tree: its target must survive.
    Touch(Source.path() + QStringLiteral("/outside.txt"));
    ASSERT_TRUE(QFile::link(Source.path(), tree + QStringLiteral("Link")));

    // With the second and third arguments false, the files stay and the empty folder goes, the
    // call returns false, and nothing is recorded.
    EXPECT_FALSE(manager.DeleteAppPath(tree, false, false, true));
    EXPECT_TRUE(QFile::exists(tree + QStringLiteral("f.txt")));
    EXPECT_TRUE(QFile::exists(tree + QStringLiteral("Sub/g.txt")));
    EXPECT_FALSE(QFileInfo::exists(tree + QStringLiteral("Empty")));
    EXPECT_TRUE(manager.DeletingFiles.isEmpty());

    // With them true the whole tree goes, the folder the link points to and its file survive, and
    // each deleted file's path is added to the list.
    EXPECT_TRUE(manager.DeleteAppPath(tree, true, true, true));
    EXPECT_FALSE(QFileInfo::exists(tree));
    EXPECT_TRUE(QFile::exists(Source.path() + QStringLiteral("/outside.txt")));
    EXPECT_TRUE(manager.DeletingFiles.contains(tree + QStringLiteral("Sub/g.txt")));
    EXPECT_TRUE(manager.DeletingFiles.contains(tree + QStringLiteral("f.txt")));
    // A call on a tree that no longer exists still returns true.
    EXPECT_TRUE(manager.DeleteAppPath(tree, true, true, true)); // no folder: true
}

} // namespace
