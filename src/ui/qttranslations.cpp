#include "qttranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLoggingCategory>
#include <QTranslator>
#include <memory>

namespace tavrin {

namespace {

Q_LOGGING_CATEGORY(lcUi, "tavrin.ui")

} // namespace

bool loadQtTranslations()
{
    auto *app = QCoreApplication::instance();
    if (!app)
        return false;
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(QStringLiteral("qtbase_zh_CN"), folder)) {
        qCWarning(lcUi, "Qt's Chinese texts (qtbase_zh_CN.qm) are not in %s", qPrintable(folder));
        return false;
    }
    // The application keeps it for as long as it runs.
    translator->setParent(app);
    return QCoreApplication::installTranslator(translator.release());
}

} // namespace tavrin
