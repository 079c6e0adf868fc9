#pragma once
// Match (2008: the live finger against the selected template) and search
// (2009 once, 2010 continuously with per-finger counting, hit statistics,
// the false-accept / false-reject records and the expected-FingerID check).
#include "app/settings.h"
#include "ops/search_hits.h"
#include "ui/template_dialog.h"

#include <QObject>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace dactyl::ops {

class Operation;
class OperationHost;
class TemplateList;

// Statistics of the searches; they live for the whole program run.
struct SearchState {
    std::atomic<int> nAll{0};             // searches counted since the counter was reset
    std::atomic<int> nSucc{0};            // successful ones among them
    std::atomic<int> nFingerSearchCnt{0}; // searches of the current finger
    std::atomic<int> nSearchCntLimit{10}; // searches per finger
    std::atomic<int> nExpectFingerID{-1}; // finger under a false-reject test

    // The line describing the last search (UTF-8), read by the records.
    std::string SearchResult() const;
    void SetSearchResult(std::string text);

private:
    mutable std::mutex mutex_;
    std::string strSearchResult_;
};
SearchState& Searches();

// "连续搜索计数设置": the searches per finger and the count so far.
class CDlgSCntEx : public ui::TemplateDialog {
public:
    CDlgSCntEx(unsigned limit, int count, QWidget* parent = nullptr);
    unsigned limit() const { return limit_; }
    int count() const { return count_; }

    struct Values {
        unsigned limit = 10;
        int count = 0;
    };
    // Modal on the interface thread; nullopt when cancelled.
    static std::optional<Values> Ask(QWidget* parent, unsigned limit, int count);

private:
    void OnReset();
    void OnOK();
    unsigned limit_;
    int count_;
};

// What one search or match run uses, copied when its button was pressed.
struct SearchSettings {
    app::SensorOptions options;
    int enrollMode = 0;
    bool showImage = true;
    bool falseAcceptCheck = false;
    bool falseRejectCheck = false;
    bool runOnce = true;
    app::TempPaths tempPaths;
    // The window's template list (read through the worker context); null: none.
    TemplateList* list = nullptr;
    int fingerId = -1; // match: the template selected when 2008 was pressed
};

void MatchWorker(Operation& op, const SearchSettings& settings);
void SearchWorker(Operation& op, const SearchSettings& settings);

// "当前采集：%d / %d\r\n总  计：nAll=%d, nSucc=%d\r\n识别率: %0.6f%%"
QString SearchStatisticsText(int fingerCount, int limit, int all, int succ);

class MatchSearch : public QObject {
public:
    // `dialog` holds the buttons; `host` is the window; `list` its template list.
    MatchSearch(ui::TemplateDialog& dialog, OperationHost& host, TemplateList& list);

    void OnMatch();              // 2008
    void OnSearch(bool runOnce); // 2009, 2010

    // Starts the module-driven identification instead of 2009 in the
    // automatic mode; unset: the ordinary search runs.
    std::function<void()> startAutoIdentify;

private:
    SearchSettings TakeSettings(bool runOnce) const;
    ui::TemplateDialog& dialog_;
    OperationHost& host_;
    TemplateList& list_;
};

// Creates the window's match and search component and attaches 2008-2010.
MatchSearch& AttachMatchSearch(ui::TemplateDialog& dialog, OperationHost& host, TemplateList& list);

} // namespace dactyl::ops
