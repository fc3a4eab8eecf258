#pragma once
// The core wired as the window wires it, with plain stand-ins for the widgets: a string editor,
// a selection that is just a number, a caption that is kept, and dialogs that end the run.

#include "benchstore.h"

#include "editing/caption.h"
#include "editing/clock.h"
#include "editing/dialogs.h"
#include "editing/modpub.h"
#include "notelist/clv.h"
#include "notelist/listselection.h"
#include "notelist/notelistmodel.h"
#include "store/moddata.h"
#include "textops/editor.h"

#include <algorithm>
#include <functional>
#include <memory>

namespace tavrin::bench {

class StringEditor final : public Editor
{
public:
    std::function<void()> onChange;
    QString value;
    qsizetype pos = 0;

    QString text() const override { return value; }
    void setText(const QString &t) override
    {
        value = t;
        pos = 0;
        if (onChange)
            onChange();
    }
    qsizetype length() const override { return value.size(); }
    qsizetype caret() const override { return pos; }
    void setCaret(qsizetype p) override { pos = std::clamp<qsizetype>(p, 0, value.size()); }
    void insertText(qsizetype p, const QString &t) override
    {
        value.insert(p, t);
        if (pos >= p)
            pos += t.size();
        if (onChange)
            onChange();
    }
    QString textRange(qsizetype from, qsizetype to) const override
    {
        from = std::clamp<qsizetype>(from, 0, value.size());
        return value.mid(from, std::clamp<qsizetype>(to, from, value.size()) - from);
    }
    qsizetype lineStartAbove(qsizetype p, int linesUp) const override
    {
        qsizetype start = p == 0 ? 0 : value.lastIndexOf(u'\n', p - 1) + 1;
        for (int i = 0; i < linesUp; ++i) {
            if (start == 0)
                return 0;
            start = start == 1 ? 0 : value.lastIndexOf(u'\n', start - 2) + 1;
        }
        return start;
    }
};

class KeptCaption final : public Caption
{
public:
    QString value;
    void setCaption(const QString &caption) override { value = caption; }
};

class FailingDialogs final : public Dialogs
{
public:
    bool askYesNo(const QString &) override { return true; }
    void inform(const QString &message) override { Fail(message); }
};

class NumberSelection final : public ListSelection
{
public:
    int row = 0;
    int selectedRow() const override { return row; }
    void selectRow(int r) override { row = r; }
    void repaintNow() override { }
};

struct CoreRig
{
    explicit CoreRig(const QString &path)
    {
        QString error;
        store = ModData::OpenStore(path, &error);
        if (!store)
            Fail(error);
        editing = std::make_unique<ModPub>(*store, editor, caption, dialogs, clock);
        editor.onChange = [this] { editing->OnChange(); };
        list = std::make_unique<CLV>(*store, *editing, editor, model, selection, dialogs);
        if (!list->error().isEmpty())
            Fail(list->error());
    }

    std::unique_ptr<ModData> store;
    StringEditor editor;
    KeptCaption caption;
    FailingDialogs dialogs;
    SystemClock clock;
    NumberSelection selection;
    NoteListModel model;
    std::unique_ptr<ModPub> editing;
    std::unique_ptr<CLV> list;
};

} // namespace tavrin::bench
