#include "title.h"

#include "textops/modstr.h"

namespace tavrin {

QString NoteTitle(const QString &text)
{
    return modStr::FirstLineOf(text);
}

QString storedTitle(const QString &text)
{
    const qsizetype cr = text.indexOf(u'\r');
    if (cr < 0)
        return text;
    // The CR's 1-based place in the quoted text: every apostrophe before it doubles.
    const qsizetype quotedPos = cr + QStringView(text).left(cr).count(u'\'') + 1;
    return quotedPos >= 3 ? text.left(cr) : text;
}

} // namespace tavrin
