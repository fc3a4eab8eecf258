#pragma once
// Twips, the unit the window's geometry is given in: 1/1440 inch, 15 to a device-independent pixel.

namespace tavrin {

inline constexpr int TwipsPerPixel = 15;

} // namespace tavrin
