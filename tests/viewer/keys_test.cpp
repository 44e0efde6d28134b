// The viewer's key table: which key runs which command, which keys step through frames or pages,
// and which go back to the host's Lister window.
#include <gtest/gtest.h>

#include "viewer/keys.h"

using namespace lumora;

namespace {

enum Mods : unsigned { None = 0, Ctrl = 1, Shift = 2, Alt = 4 };

struct Case {
    uint32_t key;
    unsigned mods;
    KeyEffect effect;
    int32_t value;  // command id or step
};

KeyAction act(const Case& c) { return actionForKey(c.key, c.mods & Ctrl, c.mods & Shift, c.mods & Alt); }

}  // namespace

TEST(ViewerKeys, CommandsWithAndWithoutCtrl) {
    const Case cases[] = {
        {vk::Space, None, KeyEffect::RunCommand, 122},   {vk::Space, Ctrl, KeyEffect::RunCommand, 122},
        {'2', None, KeyEffect::RunCommand, 123},         {'3', None, KeyEffect::RunCommand, 124},
        {'4', None, KeyEffect::RunCommand, 125},         {'A', None, KeyEffect::RunCommand, 113},
        {'C', None, KeyEffect::RunCommand, 111},         {'C', Ctrl, KeyEffect::RunCommand, 114},
        {'C', Shift, KeyEffect::RunCommand, 111},        {'E', None, KeyEffect::RunCommand, 107},
        {'E', Ctrl, KeyEffect::RunCommand, 108},         {'F', None, KeyEffect::RunCommand, 112},
        {'H', None, KeyEffect::RunCommand, 103},         {'I', None, KeyEffect::RunCommand, 109},
        {'L', None, KeyEffect::RunCommand, 101},         {'R', None, KeyEffect::RunCommand, 102},
        {'T', None, KeyEffect::RunCommand, 110},         {'V', None, KeyEffect::RunCommand, 104},
        {'S', Ctrl, KeyEffect::RunCommand, 105},         {'S', Ctrl | Shift, KeyEffect::RunCommand, 106},
        {vk::Add, None, KeyEffect::RunCommand, 120},     {vk::OemPlus, Ctrl, KeyEffect::RunCommand, 120},
        {vk::Subtract, Ctrl, KeyEffect::RunCommand, 121}, {vk::OemMinus, None, KeyEffect::RunCommand, 121},
        {vk::F1, None, KeyEffect::RunCommand, 115},      {vk::F1, Ctrl, KeyEffect::RunCommand, 115},
        {vk::Oem4, None, KeyEffect::RunCommand, 101},    {vk::Oem4, Ctrl, KeyEffect::RunCommand, 101},
        {vk::Oem6, Ctrl | Shift, KeyEffect::RunCommand, 102},
        {'X', None, KeyEffect::RunCommand, 126},         {'K', None, KeyEffect::RunCommand, 127},
    };
    for (const Case& c : cases) {
        const KeyAction a = act(c);
        EXPECT_EQ(a.effect, c.effect) << std::hex << c.key << " mods " << c.mods;
        EXPECT_EQ(commandId(a.command), c.value) << std::hex << c.key << " mods " << c.mods;
    }
    EXPECT_EQ(actionForKey('B', false, false, false).effect, KeyEffect::BatchMenu);
    EXPECT_EQ(actionForKey('B', false, true, false).effect, KeyEffect::BatchMenu);
}

TEST(ViewerKeys, NavigationStepsEvenWithShift) {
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
    EXPECT_EQ(kHomeEndStep, 100000);
}

TEST(ViewerKeys, EverythingElseGoesToTheLister) {
    struct Pressed {
        uint32_t key;
        unsigned mods;
    };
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
        EXPECT_EQ(actionForKey(c.key, c.mods & Ctrl, c.mods & Shift, c.mods & Alt).effect, KeyEffect::PostToLister)
            << std::hex << c.key << " mods " << c.mods;
    }
}
