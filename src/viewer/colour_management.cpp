/*
 * Maps the old switch state to the new one with its texts; applying and storing them is left to
 * the caller.
 */
#include "viewer/colour_management.h"

namespace lumora {

ColourManagementToggle toggleColourManagement(bool wasOn) {
    if (wasOn) return {false, L"0", L"Color management off"};
    return {true, L"1", L"Color management on (ICC profiles converted to sRGB)"};
}

}  // namespace lumora
