#pragma once
// The main window's side of the worker context (ops/worker_context.h).
#include "ops/worker_context.h"

#include <atomic>
#include <memory>

namespace dactyl::app {

class CDactylDlg;

// Shared by the window and every context it handed out. The window clears it
// first thing when it goes away; from then on every context drops its calls.
// Read on the interface thread before each call runs there, so a call never
// reaches a window that is being destroyed.
struct WindowLink {
    std::atomic<CDactylDlg*> window{nullptr};
};

std::shared_ptr<ops::WorkerContext> MakeWindowContext(std::shared_ptr<WindowLink> link,
                                                      ops::CancelTokenPtr token,
                                                      ops::WorkerSettings settings);

} // namespace dactyl::app
