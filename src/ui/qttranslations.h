#pragma once
// Qt's own texts (standard buttons, the editor's context menu) in simplified Chinese, whatever
// the locale, since every text of ours is Chinese.

namespace tavrin {

// Installs Qt's zh_CN translations on the running application, before the first widget is
// made; false when they are not installed, and Qt's texts stay English.
bool loadQtTranslations();

} // namespace tavrin
