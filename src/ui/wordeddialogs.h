#pragma once
// The core's questions and errors put into words (messages.h) and shown as message boxes: every
// box the program shows about what happened goes through here.

#include "editing/dialogs.h"
#include "store/folderimport.h"

namespace tavrin {

class MessageBoxes;

class WordedDialogs final : public Dialogs
{
public:
    explicit WordedDialogs(MessageBoxes &boxes)
        : m_boxes(boxes)
    { }

    bool ask(Question question) override;
    bool askAfter(Question question, const Error &why) override;
    void tell(Notice notice) override;
    void report(const Error &error) override;
    bool choose(const Error &error) override;
    // What an import did: "完成！", then the files it left out and why.
    void reportImport(const modData::SyncReport &report);
    void reportRestore(qint64 notes, const QString &undoStamp);
    // What an import from another program did, offering 撤销导入: true when the user takes it.
    bool reportImportFrom(const ImportReport &report);
    // The rebuild's "完成！", saying where the earlier notes went and offering 放回: true when
    // the user takes it.
    bool reportRebuild(const ImportReport &report);

private:
    MessageBoxes &m_boxes;
};

} // namespace tavrin
