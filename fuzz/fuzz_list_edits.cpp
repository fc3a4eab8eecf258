// The two list edits at every caret position: the edit stays inside the text, inserts a marker
// (digits without a leading zero, then "、") and puts the caret right; and the handlers, which
// read only a window of the editor, make exactly the edit the pure functions make.

#include "fakeeditor.h"
#include "fuzzcheck.h"
#include "textops/keycodes.h"
#include "textops/listediting.h"
#include "textops/modstr.h"

using namespace tavrin::modStr;
using tavrin::test::FakeEditor;

namespace {

constexpr QChar CR = QChar(13);
constexpr QChar LF = QChar(10);

// The marker's number; 0 when the insert is not a marker.
int MarkerNumber(const QString &insert)
{
    if (insert.size() < 2 || insert.back() != ListComma || insert.front() == u'0')
        return 0;
    int n = 0;
    for (qsizetype i = 0; i + 1 < insert.size(); ++i) {
        if (insert[i] < u'0' || insert[i] > u'9' || n > 100000)
            return 0;
        n = n * 10 + (insert[i].unicode() - u'0');
    }
    return n;
}

void CheckEnter(const QString &text, qsizetype caret)
{
    const std::optional<Edit> edit = enterEdit(text, caret);
    if (!edit)
        return;
    FUZZ_CHECK(caret >= 2 && caret <= text.size());
    FUZZ_CHECK(text[caret - 2] == CR);
    FUZZ_CHECK(edit->pos == caret);
    FUZZ_CHECK(MarkerNumber(edit->insert) >= 2);
    FUZZ_CHECK(edit->caret == edit->pos + edit->insert.size());
}

void CheckList(const QString &text, qsizetype caret)
{
    const std::optional<Edit> edit = listCommandEdit(text, caret);
    if (!edit)
        return;
    FUZZ_CHECK(caret >= 0 && caret <= text.size());
    FUZZ_CHECK(edit->pos >= 0 && edit->pos <= caret);
    FUZZ_CHECK(edit->pos == 0 || text[edit->pos - 2] == CR);
    FUZZ_CHECK(MarkerNumber(edit->insert) == 1);
    FUZZ_CHECK(edit->caret == caret + 2);
}

QString Applied(QString text, const std::optional<Edit> &edit)
{
    if (edit)
        text.insert(edit->pos, edit->insert);
    return text;
}

// The handler on a fake editor against the pure function on the whole (normalized) text.
void CheckHandlers(const QString &text, qsizetype caret)
{
    {
        FakeEditor editor(text, caret);
        const std::optional<Edit> edit = enterEdit(editor.peek(), editor.caret());
        const QString want = Applied(editor.peek(), edit);
        const qsizetype wantCaret = edit ? edit->caret : editor.caret();
        OnEditorKeyUp(editor, tavrin::KeyCode::Enter);
        FUZZ_CHECK(editor.peek() == want);
        FUZZ_CHECK(editor.caret() == wantCaret);
        FUZZ_CHECK(editor.wholeTextReads == 0);
    }
    {
        FakeEditor editor(text, caret);
        const std::optional<Edit> edit = listCommandEdit(editor.peek(), editor.caret());
        const QString want = Applied(editor.peek(), edit);
        const qsizetype wantCaret = edit ? edit->caret : editor.caret();
        ListCommand(editor);
        FUZZ_CHECK(editor.peek() == want);
        FUZZ_CHECK(editor.caret() == wantCaret);
        FUZZ_CHECK(editor.wholeTextReads == 0);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = tavrin::fuzz::TextOf(data, size);
    // Every caret in a short text; in a long one, those at line starts and the ends.
    const bool every = text.size() <= 300;
    for (qsizetype caret = -1; caret <= text.size() + 1; ++caret) {
        if (!every && caret > 0 && caret < text.size() && text[caret - 1] != LF)
            continue;
        CheckEnter(text, caret);
        CheckList(text, caret);
        CheckHandlers(text, caret);
    }
    return 0;
}
