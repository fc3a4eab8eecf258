#pragma once
// Twips, the unit the window's geometry is given in: 1/1440 inch, 15 to a device-independent pixel.

namespace tavrin {

inline constexpr int TwipsPerPixel = 15;

// Whole pixels of a length in twips, rounded down.
constexpr int pixelsOf(int twips)
{
    return twips / TwipsPerPixel;
}

// A length in pixels as twips.
constexpr float twipsOf(double pixels)
{
    return float(pixels * TwipsPerPixel);
}

} // namespace tavrin
