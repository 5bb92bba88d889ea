/*
 * Builds test paths: data under folders fixed at build time, and an output folder from
 * ORVO_TEST_OUTPUT_DIR or a fixed temp name.
 */
#include "TestPaths.h"

#include <QDir>

namespace TestPaths {

QString Shared(const QString &relative)
{
    return QStringLiteral(ORVO_SHARED_TESTDATA_DIR "/") + relative;
}

QString Project(const QString &relative)
{
    return QStringLiteral(ORVO_PROJECT_TESTDATA_DIR "/") + relative;
}

QString RuntimeBin()
{
    return QStringLiteral(ORVO_RUNTIME_BIN_DIR);
}

QString Output(const QString &relative)
{
    QString base = qEnvironmentVariable("ORVO_TEST_OUTPUT_DIR");
    if (base.isEmpty())
        base = QDir::tempPath() + QStringLiteral("/orvoprint-test-output");
    // Created on every call, so callers may write into it at once.
    QDir().mkpath(base);
    return relative.isEmpty() ? base : base + QLatin1Char('/') + relative;
}

} // namespace TestPaths
