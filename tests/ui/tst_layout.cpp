// The split layout's geometry over fake panes, in twips.

#include "layout/jmtlrb.h"
#include "layout/pane.h"

#include <QTest>

using namespace tavrin;

namespace {

// Both the state a fake pane holds and the expected value in the tables, so one QCOMPARE checks
// visibility and all four edges together.
struct Geometry
{
    bool visible = true;
    float left = 0, top = 0, width = 0, height = 0;
    // Exact float comparison, with no tolerance. It suits these tables because their numbers are
    // whole or end in .5, which a float holds exactly.
    friend bool operator==(const Geometry &, const Geometry &) = default;
};

// QCOMPARE finds this by argument-dependent lookup, so it has to stay in the same namespace as
// Geometry. Without it a failed comparison could not print the two values. QTest frees the
// returned string.
char *toString(const Geometry &g)
{
    return QTest::toString(QStringLiteral("%1 %2,%3 %4x%5")
                               .arg(g.visible ? QStringLiteral("shown") : QStringLiteral("hidden"))
                               .arg(double(g.left))
                               .arg(double(g.top))
                               .arg(double(g.width))
                               .arg(double(g.height)));
}

// A control that takes any value except a negative size, like the real ones; it can be told to
// refuse its left edge.
class FakePane : public Pane
{
public:
    explicit FakePane(Geometry geometry)
        : g(geometry)
    { }

    bool visible() const override { return g.visible; }
    // The comma operator stores the value and then yields true, the setter's report of success.
    // setTop works the same way.
    bool setVisible(bool v) override { return g.visible = v, true; }
    float left() const override { return g.left; }
    bool setLeft(float v) override
    {
        // Refusal leaves the old edge in place and reports false, so a test can tell a skipped
        // step from one that was applied.
        if (refuseLeft)
            return false;
        g.left = v;
        return true;
    }
    float top() const override { return g.top; }
    bool setTop(float v) override { return g.top = v, true; }
    float width() const override { return g.width; }
    // The test for v >= 0 short-circuits: a negative width stores nothing and returns false, so
    // the previous width stays. Zero is accepted. setHeight follows the same rule.
    bool setWidth(float v) override { return v >= 0 && (g.width = v, true); }
    float height() const override { return g.height; }
    bool setHeight(float v) override { return v >= 0 && (g.height = v, true); }

    Geometry g;
    bool refuseLeft = false;
};

class FakeWindow final : public LayoutWindow
{
public:
    float ScaleWidth() const override { return w; }
    float ScaleHeight() const override { return h; }
    // Client size at design time. Changing these fields notifies nobody; a test must call OnResize
    // or Show afterwards for the layout to see the new size.
    float w = 6885, h = 5370;
};

// The window with its controls at their design-time places.
struct Rig
{
    // Hands out the addresses of this object's own members, so a Rig must not be copied or moved:
    // the copy's jm would still lay out the first Rig's panes.
    Rig() { jm.Init(&window, &list, &editor, &bar, &status); }

    FakeWindow window;
    FakePane list { { true, 0, 720, 3495, 5895 } };
    FakePane editor { { true, 3840, 720, 7935, 6495 } };
    FakePane bar { { true, 3600, 960, 80, 3135 } };
    FakePane status { { true, 0, 4995, 6885, 375 } };
    // Declared after the window and panes it is given, so it is constructed after them and
    // destroyed before them.
    JMTLRB jm;
};

// Repeats the list's starting place in Rig, as DesignBar does for the splitter. Change them
// together, or the checks for an untouched pane fail.
const Geometry DesignList { true, 0, 720, 3495, 5895 };
const Geometry DesignBar { true, 3600, 960, 80, 3135 };

} // namespace

// Lets Geometry travel through the QTest data tables as a column type. The macro has to stand at
// global scope, hence its place after the namespace closes.
Q_DECLARE_METATYPE(Geometry)

class TestLayout : public QObject
{
    Q_OBJECT

private slots:
    void arrangement_data();
    void arrangement();
    void splitSurvivesSwitching();
    void drop_data();
    void drop();
    void otherModesLayNothingOut_data();
    void otherModesLayNothingOut();
    void lowWindowKeepsHeights();
    void failedStepsAreSkipped();
};

void TestLayout::arrangement_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<float>("clientWidth");
    QTest::addColumn<float>("clientHeight");
    QTest::addColumn<bool>("bottomBar");
    QTest::addColumn<float>("split");
    QTest::addColumn<Geometry>("list");
    QTest::addColumn<Geometry>("bar");
    QTest::addColumn<Geometry>("editor");

    // Panes start at 575 and end above the status bar: 5370 - 575 - 375 = 4420 high. The editor
    // starts at 3600 + 80 = 3680 and takes the remaining width, 6885 - 3680 = 3205.
    QTest::newRow("two panes, design size")
        << 1 << 6885.f << 5370.f << true << 3600.f << Geometry { true, 0, 575, 3600, 4420 }
        << Geometry { true, 3600, 575, 80, 4420 } << Geometry { true, 3680, 575, 3205, 4420 };
    // With no status pane its 375 is not subtracted: 5370 - 575 = 4795.
    QTest::newRow("two panes, no bottom bar")
        << 1 << 6885.f << 5370.f << false << 3600.f << Geometry { true, 0, 575, 3600, 4795 }
        << Geometry { true, 3600, 575, 80, 4795 } << Geometry { true, 3680, 575, 3205, 4795 };
    // Horizontal positions keep their fraction, unlike heights: the editor starts at 1234.5 + 80 =
    // 1314.5 and is 6885 - 1314.5 = 5570.5 wide.
    QTest::newRow("two panes, split between twips")
        << 1 << 6885.f << 5370.f << true << 1234.5f << Geometry { true, 0, 575, 1234.5f, 4420 }
        << Geometry { true, 1234.5f, 575, 80, 4420 }
        << Geometry { true, 1314.5f, 575, 5570.5f, 4420 };
    // Taller than a 16-bit height could hold (2,184 px).
    QTest::newRow("two panes, very tall window")
        << 1 << 6885.f << 60000.f << true << 3600.f << Geometry { true, 0, 575, 3600, 59050 }
        << Geometry { true, 3600, 575, 80, 59050 } << Geometry { true, 3680, 575, 3205, 59050 };
    // 5370.5 - 575 - 375 = 4420.5, a tie that goes to the even 4420. The next row gives 4421.5,
    // which goes to 4422; rounding halves up would pass that row but fail this one.
    QTest::newRow("height .5 rounds down to even")
        << 1 << 6885.f << 5370.5f << true << 3600.f << Geometry { true, 0, 575, 3600, 4420 }
        << Geometry { true, 3600, 575, 80, 4420 } << Geometry { true, 3680, 575, 3205, 4420 };
    QTest::newRow("height .5 rounds up to even")
        << 1 << 6885.f << 5371.5f << true << 3600.f << Geometry { true, 0, 575, 3600, 4422 }
        << Geometry { true, 3600, 575, 80, 4422 } << Geometry { true, 3680, 575, 3205, 4422 };
    // In mode 0 the list and splitter are only hidden. They keep their design geometry, including
    // their old top and height, while the editor gets the full client width.
    QTest::newRow("one pane, design size")
        << 0 << 6885.f << 5370.f << true << 3600.f << Geometry { false, 0, 720, 3495, 5895 }
        << Geometry { false, 3600, 960, 80, 3135 } << Geometry { true, 0, 575, 6885, 4420 };
    QTest::newRow("one pane, no bottom bar")
        << 0 << 9000.f << 7000.f << false << 3600.f << Geometry { false, 0, 720, 3495, 5895 }
        << Geometry { false, 3600, 960, 80, 3135 } << Geometry { true, 0, 575, 9000, 6425 };
}

void TestLayout::arrangement()
{
    QFETCH(int, mode);
    QFETCH(float, clientWidth);
    QFETCH(float, clientHeight);
    QFETCH(bool, bottomBar);
    QFETCH(float, split);

    Rig rig;
    // A second Init replaces the panes given by Rig's constructor, here to take the status bar
    // away.
    if (!bottomBar)
        rig.jm.Init(&rig.window, &rig.list, &rig.editor, &rig.bar, nullptr);
    rig.window.w = clientWidth;
    rig.window.h = clientHeight;
    // The splitter's own left edge is where the split is stored, so it is set before Show reads
    // it.
    rig.bar.g.left = split;
    rig.jm.Show(mode);

    QFETCH(Geometry, list);
    QFETCH(Geometry, bar);
    QFETCH(Geometry, editor);
    QCOMPARE(rig.list.g, list);
    QCOMPARE(rig.bar.g, bar);
    QCOMPARE(rig.editor.g, editor);
}

void TestLayout::splitSurvivesSwitching()
{
    Rig rig;
    // No Show has been called yet, so this also pins the initial mode to one pane.
    rig.jm.OnResize(); // the first Resize: one pane
    QVERIFY(!rig.list.g.visible);
    QCOMPARE(rig.editor.g, (Geometry { true, 0, 575, 6885, 4420 }));

    rig.jm.Show(1);
    // Moves the split to 2000. Hiding the splitter must not disturb that, as its left edge is the
    // only record the later Show(1) has to go by.
    rig.jm.OnLeftDragDrop(&rig.bar, 2000, 100);
    rig.jm.Show(0);
    QCOMPARE(rig.editor.g, (Geometry { true, 0, 575, 6885, 4420 }));
    rig.window.w = 9000; // resized while one pane shows
    rig.jm.OnResize();
    rig.jm.Show(1);
    QCOMPARE(rig.list.g, (Geometry { true, 0, 575, 2000, 4420 }));
    // The new client width is combined with the kept split: 2000 + 80 = 2080, and 9000 - 2080 =
    // 6920.
    QCOMPARE(rig.editor.g, (Geometry { true, 2080, 575, 6920, 4420 }));
}

void TestLayout::drop_data()
{
    QTest::addColumn<bool>("ontoEditor");
    QTest::addColumn<bool>("bySplitter");
    // Measured from the left edge of the pane dropped on, not from the window's.
    QTest::addColumn<float>("x");
    QTest::addColumn<Geometry>("list");
    QTest::addColumn<Geometry>("bar");
    QTest::addColumn<Geometry>("editor");

    QTest::newRow("900 into the list")
        << false << true << 900.f << Geometry { true, 0, 575, 900, 4420 }
        << Geometry { true, 900, 575, 80, 4420 } << Geometry { true, 980, 575, 5905, 4420 };
    // The editor's left edge is 3680 before the drop, so the split goes to 3680 + 500 = 4180, and
    // the editor is left with 6885 - 4260 = 2625.
    QTest::newRow("500 into the editor")
        << true << true << 500.f << Geometry { true, 0, 575, 4180, 4420 }
        << Geometry { true, 4180, 575, 80, 4420 } << Geometry { true, 4260, 575, 2625, 4420 };
    // A zero width is valid: the list stays visible but empty, and the editor gets 6885 - 80 =
    // 6805.
    QTest::newRow("list at X = 0")
        << false << true << 0.f << Geometry { true, 0, 575, 0, 4420 }
        << Geometry { true, 0, 575, 80, 4420 } << Geometry { true, 80, 575, 6805, 4420 };
    // 40 twips short of the editor's right edge: the editor would be -40 wide and keeps 3205.
    QTest::newRow("near the editor's right edge")
        << true << true << 3165.f << Geometry { true, 0, 575, 6845, 4420 }
        << Geometry { true, 6845, 575, 80, 4420 } << Geometry { true, 6925, 575, 3205, 4420 };
    // The arrangement Show(1) produces before any drop. The two rows below expect it back
    // unchanged, since only the splitter may move the split.
    const Geometry list { true, 0, 575, 3600, 4420 };
    const Geometry bar { true, 3600, 575, 80, 4420 };
    const Geometry editor { true, 3680, 575, 3205, 4420 };
    QTest::newRow("another control onto the list")
        << false << false << 900.f << list << bar << editor;
    QTest::newRow("another control onto the editor")
        << true << false << 500.f << list << bar << editor;
}

void TestLayout::drop()
{
    QFETCH(bool, ontoEditor);
    QFETCH(bool, bySplitter);
    QFETCH(float, x);

    Rig rig;
    // The drop needs the two-pane arrangement first: the editor's offset of 3680 enters into the
    // expected results.
    rig.jm.Show(1);
    const Pane *dragged = bySplitter ? static_cast<Pane *>(&rig.bar) : &rig.status;
    if (ontoEditor)
        rig.jm.OnRightDragDrop(dragged, x, 300);
    else
        rig.jm.OnLeftDragDrop(dragged, x, 300);

    QFETCH(Geometry, list);
    QFETCH(Geometry, bar);
    QFETCH(Geometry, editor);
    QCOMPARE(rig.list.g, list);
    QCOMPARE(rig.bar.g, bar);
    QCOMPARE(rig.editor.g, editor);
}

void TestLayout::otherModesLayNothingOut_data()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("2") << 2;
    QTest::newRow("-1") << -1;
}

void TestLayout::otherModesLayNothingOut()
{
    QFETCH(int, mode);
    Rig rig;
    rig.jm.Show(mode);
    // An unknown mode is still recorded, which is why the OnResize below leaves the panes alone
    // too.
    QCOMPARE(rig.jm.curMode, mode);
    rig.window.w = 8000;
    rig.jm.OnResize();
    QCOMPARE(rig.list.g, DesignList);
    QCOMPARE(rig.bar.g, DesignBar);
    QCOMPARE(rig.editor.g, (Geometry { true, 3840, 720, 7935, 6495 }));

    rig.jm.Show(0);
    QCOMPARE(rig.editor.g, (Geometry { true, 0, 575, 8000, 4420 }));
    rig.jm.Show(mode);
    rig.jm.Show(1);
    // Passing through the unknown mode did not lose the split at 3600: the editor starts at 3680
    // and is 8000 - 3680 = 4320 wide.
    QCOMPARE(rig.editor.g, (Geometry { true, 3680, 575, 4320, 4420 }));
}

void TestLayout::lowWindowKeepsHeights()
{
    Rig rig;
    // Gives the panes a valid height of 4420 first, the value they must still have after the
    // refusals.
    rig.jm.Show(1);
    // Lower than the panes' top plus the status bar, as when minimised: every height is
    // refused, the other steps still apply.
    rig.window.w = 5000;
    rig.window.h = 600;
    rig.jm.OnResize();
    // The height would be 600 - 575 - 375 = -350, so the old one stays, while the editor's width
    // still follows the window: 5000 - 3680 = 1320.
    QCOMPARE(rig.list.g, (Geometry { true, 0, 575, 3600, 4420 }));
    QCOMPARE(rig.editor.g, (Geometry { true, 3680, 575, 1320, 4420 }));
    rig.jm.Show(0);
    QCOMPARE(rig.editor.g, (Geometry { true, 0, 575, 5000, 4420 }));

    rig.window.h = 3000;
    rig.jm.OnResize();
    // Heights recover once there is room again: 3000 - 575 - 375 = 2050.
    QCOMPARE(rig.editor.g, (Geometry { true, 0, 575, 5000, 2050 }));
}

void TestLayout::failedStepsAreSkipped()
{
    {
        // No splitter: the list's width and the editor's left cannot be had; the rest is done.
        Rig rig;
        rig.jm.Init(&rig.window, &rig.list, &rig.editor, nullptr, &rig.status);
        rig.jm.Show(1);
        QCOMPARE(rig.list.g, (Geometry { true, 0, 575, 3495, 4420 }));
        // The editor keeps its design left of 3840, and its width is worked out from that actual
        // edge: 6885 - 3840 = 3045.
        QCOMPARE(rig.editor.g, (Geometry { true, 3840, 575, 3045, 4420 }));
    }
    {
        // A height that overflows: it stays 0 for the pass.
        Rig rig;
        rig.window.h = 1e30f;
        rig.jm.Show(1);
        // Unlike a negative height, 0 is accepted by the panes, so it replaces the design heights
        // instead of leaving them.
        QCOMPARE(rig.list.g, (Geometry { true, 0, 575, 3600, 0 }));
        QCOMPARE(rig.bar.g, (Geometry { true, 3600, 575, 80, 0 }));
        QCOMPARE(rig.editor.g, (Geometry { true, 3680, 575, 3205, 0 }));
    }
    {
        // A list that refuses its left edge still gets the rest of its steps.
        Rig rig;
        rig.list.refuseLeft = true;
        rig.list.g.left = 50;
        rig.jm.Show(1);
        // The width is the splitter's left edge, 3600, with nothing taken off for the list
        // standing at 50.
        QCOMPARE(rig.list.g, (Geometry { true, 50, 575, 3600, 4420 }));
        QCOMPARE(rig.editor.g, (Geometry { true, 3680, 575, 3205, 4420 }));
    }
    {
        // A splitter that says it is hidden puts the editor at the left edge.
        Rig rig;
        rig.jm.Show(1);
        struct HiddenBar final : FakePane
        {
            using FakePane::FakePane;
            // Neither stores the value nor reports success, so visible() goes on answering false
            // even after the layout tries to show the splitter.
            bool setVisible(bool) override { return false; }
        } bar { { false, 3600, 575, 80, 4420 } };
        // Called directly with the panes as arguments, so the substitute splitter is used for this
        // one pass without another Init.
        JMTLRB::chongman(&rig.window, &rig.list, &rig.editor, &bar, &rig.status);
        QCOMPARE(rig.editor.g, (Geometry { true, 0, 575, 6885, 4420 }));
    }
}

// The panes are plain fakes, so the tests run without a GUI application or a display.
QTEST_GUILESS_MAIN(TestLayout)
#include "tst_layout.moc"
