#include "viewer/colour_management.h"

#include <algorithm>

namespace lumora {

ColorManagementToggle toggleColorManagement(bool wasOn) {
    if (wasOn) return {false, L"0", L"Color management off"};
    return {true, L"1", L"Color management on (ICC profiles converted to sRGB)"};
}

size_t frameIndexAfterReload(size_t remembered, size_t frameCount) {
    return frameCount == 0 ? 0 : std::min(remembered, frameCount - 1);
}

}  // namespace lumora
