#pragma once
// A note written as a PDF file: A4 pages of its document (notedocument.h), the fonts embedded.

#include "notedocument.h"
#include "store/error.h"

namespace tavrin {

// Writes the PDF whole to path: to a temporary file beside it, renamed over path once written,
// so a refusal leaves what was there and a symbolic link at path is replaced, never written
// through. The file is the user's alone (0600). PdfUnwritable (path, the system's words) on
// failure.
Result<> exportPdf(const PrintedNote &note, const QString &path);

} // namespace tavrin
