/*
 * Maps a key and its modifiers to an action without touching any window or state, leaving
 * onKeyDown to carry it out. Special cases come first, then the bindings in lookUp, then the
 * stepping keys; whatever remains goes back to the host. The order of these tests decides which
 * meaning a combination gets.
 */
#include "viewer/keys.h"

namespace lumora {

namespace {

KeyAction run(Command c) { return {KeyEffect::RunCommand, c, 0}; }
// The command is only a filler here; the effect tells the receiver to read delta instead.
KeyAction step(int32_t delta) { return {KeyEffect::Step, Command::ToggleHelp, delta}; }
KeyAction post() { return {}; }

// The key's command without and with Ctrl; a false flag leaves that combination to the host
// when Ctrl is down.
struct Binding {
    bool plain = false, withCtrl = false;
    Command plainCommand = Command::ToggleHelp, ctrlCommand = Command::ToggleHelp;
};

Binding both(Command c) { return {true, true, c, c}; }
// The Ctrl command is filled in as well but stays unused, because withCtrl is false.
Binding plainOnly(Command c) { return {true, false, c, c}; }

// Virtual-key codes of letters and digits equal the upper-case ASCII characters, so these labels
// match whether or not Shift is down. When false is returned, b is untouched.
bool lookUp(uint32_t key, Binding& b) {
    switch (key) {
        case vk::Space: b = both(Command::TogglePlay); return true;
        case '2': b = plainOnly(Command::Zoom200); return true;
        case '3': b = plainOnly(Command::Zoom300); return true;
        case '4': b = plainOnly(Command::Zoom400); return true;
        case 'A': b = plainOnly(Command::ActualSize); return true;
        case 'C': b = {true, true, Command::ToggleColorManagement, Command::CopyImage}; return true;
        case 'E': b = {true, true, Command::ExtractFrame, Command::ExtractAllFrames}; return true;
        case 'F': b = plainOnly(Command::ToggleFit); return true;
        case 'H': b = plainOnly(Command::FlipHorizontal); return true;
        case 'I': b = plainOnly(Command::ToggleDetails); return true;
        case 'K': b = plainOnly(Command::CopyPixelColour); return true;
        case 'L': b = plainOnly(Command::RotateLeft); return true;
        case 'R': b = plainOnly(Command::RotateRight); return true;
        case 'T': b = plainOnly(Command::ToggleCheckerboard); return true;
        case 'V': b = plainOnly(Command::FlipVertical); return true;
        case 'X': b = plainOnly(Command::TogglePixelValues); return true;
        case vk::Add:
        case vk::OemPlus: b = both(Command::ZoomIn); return true;
        case vk::Subtract:
        case vk::OemMinus: b = both(Command::ZoomOut); return true;
        case vk::F1: b = both(Command::ToggleHelp); return true;
        case vk::Oem4: b = both(Command::RotateLeft); return true;
        case vk::Oem6: b = both(Command::RotateRight); return true;
        default: return false;
    }
}

}  // namespace

KeyAction actionForKey(uint32_t key, bool ctrl, bool shift, bool alt) {
    // Tested first, so Alt overrides each binding below. AltGr, which Windows reports as Ctrl with
    // Alt, goes to the host too.
    if (alt) return post();
    if (key == 'B' && !ctrl) return {KeyEffect::BatchMenu, Command::ToggleHelp, 0};
    // S without Ctrl matches nothing further down and ends at the host, as does Ctrl+B.
    if (key == 'S' && ctrl) return run(shift ? Command::SaveAs : Command::SaveLossless);
    Binding b;
    if (lookUp(key, b)) {
        // Shift is not looked at here: Shift+R rotates just like R.
        if (!ctrl && b.plain) return run(b.plainCommand);
        if (ctrl && b.withCtrl) return run(b.ctrlCommand);
    }
    // Placed after the bindings so that Ctrl+C and the like are found first, and before the
    // stepping keys so that Ctrl with an arrow, Home or End stays the host's.
    if (ctrl) return post();
    switch (key) {
        case vk::Prior:
        case vk::Left: return step(-1);
        case vk::Next:
        case vk::Right: return step(1);
        // Home and End travel as ordinary steps of a fixed size, so the receiver needs no separate
        // case for them.
        case vk::Home: return step(-kHomeEndStep);
        case vk::End: return step(kHomeEndStep);
        default: return post();
    }
}

}  // namespace lumora
