// Archives on Windows: unpacking with the system's tar.exe into a private temporary folder, the
// pages found there in natural order, and the folder's removal with its window.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>
#include <vector>

#include "load/archive.h"

namespace lumora {

// Where tar.exe comes from and how long it may run. The product uses the defaults; tests point
// the program at a stand-in and shorten the wait.
struct ExtractionOptions {
    std::wstring systemFolder;  // folder holding tar.exe; empty: GetSystemDirectoryW
    DWORD timeoutMs = kExtractionTimeoutMs;
    // Raised from another thread: tar.exe is terminated and the extraction fails (no text).
    const std::atomic<bool>* cancel = nullptr;
};

// Runs tar.exe hidden to unpack the archive into the folder. False, with the failure text, when
// it cannot be started, does not finish in time (it is then terminated) or exits non-zero.
bool extractArchive(const std::wstring& archivePath, const std::wstring& destinationFolder,
                    std::wstring& failureText);
bool extractArchive(const std::wstring& archivePath, const std::wstring& destinationFolder,
                    std::wstring& failureText, const ExtractionOptions& options);

// A quick look into the archive's own directory (archive.h), reading at most its end and its
// directory: whether it names pages, before anything is unpacked. A file that is not there has
// none.
ArchiveLook lookIntoArchive(const std::wstring& archivePath);

// Full paths of the pages in the folder and below it, in natural order of the paths. Links and
// junctions are neither followed nor listed, so nothing outside the folder becomes a page.
std::vector<std::wstring> listArchivePages(const std::wstring& folder);

// Deletes an extraction folder with everything in it; anything that is not a folder this
// process's openArchive could have made in the temporary folder is left alone. Links inside
// are removed as links, never followed.
void removeExtractionFolder(const std::wstring& folder);
// The same against the temporary folder `temporaryRoot` the extraction folder was made in.
void removeExtractionFolder(const std::wstring& folder, const std::wstring& temporaryRoot);

// Makes a fresh extraction folder under the user's temporary folder (or under `temp`), named for
// this process and the clock; empty when none could be made under a fresh name.
std::wstring makeExtractionFolder();
std::wstring makeExtractionFolder(const std::wstring& temp);
// The user's temporary folder now, ending in a separator; empty when it cannot be read.
std::wstring currentTemporaryFolder();

}  // namespace lumora
