#include "filenames.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QStringDecoder>

namespace tavrin::notesFolder {

namespace {

const QString Escaped = QStringLiteral("%");
// After "%%" an escaped name has a hex digit: never "-".
const QString Hashed = QStringLiteral("%%-");

// The copies the carrier names NAME.sync-conflict-YYYYMMDD-HHMMSS-DEVICE.EXT, the extension
// kept last.
const QRegularExpression &ConflictName()
{
    static const QRegularExpression re(
        QStringLiteral("^(.+)\\.sync-conflict-([0-9]{8}-[0-9]{6})-([A-Z0-9]{7})(\\.[^.]*)?$"));
    return re;
}

// The expression runs only on names that have its fixed part.
bool ConflictLike(QStringView name)
{
    return name.contains(u".sync-conflict-") && ConflictName().match(name.toString()).hasMatch();
}

bool IgnoredName(QStringView name)
{
    // Hidden files hold the carrier's folder marker, versions and temporary files ("."), and
    // ours; "~" starts and ends editors' backups and other systems' temporary files.
    return name.isEmpty() || name.startsWith(u'.') || name.startsWith(u'~') || name.endsWith(u'~');
}

bool UnsafeByte(uchar b)
{
    return b < 0x20 || b == 0x7F || b == '/' || b == '%';
}

std::optional<QString> StrictUtf8(QByteArrayView bytes)
{
    QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decode(bytes);
    if (decode.hasError())
        return std::nullopt;
    return text;
}

bool PlainKey(const QString &key, const QByteArray &utf8)
{
    if (key.isEmpty() || utf8.size() > MaxPlainNameBytes || key == u"." || key == u".."
        || IgnoredName(key) || ConflictLike(key))
        return false;
    for (const char c : utf8) {
        if (UnsafeByte(uchar(c)))
            return false;
    }
    return true;
}

// Printable ASCII without "/" and "%": the usual key, checked without a copy.
bool PlainAscii(QStringView key)
{
    if (key.isEmpty() || key.size() > MaxPlainNameBytes || key == u"." || key == u".."
        || IgnoredName(key))
        return false;
    for (const QChar c : key) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u >= 0x7F || u == u'/' || u == u'%')
            return false;
    }
    return !ConflictLike(key);
}

} // namespace

QString fileNameForKey(const QString &key)
{
    if (PlainAscii(key))
        return key;
    const QByteArray utf8 = key.toUtf8();
    const bool unicode = StrictUtf8(utf8) == key;
    if (unicode && PlainKey(key, utf8))
        return key;
    auto escape = [&utf8](bool dots) {
        QByteArray escaped;
        escaped.reserve(utf8.size() + 8);
        for (qsizetype i = 0; i < utf8.size(); ++i) {
            const uchar b = uchar(utf8.at(i));
            // A trailing "~" would read as a backup, a dot as a conflict copy's name.
            if (UnsafeByte(b) || (i == utf8.size() - 1 && b == '~') || (dots && b == '.'))
                escaped += '%' + QByteArray::number(b, 16).rightJustified(2, '0').toUpper();
            else
                escaped += char(b);
        }
        return Escaped + QString::fromUtf8(escaped);
    };
    QString name = escape(false);
    if (ConflictLike(name))
        name = escape(true);
    if (unicode && name.toUtf8().size() <= MaxEscapedNameBytes)
        return name;
    // Cut at a whole character, so that the name stays valid UTF-8 and unlike a conflict copy.
    const QByteArray escaped = name.toUtf8().mid(1);
    qsizetype cut = std::min<qsizetype>(escaped.size(), 100);
    while (cut > 0 && cut < escaped.size() && (uchar(escaped.at(cut)) & 0xC0) == 0x80)
        --cut;
    QString start = QString::fromUtf8(escaped.left(cut));
    start.replace(u'.', u'_');
    const QByteArray hash
        = QCryptographicHash::hash(
              QByteArrayView(reinterpret_cast<const char *>(key.utf16()), key.size() * 2),
              QCryptographicHash::Sha1)
              .toHex();
    return Hashed + start + u'-' + QString::fromLatin1(hash);
}

NameMeaning meaningOf(const QByteArray &name)
{
    NameMeaning m;
    if (const QString ascii = QString::fromLatin1(name); PlainAscii(ascii)) {
        m.kind = NameKind::Note;
        m.key = ascii;
        return m;
    }
    const std::optional<QString> text = StrictUtf8(name);
    if (!text) {
        m.kind = NameKind::NotUtf8;
        return m;
    }
    if (IgnoredName(*text))
        return m;
    if (text->contains(u".sync-conflict-")) {
        if (const QRegularExpressionMatch c = ConflictName().match(*text); c.hasMatch()) {
            m.kind = NameKind::Conflict;
            m.original = c.captured(1) + c.captured(4);
            m.key = c.captured(2) + u' ' + c.captured(3);
            return m;
        }
    }
    if (text->startsWith(Hashed)) {
        m.kind = NameKind::Hashed;
        return m;
    }
    std::optional<QString> key = text;
    if (text->startsWith(Escaped))
        key = StrictUtf8(QByteArray::fromPercentEncoding(name.mid(1)));
    if (key && fileNameForKey(*key) == *text) {
        m.kind = NameKind::Note;
        m.key = *key;
    } else {
        m.kind = NameKind::Foreign;
    }
    return m;
}

QString conflictNoteKey(const QString &key, const QString &copyStamp)
{
    const QString mark = QStringLiteral(" 冲突 ") + copyStamp;
    if (key.endsWith(QStringLiteral(".txt")))
        return key.chopped(4) + mark + QStringLiteral(".txt");
    return key + mark;
}

} // namespace tavrin::notesFolder
