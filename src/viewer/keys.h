// What a key pressed in the viewer window does: a command, the batch menu, a step through frames
// or pages, or nothing here, in which case the key goes back to the host's Lister window.
#pragma once

#include <cstdint>

#include "viewer/commands.h"

namespace lumora {

// Virtual-key codes of the platform keyboard that the viewer looks at (letters and digits are
// their upper-case characters).
namespace vk {
inline constexpr uint32_t Tab = 0x09, Return = 0x0D, Escape = 0x1B, Space = 0x20;
inline constexpr uint32_t Prior = 0x21, Next = 0x22, End = 0x23, Home = 0x24;
inline constexpr uint32_t Left = 0x25, Up = 0x26, Right = 0x27, Down = 0x28;
inline constexpr uint32_t Add = 0x6B, Subtract = 0x6D, F1 = 0x70;
inline constexpr uint32_t OemPlus = 0xBB, OemMinus = 0xBD, Oem4 = 0xDB, Oem6 = 0xDD;  // + - [ ]
}  // namespace vk

// Home and End step this far, which clamps to the first and last page.
inline constexpr int32_t kHomeEndStep = 100000;

enum class KeyEffect { RunCommand, BatchMenu, Step, PostToLister };

struct KeyAction {
    KeyEffect effect = KeyEffect::PostToLister;
    Command command = Command::ToggleHelp;  // RunCommand
    int32_t delta = 0;                      // Step
    bool operator==(const KeyAction&) const = default;
};

// The key table: Alt hands every key to the host; Ctrl keeps only the keys that have a Ctrl
// meaning; Shift matters only for Ctrl+S.
KeyAction actionForKey(uint32_t virtualKey, bool ctrl, bool shift, bool alt);

}  // namespace lumora
