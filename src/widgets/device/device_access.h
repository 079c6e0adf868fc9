#pragma once
// Device access of the main window: opening with kind detection, the COM-port
// picker, selection, closing, the module information and the parameter
// combos. One component per window, attached by the window's constructor.
#include "device/device_list.h"

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

namespace dactyl::app {
class CDactylDlg;
}

namespace dactyl::device {

class DeviceAccess : public QObject {
    Q_OBJECT
public:
    explicit DeviceAccess(app::CDactylDlg& dlg);
    ~DeviceAccess() override;

    DeviceList& list() { return list_; }
    DeviceListHooks& hooks() { return hooks_; }

    // A COM opening succeeded: the port dialog is not shown again.
    bool comPortChosen = false;

    // --- handlers ---------------------------------------------------------------
    void OnOpenDevice();          // button 1
    void OnSelectDevice();        // combo 1036
    void OnCloseDevice();         // button 1057
    void OnCloseAllDevices();     // button 1058
    void OnBaudChange();          // combo 1067
    void OnPacketSizeChange();    // combo 1068
    void OnScoreLevelChange();    // combo 1069
    void OnSecurityLevelChange(); // combo 1070
    void OnSleep();               // button 1152
    void ApplySensorType();       // combo 1076, and once at start

    // Reads the information page: the two texts and the capacity; sets the
    // baud, packet-size and score combos (and, in the "ReadSyspara" mode, the
    // sensor sizes). 0, or the PSReadInfPage result with nothing changed.
    int ReadModuleInfo(PSHANDLE handle, std::uint32_t address, QString& chinese, QString& english,
                       int& capacity);

    // Register write on the selected device and a fresh reading of its
    // information; the PSWriteReg result or -1.
    int WriteRegister(int reg, int value);
    // End of the program: closes every non-COM connection and frees the list.
    void CloseAtEnd();

private:
    void OpenFailed(int kind, int result);
    int RunComSequence(DeviceEntry& entry, PSHANDLE& handle, int& multiple);
    std::optional<int> ChooseComPort();

    app::CDactylDlg& dlg_;
    DeviceList list_;
    DeviceListHooks hooks_;
};

// Creates the window's device component and attaches its handlers.
DeviceAccess& AttachDeviceAccess(app::CDactylDlg& dlg);

} // namespace dactyl::device
