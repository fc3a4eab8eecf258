#pragma once
// What a screen reader is told about the controls Qt does not know: the toolbar buttons as
// buttons that run their command and name its key, the toolbar and the splitter bar by role, and
// the editor's text without the joins of a long line's pieces.

namespace tavrin {

// Once per program, before the first window is shown; later calls do nothing.
void installAccessibility();

} // namespace tavrin
