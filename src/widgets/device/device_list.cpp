#include "device/device_list.h"

#include "app/main_window.h"
#include "device/device_access.h"
#include "ui/prompts.h"
#include "ui/ui_bridge.h"

#include <QComboBox>
#include <QMessageBox>
#include <QSignalBlocker>
#include <QTableWidget>

namespace dactyl::device {

DeviceEntry* DeviceList::find(const QString& name) const {
    for (const auto& e : entries_)
        if (e->name == name)
            return e.get();
    return nullptr;
}

void DeviceList::append(std::unique_ptr<DeviceEntry> entry) {
    entries_.push_back(std::move(entry));
}

std::unique_ptr<DeviceEntry> DeviceList::unlink(const QString& name) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
        if ((*it)->name == name) {
            auto entry = std::move(*it);
            entries_.erase(it);
            return entry;
        }
    return nullptr;
}

std::vector<std::unique_ptr<DeviceEntry>> DeviceList::unlinkAll() {
    return std::exchange(entries_, {});
}

DeviceList& OpenDevices(app::CDactylDlg& dlg) {
    return dlg.devices().list();
}

DeviceListHooks& DeviceHooks(app::CDactylDlg& dlg) {
    return dlg.devices().hooks();
}

namespace {

QComboBox* deviceCombo(app::CDactylDlg& dlg) {
    return dlg.controlAs<QComboBox>(1036);
}

bool isListedHere(app::CDactylDlg& dlg, const QString& name) {
    QComboBox* combo = deviceCombo(dlg);
    for (int i = 0; i < combo->count(); ++i)
        if (combo->itemText(i) == name)
            return true;
    return false;
}

bool findHere(app::CDactylDlg& dlg, DeviceEntry& out, const QString& name) {
    if (!isListedHere(dlg, name))
        return false;
    const DeviceEntry* e = OpenDevices(dlg).find(name);
    if (!e)
        return false;
    out = *e;
    return true;
}

} // namespace

bool IsDeviceListed(app::CDactylDlg& dlg, const QString& name) {
    return ui::callOnInterfaceThread([&] { return isListedHere(dlg, name); });
}

bool FindDeviceByName(app::CDactylDlg& dlg, DeviceEntry& entry, const QString& name) {
    return ui::callOnInterfaceThread([&] { return findHere(dlg, entry, name); });
}

bool GetSelectedDevice(app::CDactylDlg& dlg, DeviceEntry& entry) {
    return ui::callOnInterfaceThread([&] {
        QComboBox* combo = deviceCombo(dlg);
        if (combo->currentIndex() < 0)
            return false;
        return findHere(dlg, entry, combo->currentText());
    });
}

bool RemoveDeviceByName(app::CDactylDlg& dlg, const QString& name) {
    return ui::callOnInterfaceThread([&] {
        QComboBox* combo = deviceCombo(dlg);
        const int line = combo->findText(name, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (line < 0)
            return false;
        std::unique_ptr<DeviceEntry> entry = OpenDevices(dlg).unlink(name);
        if (!entry)
            return false;
        PSCloseDeviceEx(entry->handle);
        entry.reset();
        // Removing the selected line leaves no selection: Qt would move it to
        // a neighbour that nobody chose.
        const bool selected = combo->currentIndex() == line;
        const QSignalBlocker quiet(combo);
        combo->removeItem(line);
        if (selected)
            combo->setCurrentIndex(-1);
        // The bound field follows, so a later push keeps the line unselected.
        dlg.fields.openDevice = combo->currentIndex();
        if (auto* templates = dlg.controlAs<QTableWidget>(1038))
            templates->setRowCount(0);
        return true;
    });
}

int ParseHexValue(const QString& text, std::uint32_t& value) {
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if ((u >= u'G' && u <= u'Z') || (u >= u'g' && u <= u'z')) {
            ui::prompts().message(QStringLiteral("please input a valid hex data!"),
                                  ui::MessageButtons::Ok, QStringLiteral("input error"));
            return -1;
        }
    }
    std::uint32_t v = 0;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        int digit;
        if (u >= u'0' && u <= u'9')
            digit = u - u'0';
        else if (u >= u'A' && u <= u'F')
            digit = u - u'A' + 10;
        else if (u >= u'a' && u <= u'f')
            digit = u - u'a' + 10;
        else
            return -1;
        v = (v << 4) | static_cast<std::uint32_t>(digit);
    }
    value = v;
    return 0;
}

DeviceConnection::DeviceConnection(const DeviceEntry& entry) : entry_(entry) {
    if (!entry_.isCom()) {
        handle_ = entry_.handle;
        return;
    }
    reopen(entry_);
}

DeviceConnection::~DeviceConnection() {
    close();
}

void DeviceConnection::close() {
    if (open_) {
        PSCloseDeviceEx(handle_);
        open_ = false;
    }
}

int DeviceConnection::reopen(const DeviceEntry& updated) {
    if (!entry_.isCom())
        return result_;
    close();
    entry_ = updated;
    PSHANDLE h = nullptr;
    result_ = PSOpenDeviceEx(&h, kCom, entry_.port, entry_.baudMultiple, entry_.packetIndex,
                             entry_.deviceIndex);
    if (result_ == 0) {
        handle_ = h;
        open_ = true;
    }
    return result_;
}

} // namespace dactyl::device
