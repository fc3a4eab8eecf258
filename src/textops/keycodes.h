#pragma once
// The key codes the editor reports to the core: a character key's code as the text box's
// KeyPress and KeyUp handlers receive it.

namespace tavrin::KeyCode {

inline constexpr int Enter = 13;
inline constexpr int CtrlS = 19;

} // namespace tavrin::KeyCode
