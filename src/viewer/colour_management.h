// The colour-management switch as the viewer's command (key C) turns it: the new state, the
// settings text that records it and the status-line message. The reload that follows keeps its
// frame by frameIndexAfterReload (viewer/navigation.h).
#pragma once

#include <cstddef>

#include "viewer/settings.h"

namespace lumora {

// Key of section "Viewer" that holds the switch ("1" on, "0" off; missing means on).
inline constexpr const wchar_t* kColourManagementSetting = kKeyColourManagement;

struct ColourManagementToggle {
    bool on;                   // the switch after the command
    const wchar_t* setting;    // "1" or "0", written under kColourManagementSetting
    const wchar_t* message;    // shown in the status line whether or not the reload succeeds
};

// The command flips the switch.
ColourManagementToggle toggleColourManagement(bool wasOn);

}  // namespace lumora
