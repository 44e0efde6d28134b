// The viewer's key table: which key runs which command, which keys step through frames or pages,
// and which go back to the host's Lister window.
#include <gtest/gtest.h>

#include "viewer/keys.h"

using namespace lumora;

namespace {

// Bit flags, so a row can hold several modifiers in one number: Ctrl | Shift is 3. Each new flag
// needs a bit of its own.
enum Mods : unsigned { None = 0, Ctrl = 1, Shift = 2, Alt = 4 };

// One row of the two tables that expect a command or a step. The effect decides how value is read:
// as a command id for RunCommand, as a signed distance for Step, where negative goes back.
struct Case {
    uint32_t key;
    unsigned mods;
    KeyEffect effect;
    int32_t value;  // commandId of the command, or the step
};

// Splits the mask into the separate ctrl, shift and alt arguments, in that order. Each & leaves
// zero or the flag's own bit: mods 3 gives 1, 2 and 0, so Ctrl and Shift count as held and Alt
// does not.
KeyAction act(const Case& c) { return actionForKey(c.key, c.mods & Ctrl, c.mods & Shift, c.mods & Alt); }

}  // namespace

TEST(ViewerKeys, CommandsWithAndWithoutCtrl) {
    // The same key appears with different modifiers where they matter. C and Shift+C both toggle
    // colour management while Ctrl+C copies; Ctrl+S saves losslessly and adding Shift turns it
    // into SaveAs. Space, F1 and Oem4 run the same command with Ctrl as without.
    const Case cases[] = {
        {vk::Space, None, KeyEffect::RunCommand, commandId(Command::TogglePlay)},
        {vk::Space, Ctrl, KeyEffect::RunCommand, commandId(Command::TogglePlay)},
        {'2', None, KeyEffect::RunCommand, commandId(Command::Zoom200)},
        {'3', None, KeyEffect::RunCommand, commandId(Command::Zoom300)},
        {'4', None, KeyEffect::RunCommand, commandId(Command::Zoom400)},
        {'A', None, KeyEffect::RunCommand, commandId(Command::ActualSize)},
        {'C', None, KeyEffect::RunCommand, commandId(Command::ToggleColorManagement)},
        {'C', Ctrl, KeyEffect::RunCommand, commandId(Command::CopyImage)},
        {'C', Shift, KeyEffect::RunCommand, commandId(Command::ToggleColorManagement)},
        {'E', None, KeyEffect::RunCommand, commandId(Command::ExtractFrame)},
        {'E', Ctrl, KeyEffect::RunCommand, commandId(Command::ExtractAllFrames)},
        {'F', None, KeyEffect::RunCommand, commandId(Command::ToggleFit)},
        {'H', None, KeyEffect::RunCommand, commandId(Command::FlipHorizontal)},
        {'I', None, KeyEffect::RunCommand, commandId(Command::ToggleDetails)},
        {'L', None, KeyEffect::RunCommand, commandId(Command::RotateLeft)},
        {'R', None, KeyEffect::RunCommand, commandId(Command::RotateRight)},
        {'T', None, KeyEffect::RunCommand, commandId(Command::ToggleCheckerboard)},
        {'V', None, KeyEffect::RunCommand, commandId(Command::FlipVertical)},
        {'S', Ctrl, KeyEffect::RunCommand, commandId(Command::SaveLossless)},
        {'S', Ctrl | Shift, KeyEffect::RunCommand, commandId(Command::SaveAs)},
        {vk::Add, None, KeyEffect::RunCommand, commandId(Command::ZoomIn)},
        {vk::OemPlus, Ctrl, KeyEffect::RunCommand, commandId(Command::ZoomIn)},
        {vk::Subtract, Ctrl, KeyEffect::RunCommand, commandId(Command::ZoomOut)},
        {vk::OemMinus, None, KeyEffect::RunCommand, commandId(Command::ZoomOut)},
        {vk::F1, None, KeyEffect::RunCommand, commandId(Command::ToggleHelp)},
        {vk::F1, Ctrl, KeyEffect::RunCommand, commandId(Command::ToggleHelp)},
        {vk::Oem4, None, KeyEffect::RunCommand, commandId(Command::RotateLeft)},
        {vk::Oem4, Ctrl, KeyEffect::RunCommand, commandId(Command::RotateLeft)},
        {vk::Oem6, Ctrl | Shift, KeyEffect::RunCommand, commandId(Command::RotateRight)},
        {'X', None, KeyEffect::RunCommand, commandId(Command::TogglePixelValues)},
        {'K', None, KeyEffect::RunCommand, commandId(Command::CopyPixelColour)},
    };
    for (const Case& c : cases) {
        const KeyAction a = act(c);
        // EXPECT rather than ASSERT lets the loop go on after a mismatch, so one run reports every
        // wrong row. The key is printed in hex: 'C' shows as 43.
        EXPECT_EQ(a.effect, c.effect) << std::hex << c.key << " mods " << c.mods;
        EXPECT_EQ(commandId(a.command), c.value) << std::hex << c.key << " mods " << c.mods;
    }
    // B is checked apart from the table because its effect is BatchMenu, not RunCommand, so there
    // is no command id to compare. Shift makes no difference to it; B with Ctrl or Alt goes to the
    // Lister, as the last test expects.
    EXPECT_EQ(actionForKey('B', false, false, false).effect, KeyEffect::BatchMenu);
    EXPECT_EQ(actionForKey('B', false, true, false).effect, KeyEffect::BatchMenu);
}

TEST(ViewerKeys, NavigationStepsEvenWithShift) {
    // Here value is the expected delta. Left and Prior share -1, Right and Next share 1, and Home
    // and End differ only in sign.
    const Case cases[] = {
        {vk::Left, None, KeyEffect::Step, -1},          {vk::Prior, None, KeyEffect::Step, -1},
        {vk::Right, None, KeyEffect::Step, 1},          {vk::Next, None, KeyEffect::Step, 1},
        {vk::Home, None, KeyEffect::Step, -kHomeEndStep}, {vk::End, None, KeyEffect::Step, kHomeEndStep},
        {vk::Left, Shift, KeyEffect::Step, -1},
    };
    for (const Case& c : cases) {
        const KeyAction a = act(c);
        EXPECT_EQ(a.effect, c.effect) << std::hex << c.key;
        EXPECT_EQ(a.delta, c.value) << std::hex << c.key;
    }
    // The rows above use the constant on both sides of zero and would pass with another size, so
    // the number itself is pinned here.
    EXPECT_EQ(kHomeEndStep, 100000);
}

TEST(ViewerKeys, EverythingElseGoesToTheLister) {
    // Needs no expected result, unlike Case, since every row must give PostToLister.
    struct Pressed {
        uint32_t key;
        unsigned mods;
    };
    // Several of these keys do act under other modifiers: S runs a command only with Ctrl, while
    // L, R and 2 do so only without it. Ctrl+S with Alt added is here to show that Alt overrides a
    // combination that otherwise saves.
    const Pressed cases[] = {
        // Keys without a meaning here.
        {vk::Escape, None}, {vk::Return, None}, {vk::Up, None}, {vk::Down, None}, {vk::Tab, None},
        {'0', None}, {'1', None}, {'5', None}, {'9', None}, {'G', None}, {'S', None}, {'S', Shift},
        // Ctrl with a key that has no Ctrl meaning, navigation included.
        {vk::Left, Ctrl}, {vk::End, Ctrl}, {'L', Ctrl}, {'R', Ctrl}, {'F', Ctrl}, {'2', Ctrl}, {'B', Ctrl},
        {'A', Ctrl}, {'I', Ctrl}, {'X', Ctrl}, {'K', Ctrl},
        // The host's own keys: next and previous file, reload, search.
        {'N', None}, {'P', None}, {0x71 /* F2 */, None}, {0x76 /* F7 */, None},
        // Alt with anything.
        {vk::F1, Alt}, {vk::Left, Alt}, {'C', Alt}, {'S', Ctrl | Alt}, {vk::Space, Alt}, {'B', Alt},
    };
    for (const Pressed& c : cases) {
        // Only the effect is compared; the command and delta of a key passed on are left
        // unchecked.
        EXPECT_EQ(actionForKey(c.key, c.mods & Ctrl, c.mods & Shift, c.mods & Alt).effect, KeyEffect::PostToLister)
            << std::hex << c.key << " mods " << c.mods;
    }
}
