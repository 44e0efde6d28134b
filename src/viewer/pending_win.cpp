// Stand-ins for work that other parts of the program do for the viewer's commands. Each is
// replaced, and this file's definition removed, when its part arrives:
// - openArchive: the archive pages (temporary folder, tar.exe, page list);
// - saveCommand: the save commands 105 and 106;
// - extractFrames: frame extraction, commands 107 and 108;
// - startBatchConversion: the batch conversion, commands 116 to 119.
// None of them claims to work: the commands do nothing until then.
#include "viewer/viewer_win.h"

namespace lumora {

// Until the archive pages arrive an archive is tried as a plain picture file: the window stays
// out of archive mode and no temporary folder is made.
bool openArchive(ViewerWindow& viewer, const std::wstring&) { return loadPage(viewer, 0); }

void saveCommand(ViewerWindow&, bool) {}

void extractFrames(ViewerWindow&, bool) {}

void startBatchConversion(ViewerWindow&, int32_t) {}

}  // namespace lumora
