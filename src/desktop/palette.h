// Every colour of the window, 0xRRGGBB, each defined once: the layout table, the theme and the
// progress display use them from here, so a change of colour is one line. Colours that belong
// to one button state alone stay in the button palette (theme.cpp).
#pragma once

#include <cstdint>

namespace kelvra {

inline constexpr std::uint32_t surfaceColor = 0xFFFFFF;  // the card, the labels, light buttons
inline constexpr std::uint32_t outlineColor = 0xDCE2EA;  // card outline and dividers
inline constexpr std::uint32_t brandColor = 0x2459C4;    // brand label, "Обновить", the bar
inline constexpr std::uint32_t inkColor = 0x182133;      // title, values, status
inline constexpr std::uint32_t mutedColor = 0x566274;    // captions, detail, idle connection text
inline constexpr std::uint32_t linkColor = 0x114BAF;     // percentage, ink of "Проверить"
inline constexpr std::uint32_t faintColor = 0x788497;    // idle connection dot, disabled ink
inline constexpr std::uint32_t idleBadgeColor = 0xF1F3F6;
inline constexpr std::uint32_t connectedBadgeColor = 0xEAF6EE;
inline constexpr std::uint32_t connectedTextColor = 0x215943;
inline constexpr std::uint32_t connectedDotColor = 0x2E8056;
inline constexpr std::uint32_t successColor = 0x20744E;  // status and icon after an update
inline constexpr std::uint32_t trackColor = 0xE5EDF8;    // the progress track

}  // namespace kelvra
