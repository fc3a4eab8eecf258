#include "filenames.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QStringDecoder>

namespace tavrin::notesFolder {

namespace {

const QString Escaped = QStringLiteral("%");
// After "%%" an escaped name has a hex digit: never "-".
const QString Hashed = QStringLiteral("%%-");
// A "%%-" file's first line names the key it holds.
constexpr QByteArrayView KeyLineStart = "%%-key: ";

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

// Characters that are NFC however they are written next to each other: most keys, checked
// without a copy.
bool NfcAlways(char32_t c)
{
    return c < 0x300 || (c >= 0x3000 && c < 0x302A) || (c >= 0x3400 && c < 0xA000)
        || (c >= 0xFF01 && c < 0xFF5F);
}

bool IsNfc(const QString &s)
{
    for (const QChar c : s) {
        if (!NfcAlways(c.unicode()))
            return s.normalized(QString::NormalizationForm_C) == s;
    }
    return true;
}

// "%" and the key's UTF-8 with its unsafe bytes as %XX. dots: every "." too, for a name that
// would read as a conflict copy's. nfc: every character too that would keep the name from being
// NFC (a combining mark, one NFC writes otherwise, one that joins the character before it).
QString Escape(const QString &key, const QByteArray &utf8, bool dots, bool nfc)
{
    QByteArray escaped;
    escaped.reserve(utf8.size() + 8);
    auto hex = [&escaped](uchar b) {
        escaped += '%' + QByteArray::number(b, 16).rightJustified(2, '0').toUpper();
    };
    auto ascii = [&](uchar b, bool last) {
        // A trailing "~" would read as a backup, a dot as a conflict copy's name.
        if (UnsafeByte(b) || (last && b == '~') || (dots && b == '.'))
            hex(b);
        else
            escaped += char(b);
    };
    if (!nfc) {
        for (qsizetype i = 0; i < utf8.size(); ++i)
            ascii(uchar(utf8.at(i)), i == utf8.size() - 1);
        return Escaped + QString::fromUtf8(escaped);
    }
    QString before; // the character last written as it is
    for (qsizetype i = 0; i < key.size();) {
        const qsizetype n
            = key.at(i).isHighSurrogate() && i + 1 < key.size() && key.at(i + 1).isLowSurrogate()
            ? 2
            : 1;
        const QString c = key.mid(i, n);
        i += n;
        const QByteArray bytes = c.toUtf8();
        if (bytes.size() == 1) {
            ascii(uchar(bytes.at(0)), i == key.size());
            before = QChar(QLatin1Char(escaped.back()));
            continue;
        }
        const char32_t u = c.toUcs4().value(0);
        const bool plain = QChar::combiningClass(u) == 0
            && c.normalized(QString::NormalizationForm_C) == c
            && (before + c).normalized(QString::NormalizationForm_C) == before + c;
        if (plain) {
            escaped += bytes;
            before = c;
        } else {
            for (const char b : bytes)
                hex(uchar(b));
            before = QChar(QLatin1Char(escaped.back()));
        }
    }
    return Escaped + QString::fromUtf8(escaped);
}

} // namespace

QString fileNameForKey(const QString &key)
{
    if (PlainAscii(key))
        return key;
    const QByteArray utf8 = key.toUtf8();
    const bool unicode = StrictUtf8(utf8) == key;
    const bool nfc = unicode && IsNfc(key);
    if (nfc && PlainKey(key, utf8))
        return key;
    // A key's name stays what it was wherever that was NFC; where it was not, the characters
    // that keep it from being NFC are escaped too.
    auto escape = [&](bool nfcEscaped) {
        const QString name = Escape(key, utf8, false, nfcEscaped);
        return ConflictLike(name) ? Escape(key, utf8, true, nfcEscaped) : name;
    };
    QString name = escape(false);
    if (!IsNfc(name))
        name = escape(true);
    if (unicode && name.toUtf8().size() <= MaxEscapedNameBytes)
        return name;
    // Cut at a whole character, so that the name stays valid UTF-8 and unlike a conflict copy.
    auto hashed = [&key](const QString &escapedName) {
        const QByteArray escaped = escapedName.toUtf8().mid(1);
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
    };
    QString made = hashed(name);
    if (!IsNfc(made))
        made = hashed(escape(true));
    return made;
}

bool isNfc(const QString &name)
{
    return IsNfc(name);
}

bool isHashedName(QStringView name)
{
    return name.startsWith(Hashed);
}

QByteArray keyLineFor(const QString &key)
{
    QByteArray line = KeyLineStart.toByteArray();
    for (const char c : key.toUtf8()) {
        const uchar b = uchar(c);
        if (b < 0x20 || b == 0x7F || b == '%')
            line += '%' + QByteArray::number(b, 16).rightJustified(2, '0').toUpper();
        else
            line += c;
    }
    return line + "\r\n";
}

std::optional<KeyLine> keyLineOf(const QString &name, QByteArrayView bytes)
{
    if (!bytes.startsWith(KeyLineStart))
        return std::nullopt;
    const qsizetype end = bytes.indexOf('\n');
    if (end < 0)
        return std::nullopt;
    QByteArrayView escaped = bytes.sliced(KeyLineStart.size(), end - KeyLineStart.size());
    if (escaped.endsWith('\r'))
        escaped.chop(1);
    const std::optional<QString> key
        = StrictUtf8(QByteArray::fromPercentEncoding(escaped.toByteArray()));
    // Only the line of the key this name is made from: any other is the note's text.
    if (!key || fileNameForKey(*key) != name)
        return std::nullopt;
    return KeyLine { *key, end + 1 };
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
    if (!IsNfc(*text)) {
        m.kind = NameKind::NotNfc;
        return m;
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
