#pragma once
// The starts that need no window: --new, --list, --find and --cat, run before any display is
// opened. Their status is --help's: 0 done, 1 a store or key problem, 2 bad arguments.

#include <QString>

namespace tavrin {

class CommandLine;

int runWithoutWindow(const CommandLine &commandLine, int argc, char *argv[]);

// The folder the program runs from, without an application object.
QString programFolder();

} // namespace tavrin
