// CherryTree documents: every node a note, its path in the tree as the first line, its rich text
// as plain text. A .ctb/.ctx is SQLite (tables node and children), read on a read-only
// connection; a .ctd is XML.

#include "engine.h"
#include "importsources.h"

#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

#include <map>
#include <vector>

namespace tavrin::importing {

namespace {

using Kind = Error::Kind;

// The tree first, without the texts, so that notes go out in the tree's order as each text is
// read rather than after all of them.
const char NodesSql[] = "SELECT n.node_id, n.name, n.ts_creation, "
                        "coalesce(c.father_id, 0), coalesce(c.sequence, 0) "
                        "FROM node n LEFT JOIN children c ON c.node_id = n.node_id";
const char NodeTextSql[] = "SELECT txt, syntax FROM node WHERE node_id = ?";

const QString PathSeparator = QStringLiteral(" / ");

// Seconds or milliseconds since the epoch, as the program's versions wrote them; else the file's.
QDateTime createdAt(double stamp, const QString &file)
{
    // Above 1e11 the stamp is taken as milliseconds: 1700000000000 becomes 1700000000, while
    // 1700000000 is left as it is. As seconds, 1e11 would lie some three thousand years ahead.
    if (stamp > 1e11)
        stamp /= 1000;
    if (stamp > 0)
        return QDateTime::fromSecsSinceEpoch(qint64(stamp));
    // Reached for a zero or negative stamp, which is also what a missing ts_creation attribute
    // converts to.
    return QFileInfo(file).lastModified();
}

// The text of a node's rich text: what its <rich_text> pieces hold, in order.
QString richText(const QString &xmlText, bool *ok)
{
    // Characters outside the pieces, such as line breaks between elements, are dropped: pieces "a"
    // and "b" on separate lines give "ab". On an XML error the text read so far is still returned,
    // so the caller must look at ok first.
    QXmlStreamReader xml(xmlText);
    QString text;
    int inRich = 0;
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement:
            if (xml.name() == u"rich_text")
                ++inRich;
            break;
        case QXmlStreamReader::EndElement:
            if (xml.name() == u"rich_text")
                --inRich;
            break;
        case QXmlStreamReader::Characters:
            if (inRich > 0)
                text += xml.text();
            break;
        default:
            break;
        }
    }
    *ok = !xml.hasError();
    return text;
}

// A node's place in the tree, without its text. A father of 0, or one that is not among the nodes,
// puts it at the top level.
struct Node
{
    QString name;
    QDateTime created;
    qint64 father = 0;
    qint64 sequence = 0;
};

// A node without text becomes its path alone, with no line end after it. Path "A / B" with text
// "x" gives "A / B", CR LF, "x".
QString noteText(const QString &path, const QString &text)
{
    return withCrLf(text.isEmpty() ? path : path + u'\n' + text);
}

} // namespace

ImportReader cherryTreeDbReader(const QString &path)
{
    // Nothing is opened until the reader is called; path is captured by value because the reader
    // outlives this call.
    return [path](ImportSink &sink) {
        Result<ReadConnection> db
            = ReadConnection::open({ path, {} }, Kind::ImportSourceUnreadable, 1000);
        if (!db) {
            sink.unreadable(db.error());
            return;
        }
        std::map<qint64, Node> nodes;
        {
            Statement rows(*db, NodesSql);
            while (rows.next()) {
                Node n;
                n.name = rows.text(1);
                n.created = createdAt(double(rows.integer(2)), path);
                n.father = rows.integer(3);
                n.sequence = rows.integer(4);
                // emplace keeps the first row for an id, so a node listed more than once in
                // children has one place in the tree and gives one note.
                nodes.emplace(rows.integer(0), std::move(n));
            }
            if (rows.failed()) {
                sink.unreadable(rows.error(Kind::ImportSourceUnreadable, path));
                return;
            }
        }
        sink.expect(qsizetype(nodes.size()));
        // The tree's order: each node's children by their sequence, depth first.
        std::map<qint64, std::vector<std::pair<qint64, qint64>>> children;
        // Key 0 collects the top level. A node with father 7 goes there too when there is no node
        // 7, so it is not lost with its father.
        for (const auto &[id, n] : nodes)
            children[nodes.contains(n.father) ? n.father : 0].push_back({ n.sequence, id });
        // The pairs compare by sequence first and by id second, which fixes the order of siblings
        // with equal sequences.
        for (auto &[father, list] : children)
            std::sort(list.begin(), list.end());
        // Each entry is a node's id and the path of its father. An explicit stack keeps a deep
        // tree from using up the call stack.
        std::vector<std::pair<qint64, QString>> stack;
        // Pushed in reverse because the last one pushed is taken first: for nodes 5 and 9, 9 goes
        // in before 5, so 5 and everything below it are done before 9.
        for (auto it = children[0].rbegin(); it != children[0].rend(); ++it)
            stack.push_back({ it->second, QString() });
        Statement texts(*db, NodeTextSql);
        while (!stack.empty()) {
            // Copied rather than bound by reference, since pop_back() destroys the entry.
            auto [id, above] = stack.back();
            stack.pop_back();
            const Node &n = nodes.at(id);
            const QString treePath = above.isEmpty() ? n.name : above + PathSeparator + n.name;
            // The one statement serves all the nodes, so it is reset before the next id is bound.
            texts.reset();
            texts.bindInteger(id);
            QString text;
            QString syntax;
            // No row and no failure leaves the text empty, and the note is then its path alone.
            if (texts.next()) {
                text = texts.text(0);
                syntax = texts.text(1);
            } else if (texts.failed()) {
                sink.unreadable(texts.error(Kind::ImportSourceUnreadable, path));
                return;
            }
            bool ok = true;
            // Only this syntax holds rich text as XML; text of another syntax is taken as it
            // stands.
            if (syntax == u"custom-colors")
                text = richText(text, &ok);
            // A node whose text cannot be read is left out; its children keep their place.
            if (!ok)
                sink.skip({ n.name,
                            Error(Kind::ImportItemUnreadable, path,
                                  QStringLiteral("rich text is not well-formed")) });
            else if (!sink.note({ {}, n.created, {}, noteText(treePath, text), treePath }))
                return;
            const auto kids = children.find(id);
            if (kids == children.end())
                continue;
            // Reversed for the same reason as the top level. The children get treePath as the path
            // above them, so "A" with child "B" gives "A / B".
            for (auto it = kids->second.rbegin(); it != kids->second.rend(); ++it)
                stack.push_back({ it->second, treePath });
        }
    };
}

ImportReader cherryTreeXmlReader(const QString &path)
{
    // Reads the file in one pass and keeps only the chain of nodes still open, not the whole tree.
    // Text is added to the innermost open node.
    return [path](ImportSink &sink) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            sink.unreadable(Error(Kind::ImportSourceUnreadable, path, file.errorString()));
            return;
        }
        QXmlStreamReader xml(&file);
        struct Open
        {
            QString path;
            QString text;
            QDateTime created;
        };
        // open and given are pushed and popped together, so their last entries describe the same
        // node.
        std::vector<Open> open;
        // A node's own text comes before its children: its note is handed over when its first
        // child starts, or when it ends, so notes come in the tree's order.
        std::vector<bool> given;
        // Passes on the sink's answer: false ends the import at once.
        const auto give = [&](Open &o) {
            return sink.note({ {}, o.created, {}, noteText(o.path, o.text), o.path });
        };
        // How many text-bearing elements the reader is inside. At 0, characters are ignored, such
        // as the indentation between nodes.
        int inText = 0;
        while (!xml.atEnd()) {
            switch (xml.readNext()) {
            case QXmlStreamReader::StartElement:
                if (xml.name() == u"node") {
                    if (!open.empty() && !given.back()) {
                        given.back() = true;
                        if (!give(open.back()))
                            return;
                    }
                    const QString name = xml.attributes().value(QStringLiteral("name")).toString();
                    const double stamp
                        = xml.attributes().value(QStringLiteral("ts_creation")).toDouble();
                    // The parent's path is already complete, so one step is enough: "c" inside "A
                    // / B" becomes "A / B / c".
                    open.push_back({ open.empty() ? name : open.back().path + PathSeparator + name,
                                     {},
                                     createdAt(stamp, path) });
                    given.push_back(false);
                } else if (xml.name() == u"rich_text" || xml.name() == u"codebox") {
                    ++inText;
                } else if (xml.name() == u"encoded_png" && !open.empty()) {
                    // The element does not raise inText, so its encoded data stays out of the note
                    // and only this marker stands for it.
                    open.back().text += QStringLiteral("\n[图片]\n");
                } else if (xml.name() == u"table" && !open.empty()) {
                    open.back().text += u'\n';
                } else if (xml.name() == u"cell" && !open.empty()) {
                    ++inText;
                }
                break;
            case QXmlStreamReader::EndElement:
                if (xml.name() == u"node" && !open.empty()) {
                    // A node without children has not been handed over yet when it ends.
                    if (!given.back() && !give(open.back()))
                        return;
                    open.pop_back();
                    given.pop_back();
                } else if (xml.name() == u"rich_text" || xml.name() == u"codebox") {
                    --inText;
                } else if (xml.name() == u"cell" && !open.empty()) {
                    --inText;
                    open.back().text += u'\t';
                } else if (xml.name() == u"row" && !open.empty()) {
                    // Each cell leaves a tab behind it, and the row's last one is taken off: cells
                    // "a" and "b" give "a", tab, "b", tab, and then "a", tab, "b" and a line end.
                    if (open.back().text.endsWith(u'\t'))
                        open.back().text.chop(1);
                    open.back().text += u'\n';
                }
                break;
            case QXmlStreamReader::Characters:
                if (inText > 0 && !open.empty())
                    open.back().text += xml.text();
                break;
            default:
                break;
            }
        }
        // Notes handed over before the faulty place stay with the sink; the error is reported in
        // addition to them.
        if (xml.hasError())
            sink.unreadable(Error(Kind::ImportSourceUnreadable, path, xml.errorString()));
    };
}

} // namespace tavrin::importing
