// tavrin_storegen: writes a generated store for benchmarks and trials.
// Usage: tavrin_storegen [--notes N] [--seed S] [--long K] [--long-chars C] [--big CHARS]... PATH

#include "storegen.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Writes a generated note store."));
    parser.addHelpOption();
    const QCommandLineOption notes(QStringLiteral("notes"), QStringLiteral("Number of notes."),
                                   QStringLiteral("N"), QStringLiteral("1000"));
    const QCommandLineOption seed(QStringLiteral("seed"), QStringLiteral("Seed of the texts."),
                                  QStringLiteral("S"), QStringLiteral("1"));
    const QCommandLineOption longNotes(QStringLiteral("long"), QStringLiteral("Long notes."),
                                       QStringLiteral("K"), QStringLiteral("3"));
    const QCommandLineOption longChars(QStringLiteral("long-chars"),
                                       QStringLiteral("Characters of a long note."),
                                       QStringLiteral("C"), QStringLiteral("20000"));
    const QCommandLineOption big(QStringLiteral("big"),
                                 QStringLiteral("Adds a note of CHARS characters at the top."),
                                 QStringLiteral("CHARS"));
    parser.addOptions({ notes, seed, longNotes, longChars, big });
    parser.addPositionalArgument(QStringLiteral("PATH"), QStringLiteral("The new store file."));
    parser.process(app);

    QTextStream err(stderr);
    const QStringList paths = parser.positionalArguments();
    if (paths.size() != 1) {
        err << parser.helpText();
        return 2;
    }
    tavrin::bench::StorePlan plan;
    bool ok = true;
    auto number = [&](const QCommandLineOption &o) {
        bool good = false;
        const qlonglong v = parser.value(o).toLongLong(&good);
        ok = ok && good && v >= 0;
        return v;
    };
    plan.notes = int(number(notes));
    plan.seed = quint64(number(seed));
    plan.longNotes = int(number(longNotes));
    plan.longChars = number(longChars);
    for (const QString &v : parser.values(big)) {
        bool good = false;
        plan.bigNotes.push_back(v.toLongLong(&good));
        ok = ok && good;
    }
    if (!ok) {
        err << "tavrin_storegen: numbers must be whole and not negative\n";
        return 2;
    }
    if (const auto s = tavrin::bench::GenerateStore(paths.first(), plan); !s) {
        err << paths.first() << ": " << s.error().detail << '\n';
        return 1;
    }
    return 0;
}
