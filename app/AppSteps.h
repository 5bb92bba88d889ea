#pragma once

#include <QString>
#include <QStringList>

#include <vector>

// The program's modules start in a fixed order and stop in the reverse one. Each module's step
// pair is listed once here; main runs the list.
struct TModuleSteps
{
    const char *Module;
    void (*Initialization)();
    void (*Finalization)();
};

// Language files, interface strings and language choice, diagnostic log, picture loading,
// file utilities (private fonts), print dialog module.
const std::vector<TModuleSteps> &ModuleSteps();

// Runs every module's start-up step in order.
void RunStartupSteps();
// Runs every module's shut-down step in reverse order: the print dialog module first, while
// logging still works. Also after an early end (blank picture path, hand-over).
void RunShutdownSteps();

// What a start asks for: the print dialog for a host's picture (the usual case), the dialog
// with the files of --open, only the usage text or the version on standard output, or nothing
// (a command line it cannot read).
enum class THostCommand
{
    Run,
    Open,
    Help,
    Version,
    Invalid,
};
struct THostCommandLine
{
    THostCommand Command = THostCommand::Run;
    // Run: PICTURE [DELETE-REQUEST] [PRODUCT], positional, as given. Open: the files, absolute.
    QStringList Arguments;
    QString Error; // Invalid: what is wrong, one line
    // The command line the print dialog reads: the host's as given, or --open and the files.
    QStringList DialogArguments() const;
};
// Reads the command line without the program name. Only a first argument of -h, --help,
// --version or --open is an option; a first argument "--" is dropped, so that a picture named
// like an option can follow it. Everything else is the host's positional command line, as given.
// After --open every argument is a file, made absolute against the current folder (a running
// dialog that gets them has a folder of its own); a first "--" among them is dropped, so that
// files named like options can follow it, and before it a name starting with a dash is refused.
THostCommandLine ReadHostCommandLine(const QStringList &Arguments);
// The texts of --help and --version, each ending in a line break.
QString HostUsage();
QString HostVersion();

// The sheets the dialog draws speak the interface language the start-up steps chose (the
// header of an index sheet); the export command, which has none, keeps English.
void UseInterfaceLanguageInSheets();

// The application object's identity and look, before any module starts.
void PrepareApplication();

// Whether the program's windows reach a user: false on Qt's offscreen and minimal platforms.
bool HasDisplay();

// A start with no argument at all, from the desktop's menu: with a display, the user chooses the
// picture in a chooser, and it becomes the first argument. False when the run ends here: no
// display, or the chooser cancelled. Any argument, a blank one from a host included, passes.
bool ChoosePictureWhenNoneGiven(QStringList &Arguments, bool Display);

// The main block after the start-up steps: the single-instance check, then either the hand-over
// to the running instance (with the files of --open, which it adds to its job), or (after the
// picture chooser of a start without a picture) the print dialog and its message loop. Returns
// the exit code, which is 0 on every way out.
int RunMainBlock(const THostCommandLine &Line);
