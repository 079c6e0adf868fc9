#pragma once
// The template list (list view 1038): the tool's record of which FingerIDs of
// the selected module's library hold a template, built from the module's
// index table (or, for libraries of 376 and 888 templates, from the used-ID
// file FGTemplate.dat), with delete one (2012), empty (2013) and the template
// count (2018) beside it.
#include <QObject>
#include <atomic>
#include <string>
#include <vector>

namespace dactyl::device {
struct DeviceListHooks;
}
namespace dactyl::ui {
class TemplateDialog;
}

namespace dactyl::ops {

class OperationHost;

// --- used-ID file ------------------------------------------------------------
// Records of 2 bytes, high byte first, no header.

inline constexpr const char* kUsedIdFileName = "FGTemplate.dat";

// Libraries of these sizes keep their list in the used-ID file.
bool UsesUsedIdFile(int capacity);
// FGTemplate.dat in the program folder.
std::string UsedIdFilePath();
// Every whole record of the file; a missing file or an odd last byte is ignored.
std::vector<int> ReadUsedIds(const std::string& path);
// False when the file cannot be opened (the caller skips it silently).
bool AppendUsedId(const std::string& path, int fingerId);
bool WriteUsedIds(const std::string& path, const std::vector<int>& fingerIds);

// FingerIDs of one 32-byte index-table page, lowest bit first, stopping at the
// capacity. Returns false once the capacity was reached (the scan ends).
bool AppendIndexPage(std::vector<int>& fingerIds, int page, const unsigned char bits[32],
                     int capacity);
// Pages of the index table a library of this capacity needs.
int IndexPageCount(int capacity);

// --- the list ----------------------------------------------------------------

class TemplateList : public QObject {
public:
    // `dialog` holds list view 1038 and the buttons; `host` is the window.
    TemplateList(ui::TemplateDialog& dialog, OperationHost& host);

    // Selected row's FingerID (-1: none) and row index; any thread. They
    // always name the highlighted row, however it got there (mouse, keyboard,
    // rows inserted or removed around it); -1 shows no highlight.
    std::atomic<int> nSelFingerID{-1};
    std::atomic<int> nSelItem{-1};

    // Rebuilds the list from the selected module (interface thread).
    void RefreshTemplateList();
    // Handlers of list 1038 and buttons 2012, 2013, 2018.
    void OnSelect();
    void OnDeleteOne();
    void OnEmpty();
    void OnTemplateCount();

    // Any thread (runs on the interface thread and waits).
    bool IsFingerIDListed(int fingerId) const;
    // Inserts a row at the position equal to the FingerID (at the end when the
    // list is shorter).
    void InsertFingerID(int fingerId);
    int RowCount() const;
    std::vector<int> FingerIDs() const; // row texts as numbers, in row order
    // Removes the highlight and the selection (any thread).
    void ClearSelection();
    // Deletes every row (any thread).
    void ClearRows();

private:
    void AddRow(int row, int fingerId);

    ui::TemplateDialog& dialog_;
    OperationHost& host_;
};

// Creates the window's template list, attaches its handlers and gives the
// device component its hooks.
TemplateList& AttachTemplateList(ui::TemplateDialog& dialog, OperationHost& host,
                                 device::DeviceListHooks& hooks);

} // namespace dactyl::ops
