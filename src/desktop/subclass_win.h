// comctl32, loaded from System32 at run time: window subclassing, shared by the buttons and by
// the controls that paint themselves, and the registration of its window classes. Windows only.
#pragma once

#include "base/error.h"
#include "base/windows_include.h"

// comctl32's declarations need the Windows headers above.
#include <commctrl.h>

namespace kelvra {

// comctl32.dll is not a KnownDLL: it comes from System32, and the executable's manifest makes
// the loader pick version 6 of it.
struct SubclassApi {
  decltype(&::SetWindowSubclass) setSubclass = nullptr;
  decltype(&::RemoveWindowSubclass) removeSubclass = nullptr;
  decltype(&::DefSubclassProc) defSubclass = nullptr;
  decltype(&::InitCommonControlsEx) initControls = nullptr;
};

[[nodiscard]] const Result<SubclassApi>& subclassApi();

}  // namespace kelvra
