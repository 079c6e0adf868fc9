#include "tavr/registry.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace dactyl::tavr {
namespace {

struct Attached {
    DeviceKind kind;
    LinkFactory factory;
    std::string vendorId;
    std::string productId;
};

struct ComMapping {
    std::string path;
    LinkFactory factory;
    std::string label;
};

struct Registry {
    std::mutex mutex;
    std::vector<Attached> devices;
    std::map<int, ComMapping> comPorts;
    Timeouts timeouts;
};

Registry& registry() {
    static Registry r;
    return r;
}

} // namespace

int attachDevice(DeviceKind kind, LinkFactory factory, std::string vendorId,
                 std::string productId) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    const int index = static_cast<int>(std::count_if(
        r.devices.begin(), r.devices.end(), [&](const Attached& a) { return a.kind == kind; }));
    r.devices.push_back({kind, std::move(factory), std::move(vendorId), std::move(productId)});
    return index;
}

void detachAll() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.devices.clear();
    r.comPorts.clear();
}

int attachedCount(DeviceKind kind) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return static_cast<int>(std::count_if(r.devices.begin(), r.devices.end(),
                                          [&](const Attached& a) { return a.kind == kind; }));
}

namespace detail {

bool attachedIds(int index, std::string& vendorId, std::string& productId) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    int seen = 0;
    for (const auto& a : r.devices)
        if (a.kind == DeviceKind::IS917 && seen++ == index) {
            vendorId = a.vendorId;
            productId = a.productId;
            return true;
        }
    return false;
}

LinkFactory attachedFactory(DeviceKind kind, int index) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    int seen = 0;
    for (const auto& a : r.devices)
        if (a.kind == kind && seen++ == index)
            return a.factory;
    return {};
}

bool comMapping(int comNumber, std::string& path, LinkFactory& factory) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    const auto it = r.comPorts.find(comNumber);
    if (it == r.comPorts.end())
        return false;
    path = it->second.path;
    factory = it->second.factory;
    return true;
}

} // namespace detail

void mapComPort(int comNumber, std::string devicePath, std::string label) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.comPorts[comNumber] = ComMapping{std::move(devicePath), {}, std::move(label)};
}

void mapComPort(int comNumber, LinkFactory factory, std::string label) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.comPorts[comNumber] = ComMapping{{}, std::move(factory), std::move(label)};
}

void unmapComPort(int comNumber) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.comPorts.erase(comNumber);
}

std::vector<ComPort> listComPorts() {
    std::map<int, ComPort> ports;
    for (const auto& info : link::listSystemSerialPorts())
        ports[info.comNumber] =
            ComPort{info.comNumber, info.path,
                    info.description.empty() ? info.path : info.description, false};
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    for (const auto& [number, mapping] : r.comPorts)
        ports[number] = ComPort{number, mapping.path,
                                mapping.label.empty() ? mapping.path : mapping.label, true};
    std::vector<ComPort> list;
    for (auto& [number, port] : ports)
        list.push_back(std::move(port));
    return list;
}

int firstFreeComNumber(int from) {
    const auto ports = listComPorts();
    int n = std::max(from, 1);
    while (
        std::any_of(ports.begin(), ports.end(), [&](const ComPort& p) { return p.comNumber == n; }))
        ++n;
    return n;
}

void setTimeouts(const Timeouts& t) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.timeouts = t;
}

Timeouts timeouts() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return r.timeouts;
}

} // namespace dactyl::tavr
