#pragma once
// JMTLRB: the split layout of the main window — the note list on the left, the splitter bar, the
// editor on the right, between the toolbar and the status bar — in two panes or the editor alone.

namespace tavrin {

class LayoutWindow;
class Pane;

class JMTLRB
{
public:
    // Binds the window and its controls; lays nothing out. sb may be null (no bottom bar).
    void Init(LayoutWindow *mainform, Pane *cleft, Pane *cright, Pane *csep, Pane *sb);
    // 1 = two panes, 0 = the editor alone, anything else = no layout; lays out at once.
    void Show(int mode);

    // The window's Resize.
    void OnResize();
    // A control dropped on the left or the right pane at (x, y) twips from that pane's corner.
    void OnLeftDragDrop(const Pane *source, float x, float y);
    void OnRightDragDrop(const Pane *source, float x, float y);

    // The two arrangements. They never fail: a step that cannot be done is skipped.
    static void chongman(const LayoutWindow *fm, Pane *c1, Pane *c2, Pane *pb, const Pane *botc);
    static void chongman0(const LayoutWindow *fm, Pane *c1, Pane *c2, Pane *pb, const Pane *botc);

    // The top edge of all three panes, 5 twips below the 570-twip toolbar.
    static constexpr int PaneTop = 575;

    int curMode = 0;

private:
    LayoutWindow *fm = nullptr;
    Pane *CtlLeft = nullptr;
    Pane *CtrRight = nullptr;
    Pane *sepBar = nullptr;
    Pane *botCtl = nullptr;
};

} // namespace tavrin
