#pragma once
// The open-device list: every opened module is a DeviceEntry here and a line
// of combo 1036; every device operation works on the selected entry.
//
// The list lives on the interface thread. The lookups below may be called from
// any thread (they run on the interface thread and wait) and hand out copies:
// a worker copies what it needs at its start and never writes the entry.
#include "tavr/tavr_api.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace dactyl::app {
class CDactylDlg;
}

namespace dactyl::device {

// Also the index of combo 1040 ("USB", "COM", "UDisk", "IS917").
enum DeviceKind : int { kUsb = 0, kCom = 1, kUDisk = 2, kIS917 = 3 };

struct DeviceEntry {
    // USB, UDisk, IS917: open while the entry exists. COM: closed again at the
    // end of opening; every operation opens its own connection (DeviceConnection).
    PSHANDLE handle = nullptr;
    int kind = kUsb;
    int port = 1;        // COM number (COM port index + 1), recorded for every kind
    int deviceIndex = 0; // combo 1042 at opening
    std::uint32_t password = 0;
    std::uint32_t address = 0xFFFFFFFF;
    QString name; // "USB_No.%d", "Dev_COM%d", "UDisk_No.%d", "IS917_No.%d"
    QString infoChinese;
    QString infoEnglish;
    int baudMultiple = 1; // baud / 9600
    int packetIndex = 0;  // 0..3 = 32, 64, 128, 256 bytes
    int scoreLevel = 1;   // 1..5
    int capacity = 6;     // templates the module's library holds

    bool isCom() const { return kind == kCom; }
    const QString& info(bool chinese) const { return chinese ? infoChinese : infoEnglish; }
};

// The entries in opening order; names are unique.
class DeviceList {
public:
    DeviceList() = default;
    DeviceList(const DeviceList&) = delete;
    DeviceList& operator=(const DeviceList&) = delete;

    int size() const { return static_cast<int>(entries_.size()); }
    bool empty() const { return entries_.empty(); }
    DeviceEntry* at(int index) const { return entries_.at(index).get(); }
    // First entry with exactly this name (case-sensitive), or nullptr.
    DeviceEntry* find(const QString& name) const;
    void append(std::unique_ptr<DeviceEntry> entry);
    // Unlinks the entry with this name; nullptr when there is none.
    std::unique_ptr<DeviceEntry> unlink(const QString& name);
    // Unlinks every entry, head first.
    std::vector<std::unique_ptr<DeviceEntry>> unlinkAll();

private:
    std::vector<std::unique_ptr<DeviceEntry>> entries_;
};

// The window's list.
DeviceList& OpenDevices(app::CDactylDlg& dlg);

// True and a copy of the entry when combo 1036 has a selection whose name is
// listed. Any thread.
bool GetSelectedDevice(app::CDactylDlg& dlg, DeviceEntry& entry);
// IsDeviceListed, then the first entry of exactly that name. Any thread.
bool FindDeviceByName(app::CDactylDlg& dlg, DeviceEntry& entry, const QString& name);
// Combo 1036 has a line with exactly this text. Any thread.
bool IsDeviceListed(app::CDactylDlg& dlg, const QString& name);
// Unlinks, closes and frees the entry, deletes its combo line and the rows of
// the template list. False (nothing changed) when the combo or the list lacks it.
bool RemoveDeviceByName(app::CDactylDlg& dlg, const QString& name);

// 8-digit hex text of edits 1043/1044 -> value. 0, or -1 for a character that
// is not a hex digit (letters G..Z show "please input a valid hex data!").
// An empty text gives 0.
int ParseHexValue(const QString& text, std::uint32_t& value);

// The connection an operation uses (the COM bracket): for COM devices it opens
// the port with the entry's port, baud multiple, packet index and device index
// and closes it when destroyed; for the other kinds it uses the entry's open
// handle. Create it on the thread that makes the library calls.
class DeviceConnection {
public:
    explicit DeviceConnection(const DeviceEntry& entry);
    ~DeviceConnection();
    DeviceConnection(const DeviceConnection&) = delete;
    DeviceConnection& operator=(const DeviceConnection&) = delete;

    // True when the handle can be used (a COM port opened with result 0).
    bool ok() const { return result_ == 0; }
    int result() const { return result_; }
    PSHANDLE handle() const { return handle_; }
    std::uint32_t address() const { return entry_.address; }
    int capacity() const { return entry_.capacity; }
    const DeviceEntry& entry() const { return entry_; }

    // COM: closes the port now (result ignored); other kinds: nothing.
    void close();
    // COM: opens the port again with these values (after a baud or packet-size
    // change); other kinds: nothing. Returns the open result.
    int reopen(const DeviceEntry& updated);

private:
    DeviceEntry entry_;
    PSHANDLE handle_ = nullptr;
    int result_ = 0;
    bool open_ = false; // a COM connection of ours is open
};

// What other subsystems do when devices come and go (the template list and
// enrollment set these; unset ones do nothing).
struct DeviceListHooks {
    std::function<void()> refreshTemplateList;    // after opening and selection change
    std::function<void()> resetEnrollNumber;      // selection change: next FingerID := 0
    std::function<void()> clearTemplateSelection; // closing: selected template := none
};
DeviceListHooks& DeviceHooks(app::CDactylDlg& dlg);

} // namespace dactyl::device
