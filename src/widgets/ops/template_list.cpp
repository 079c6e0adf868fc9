#include "ops/template_list.h"

#include "device/device_list.h"
#include "ops/enroll.h"
#include "ops/results.h"
#include "ops/worker.h"
#include "ops/worker_context.h"
#include "platform/diagnostics.h"
#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/replacing_file.h"
#include "tavr/tavr_api.h"
#include "ui/prompts.h"
#include "ui/template_dialog.h"
#include "ui/ui_bridge.h"

#include <QAbstractItemModel>
#include <QItemSelectionModel>
#include <QTableWidget>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace dactyl::ops {

// --- used-ID file ------------------------------------------------------------

bool UsesUsedIdFile(int capacity) {
    return capacity == 376 || capacity == 888;
}

std::string UsedIdFilePath() {
    return platform::joinPath(platform::programFolder(), kUsedIdFileName);
}

std::vector<int> ReadUsedIds(const std::string& path) {
    std::vector<int> ids;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return ids;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        ids.push_back(static_cast<unsigned char>(bytes[i]) * 256 +
                      static_cast<unsigned char>(bytes[i + 1]));
    return ids;
}

namespace {

std::string encodeIds(const std::vector<int>& ids) {
    std::string bytes;
    for (int id : ids) {
        bytes.push_back(static_cast<char>((id >> 8) & 0xFF));
        bytes.push_back(static_cast<char>(id & 0xFF));
    }
    return bytes;
}

QString fingerIdText(int fingerId) {
    return QString::number(fingerId);
}

} // namespace

bool AppendUsedId(const std::string& path, int fingerId) {
    // Both bytes of the number or neither: half a number would shift every later one.
    const std::string bytes = encodeIds({fingerId});
    std::string error;
    if (platform::appendWhole(
            path, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, error))
        return true;
    platform::diagnosticPrintf("%s\n", error.c_str());
    return false;
}

bool WriteUsedIds(const std::string& path, const std::vector<int>& fingerIds) {
    // The file may be the only record of the list: replace it whole.
    const std::string bytes = encodeIds(fingerIds);
    platform::ReplacingFile file(path);
    return file.ok() &&
           file.write({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}) &&
           file.commit();
}

int IndexPageCount(int capacity) {
    return capacity > 0 ? (capacity - 1) / 256 + 1 : 0;
}

bool AppendIndexPage(std::vector<int>& fingerIds, int page, const unsigned char bits[32],
                     int capacity) {
    for (int j = 0; j < 32; ++j) {
        const int first = page * 256 + j * 8;
        if (first >= capacity)
            return false;
        for (int k = 0; k < 8; ++k)
            if (bits[j] & (1u << k))
                fingerIds.push_back(first + k);
    }
    return true;
}

// --- the list ----------------------------------------------------------------

TemplateList::TemplateList(ui::TemplateDialog& dialog, OperationHost& host)
    : QObject(&dialog), dialog_(dialog), host_(host) {}

void TemplateList::ClearRows() {
    ui::runOnInterfaceThread([this] {
        if (auto* list = dialog_.controlAs<QTableWidget>(1038))
            list->setRowCount(0);
    });
}

void TemplateList::AddRow(int row, int fingerId) {
    auto* list = dialog_.controlAs<QTableWidget>(1038);
    if (!list)
        return;
    row = std::clamp(row, 0, list->rowCount());
    list->insertRow(row);
    auto* item = new QTableWidgetItem(fingerIdText(fingerId));
    item->setTextAlignment(Qt::AlignCenter);
    list->setItem(row, 0, item);
}

void TemplateList::InsertFingerID(int fingerId) {
    ui::runOnInterfaceThread([&] { AddRow(fingerId, fingerId); });
}

int TemplateList::RowCount() const {
    return ui::callOnInterfaceThread([this] {
        auto* list = dialog_.controlAs<QTableWidget>(1038);
        return list ? list->rowCount() : 0;
    });
}

std::vector<int> TemplateList::FingerIDs() const {
    return ui::callOnInterfaceThread([this] {
        std::vector<int> ids;
        if (auto* list = dialog_.controlAs<QTableWidget>(1038))
            for (int row = 0; row < list->rowCount(); ++row)
                ids.push_back(list->item(row, 0) ? list->item(row, 0)->text().toInt() : 0);
        return ids;
    });
}

bool TemplateList::IsFingerIDListed(int fingerId) const {
    const QString text = fingerIdText(fingerId);
    return ui::callOnInterfaceThread([&] {
        if (auto* list = dialog_.controlAs<QTableWidget>(1038))
            for (int row = 0; row < list->rowCount(); ++row)
                if (list->item(row, 0) && list->item(row, 0)->text() == text)
                    return true;
        return false;
    });
}

void TemplateList::RefreshTemplateList() {
    // No exchange of control values here: the refresh reads only the selected
    // device, and a selection change calls it between setting the fields of
    // the new entry and pushing them to the controls.
    ClearRows();
    ClearSelection();
    device::DeviceEntry entry;
    if (!host_.SelectedDevice(entry))
        return;

    std::vector<int> ids;
    if (UsesUsedIdFile(entry.capacity)) {
        ids = ReadUsedIds(UsedIdFilePath());
    } else {
        device::DeviceConnection connection(entry);
        if (!connection.ok()) {
            host_.EnableControls(true, true, true);
            return;
        }
        int count = 0;
        if (PSTemplateNum(connection.handle(), connection.address(), &count) != 0 || count <= 0)
            return;
        const int pages = IndexPageCount(entry.capacity);
        for (int page = 0; page < pages; ++page) {
            unsigned char bits[32] = {};
            if (PSReadIndexTable(connection.handle(), connection.address(), page, bits) != 0)
                break;
            if (!AppendIndexPage(ids, page, bits, entry.capacity))
                break;
        }
    }
    ui::runOnInterfaceThread([&] {
        for (int id : ids)
            AddRow(INT_MAX, id);
    });
}

void TemplateList::OnSelect() {
    nSelFingerID = -1;
    nSelItem = -1;
    auto* list = dialog_.controlAs<QTableWidget>(1038);
    if (!list)
        return;
    const auto rows = list->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return;
    const int row = rows.first().row();
    QTableWidgetItem* item = list->item(row, 0);
    nSelFingerID = item ? item->text().toInt() : 0;
    nSelItem = row;
}

void TemplateList::ClearSelection() {
    ui::runOnInterfaceThread([this] {
        if (auto* list = dialog_.controlAs<QTableWidget>(1038)) {
            // The current row too, or it would look selected and the next
            // arrow key would start from it.
            list->selectionModel()->clear();
        }
        nSelFingerID = -1;
        nSelItem = -1;
    });
}

namespace {

bool confirm(const QString& chinese, const QString& english) {
    return ui::prompts().message(app::PickLanguage(chinese, english), ui::MessageButtons::YesNo) ==
           ui::Answer::Yes;
}

} // namespace

void TemplateList::OnDeleteOne() {
    auto device = TakeValuesAndSelectedDevice(host_);
    if (!device)
        return;
    if (nSelFingerID < 0) {
        host_.ShowInfoLang(QStringLiteral("先请选定要删除的模板! ×"),
                           QStringLiteral("Please select the template first. "), false);
        return;
    }
    if (!confirm(QStringLiteral("你确实要删除指定的用户吗?"),
                 QStringLiteral("Do you really want to delete the user?")))
        return;
    device::DeviceConnection connection(*device);
    if (!connection.ok()) {
        host_.EnableControls(true, true, true);
        return;
    }
    const int fingerId = nSelFingerID;
    const int r = PSDelChar(connection.handle(), connection.address(), fingerId, 1);
    if (r != 0) {
        connection.close();
        host_.ShowInfo(ResultText(r), true);
        return;
    }
    if (auto* list = dialog_.controlAs<QTableWidget>(1038)) {
        // The row may have moved since it was clicked; remove the one showing the FingerID.
        int row = nSelItem;
        if (row < 0 || row >= list->rowCount() || !list->item(row, 0) ||
            list->item(row, 0)->text() != fingerIdText(fingerId)) {
            row = -1;
            for (int i = 0; i < list->rowCount(); ++i)
                if (list->item(i, 0) && list->item(i, 0)->text() == fingerIdText(fingerId))
                    row = i;
        }
        if (row >= 0)
            list->removeRow(row);
    }
    // No row is highlighted after a delete (Qt would move the current row on).
    ClearSelection();
    if (UsesUsedIdFile(device->capacity))
        WriteUsedIds(UsedIdFilePath(), FingerIDs());
    host_.ShowInfoLang(QStringLiteral("删除指定地址成功!  (FingerID=%1)").arg(fingerId),
                       QStringLiteral("Delete the address success!  (FingerID=%1)").arg(fingerId),
                       true);
}

void TemplateList::OnEmpty() {
    auto device = TakeValuesAndSelectedDevice(host_);
    if (!device)
        return;
    if (!confirm(QStringLiteral("你确实要清空所有用户吗?"),
                 QStringLiteral("Do you really want to clear all user?")))
        return;
    device::DeviceConnection connection(*device);
    if (!connection.ok()) {
        host_.EnableControls(true, true, true);
        return;
    }
    const int r = PSEmpty(connection.handle(), connection.address());
    if (r != 0) {
        connection.close();
        host_.ShowInfo(ResultText(r), true);
        return;
    }
    ClearRows();
    ClearSelection(); // no row is left to be the selection
    UserAddress() = 0;
    if (UsesUsedIdFile(device->capacity))
        WriteUsedIds(UsedIdFilePath(), {});
    host_.ShowInfoLang(QStringLiteral("删除成功!"), QStringLiteral("Success to clear!"), true);
}

void TemplateList::OnTemplateCount() {
    auto device = TakeValuesAndSelectedDevice(host_);
    if (!device)
        return;
    device::DeviceConnection connection(*device);
    if (!connection.ok()) {
        host_.EnableControls(true, true, true);
        return;
    }
    int count = 0;
    const int r = PSTemplateNum(connection.handle(), connection.address(), &count);
    if (r != 0) {
        connection.close();
        host_.ShowInfoLang(QStringLiteral("读有效模板个数失败! ×"),
                           QStringLiteral("Fail to read valid template number! ×"), false);
        return;
    }
    host_.ShowInfoLang(QStringLiteral("有效模板个数为 %1 个!").arg(count),
                       QStringLiteral("Valid template number: %1").arg(count), true);
}

TemplateList& AttachTemplateList(ui::TemplateDialog& dialog, OperationHost& host,
                                 device::DeviceListHooks& hooks) {
    auto* list = new TemplateList(dialog, host);
    if (auto* view = dialog.controlAs<QTableWidget>(1038)) {
        // Whatever moves the highlight moves the selection: a click, the
        // keyboard, rows inserted or removed around it.
        QObject::connect(view, &QTableWidget::clicked, list, [list] { list->OnSelect(); });
        QObject::connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, list,
                         [list] { list->OnSelect(); });
        for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
            QObject::connect(view->model(), signal, list, [list] { list->OnSelect(); });
    }
    dialog.onClicked(2012, [list] { list->OnDeleteOne(); });
    dialog.onClicked(2013, [list] { list->OnEmpty(); });
    dialog.onClicked(2018, [list] { list->OnTemplateCount(); });
    hooks.refreshTemplateList = [list] { list->RefreshTemplateList(); };
    hooks.clearTemplateSelection = [list] { list->ClearSelection(); };
    return *list;
}

} // namespace dactyl::ops
