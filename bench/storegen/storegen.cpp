#include "storegen.h"

#include "store/title.h"

#include "store/notestore.h"
#include "store/schema.h"

#include <QDateTime>
#include <QFileInfo>
#include <QTimeZone>

#include <sqlite3.h>

namespace tavrin::bench {

namespace {

// splitmix64: the same numbers on every platform, unlike the standard distributions.
class Random
{
public:
    explicit Random(quint64 seed)
        : m_state(seed)
    { }
    quint64 next()
    {
        quint64 z = (m_state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // In [lo, hi].
    qint64 between(qint64 lo, qint64 hi) { return lo + qint64(next() % quint64(hi - lo + 1)); }

private:
    quint64 m_state;
};

constexpr char16_t Hanzi[]
    = u"的一是在不了有和人这中大为上个国我以要他时来用们生到作地于出就分对成会可主发年动同工也能下"
      u"过子说产种面而方后多定行学法所民得经十三之进着等部度家电力里如水化高自二理起小物现实加量都"
      u"两"
      u"体制机当使点从业本去把性好应开它合还因由其些然前外天政四日那社义事平形相全表间样与关各重新"
      u"线内"
      u"数正心反你明看原又么利比或但质气第向道命此变条只没结解问意建月公无系军很情者最立代想已通并"
      u"提直"
      u"题党程展五果料象员革位入常文总次品式活设及管特件长求老头基资边流路级少图山统接知较将组见计"
      u"别她"
      u"笔记录今天会议项目计划修改周末整理备份";
constexpr qsizetype HanziCount = sizeof(Hanzi) / sizeof(Hanzi[0]) - 1;

const char *const Words[] = { "note",  "Qt",     "list",    "SQLite", "todo", "v2",    "build",
                              "test",  "draft",  "meeting", "PDF",    "OK",   "api",   "http",
                              "index", "backup", "2024",    "file",   "ref",  "check", "id" };
constexpr int WordCount = int(sizeof(Words) / sizeof(Words[0]));

constexpr qint64 SpanStart = 1072915200; // 2004-01-01 00:00:00 UTC
constexpr qint64 SpanSeconds = 20LL * 365 * 24 * 3600;

QString KeyAt(qint64 secs)
{
    // UTC, so that no local clock change can make two keys equal.
    return QDateTime::fromSecsSinceEpoch(secs, QTimeZone::utc())
               .toString(QStringLiteral("yyyy-MM-dd-HH-mm-ss"))
        + QStringLiteral(".txt");
}

// About n characters of mixed text, no line break.
void AppendPhrase(QString &out, Random &rnd, qsizetype n)
{
    const qsizetype end = out.size() + n;
    while (out.size() < end) {
        if (rnd.next() % 4 == 0) {
            if (!out.isEmpty() && !out.endsWith(u' '))
                out += u' ';
            out += QLatin1String(Words[rnd.next() % WordCount]);
            out += u' ';
        } else {
            const qint64 run = rnd.between(2, 6);
            for (qint64 i = 0; i < run; ++i)
                out += QChar(Hanzi[rnd.next() % HanziCount]);
        }
    }
}

sqlite3 *OpenRaw(const QString &path, int flags, QString *why)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, flags, nullptr) != SQLITE_OK) {
        *why = QString::fromUtf8(db ? sqlite3_errmsg(db) : "out of memory");
        sqlite3_close(db);
        return nullptr;
    }
    return db;
}

} // namespace

QString NoteText(quint64 seed, qsizetype chars)
{
    Random rnd(seed);
    QString text;
    text.reserve(chars + 64);
    AppendPhrase(text, rnd, rnd.between(16, 22));
    int number = 0; // the running list number, 0 outside a list
    while (text.size() < chars) {
        text += u"\r\n";
        if (number == 0 && rnd.next() % 5 == 0)
            number = 1;
        if (number > 0) {
            text += QString::number(number);
            text += QChar(0x3001);
            number = rnd.next() % 4 == 0 ? 0 : number + 1;
        }
        AppendPhrase(text, rnd, rnd.between(12, 50));
    }
    return text;
}

QString OneLineText(quint64 seed, qsizetype chars)
{
    Random rnd(seed);
    QString text;
    text.reserve(chars + 64);
    AppendPhrase(text, rnd, chars);
    text.truncate(chars);
    return text;
}

QString GeneratedKey(int notes, int i)
{
    const qint64 step = SpanSeconds / std::max(notes, 1);
    Random rnd(quint64(i) * 7919 + 17);
    return KeyAt(SpanStart + step * i + (step > 1 ? rnd.between(0, step - 1) : 0));
}

QString BigNoteKey(int j)
{
    // After the span, newest first.
    return KeyAt(SpanStart + SpanSeconds + 86400 * (1000 - j));
}

Result<> GenerateStore(const QString &path, const StorePlan &plan)
{
    if (QFileInfo::exists(path))
        return Error(Error::Kind::Statement, path, path + QStringLiteral(" already exists"));
    if (auto s = createEmptyStore(path); !s)
        return s;
    QString why;
    sqlite3 *db = OpenRaw(path, SQLITE_OPEN_READWRITE, &why);
    if (!db)
        return Error(Error::Kind::Statement, path, why);

    sqlite3_stmt *insert = nullptr;
    auto fail = [&] {
        const auto s = Error(Error::Kind::Statement, path, QString::fromUtf8(sqlite3_errmsg(db)));
        sqlite3_finalize(insert);
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        return s;
    };
    if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK)
        return fail();
    const char *sql = "INSERT INTO allfiles (f_filename, f_title, f_more, f_istop, f_tag) "
                      "VALUES (?, ?, ?, 0, '')";
    if (sqlite3_prepare_v2(db, sql, -1, &insert, nullptr) != SQLITE_OK)
        return fail();

    auto add = [&](const QString &key, const QString &text) {
        const QString title = NoteTitle(text);
        sqlite3_bind_text16(insert, 1, key.utf16(), int(key.size() * 2), SQLITE_TRANSIENT);
        sqlite3_bind_text16(insert, 2, title.utf16(), int(title.size() * 2), SQLITE_TRANSIENT);
        sqlite3_bind_text16(insert, 3, text.utf16(), int(text.size() * 2), SQLITE_TRANSIENT);
        const int rc = sqlite3_step(insert);
        sqlite3_reset(insert);
        return rc == SQLITE_DONE;
    };

    const int longEvery = plan.longNotes > 0 ? std::max(1, plan.notes / plan.longNotes) : 0;
    for (int i = 0; i < plan.notes; ++i) {
        const bool isLong = longEvery > 0 && i % longEvery == longEvery / 2;
        Random rnd(plan.seed * 1000003 + quint64(i));
        const qsizetype chars = isLong ? plan.longChars : rnd.between(280, 320);
        if (!add(GeneratedKey(plan.notes, i), NoteText(rnd.next(), chars)))
            return fail();
    }
    for (size_t j = 0; j < plan.bigNotes.size(); ++j) {
        if (!add(BigNoteKey(int(j)), NoteText(plan.seed * 31 + j, plan.bigNotes[j])))
            return fail();
    }
    for (size_t j = 0; j < plan.oneLineNotes.size(); ++j) {
        const int k = int(plan.bigNotes.size() + j);
        if (!add(BigNoteKey(k), OneLineText(plan.seed * 31 + k, plan.oneLineNotes[j])))
            return fail();
    }
    sqlite3_finalize(insert);
    insert = nullptr;
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
        return fail();
    sqlite3_close(db);
    return Result<>();
}

Result<> MeasureListSize(const QString &path, ListSize &size)
{
    QString why;
    sqlite3 *db = OpenRaw(path, SQLITE_OPEN_READONLY, &why);
    if (!db)
        return Error(Error::Kind::Statement, path, why);
    sqlite3_stmt *stmt = nullptr;
    // The row text is the five characters "MM.dd", or what of them a short key has.
    const char *sql = "SELECT sum(length(f_filename)) + sum(length(coalesce(f_title, ''))) "
                      "+ sum(min(max(length(f_filename) - 5, 0), 2) + 1 "
                      "+ min(max(length(f_filename) - 8, 0), 2)), count(*) FROM allfiles";
    Result<> result;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK
        || sqlite3_step(stmt) != SQLITE_ROW) {
        result = Error(Error::Kind::Statement, path, QString::fromUtf8(sqlite3_errmsg(db)));
    } else {
        size.utf16Bytes = 2 * sqlite3_column_int64(stmt, 0);
        size.rows = sqlite3_column_int64(stmt, 1);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return result;
}

} // namespace tavrin::bench
