// Makes an empty store at the given path unless a file is already there.

#include "store/schema.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 2) {
        QTextStream(stderr) << "usage: tavrin_mkstore PATH\n";
        return 2;
    }
    const tavrin::Result<> status = tavrin::createEmptyStore(args.at(1));
    if (!status) {
        QTextStream(stderr) << args.at(1) << ": " << status.error().detail << '\n';
        return 1;
    }
    return 0;
}
