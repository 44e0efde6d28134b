// The save commands of the viewer: Ctrl+S rewrites the file in its own format (JPEG losslessly,
// with the edge-block prompt), Ctrl+Shift+S saves a copy, E and Ctrl+E extract frames.
#include <windows.h>
#include <shlobj.h>

#include "core/text.h"
#include "save/encode_rules.h"
#include "save/encode_win.h"
#include "save/rewrite.h"
#include "save/rewrite_win.h"
#include "save/save_texts.h"
#include "viewer/dialogs_win.h"
#include "viewer/save_command_win.h"
#include "viewer/viewer_win.h"

namespace lumora {

namespace {

// The file of the picture shown.
std::wstring sourceFile(const ViewerWindow& viewer) { return pageSource(viewer, viewer.pageIndex); }

bool ownFormatPossible(const ViewerWindow& viewer) {
    return canRewriteInOwnFormat(viewer.image) && !viewer.image.isAnimation && !viewer.archiveMode;
}

int ask(const ViewerWindow& viewer, const std::wstring& text, const wchar_t* title, UINT flags) {
    return dialogs().messageBox(viewer.window, text, title, flags);
}

void showError(const ViewerWindow& viewer, const std::wstring& error) {
    if (error != kCancelled) ask(viewer, error, kAppTitle, MB_ICONERROR);
}

// The container the picture came from, as an output format code (0 when none of the four).
int32_t ownContainerFormat(const LoadedImage& image) {
    if (image.containerFormat == kContainerPng) return kPng;
    if (image.containerFormat == kContainerJpeg) return kJpeg;
    if (image.containerFormat == kContainerBmp) return kBmp;
    if (image.containerFormat == kContainerTiff) return kTiff;
    return kSameFormat;
}

}  // namespace

bool rewriteWithEdgePrompt(ViewerWindow& viewer, const std::wstring& source, const std::wstring& target,
                           std::wstring& error) {
    const bool resetOrientation = viewer.image.orientation != 1;
    const int transform = static_cast<int>(viewer.viewTransform);
    JpegEdgeInfo edge;  // exact, 0, 0, 8, 8
    if (rewriteInOwnFormat(source, target, transform, resetOrientation, kRewriteLossless, error, &edge)) return true;
    if (edge.exact) return false;  // failed for another reason
    const int answer = ask(viewer, edgePromptText(edge), kEdgePromptTitle, MB_ICONQUESTION | MB_YESNOCANCEL);
    error.clear();
    int32_t mode;
    if (answer == IDYES) {
        mode = kRewriteTrim;
    } else if (answer == IDNO) {
        mode = kRewriteReencode;
    } else {
        error = kCancelled;
        return false;
    }
    return rewriteInOwnFormat(source, target, transform, resetOrientation, mode, error, &edge);
}

void saveCommand(ViewerWindow& viewer, bool saveAs) {
    if (!viewer.loaded) return;
    // Dialogs follow: the animation pauses, the frame and view are the ones shown now, and a
    // window destroyed meanwhile ends the command.
    ModalScope modal(viewer);
    const std::wstring source = sourceFile(viewer);
    const bool ownFormat = ownFormatPossible(viewer);
    const size_t frameShown = shownFrameIndex(viewer);
    const int transformShown = static_cast<int>(viewer.viewTransform);
    std::wstring error;

    if (!saveAs) {
        if (viewer.viewTransform == viewer.savedTransform) {
            showMessage(viewer, kNothingToSave);
            return;
        }
        if (!ownFormat) {
            ask(viewer, kCannotRewriteOwnFormat, kAppTitle, MB_ICONINFORMATION);
            return;
        }
        if (ask(viewer, overwriteQuestion(fileNameOf(source)), kAppTitle, MB_ICONQUESTION | MB_YESNO) != IDYES) return;
        if (modal.windowGone()) return;
        const bool rewritten = rewriteWithEdgePrompt(viewer, source, source, error);
        if (modal.windowGone()) return;
        if (!rewritten) {
            showError(viewer, error);
            return;
        }
        // The reload takes the file's new orientation: the view starts unmodified from it.
        reloadPicture(viewer, false, [](ViewerWindow& v, bool loaded) {
            if (loaded) showMessage(v, L"Saved");
        });
        return;
    }

    SaveTarget target;
    const bool chosen = showSaveDialog(viewer.window, folderOf(viewer.path) + L"\\" + stemOf(source), ownFormat, target);
    if (!chosen || modal.windowGone()) return;
    bool ok;
    Frame selected;  // with a selection only it is written, encoded as shown
    if (frameShown < viewer.image.frames.size() &&
        selectedFrame(viewer, viewer.image.frames[frameShown], transformShown, selected)) {
        if (target.format == kSameFormat) {  // offered only for the four containers
            target.path = sameFormatTarget(target.path, fileExtension(source));
            target.format = ownContainerFormat(viewer.image);
        }
        ok = encodeFrameToFile(selected, 0, target.path, target.format, error);
    } else if (target.format == kSameFormat) {
        target.path = sameFormatTarget(target.path, fileExtension(source));
        ok = rewriteWithEdgePrompt(viewer, source, target.path, error);
    } else if (ownFormat && target.format == ownContainerFormat(viewer.image)) {
        ok = rewriteWithEdgePrompt(viewer, source, target.path, error);  // JPEG to JPEG stays lossless
    } else {
        ok = frameShown < viewer.image.frames.size() &&
             encodeFrameToFile(viewer.image.frames[frameShown], transformShown, target.path, target.format, error);
    }
    if (modal.windowGone()) return;
    if (ok) {
        showMessage(viewer, L"Saved " + fileNameOf(target.path));
    } else {
        showError(viewer, error);
    }
}

void extractFrames(ViewerWindow& viewer, bool allFrames) {
    if (!viewer.loaded) return;
    ModalScope modal(viewer);  // as in saveCommand: the frame shown now, the animation paused
    const std::wstring source = sourceFile(viewer);
    const std::wstring stem = stemOf(source);
    const std::wstring folder = folderOf(viewer.path);
    const int transform = static_cast<int>(viewer.viewTransform);
    const size_t frameShown = shownFrameIndex(viewer);

    if (!allFrames) {
        SaveTarget target;
        const bool chosen = showSaveDialog(viewer.window, frameExtractionPath(folder, stem, static_cast<int32_t>(frameShown)),
                                           false, target);
        if (!chosen || modal.windowGone() || frameShown >= viewer.image.frames.size()) return;
        std::wstring error;
        const Frame& frame = viewer.image.frames[frameShown];
        Frame selected;  // with a selection only it is written
        const bool cut = selectedFrame(viewer, frame, transform, selected);
        if (encodeFrameToFile(cut ? selected : frame, cut ? 0 : transform, target.path, target.format, error)) {
            showMessage(viewer, L"Frame saved: " + fileNameOf(target.path));
        } else {
            ask(viewer, error, kAppTitle, MB_ICONERROR);
        }
        return;
    }

    const size_t count = viewer.image.frames.size();
    if (count == 1) {
        showMessage(viewer, L"This image has only one frame");
        return;
    }
    const std::wstring outFolder = framesFolder(folder, stem);
    if (ask(viewer, extractAllQuestion(count, outFolder), kAppTitle, MB_ICONQUESTION | MB_OKCANCEL) != IDOK) return;
    if (modal.windowGone()) return;
    SHCreateDirectoryExW(nullptr, outFolder.c_str(), nullptr);
    size_t saved = 0;
    for (size_t i = 0; i < count; ++i) {
        std::wstring error;
        Frame selected;  // with a selection only it is written
        const bool cut = selectedFrame(viewer, viewer.image.frames[i], transform, selected);
        if (encodeFrameToFile(cut ? selected : viewer.image.frames[i], cut ? 0 : transform,
                              framesFolderFile(outFolder, stem, static_cast<int32_t>(i)), kPng, error))
            ++saved;
    }
    showMessage(viewer, L"Extracted " + std::to_wstring(saved) + L" frames to " + outFolder);
}

}  // namespace lumora
