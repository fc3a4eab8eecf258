#pragma once
// The program's command line: what tavrin --help lists, read before any window or display is
// needed, so --help, --version and a mistyped option end the program without one.

#include <QCommandLineParser>
#include <QDir>
#include <QString>
#include <QStringList>
#include <optional>

namespace tavrin {

class CommandLine
{
public:
    // arguments as the program got them, its own name first. Qt's own options (-platform,
    // -session, ...) are accepted and left for QApplication.
    explicit CommandLine(const QStringList &arguments);

    // Set when the program ends here: 0 after --help or --version, 2 for a command line it does
    // not understand. output() is then what to print: on stdout for 0, else on stderr.
    std::optional<int> exitCode() const { return m_exitCode; }
    QString output() const { return m_output; }

    // What this start does: open the window, or one of the things done without it (or, for the
    // capture window, with a small one).
    enum class Mode { Window, New, Capture, List, Find, Cat, Import };
    Mode mode() const { return m_mode; }
    // The argument of --new (the text, or "-" for stdin), --cat (the key) or --import (the
    // path, made absolute).
    QString modeValue() const;
    // What --find looks for: its words, as find takes them, joined by a space.
    QString findText() const { return m_parser.positionalArguments().join(u' '); }

    // The store named by --store/-s; empty when none was.
    QString store() const;
    // The notes folder named by --notes-folder, made absolute from where the program started;
    // empty when none was.
    QString notesFolder() const;
    // For any option of the table by its long name.
    bool isSet(const QString &name) const { return m_parser.isSet(name); }
    QString value(const QString &name) const { return m_parser.value(name); }

    QString helpText() const;
    static QString versionText();

private:
    QCommandLineParser m_parser;
    QDir m_workingFolder = QDir::current();
    Mode m_mode = Mode::Window;
    std::optional<int> m_exitCode;
    QString m_output;
};

// argv as QStrings, decoded as QCoreApplication decodes them.
QStringList argumentsOf(int argc, char *argv[]);

} // namespace tavrin
