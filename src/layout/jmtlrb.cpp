#include "jmtlrb.h"

#include "pane.h"

#include <cmath>
#include <limits>
#include <optional>

namespace tavrin {

namespace {

// The effect of a step whose value overflowed is dropped, like one the pane refuses.
void Store(Pane *pane, bool (Pane::*setter)(float), float value)
{
    if (pane && std::isfinite(value))
        (pane->*setter)(value);
}

// The panes' common height: the client height less the top and the bottom bar, rounded half to
// even; none when it cannot be computed or does not fit.
std::optional<int> PaneHeight(const LayoutWindow *fm, const Pane *botc)
{
    if (!fm)
        return std::nullopt;
    float height = fm->ScaleHeight() - float(JMTLRB::PaneTop);
    if (botc)
        height -= botc->height();
    if (!std::isfinite(height))
        return std::nullopt;
    const double rounded = std::nearbyint(double(height));
    if (rounded < std::numeric_limits<int>::min() || rounded > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(rounded);
}

} // namespace

void JMTLRB::Init(LayoutWindow *mainform, Pane *cleft, Pane *cright, Pane *csep, Pane *sb)
{
    fm = mainform;
    CtlLeft = cleft;
    CtrRight = cright;
    sepBar = csep;
    botCtl = sb;
}

void JMTLRB::Show(int mode)
{
    curMode = mode;
    OnResize();
}

void JMTLRB::OnResize()
{
    if (curMode == 1)
        chongman(fm, CtlLeft, CtrRight, sepBar, botCtl);
    if (curMode == 0)
        chongman0(fm, CtlLeft, CtrRight, sepBar, botCtl);
}

void JMTLRB::OnLeftDragDrop(const Pane *source, float x, float /*y*/)
{
    if (!source || source != sepBar)
        return;
    sepBar->setLeft(x);
    OnResize();
}

void JMTLRB::OnRightDragDrop(const Pane *source, float x, float /*y*/)
{
    if (!source || source != sepBar || !CtrRight)
        return;
    sepBar->setLeft(CtrRight->left() + x);
    OnResize();
}

// Each numbered step stands alone: a missing pane, a refused value or an overflow drops that
// step and the pass goes on with the next.
void JMTLRB::chongman(const LayoutWindow *fm, Pane *c1, Pane *c2, Pane *pb, const Pane *botc)
{
    if (c1) // 1
        c1->setVisible(true);
    if (pb) // 2
        pb->setVisible(true);
    const int top = PaneTop; // 3
    const int height = PaneHeight(fm, botc).value_or(0); // 4

    Store(c1, &Pane::setTop, float(top)); // 5
    Store(c1, &Pane::setLeft, 0); // 6
    if (pb) // 7
        Store(c1, &Pane::setWidth, pb->left());
    Store(c1, &Pane::setHeight, float(height)); // 8

    Store(c2, &Pane::setTop, float(top)); // 9
    // 10; a splitter that cannot be asked counts as shown.
    if (!pb || pb->visible()) {
        if (pb)
            Store(c2, &Pane::setLeft, pb->left() + pb->width());
    } else {
        Store(c2, &Pane::setLeft, 0);
    }
    if (fm && c2) // 11
        Store(c2, &Pane::setWidth, fm->ScaleWidth() - c2->left());
    Store(c2, &Pane::setHeight, float(height)); // 12

    Store(pb, &Pane::setTop, float(top)); // 13
    Store(pb, &Pane::setHeight, float(height)); // 14
}

void JMTLRB::chongman0(const LayoutWindow *fm, Pane *c1, Pane *c2, Pane *pb, const Pane *botc)
{
    if (c1) // 1
        c1->setVisible(false);
    if (pb) // 2
        pb->setVisible(false);
    const int top = PaneTop; // 3
    const int height = PaneHeight(fm, botc).value_or(0); // 4

    Store(c2, &Pane::setTop, float(top)); // 5
    Store(c2, &Pane::setLeft, 0); // 6
    if (fm) // 7
        Store(c2, &Pane::setWidth, fm->ScaleWidth());
    Store(c2, &Pane::setHeight, float(height)); // 8
}

} // namespace tavrin
