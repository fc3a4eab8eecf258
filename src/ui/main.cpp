#include "screenmessageboxes.h"
#include "startup.h"
#include "termsignal.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    tavrin::ScreenMessageBoxes boxes;
    const std::unique_ptr<tavrin::Program> program
        = tavrin::StartUp(boxes, QCoreApplication::applicationDirPath());
    if (!program)
        return 1;
    tavrin::saveOnSessionEnd(*program->window);
    program->window->show();
    return app.exec();
}
