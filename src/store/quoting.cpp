#include "quoting.h"

namespace tavrin {

QString Quoted(QStringView text)
{
    QString out;
    out.reserve(text.size() + text.count(u'\''));
    for (QChar c : text) {
        out.append(c);
        if (c == u'\'')
            out.append(c);
    }
    return out;
}

QString Unquoted(QStringView quoted)
{
    QString out;
    out.reserve(quoted.size());
    for (qsizetype i = 0; i < quoted.size(); ++i) {
        out.append(quoted[i]);
        if (quoted[i] == u'\'' && i + 1 < quoted.size() && quoted[i + 1] == u'\'')
            ++i;
    }
    return out;
}

} // namespace tavrin
