// Start-up and ending steps of the main window that belong to other
// subsystems. Each stays empty until its subsystem fills it in.
#include "app/main_window.h"
#include "device/device_access.h"
#include "gallery/search_records.h"
#include "ops/worker.h"

namespace dactyl::app {

// Worker flags of the operation protocol: no operation running, no template selected.
void CDactylDlg::ResetOperationState() {
    ops::ResetOperationFlags();
}

// Applies the profile of combo 1076 to the device library.
void CDactylDlg::ApplySelectedSensorType() {
    devices().ApplySensorType();
}

// Reads the record counters of the gallery search runs.
void CDactylDlg::LoadSearchRecordCounters() {
    gallery::LoadRecordCounters(typeConfig.options);
}

// Writes the record counters of the gallery search runs.
void CDactylDlg::SaveSearchRecordCounters() {
    gallery::SaveRecordCounters(typeConfig.options);
}

// Row status icons of the custom command panel.
void CDactylDlg::LoadStatusIcons() {}

// Cancels a running worker (waiting a bounded time for it), then closes every
// open USB, UDisk and IS917 connection and frees the device list.
void CDactylDlg::CloseOpenDevices() {
    ops::CancelAndWaitWorkers();
    devices().CloseAtEnd();
}

// The entry of the device selected in combo 1036, for the language switch.
std::optional<SelectedDeviceTexts> CDactylDlg::LookUpSelectedDevice() {
    device::DeviceEntry entry;
    if (!device::GetSelectedDevice(*this, entry))
        return std::nullopt;
    return SelectedDeviceTexts{entry.name, entry.infoChinese, entry.infoEnglish};
}

} // namespace dactyl::app
