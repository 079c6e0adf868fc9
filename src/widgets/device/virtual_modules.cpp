#include "device/virtual_modules.h"

#include <mutex>

namespace dactyl::device {

namespace {
std::mutex s_mutex;
VirtualModules s_modules;
} // namespace

VirtualModules CurrentVirtualModules() {
    std::lock_guard lock(s_mutex);
    return s_modules;
}

void SetVirtualModules(const VirtualModules& modules) {
    std::lock_guard lock(s_mutex);
    s_modules = modules;
}

} // namespace dactyl::device
