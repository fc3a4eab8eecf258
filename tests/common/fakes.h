#pragma once
// Stand-ins for the caption, the clock and the list's selection, for tests and benchmarks that
// run the session without a window.

#include "editing/caption.h"
#include "editing/clock.h"
#include "notelist/listselection.h"

namespace tavrin::test {

class FakeCaption : public Caption
{
public:
    QString caption;
    int sets = 0;
    void setCaption(const QString &text) override
    {
        caption = text;
        ++sets;
    }
};

class FakeClock : public Clock
{
public:
    QDateTime time { QDate(2024, 3, 5), QTime(10, 0, 0) };
    QDateTime now() const override { return time; }
};

class FakeSelection : public ListSelection
{
public:
    int row = 0;
    int repaints = 0;
    int selectedRow() const override { return row; }
    void selectRow(int r) override { row = r; }
    void repaintNow() override { ++repaints; }
};

} // namespace tavrin::test
