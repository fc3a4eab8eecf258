#include "store/moddata.h"

#include <QApplication>
#include <QDir>
#include <QMainWindow>
#include <QMessageBox>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QDir::setCurrent(QCoreApplication::applicationDirPath());
    QString error;
    auto store = tavrin::ModData::OpenStore(tavrin::ModData::FileName, &error);
    if (!store) {
        QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Tavrin"), error, QMessageBox::Ok);
        box.exec();
        return 1;
    }
    QMainWindow window;
    window.setObjectName(QStringLiteral("main"));
    window.setWindowTitle(QStringLiteral("Tavrin"));
    window.show();
    return app.exec();
}
