#include "threeway.h"

namespace tavrin::notesFolder {

Step decide(const Sides &s)
{
    const bool sameText = s.store && s.fileText && *s.store == *s.fileText;
    if (!s.agreed) {
        if (s.store && s.file)
            return sameText ? Step::Record : Step::KeepBoth;
        if (s.store)
            return Step::WriteFile;
        if (s.file)
            return Step::TakeFile;
        return Step::None;
    }
    const bool storeKept = s.store && *s.store == s.agreed->text;
    const bool fileKept = s.file && *s.file == s.agreed->file;
    if (storeKept && fileKept)
        return Step::None;
    if (!s.store && !s.file)
        return Step::Forget;
    if (storeKept)
        return s.file ? Step::TakeFile : Step::DeleteNote;
    if (fileKept)
        return s.store ? Step::WriteFile : Step::RemoveFile;
    // Both sides moved on. A delete against a change: the change wins.
    if (!s.store)
        return Step::TakeFile;
    if (!s.file)
        return Step::WriteFile;
    return sameText ? Step::Record : Step::KeepBoth;
}

} // namespace tavrin::notesFolder
