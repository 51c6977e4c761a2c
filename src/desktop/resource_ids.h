// Ids of the resources that resources/kelvra.rc builds into the Windows executable.
// The resource compiler includes this file too (RC_INVOKED), so the numbers live only here.
#pragma once

#define KELVRA_ICON_RESOURCE 2
#define KELVRA_FONT_REGULAR_RESOURCE 201
#define KELVRA_FONT_SEMIBOLD_RESOURCE 202
#define KELVRA_FONT_BOLD_RESOURCE 203

#ifndef RC_INVOKED
namespace kelvra {

// The application icon group (all seven sizes).
inline constexpr int iconResourceId = KELVRA_ICON_RESOURCE;
// Inter as RCDATA, one TrueType font each, family "Inter" with weights 400, 600 and 700.
inline constexpr int fontRegularResourceId = KELVRA_FONT_REGULAR_RESOURCE;
inline constexpr int fontSemiBoldResourceId = KELVRA_FONT_SEMIBOLD_RESOURCE;
inline constexpr int fontBoldResourceId = KELVRA_FONT_BOLD_RESOURCE;

}  // namespace kelvra
#endif
