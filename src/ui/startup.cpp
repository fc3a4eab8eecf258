#include "startup.h"

#include "editing/dialogs.h"
#include "mainwindow.h"

#include <QDir>

namespace tavrin {

std::unique_ptr<MainWindow> StartUp(Dialogs &dialogs, const QString &programFolder)
{
    if (!QDir::setCurrent(programFolder)) {
        dialogs.inform(QStringLiteral("无法进入程序所在的文件夹 %1。")
                           .arg(QDir::toNativeSeparators(programFolder)));
        return nullptr;
    }
    auto window = std::make_unique<MainWindow>(dialogs);
    QString error;
    if (!window->Load(programFolder, &error)) {
        dialogs.inform(error);
        return nullptr;
    }
    return window;
}

} // namespace tavrin
