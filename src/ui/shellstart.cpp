#include "shellstart.h"

#include "commandline.h"
#include "messages.h"
#include "reach/newnote.h"
#include "reach/shellimport.h"
#include "reach/shellreads.h"
#include "store/storelocation.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <unistd.h>

namespace tavrin {

namespace {

void print(FILE *to, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), to);
}

// All of stdin; nullopt when it cannot be read.
std::optional<QByteArray> readStdin()
{
    QByteArray all;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got == 0)
            return all;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        all.append(buffer, got);
    }
}

int newNote(const QString &store, const QString &value)
{
    QString text = value;
    if (value == u"-") {
        const std::optional<QByteArray> bytes = readStdin();
        const std::optional<QString> decoded
            = bytes ? decodeUtf8(*bytes) : std::optional<QString>();
        if (!decoded) {
            print(stderr, messages::stdinNotUtf8());
            return 2;
        }
        text = *decoded;
    }
    const Result<QString> key = addNewNote(store, withStoreLineEnds(text));
    if (!key) {
        print(stderr, messages::newNoteRefused(key.error()));
        return 1;
    }
    print(stdout, *key + u'\n');
    return 0;
}

int importNotes(const QString &store, const QString &source, const shell::Output &out)
{
    if (!QFileInfo::exists(source)) {
        print(stderr, messages::importMissing(source));
        return 2;
    }
    const Result<ImportReport> report = shell::importNotes(store, source);
    if (!report) {
        print(stderr, messages::shellError(report.error()));
        return 1;
    }
    for (const ImportedNote &note : report->imported)
        out((shell::escaped(note.key) + u'\t' + shell::escaped(note.title) + u'\n').toUtf8());
    for (const ImportSkip &skip : report->skipped)
        print(stderr, messages::importSkipLine(skip.name, skip.why) + u'\n');
    if (report->unreadable)
        print(stderr, messages::shellError(*report->unreadable));
    if (report->failure)
        print(stderr, messages::shellError(*report->failure));
    if (std::fflush(stdout) != 0)
        return 1;
    return report->imported.empty() ? 1 : 0;
}

} // namespace

QString programFolder()
{
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(u'/', 0, -2);
}

int runWithoutWindow(const CommandLine &commandLine, int argc, char *argv[])
{
    // For the socket's own waits; no display.
    QCoreApplication app(argc, argv);
    const Result<QString> store = locateStore(commandLine.store(), programFolder());
    if (!store) {
        print(stderr, messages::shellError(store.error()));
        return 1;
    }
    const shell::Output out = [](QByteArrayView bytes) {
        std::fwrite(bytes.data(), 1, std::size_t(bytes.size()), stdout);
    };
    Result<> done;
    switch (commandLine.mode()) {
    case CommandLine::Mode::New:
        return newNote(*store, commandLine.modeValue());
    case CommandLine::Mode::List:
        done = shell::listNotes(*store, out);
        break;
    case CommandLine::Mode::Find:
        done = shell::findNotes(*store, commandLine.findText(), out);
        break;
    case CommandLine::Mode::Cat: {
        const Result<bool> found = shell::catNote(*store, commandLine.modeValue(), out);
        if (found && !*found) {
            print(stderr, messages::noSuchKey(commandLine.modeValue()));
            return 1;
        }
        done = found ? Result<>() : Result<>(found.error());
        break;
    }
    case CommandLine::Mode::Import:
        return importNotes(*store, commandLine.modeValue(), out);
    case CommandLine::Mode::Window:
    case CommandLine::Mode::Capture:
        return 2;
    }
    if (!done) {
        print(stderr, messages::shellError(done.error()));
        return 1;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}

} // namespace tavrin
