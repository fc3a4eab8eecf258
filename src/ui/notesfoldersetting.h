#pragma once
// The notes folder chosen for a store, kept for good by QSettings in
// $XDG_CONFIG_HOME/tavrin/tavrin.conf, one entry per store file.

#include <QString>

namespace tavrin::notesFolderSetting {

// The folder chosen for the store at storePath; empty when none is.
QString load(const QString &storePath);
// An empty folder removes the choice: the folder is off for that store.
void save(const QString &storePath, const QString &folder);

} // namespace tavrin::notesFolderSetting
