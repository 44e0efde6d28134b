// Stand-ins for work that other parts of the program do for the viewer's commands. Each is
// replaced, and this file's definition removed, when its part arrives:
// - saveCommand: the save commands 105 and 106;
// - extractFrames: frame extraction, commands 107 and 108;
// - startBatchConversion: the batch conversion, commands 116 to 119.
// None of them claims to work: the commands do nothing until then.
#include "viewer/viewer_win.h"

namespace lumora {

void saveCommand(ViewerWindow&, bool) {}

void extractFrames(ViewerWindow&, bool) {}

void startBatchConversion(ViewerWindow&, int32_t) {}

}  // namespace lumora
