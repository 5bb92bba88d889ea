#pragma once

// What every fuzz target shares: a Qt application object on the offscreen platform, per-user
// folders of its own (nothing in a real home is read or written), the input written as a file
// where the program reads files, and a check that ends the run as a finding.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

// From LLVMFuzzerInitialize, once per process.
void FuzzInitialize(int *Argc, char ***Argv);

// This process's own folder (memory-backed where the system has one); the per-user folders
// ($HOME, $XDG_CONFIG_HOME, $XDG_DATA_HOME, $XDG_RUNTIME_DIR) and the program's own folder lie
// below it.
QString FuzzFolder();

// Replaces the file at Path with the input's bytes; a file that cannot be written ends the run.
void WriteFuzzFile(const QString &Path, const uint8_t *Data, size_t Size);
QByteArray ReadFuzzFile(const QString &Path);

// A promise of the code under test that did not hold: says which and why on the sanitizers'
// report channel, then aborts, which libFuzzer records as a crash with the input kept.
[[noreturn]] void FuzzFail(const char *Check, const QString &Detail);

#define FUZZ_CHECK(Condition, Detail)               \
    do {                                            \
        if (!(Condition))                           \
            FuzzFail(#Condition, (Detail));         \
    } while (false)

// A text for a report: printable ASCII as it is, everything else as \uXXXX.
QString FuzzEscaped(const QString &Text);
