// The colour-management switch as the viewer's command (key C) turns it: the new state, the
// settings text that records it and the status-line message; and which frame to show once the
// picture has been reloaded with the new state.
#pragma once

#include <cstddef>

#include "viewer/settings.h"

namespace lumora {

// Key of section "Viewer" that holds the switch ("1" on, "0" off; missing means on).
inline constexpr const wchar_t* kColorManagementSetting = kKeyColorManagement;

struct ColorManagementToggle {
    bool on;                   // the switch after the command
    const wchar_t* setting;    // "1" or "0", written under kColorManagementSetting
    const wchar_t* message;    // shown in the status line whether or not the reload succeeds
};

// The command flips the switch.
ColorManagementToggle toggleColorManagement(bool wasOn);

// After a successful reload the remembered frame stays, unless the picture now has fewer frames:
// then its last frame. `frameCount` is at least 1 after a successful load.
size_t frameIndexAfterReload(size_t remembered, size_t frameCount);

}  // namespace lumora
