#include "device/device_access.h"

#include "app/main_window.h"
#include "ops/worker.h"

namespace dactyl::device {

DeviceAccess::DeviceAccess(app::CDactylDlg& dlg) : QObject(&dlg), dlg_(dlg) {
    setObjectName(QStringLiteral("dactyl-device-access"));
}

DeviceAccess::~DeviceAccess() = default;

DeviceAccess& DeviceAccess::of(app::CDactylDlg& dlg) {
    auto* access = dlg.findChild<DeviceAccess*>(QStringLiteral("dactyl-device-access"),
                                                Qt::FindDirectChildrenOnly);
    if (!access)
        access = new DeviceAccess(dlg);
    return *access;
}

void DeviceAccess::OnOpenDevice() {}
void DeviceAccess::OnSelectDevice() {}
void DeviceAccess::OnCloseDevice() {}
void DeviceAccess::OnCloseAllDevices() {}
void DeviceAccess::OnBaudChange() {}
void DeviceAccess::OnPacketSizeChange() {}
void DeviceAccess::OnScoreLevelChange() {}
void DeviceAccess::OnSecurityLevelChange() {}
void DeviceAccess::OnSleep() {}
void DeviceAccess::ApplySensorType() {}
int DeviceAccess::WriteRegister(int, int) {
    return -1;
}
void DeviceAccess::CloseAtEnd() {}

void AttachDeviceAccess(app::CDactylDlg& dlg) {
    DeviceAccess& access = DeviceAccess::of(dlg);
    dlg.onClicked(1, [&access] { access.OnOpenDevice(); });
    dlg.onSelChange(1036, [&access] { access.OnSelectDevice(); });
    dlg.onClicked(1057, [&access] { access.OnCloseDevice(); });
    dlg.onClicked(1058, [&access] { access.OnCloseAllDevices(); });
    dlg.onSelChange(1067, [&access] { access.OnBaudChange(); });
    dlg.onSelChange(1068, [&access] { access.OnPacketSizeChange(); });
    dlg.onSelChange(1069, [&access] { access.OnScoreLevelChange(); });
    dlg.onSelChange(1070, [&access] { access.OnSecurityLevelChange(); });
    dlg.onSelChange(1076, [&access] { access.ApplySensorType(); });
    dlg.onClicked(1152, [&access] { access.OnSleep(); });
    ops::AttachWorkerControls(dlg);
}

} // namespace dactyl::device
