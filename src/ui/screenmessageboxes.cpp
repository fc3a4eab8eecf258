#include "screenmessageboxes.h"

#include <QApplication>
#include <QMessageBox>

namespace tavrin {

bool ScreenMessageBoxes::askYesNo(const QString &prompt, bool yesByDefault)
{
    QMessageBox box(QMessageBox::NoIcon, QString::fromUtf16(AppTitle), prompt,
                    QMessageBox::Yes | QMessageBox::No, QApplication::activeWindow());
    box.setDefaultButton(yesByDefault ? QMessageBox::Yes : QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

void ScreenMessageBoxes::inform(const QString &message, const QString &details)
{
    QMessageBox box(QMessageBox::NoIcon, QString::fromUtf16(AppTitle), message, QMessageBox::Ok,
                    QApplication::activeWindow());
    if (!details.isEmpty())
        box.setDetailedText(details);
    box.exec();
}

} // namespace tavrin
