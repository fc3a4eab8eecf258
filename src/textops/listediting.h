#pragma once
// The numbered-list helper's two handlers: they read the editor, compute an edit with modStr and
// write it back through the editor.

namespace tavrin {

class Editor;

namespace modStr {

// The editor's key-up: continues a numbered list after Enter.
void OnEditorKeyUp(Editor &editor, int keyCode);
// The toolbar's "list" command.
void ListCommand(Editor &editor);

} // namespace modStr
} // namespace tavrin
