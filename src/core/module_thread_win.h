// Threads that keep the module holding this code loaded while they run. A job the GUI thread
// stops waiting for (a decode a library cannot interrupt, a save that finishes after its window
// has closed) ends on its own thread, and the host may free the plugin meanwhile: the module is
// unloaded only when the last such thread has ended (FreeLibraryAndExitThread).
#pragma once

#include <windows.h>

#include <functional>

namespace lumora {

// Runs `body` on a new thread holding a reference to this module; exceptions from `body` end it
// quietly. False (body not run) when no thread could be made. `threadId` receives its id.
bool startModuleThread(std::function<void()> body, DWORD* threadId = nullptr);

// The threads of startModuleThread that have not ended their body yet (tests and teardown).
int runningModuleThreads();

}  // namespace lumora
