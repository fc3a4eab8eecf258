#include "findcontroller.h"

#include "editing/dialogs.h"
#include "find/findservice.h"
#include "notelist/clv.h"
#include "notelist/listselection.h"
#include "notelist/notelistmodel.h"

namespace tavrin {

FindController::FindController(NoteStore &store, const NoteListModel &model,
                               ListSelection &selection, CLV &list, Dialogs &dialogs)
    : m_store(store)
    , m_model(model)
    , m_selection(selection)
    , m_list(list)
    , m_dialogs(dialogs)
{ }

FindController::~FindController() = default;

FindService &FindController::service()
{
    if (!m_service)
        m_service = std::make_unique<FindService>(m_store);
    return *m_service;
}

void FindController::prepare()
{
    service().prepare();
}

bool FindController::openNote(const QString &key)
{
    const int row = m_model.findKey(key);
    if (row == 0) {
        m_dialogs.report(Error(Error::Kind::NoteNotListed));
        return false;
    }
    m_selection.selectRow(row);
    m_list.OnClick();
    return true;
}

} // namespace tavrin
