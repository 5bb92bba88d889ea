#pragma once

#include <QString>

// Where tests find their data and put what they write. All paths are fixed at build time,
// never taken from the working directory.
namespace TestPaths {

// A file under the shared test pictures (EXIF orientations, PngSuite, camera photos).
QString Shared(const QString &relative);
// A file under the project's own tests/data.
QString Project(const QString &relative);
// The folder of the built executables, with Resources/ and Lang/ beside them.
QString RuntimeBin();
// A folder of this test's own that survives the run, for screenshots and sample output.
QString Output(const QString &relative = QString());

} // namespace TestPaths
