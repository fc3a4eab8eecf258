#pragma once
// Every text the window shows the user about what happened, in one place so that its wording can
// be reviewed and translated together.

#include "editing/dialogs.h"
#include "store/folderimport.h"

#include <QString>

namespace tavrin::messages {

QString question(Dialogs::Question question);
// What failed, naming the file or folder, with the engine's own reason.
QString error(const Error &error);
// "完成！", then the files that were not imported and why.
QString importDone(const modData::SyncReport &report);

} // namespace tavrin::messages
