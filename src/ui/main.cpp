#include "mainwindow.h"
#include "messageboxdialogs.h"
#include "startup.h"
#include "termsignal.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    tavrin::MessageBoxDialogs dialogs;
    const std::unique_ptr<tavrin::MainWindow> window
        = tavrin::StartUp(dialogs, QCoreApplication::applicationDirPath());
    if (!window)
        return 1;
    tavrin::SaveOnSessionEnd(*window);
    window->show();
    return app.exec();
}
