#include "device/device_access.h"

#include "app/console.h"
#include "app/main_window.h"
#include "app/ui_language.h"
#include "device/baud_scan.h"
#include "device/com_dialog.h"
#include "device/module_info.h"
#include "device/sensor_settings.h"
#include "device/virtual_modules.h"
#include "ops/enroll.h"
#include "ops/option_flags.h"
#include "ops/results.h"
#include "ops/worker.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "ui/prompts.h"

#include <QComboBox>
#include <QTableWidget>
#include <array>

namespace dactyl::device {

namespace {

// Texts keep the classic "\r\n"; the controls show "\n".
QString display(QString text) {
    return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

// Message boxes show "\n" like the window's own.
void messageBox(const QString& text) {
    ui::prompts().message(display(text));
}

QString hex8(std::uint32_t value) {
    return QStringLiteral("%1").arg(value, 8, 16, QLatin1Char('0')).toUpper();
}

// The password as the module expects it: least significant byte first.
std::array<unsigned char, 4> passwordBytes(std::uint32_t password) {
    return {static_cast<unsigned char>(password), static_cast<unsigned char>(password >> 8),
            static_cast<unsigned char>(password >> 16), static_cast<unsigned char>(password >> 24)};
}

QString statusText(const QString& name) {
    return app::IsChineseInterface() ? QStringLiteral(">正在与 %1 通讯.").arg(name)
                                     : QStringLiteral(">Connecting to %1.").arg(name);
}

QString deviceName(int kind, int deviceIndex, int port) {
    switch (kind) {
    case kUsb:
        return QStringLiteral("USB_No.%1").arg(deviceIndex);
    case kUDisk:
        return QStringLiteral("UDisk_No.%1").arg(deviceIndex);
    case kIS917:
        return QStringLiteral("IS917_No.%1").arg(deviceIndex);
    default:
        return QStringLiteral("Dev_COM%1").arg(port);
    }
}

// Whether a failed opening says more than "check the settings": a port that
// is missing, busy or not ours, or a module that refused the password.
bool worthTelling(int result) {
    return result == PS_ERR_PORT_MISSING || result == PS_ERR_PORT_BUSY ||
           result == PS_ERR_PORT_DENIED || result == PS_ERR_NO_DEVICE || result == 0x13 ||
           result == 0x21;
}

const QString kOpenFailText =
    QStringLiteral("Open device Fail. ×\r\nPlease check the DevType, Address and Password!");

} // namespace

DeviceAccess::DeviceAccess(app::CDactylDlg& dlg) : QObject(&dlg), dlg_(dlg) {}

DeviceAccess::~DeviceAccess() = default;

// --- opening -------------------------------------------------------------------

void DeviceAccess::OnOpenDevice() {
    app::BoundFields& f = dlg_.fields;
    dlg_.TakeValues();
    if (f.password.size() != 8 || f.address.size() != 8) {
        ui::prompts().message(QStringLiteral("Password or Address size error! It should be 8 ×"));
        return;
    }
    std::uint32_t password = 0;
    std::uint32_t address = 0;
    const int passwordOk = ParseHexValue(f.password, password);
    const int addressOk = ParseHexValue(f.address, address);
    if (passwordOk == -1 || addressOk == -1) {
        ui::prompts().message(QStringLiteral("Invalid password or address! Please input again. ×"));
        return;
    }

    auto entry = std::make_unique<DeviceEntry>();
    int kind = f.deviceType;
    if (!f.openSpecifiedType) {
        int count = 0;
        if (PSGetUSBDevNum(&count), count > 0)
            kind = kUsb;
        else if (count = 0, PSGetUDiskNum(&count), count > 0)
            kind = kUDisk;
        else if (count = 0, PSGetIS917Num(&count, "1F75", "0917"), count > 0)
            kind = kIS917;
        else
            kind = kCom;
        f.deviceType = kind;
        dlg_.controlAs<QComboBox>(1040)->setCurrentIndex(kind);
    }

    entry->kind = kind;
    entry->deviceIndex = f.deviceId;
    entry->password = password;
    entry->address = address;

    PSHANDLE handle = nullptr;
    int result = 0;
    int multiple = 0;
    switch (kind) {
    case kUsb:
    case kUDisk:
    case kIS917: {
        entry->port = dlg_.nComPort + 1;
        entry->name = deviceName(kind, f.deviceId, entry->port);
        if (IsDeviceListed(dlg_, entry->name))
            RemoveDeviceByName(dlg_, entry->name);
        result = PSOpenDeviceEx(&handle, kind, entry->port, 6, 2, f.deviceId);
        if (result == 0) {
            const auto bytes = passwordBytes(password);
            result = PSVfyPwd(handle, address, bytes.data());
            if (result != 0) {
                // Not kept: the entry is dropped, so nothing would close it later.
                PSCloseDeviceEx(handle);
                handle = nullptr;
            }
        }
        break;
    }
    case kCom:
        result = RunComSequence(*entry, handle, multiple);
        break;
    default: {
        const QString text = QStringLiteral("Unknown Device Type! ×");
        dlg_.ShowInfo(text, false);
        messageBox(text);
        return;
    }
    }
    if (result != 0) {
        OpenFailed(kind, result);
        return;
    }

    // Success.
    if (kind == kCom)
        dlg_.PushValues();
    if (!ops::Flags().skipModuleReading)
        ReadModuleInfo(handle, address, entry->infoChinese, entry->infoEnglish, entry->capacity);
    if (kind == kCom) {
        app::ConsolePrintf("Open COM%d OK. Baud = %d\n", entry->port, multiple * 9600);
        comPortChosen = true;
        PSCloseDeviceEx(handle);
    }

    entry->handle = handle;
    entry->baudMultiple = kind == kCom ? multiple : BaudMultipleOfIndex(f.baud);
    // Without a module reading the combo may have no selection yet; keep the
    // packet size the device was opened with.
    entry->packetIndex = f.packetSize >= 0 ? f.packetSize : 2;
    entry->scoreLevel = f.scoreLevel + 1;
    const QString name = entry->name;
    const QString info = entry->info(app::IsChineseInterface());
    list_.append(std::move(entry));

    auto* devices = dlg_.controlAs<QComboBox>(1036);
    devices->addItem(name);
    f.openDevice = devices->count() - 1;
    devices->setCurrentIndex(f.openDevice);

    const QString status = statusText(name);
    dlg_.setCaption(1008, display(info));
    dlg_.ShowInfo(QStringLiteral("Open device %1 Success! √\r\nSensor Type: %2")
                      .arg(name, dlg_.controlAs<QComboBox>(1076)->currentText()),
                  true);
    dlg_.setCaption(1009, status);
    dlg_.EnableControls(true, true, true);
    if (!ops::Flags().skipModuleReading && hooks_.refreshTemplateList)
        hooks_.refreshTemplateList();
}

int DeviceAccess::RunComSequence(DeviceEntry& entry, PSHANDLE& handle, int& multiple) {
    if (!comPortChosen) {
        const std::optional<int> port = ChooseComPort();
        if (!port)
            return PS_ERR_OPEN_FAILED;
        dlg_.nComPort = *port;
        dlg_.PushValues();
    }
    const int sleepMs = dlg_.typeConfig.options.nComOpenSleep;
    if (sleepMs > 0)
        platform::clock().sleepMs(sleepMs);

    entry.port = dlg_.nComPort + 1;
    app::ConsolePrintf("Open COM%d.\n", entry.port);
    entry.name = deviceName(kCom, entry.deviceIndex, entry.port);
    if (IsDeviceListed(dlg_, entry.name))
        RemoveDeviceByName(dlg_, entry.name);

    const auto bytes = passwordBytes(entry.password);
    int reason = PS_ERR_OPEN_FAILED;
    const int port = entry.port;
    const std::uint32_t address = entry.address;
    static constexpr int kMultiples[] = {6, 12, 4, 2, 1};
    // The tries run off the interface thread; their outcome is read once the scan is over.
    ScanBaudRates(&dlg_, port, kMultiples, [&](int m) {
        PSHANDLE h = nullptr;
        int result = PSOpenDeviceEx(&h, kCom, port, m, 2, 0);
        if (result == 0) {
            result = PSVfyPwd(h, address, bytes.data());
            if (result == 0) {
                handle = h;
                multiple = m;
                return true;
            }
            PSCloseDeviceEx(h);
        }
        // Keep the most telling reason: a port problem or a refused password
        // rather than the silence of a wrong baud rate.
        if (worthTelling(result) || !worthTelling(reason))
            reason = result;
        return result == PS_ERR_PORT_MISSING || result == PS_ERR_PORT_DENIED; // at every rate
    });
    if (handle)
        return 0;
    app::ConsolePrintf("Open COM%d failed.\n", entry.port);
    return reason;
}

std::optional<int> DeviceAccess::ChooseComPort() {
    return CDLGCOM::Choose(&dlg_);
}

void DeviceAccess::OpenFailed(int kind, int result) {
    if (kind == kCom)
        comPortChosen = false;
    dlg_.fields.deviceType = kUsb;
    dlg_.PushValues();
    QString text = kOpenFailText;
    // The pane also says why, when the library knows more than "no answer".
    if (worthTelling(result))
        text += QStringLiteral("\r\n(") + ops::ResultText(result) + QStringLiteral(")");
    dlg_.ShowInfo(text, false);
    messageBox(kOpenFailText);
}

// --- module information --------------------------------------------------------

int DeviceAccess::ReadModuleInfo(PSHANDLE handle, std::uint32_t address, QString& chinese,
                                 QString& english, int& capacity) {
    platform::clock().sleepMs(200);
    std::uint8_t page[kInfoPageBytes] = {};
    const int result = PSReadInfPage(handle, address, page);
    if (result != 0)
        return result;
    const ModuleInfo info = BuildModuleInfo(page);
    capacity = info.capacity;
    chinese = info.chinese;
    english = info.english;
    app::BoundFields& f = dlg_.fields;
    f.scoreLevel = info.scoreIndex;
    f.packetSize = info.packetIndex;
    f.baud = info.baudIndex;

    SensorSettings sensor = CurrentSensor();
    if (sensor.readSyspara) {
        std::uint8_t table[kInfoPageBytes] = {};
        if (PSReadParTable(handle, address, table) == 0) {
            sensor.enrollCount = sensor.maxTries = (table[0] << 8) | table[1];
            PSSetCharLen((table[2] << 8) | table[3]);
        }
        int width = 0;
        int height = 0;
        // A size the library refuses (too large for the image buffer, zero)
        // leaves the current one.
        if (ParseSizeText(page, width, height) &&
            PSSetImgSize(width, height, width * height) == 0) {
            sensor.imageWidth = width;
            sensor.imageHeight = height;
            sensor.imageBytes = width * height;
        }
        SetCurrentSensor(sensor);
    }
    dlg_.PushValues();
    return 0;
}

// --- selection and closing -----------------------------------------------------

void DeviceAccess::OnSelectDevice() {
    app::BoundFields& f = dlg_.fields;
    dlg_.TakeValues();
    DeviceEntry entry;
    if (!FindDeviceByName(dlg_, entry, dlg_.controlAs<QComboBox>(1036)->currentText()))
        return;
    f.address = hex8(entry.address);
    f.password = hex8(entry.password);
    dlg_.nComPort = entry.port - 1;
    f.deviceId = entry.deviceIndex;
    f.deviceType = entry.kind;
    f.baud = BaudIndexOfMultiple(entry.baudMultiple);
    f.packetSize = entry.packetIndex;
    f.scoreLevel = entry.scoreLevel - 1;

    dlg_.setCaption(1009, statusText(entry.name));
    dlg_.setCaption(1008, display(entry.info(app::IsChineseInterface())));

    dlg_.EnableControls(true, true, true);
    if (hooks_.refreshTemplateList)
        hooks_.refreshTemplateList();
    if (hooks_.resetEnrollNumber)
        hooks_.resetEnrollNumber();
    dlg_.PushValues();
}

void DeviceAccess::OnCloseDevice() {
    app::BoundFields& f = dlg_.fields;
    dlg_.TakeValues();
    auto* devices = dlg_.controlAs<QComboBox>(1036);
    const int position = devices->currentIndex();
    if (position < 0) {
        const QString text =
            QStringLiteral("Close device failed. ×\r\nPlease select a device to close or you not "
                           "have an opened device.");
        dlg_.ShowInfo(text, false);
        messageBox(text);
        return;
    }
    const QString name = devices->currentText();
    const bool removed = RemoveDeviceByName(dlg_, name);
    dlg_.ShowInfo(removed ? QStringLiteral("Close device %1 Success! √").arg(name)
                          : QStringLiteral("Close device %1 Failed! ×").arg(name),
                  removed);
    if (devices->count() > 0) {
        f.openDevice = std::min(position, devices->count() - 1);
        devices->setCurrentIndex(f.openDevice);
        OnSelectDevice();
    } else {
        f.openDevice = -1;
        dlg_.EnableControls(false, false, true);
    }
    dlg_.PushValues();
    if (hooks_.clearTemplateSelection)
        hooks_.clearTemplateSelection();
}

void DeviceAccess::OnCloseAllDevices() {
    dlg_.controlAs<QComboBox>(1036)->clear();
    dlg_.fields.openDevice = -1;
    dlg_.OnLanguageChange(); // the language handler itself: values taken, logo shown

    auto entries = list_.unlinkAll();
    for (auto& entry : entries)
        PSCloseDeviceEx(entry->handle);
    if (!entries.empty())
        dlg_.ShowInfo(QStringLiteral("Close all devices Success! √"), true);
    else
        dlg_.ShowInfo(QStringLiteral("Close all devices Failed! ×\r\nNo device was opened."),
                      false);
    entries.clear();

    if (auto* templates = dlg_.controlAs<QTableWidget>(1038))
        templates->setRowCount(0);
    if (hooks_.clearTemplateSelection)
        hooks_.clearTemplateSelection();
    dlg_.EnableControls(false, false, true);
}

void DeviceAccess::CloseAtEnd() {
    // COM connections were closed at the end of their opening.
    for (auto& entry : list_.unlinkAll())
        if (entry->kind != kCom)
            PSCloseDeviceEx(entry->handle);
}

// --- parameters ----------------------------------------------------------------

int DeviceAccess::WriteRegister(int reg, int value) {
    dlg_.TakeValues();
    DeviceEntry entry;
    if (!GetSelectedDevice(dlg_, entry)) {
        dlg_.ShowInfoLang(ops::NoDeviceTextChinese(), ops::NoDeviceTextEnglish(), false);
        return -1;
    }
    DeviceConnection connection(entry);
    if (!connection.ok()) {
        dlg_.EnableControls(true, true, true);
        return -1;
    }
    dlg_.EnableControls(false, true, false);
    const int result = PSWriteReg(connection.handle(), entry.address, reg, value);
    connection.close();

    if (result == 0) {
        DeviceEntry* listed = list_.find(entry.name);
        if (reg == 4)
            entry.baudMultiple = value;
        else if (reg == 5)
            entry.scoreLevel = value;
        else if (reg == 6)
            entry.packetIndex = value;
        if (listed) {
            listed->baudMultiple = entry.baudMultiple;
            listed->scoreLevel = entry.scoreLevel;
            listed->packetIndex = entry.packetIndex;
        }
        if (connection.reopen(entry) == 0) {
            QString chinese;
            QString english;
            int capacity = 0;
            // A failed reading keeps the texts the entry had.
            if (ReadModuleInfo(connection.handle(), entry.address, chinese, english, capacity) ==
                    0 &&
                listed) {
                listed->infoChinese = chinese;
                listed->infoEnglish = english;
                dlg_.setCaption(1008, display(listed->info(app::IsChineseInterface())));
            }
            connection.close();
        }
    }
    dlg_.EnableControls(true, true, true);
    return result;
}

namespace {

// One parameter combo: its field, register, module value and shown value of
// an index, and its texts.
struct ParameterCombo {
    int app::BoundFields::*field;
    int reg;
    int (*moduleValue)(int index);
    int (*shownValue)(int index);
    const char* failChinese;
    const char* failEnglish;
    const char* successChinese;
    const char* successEnglish;
};

const ParameterCombo kBaudCombo{&app::BoundFields::baud,
                                4,
                                BaudMultipleOfIndex,
                                [](int index) { return BaudMultipleOfIndex(index) * 9600; },
                                "设置波特率失败!",
                                "Failure of the baud rate settings.",
                                "设置波特率成功!\r\n当前波特率: %1  (%2->%3)",
                                "Baud rate setting success!\r\nCurrent Baudrate: %1  (%2->%3)"};

const ParameterCombo kPacketCombo{&app::BoundFields::packetSize,
                                  6,
                                  [](int index) { return index; },
                                  PacketBytesOfIndex,
                                  "设置数据包大小失败!",
                                  "Set packet size failure.",
                                  "设置数据包大小成功!\r\n当前数据包大小: %1  (%2->%3)",
                                  "Set packet size success!\r\nCurrent packet size: %1  (%2->%3)"};

const ParameterCombo kScoreCombo{
    &app::BoundFields::scoreLevel,
    5,
    [](int index) { return index + 1; },
    [](int index) { return index + 1; },
    "设置分数等级失败!",
    "Set the score level of failure.",
    "设置分数等级成功!\r\n当前分数等级: %1  (%2->%3)",
    "Set the score level of success!\r\nCurrent score level: %1  (%2->%3)"};

const ParameterCombo kSecurityCombo{
    &app::BoundFields::securityLevel,
    7,
    SecurityValueOfIndex,
    SecurityValueOfIndex,
    "设置加密等级失败!",
    "Set the security level of failure.",
    "设置加密等级成功!\r\n当前加密等级: %1  (%2->%3)",
    "Set the security level of success!\r\nCurrent secure level: %1  (%2->%3)"};

} // namespace

static void ChangeParameter(DeviceAccess& access, app::CDactylDlg& dlg,
                            const ParameterCombo& combo) {
    app::BoundFields& f = dlg.fields;
    const int oldIndex = f.*combo.field;
    dlg.TakeValues();
    const int newIndex = f.*combo.field;
    const int result = access.WriteRegister(combo.reg, combo.moduleValue(newIndex));
    if (result != 0) {
        f.*combo.field = oldIndex;
        dlg.PushValues();
        dlg.ShowInfoLang(QString::fromUtf8(combo.failChinese), QString::fromUtf8(combo.failEnglish),
                         false);
        return;
    }
    const QString format =
        QString::fromUtf8(app::IsChineseInterface() ? combo.successChinese : combo.successEnglish);
    dlg.ShowInfo(format.arg(combo.shownValue(newIndex))
                     .arg(combo.shownValue(oldIndex))
                     .arg(combo.shownValue(newIndex)),
                 true);
}

void DeviceAccess::OnBaudChange() {
    ChangeParameter(*this, dlg_, kBaudCombo);
}

void DeviceAccess::OnPacketSizeChange() {
    ChangeParameter(*this, dlg_, kPacketCombo);
}

void DeviceAccess::OnScoreLevelChange() {
    ChangeParameter(*this, dlg_, kScoreCombo);
}

void DeviceAccess::OnSecurityLevelChange() {
    ChangeParameter(*this, dlg_, kSecurityCombo);
}

void DeviceAccess::OnSleep() {
    dlg_.TakeValues();
    DeviceEntry entry;
    if (!GetSelectedDevice(dlg_, entry)) {
        dlg_.ShowInfoLang(ops::NoDeviceTextChinese(), ops::NoDeviceTextEnglish(), false);
        return;
    }
    DeviceConnection connection(entry);
    if (!connection.ok()) {
        dlg_.EnableControls(true, true, true);
        return;
    }
    const int result = PS_Sleep(connection.handle(), entry.address);
    connection.close();
    if (result != 0)
        dlg_.ShowInfo(app::IsChineseInterface()
                          ? QStringLiteral("休眠失败! (ret=%1)×").arg(result)
                          : QStringLiteral("Sleep Failed! (ret=%1)×").arg(result),
                      false);
    else
        dlg_.ShowInfoLang(QStringLiteral("已休眠."), QStringLiteral("Sleep OK."), true);
}

// --- sensor type ---------------------------------------------------------------

void DeviceAccess::ApplySensorType() {
    app::BoundFields& f = dlg_.fields;
    dlg_.TakeValues();
    if (f.sensorType < 0 || f.sensorType >= dlg_.typeConfig.profileCount) {
        f.sensorType = 0;
        dlg_.PushValues();
        return;
    }
    const app::SensorProfile& profile = dlg_.typeConfig.profiles[f.sensorType];
    SensorSettings sensor;
    int charLen = profile.CharLen;
    sensor.enrollCount = profile.nEn_Num;
    sensor.maxTries = profile.nMaxTry;
    sensor.imageWidth = profile.Img_W;
    sensor.imageHeight = profile.Img_H;
    sensor.imageBytes = profile.Img_W * profile.Img_H;
    sensor.enrollImage = profile.bEnrollImg;
    sensor.enrollMode = profile.nEnrollMode;
    sensor.readSyspara = false;

    if (profile.TypeName == "FP100") {
        const std::optional<unsigned> presses =
            ops::CDlgNum::Ask(&dlg_, QStringLiteral("请输入要录入时按指纹次数"));
        if (!presses) {
            // Line 0 asking again would ask for ever; then nothing is applied.
            if (f.sensorType == 0)
                return;
            f.sensorType = 0;
            dlg_.PushValues();
            ApplySensorType();
            return;
        }
        sensor.enrollCount = sensor.maxTries = static_cast<int>(*presses);
        charLen = static_cast<int>(*presses) * 256;
    } else if (profile.TypeName == "ReadSyspara") {
        sensor.readSyspara = true;
    }

    PSSetCharLen(charLen);
    if (PSSetImgSize(sensor.imageWidth, sensor.imageHeight, sensor.imageBytes) != 0) {
        // A profile the image buffer cannot hold keeps the current image size.
        const SensorSettings current = CurrentSensor();
        sensor.imageWidth = current.imageWidth;
        sensor.imageHeight = current.imageHeight;
        sensor.imageBytes = current.imageBytes;
    }
    SetCurrentSensor(sensor);
    // The virtual modules take the profile's sensor, unless the module is to
    // tell its size ("ReadSyspara").
    if (const auto follow = CurrentVirtualModules().followSensor; follow && !sensor.readSyspara)
        follow(sensor.imageWidth, sensor.imageHeight);
    app::SaveUserSettings(platform::programFolder(), f.sensorType, dlg_.nTempBmpPath);
}

// --- attaching -----------------------------------------------------------------

DeviceAccess& AttachDeviceAccess(app::CDactylDlg& dlg) {
    DeviceAccess& access = *new DeviceAccess(dlg);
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
    ops::AttachWorkerControls(dlg, dlg);
    return access;
}

} // namespace dactyl::device
