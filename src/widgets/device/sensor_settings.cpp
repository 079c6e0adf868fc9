/*
 * Holds one process-wide SensorSettings behind a mutex; a reader gets a whole copy and a writer
 * replaces the whole struct.
 */
#include "device/sensor_settings.h"

#include <mutex>

namespace dactyl::device {

namespace {
std::mutex s_mutex;
SensorSettings s_settings;
} // namespace

SensorSettings CurrentSensor() {
    std::lock_guard lock(s_mutex);
    return s_settings;
}

void SetCurrentSensor(const SensorSettings& settings) {
    std::lock_guard lock(s_mutex);
    s_settings = settings;
}

} // namespace dactyl::device
