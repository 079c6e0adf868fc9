// Start-up and ending steps of the main window that belong to other
// subsystems. Each stays empty until its subsystem fills it in.
#include "app/main_window.h"

namespace dactyl::app {

// Worker flags of the operation protocol: no operation running, no template selected.
void CDactylDlg::ResetOperationState() {}

// Applies the profile of combo 1076 to the device library.
void CDactylDlg::ApplySelectedSensorType() {}

// Reads the record counters of the gallery search runs.
void CDactylDlg::LoadSearchRecordCounters() {}

// Writes the record counters of the gallery search runs.
void CDactylDlg::SaveSearchRecordCounters() {}

// Row status icons of the custom command panel.
void CDactylDlg::LoadStatusIcons() {}

// Closes every open USB, UDisk and IS917 connection and frees the device list.
void CDactylDlg::CloseOpenDevices() {}

// The entry of the device selected in combo 1036, for the language switch.
std::optional<SelectedDeviceTexts> CDactylDlg::LookUpSelectedDevice() {
    return std::nullopt;
}

} // namespace dactyl::app
