#include "wordeddialogs.h"

#include "messageboxes.h"
#include "messages.h"

namespace tavrin {

bool WordedDialogs::ask(Question question)
{
    return m_boxes.askYesNo(messages::question(question));
}

void WordedDialogs::report(const Error &error)
{
    m_boxes.inform(messages::error(error));
}

} // namespace tavrin
