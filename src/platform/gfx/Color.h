#pragma once
// Colour values as the rest of the system stores and exchanges them:
// 0x00BBGGRR, red in the lowest byte. Values 0xFF0000nn name system colour nn
// of a desktop palette; clNone and clDefault are markers, not colours.
#include <array>
#include <cstdint>

namespace vyr {

using TColor = uint32_t;

constexpr TColor clNone = 0x1FFFFFFF;
constexpr TColor clDefault = 0x20000000;

constexpr TColor clBlack = 0x000000;
constexpr TColor clMaroon = 0x000080;
constexpr TColor clGreen = 0x008000;
constexpr TColor clOlive = 0x008080;
constexpr TColor clNavy = 0x800000;
constexpr TColor clPurple = 0x800080;
constexpr TColor clTeal = 0x808000;
constexpr TColor clGray = 0x808080;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clLime = 0x00FF00;
constexpr TColor clYellow = 0x00FFFF;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clFuchsia = 0xFF00FF;
constexpr TColor clAqua = 0xFFFF00;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clMoneyGreen = 0xC0DCC0;
constexpr TColor clSkyBlue = 0xF0CAA6;
constexpr TColor clCream = 0xF0FBFF;
constexpr TColor clMedGray = 0xA4A0A0;

// System colours: 0xFF000000 plus the colour's number.
constexpr TColor clSystemColor = 0xFF000000;
constexpr TColor clScrollBar = clSystemColor | 0;
constexpr TColor clBackground = clSystemColor | 1;
constexpr TColor clActiveCaption = clSystemColor | 2;
constexpr TColor clInactiveCaption = clSystemColor | 3;
constexpr TColor clMenu = clSystemColor | 4;
constexpr TColor clWindow = clSystemColor | 5;
constexpr TColor clWindowFrame = clSystemColor | 6;
constexpr TColor clMenuText = clSystemColor | 7;
constexpr TColor clWindowText = clSystemColor | 8;
constexpr TColor clCaptionText = clSystemColor | 9;
constexpr TColor clActiveBorder = clSystemColor | 10;
constexpr TColor clInactiveBorder = clSystemColor | 11;
constexpr TColor clAppWorkSpace = clSystemColor | 12;
constexpr TColor clHighlight = clSystemColor | 13;
constexpr TColor clHighlightText = clSystemColor | 14;
constexpr TColor clBtnFace = clSystemColor | 15;
constexpr TColor clBtnShadow = clSystemColor | 16;
constexpr TColor clGrayText = clSystemColor | 17;
constexpr TColor clBtnText = clSystemColor | 18;
constexpr TColor clInactiveCaptionText = clSystemColor | 19;
constexpr TColor clBtnHighlight = clSystemColor | 20;
constexpr TColor cl3DDkShadow = clSystemColor | 21;
constexpr TColor cl3DLight = clSystemColor | 22;
constexpr TColor clInfoText = clSystemColor | 23;
constexpr TColor clInfoBk = clSystemColor | 24;
constexpr TColor clHotLight = clSystemColor | 26;
constexpr TColor clGradientActiveCaption = clSystemColor | 27;
constexpr TColor clGradientInactiveCaption = clSystemColor | 28;
constexpr TColor clMenuHighlight = clSystemColor | 29;
constexpr TColor clMenuBar = clSystemColor | 30;

constexpr TColor RGBToColor(uint8_t r, uint8_t g, uint8_t b) {
    return TColor(r) | (TColor(g) << 8) | (TColor(b) << 16);
}
constexpr uint8_t GetRValue(TColor c) {
    return uint8_t(c);
}
constexpr uint8_t GetGValue(TColor c) {
    return uint8_t(c >> 8);
}
constexpr uint8_t GetBValue(TColor c) {
    return uint8_t(c >> 16);
}

namespace detail {
// A service has no desktop theme; system colours take the values of a
// standard light desktop palette, indexed by colour number.
constexpr std::array<TColor, 31> StandardSystemColors = {
    RGBToColor(200, 200, 200), RGBToColor(0, 0, 0),       RGBToColor(153, 180, 209),
    RGBToColor(191, 205, 219), RGBToColor(240, 240, 240), RGBToColor(255, 255, 255),
    RGBToColor(100, 100, 100), RGBToColor(0, 0, 0),       RGBToColor(0, 0, 0),
    RGBToColor(0, 0, 0),       RGBToColor(180, 180, 180), RGBToColor(244, 247, 252),
    RGBToColor(171, 171, 171), RGBToColor(0, 120, 215),   RGBToColor(255, 255, 255),
    RGBToColor(240, 240, 240), RGBToColor(160, 160, 160), RGBToColor(109, 109, 109),
    RGBToColor(0, 0, 0),       RGBToColor(0, 0, 0),       RGBToColor(255, 255, 255),
    RGBToColor(105, 105, 105), RGBToColor(227, 227, 227), RGBToColor(0, 0, 0),
    RGBToColor(255, 255, 225), RGBToColor(0, 0, 0),       RGBToColor(0, 102, 204),
    RGBToColor(185, 209, 234), RGBToColor(215, 228, 242), RGBToColor(51, 153, 255),
    RGBToColor(240, 240, 240),
};
} // namespace detail

// The plain 0x00BBGGRR colour that is drawn for c. System colours resolve
// through the standard palette (unknown numbers give black); every other value
// keeps its low 24 bits, so clNone draws white and clDefault black — a caller
// that means "no colour" must decide itself what to draw.
constexpr TColor ColorToRGB(TColor c) {
    if ((c & 0xFF000000) == clSystemColor) {
        const TColor index = c & 0xFFFFFF;
        return index < detail::StandardSystemColors.size() ? detail::StandardSystemColors[index] : clBlack;
    }
    return c & 0xFFFFFF;
}

} // namespace vyr
