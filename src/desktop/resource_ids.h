// Identifiers of the executable's resources, shared by the resource script and the code.
#pragma once

#define KELVRA_ICON_RESOURCE 2
#define KELVRA_FONT_REGULAR_RESOURCE 201
#define KELVRA_FONT_SEMIBOLD_RESOURCE 202
#define KELVRA_FONT_BOLD_RESOURCE 203

#ifndef RC_INVOKED
namespace kelvra {
inline constexpr int iconResourceId = KELVRA_ICON_RESOURCE;
inline constexpr int fontRegularResourceId = KELVRA_FONT_REGULAR_RESOURCE;
inline constexpr int fontSemiBoldResourceId = KELVRA_FONT_SEMIBOLD_RESOURCE;
inline constexpr int fontBoldResourceId = KELVRA_FONT_BOLD_RESOURCE;
}  // namespace kelvra
#endif
