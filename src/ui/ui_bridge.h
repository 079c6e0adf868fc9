#pragma once
// Lets a worker thread call into the window and wait for the result. The call
// runs on the interface thread; made from that thread it runs directly (a
// blocking queued call to one's own thread would never return). The interface
// thread must keep running its event loop while a worker waits here.
#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <functional>
#include <type_traits>

namespace dactyl::ui {

bool onInterfaceThread();

// Runs fn on the interface thread and waits for it. Without an application
// object (plain unit tests) it runs directly.
void runOnInterfaceThread(const std::function<void()>& fn);

template <class F> auto callOnInterfaceThread(F&& fn) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    if constexpr (std::is_void_v<R>) {
        runOnInterfaceThread(std::forward<F>(fn));
    } else {
        R result{};
        runOnInterfaceThread([&] { result = fn(); });
        return result;
    }
}

} // namespace dactyl::ui
