#include "notesfoldersetting.h"

#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QUrl>

namespace tavrin::notesFolderSetting {

namespace {

QSettings Settings()
{
    return QSettings(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                         + QStringLiteral("/tavrin/tavrin.conf"),
                     QSettings::IniFormat);
}

// One store however it is reached; a "/" would be a group in the key.
QString KeyOf(const QString &storePath)
{
    const QFileInfo store(storePath);
    const QString path = store.canonicalFilePath().isEmpty() ? store.absoluteFilePath()
                                                             : store.canonicalFilePath();
    return QStringLiteral("notesFolder/") + QString::fromLatin1(QUrl::toPercentEncoding(path));
}

} // namespace

QString load(const QString &storePath)
{
    return Settings().value(KeyOf(storePath)).toString();
}

void save(const QString &storePath, const QString &folder)
{
    QSettings settings = Settings();
    if (folder.isEmpty())
        settings.remove(KeyOf(storePath));
    else
        settings.setValue(KeyOf(storePath), folder);
    settings.sync();
}

} // namespace tavrin::notesFolderSetting
