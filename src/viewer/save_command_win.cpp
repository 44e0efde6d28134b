// The save commands of the viewer: Ctrl+S rewrites the file in its own format (JPEG losslessly,
// with the edge-block prompt), Ctrl+Shift+S saves a copy, E and Ctrl+E extract frames. The
// questions and the save dialog are asked here on the GUI thread; the writing runs as a save job
// (viewer/save_job_win.h), whose landing shows the result.
#include <windows.h>
#include <shlobj.h>

#include <memory>
#include <optional>

#include "core/file_replace.h"
#include "core/text.h"
#include "core/view_transform.h"
#include "save/encode_rules.h"
#include "save/encode_win.h"
#include "save/rewrite.h"
#include "save/rewrite_win.h"
#include "save/save_texts.h"
#include "viewer/commands.h"
#include "viewer/commands_win.h"
#include "viewer/dialogs_win.h"
#include "viewer/open_win.h"
#include "viewer/paint_win.h"
#include "viewer/save_job_win.h"
#include "viewer/selection.h"
#include "viewer/selection_win.h"
#include "viewer/view_win.h"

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

// A failure's box, from a command or a save's landing: a modal loop of its own.
void showError(ViewerWindow& viewer, const std::wstring& error) {
    if (error == kCancelled) return;
    ModalScope modal(viewer);
    ask(viewer, error, kAppTitle, MB_ICONERROR);
}

// The container the picture came from, as an output format code (0 when none of the four).
int32_t ownContainerFormat(const LoadedImage& image) {
    if (image.containerFormat == kContainerPng) return kPng;
    if (image.containerFormat == kContainerJpeg) return kJpeg;
    if (image.containerFormat == kContainerBmp) return kBmp;
    if (image.containerFormat == kContainerTiff) return kTiff;
    return kSameFormat;
}

// A save that did not succeed: nothing for a cancel but its message, the failure's box otherwise.
void showFailure(ViewerWindow& viewer, const SaveResult& result) {
    if (result.cancelled) {
        showMessage(viewer, kSaveCancelledText);
        return;
    }
    showError(viewer, result.error);
}

// The save could not start at all.
void startFailed(ViewerWindow& viewer, const SaveJob& job) { showError(viewer, job.result.error); }

// ---- Rewriting in the file's own format (Ctrl+S, and Save As in the same format).

struct Rewrite {
    std::wstring source;
    std::wstring target;
    ViewTransform transform = ViewTransform::Identity;
    bool resetOrientation = false;
    int32_t mode = kRewriteLossless;
    bool reloadAfter = false;  // Ctrl+S: the file shown was rewritten
};

void startRewrite(ViewerWindow& viewer, const Rewrite& rewrite);

// A rewrite landed: the edge prompt for a JPEG that cannot turn pixel-exactly (then the rewrite
// again in the chosen mode), or the result.
void rewriteLanded(ViewerWindow& viewer, SaveJob& job, const Rewrite& rewrite) {
    const SaveResult& result = job.result;
    if (!result.ok && !result.cancelled && !result.edge.exact && rewrite.mode == kRewriteLossless) {
        int answer;
        {
            ModalScope modal(viewer);
            answer = ask(viewer, edgePromptText(result.edge), kEdgePromptTitle, MB_ICONQUESTION | MB_YESNOCANCEL);
            if (modal.windowGone()) return;
        }
        if (answer != IDYES && answer != IDNO) return;  // Cancel: nothing written, nothing said
        Rewrite again = rewrite;
        again.mode = answer == IDYES ? kRewriteTrim : kRewriteReencode;
        startRewrite(viewer, again);
        return;
    }
    if (!result.ok) {
        showFailure(viewer, result);
        return;
    }
    if (!rewrite.reloadAfter) {
        showMessage(viewer, L"Saved " + fileNameOf(rewrite.target));
        return;
    }
    // The reload takes the file's new orientation: the view starts unmodified from it. Another
    // picture shown meanwhile is left as it is.
    if (sourceFile(viewer) != rewrite.source) {
        showMessage(viewer, L"Saved " + fileNameOf(rewrite.target));
        return;
    }
    reloadPicture(viewer, false, [](ViewerWindow& v, bool loaded) {
        if (loaded) showMessage(v, L"Saved");
    });
}

void startRewrite(ViewerWindow& viewer, const Rewrite& rewrite) {
    auto job = std::make_shared<SaveJob>();
    job->target = rewrite.target;
    job->landed = [rewrite](ViewerWindow& v, SaveJob& j) { rewriteLanded(v, j, rewrite); };
    const bool started = startSaveJob(viewer, job, false, [rewrite](SaveJob& j) {
        if (j.cancel.load()) {
            j.result.cancelled = true;
            return;
        }
        std::wstring error;
        j.result.ok = rewriteInOwnFormat(rewrite.source, rewrite.target, rewrite.transform, rewrite.resetOrientation,
                                         rewrite.mode, error, &j.result.edge);
        j.result.error = error;
    });
    if (!started) startFailed(viewer, *job);
}

// ---- Encoding the frame shown (Save As in another format, "Extract current frame").

// The frame as shown (after `transform`), only the rectangle `selection` of it when one is given.
bool encodeShown(const Frame& frame, ViewTransform transform, const PixelRect* selection, const std::wstring& path, int32_t format,
                 std::wstring& error, const EncodeControl& control) {
    if (!selection) return encodeFrameToFile(frame, transform, path, format, error, control);
    Frame turned, cut;
    if (transform != ViewTransform::Identity && !applyViewTransform(frame, transform, turned)) {
        error = kTextCannotWriteTarget;
        return false;
    }
    if (!cropFrame(transform != ViewTransform::Identity ? turned : frame, *selection, cut)) {
        error = kTextCannotWriteTarget;
        return false;
    }
    return encodeFrameToFile(cut, ViewTransform::Identity, path, format, error, control);
}

void startEncode(ViewerWindow& viewer, const Frame* frame, ViewTransform transform, const SaveTarget& target,
                 const std::wstring& savedText, const PixelRect* selected = nullptr) {
    const std::optional<PixelRect> selection = selected ? std::optional<PixelRect>(*selected) : std::nullopt;
    auto job = std::make_shared<SaveJob>();
    job->target = target.path;
    job->landed = [savedText](ViewerWindow& v, SaveJob& j) {
        if (j.result.ok) showMessage(v, savedText);
        else showFailure(v, j.result);
    };
    // The frame is read where it is; keepFramesForSave holds it when the picture goes.
    const bool started = startSaveJob(viewer, job, true, [frame, transform, target, selection](SaveJob& j) {
        EncodeControl control;
        control.cancel = &j.cancel;
        std::wstring error;
        j.result.ok =
            encodeShown(*frame, transform, selection ? &*selection : nullptr, target.path, target.format, error, control);
        j.result.cancelled = !j.result.ok && error == kCancelled;
        j.result.error = error;
    });
    if (!started) startFailed(viewer, *job);
}

}  // namespace

void saveCommand(ViewerWindow& viewer, bool saveAs) {
    if (!viewer.loaded) return;
    // Dialogs follow: the animation pauses, the frame and view are the ones shown now, and a
    // window destroyed meanwhile ends the command.
    ModalScope modal(viewer);
    const std::wstring source = sourceFile(viewer);
    const bool ownFormat = ownFormatPossible(viewer);
    const size_t frameShown = shownFrameIndex(viewer);
    const ViewTransform transformShown = viewer.viewTransform;
    Rewrite rewrite;
    rewrite.source = source;
    rewrite.transform = transformShown;
    rewrite.resetOrientation = viewer.image.orientation != 1;

    // A picture shown reduced: only a JPEG's lossless rewrite works on the file itself; every
    // other save needs pixels the reduced picture does not hold.
    const bool reduced = tooLargeForEveryPixel(viewer.image);
    const bool losslessJpeg = ownFormat && ownContainerFormat(viewer.image) == kJpeg;
    const auto refuseReduced = [&viewer] { showMessage(viewer, kTooLargeForCommandText); };

    if (!saveAs) {
        if (viewer.viewTransform == viewer.savedTransform) {
            showMessage(viewer, kNothingToSave);
            return;
        }
        if (!ownFormat) {
            ask(viewer, kCannotRewriteOwnFormat, kAppTitle, MB_ICONINFORMATION);
            return;
        }
        if (reduced && !losslessJpeg) {
            refuseReduced();
            return;
        }
        if (ask(viewer, overwriteQuestion(fileNameOf(source)), kAppTitle, MB_ICONQUESTION | MB_YESNO) != IDYES) return;
        if (modal.windowGone()) return;
        rewrite.target = source;
        rewrite.reloadAfter = true;
        startRewrite(viewer, rewrite);
        return;
    }

    if (reduced && !losslessJpeg) {
        refuseReduced();  // before any dialog: nothing could be written
        return;
    }
    SaveTarget target;
    const bool chosen = showSaveDialog(viewer.window, folderOf(viewer.path) + L"\\" + stemOf(source), ownFormat, target);
    if (!chosen || modal.windowGone()) return;
    const PixelRect* selected = activeSelection(viewer);
    if (reduced && (selected || !losslessJpeg || (target.format != kSameFormat && target.format != kJpeg))) {
        refuseReduced();
        return;
    }
    if (selected && frameShown < viewer.image.frames.size()) {
        // With a selection only it is written, encoded as shown.
        if (target.format == kSameFormat) {  // offered only for the four containers
            target.path = sameFormatTarget(target.path, fileExtension(source));
            target.format = ownContainerFormat(viewer.image);
        }
        startEncode(viewer, &viewer.image.frames[frameShown], transformShown, target, L"Saved " + fileNameOf(target.path),
                    selected);
    } else if (target.format == kSameFormat) {
        rewrite.target = sameFormatTarget(target.path, fileExtension(source));
        startRewrite(viewer, rewrite);
    } else if (ownFormat && target.format == ownContainerFormat(viewer.image)) {
        rewrite.target = target.path;
        startRewrite(viewer, rewrite);  // JPEG to JPEG stays lossless
    } else if (frameShown < viewer.image.frames.size()) {
        startEncode(viewer, &viewer.image.frames[frameShown], transformShown, target,
                    L"Saved " + fileNameOf(target.path));
    }
}

void extractFrames(ViewerWindow& viewer, bool allFrames) {
    if (!viewer.loaded) return;
    if (tooLargeForEveryPixel(viewer.image)) {
        showMessage(viewer, kTooLargeForCommandText);
        return;
    }
    ModalScope modal(viewer);  // as in saveCommand: the frame shown now, the animation paused
    const std::wstring source = sourceFile(viewer);
    const std::wstring stem = stemOf(source);
    const std::wstring folder = folderOf(viewer.path);
    const ViewTransform transform = viewer.viewTransform;
    const size_t frameShown = shownFrameIndex(viewer);

    if (!allFrames) {
        SaveTarget target;
        const bool chosen = showSaveDialog(viewer.window, frameExtractionPath(folder, stem, static_cast<int32_t>(frameShown)),
                                           false, target);
        if (!chosen || modal.windowGone() || frameShown >= viewer.image.frames.size()) return;
        startEncode(viewer, &viewer.image.frames[frameShown], transform, target,
                    L"Frame saved: " + fileNameOf(target.path), activeSelection(viewer));
        return;
    }

    const size_t count = viewer.image.frames.size();
    if (count == 1) {
        showMessage(viewer, L"This image has only one frame");
        return;
    }
    const std::wstring outFolder = framesFolder(folder, stem);
    if (ask(viewer, extractAllQuestion(count, outFolder), kAppTitle, MB_ICONQUESTION | MB_OKCANCEL) != IDOK) return;
    if (modal.windowGone() || viewer.image.frames.size() != count) return;

    auto job = std::make_shared<SaveJob>();
    job->target = outFolder;
    job->frameCount = static_cast<int32_t>(count);
    job->landed = [outFolder](ViewerWindow& v, SaveJob& j) {
        if (j.result.cancelled)
            showMessage(v, extractionCancelledText(j.result.framesWritten, j.frameCount, outFolder));
        else
            showMessage(v, extractedText(j.result.framesWritten, outFolder));
    };
    const Frame* frames = viewer.image.frames.data();
    // With a selection only it is written, of each frame.
    const std::optional<PixelRect> selection =
        activeSelection(viewer) ? std::optional<PixelRect>(*activeSelection(viewer)) : std::nullopt;
    const bool started = startSaveJob(viewer, job, true, [frames, count, transform, outFolder, stem, selection](SaveJob& j) {
        SHCreateDirectoryExW(nullptr, outFolder.c_str(), nullptr);
        EncodeControl control;
        control.cancel = &j.cancel;
        // Each frame is a file of its own: a cancel keeps the ones written and stops the one in hand.
        for (size_t i = 0; i < count; ++i) {
            std::wstring error;
            if (j.cancel.load()) break;
            if (encodeShown(frames[i], transform, selection ? &*selection : nullptr,
                            framesFolderFile(outFolder, stem, static_cast<int32_t>(i)), kPng, error, control)) {
                ++j.result.framesWritten;
            } else if (error != kCancelled) {
                j.result.error = error;  // the last failure, for the log
            }
            j.frameWritten();
        }
        j.result.cancelled = j.cancel.load();
        j.result.ok = !j.result.cancelled && j.result.framesWritten == static_cast<int32_t>(count);
    });
    if (!started) startFailed(viewer, *job);
}

}  // namespace lumora
