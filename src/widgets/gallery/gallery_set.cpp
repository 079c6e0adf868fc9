#include "gallery/gallery_set.h"

#include "app/ui_language.h"
#include "platform/paths.h"
#include "ui/data_exchange.h"
#include "ui/prompts.h"
#include "ui/ui_bridge.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLineEdit>
#include <QMimeData>
#include <QUrl>
#include <mutex>

namespace dactyl::gallery {

namespace {

using K = ui::ControlKind;

// Captions are Chinese only: the dialog does not follow the interface language.
const ui::ControlEntry kGallerySetControls[] = {
    {ui::kStaticId, K::Label, "图库路径:", 10, 12, 44, 10},
    {1058, K::Edit, "", 56, 10, 170, 12},
    {2001, K::Button, "...", 230, 10, 22, 12},
    {ui::kStaticId, K::Label, "手指编号长度", 10, 32, 110, 10},
    {1061, K::Edit, "", 126, 30, 60, 12},
    {ui::kStaticId, K::Label, "手指录入起始编号", 10, 50, 110, 10},
    {1062, K::Edit, "", 126, 48, 60, 12},
    {ui::kStaticId, K::Label, "手指录入终止编号", 10, 68, 110, 10},
    {1063, K::Edit, "", 126, 66, 60, 12},
    {ui::kStaticId, K::Label, "手指录入有效个数限制", 10, 86, 110, 10},
    {1144, K::Edit, "", 126, 84, 60, 12},
    {ui::kStaticId, K::Label, "手指搜索起始编号", 10, 104, 110, 10},
    {1090, K::Edit, "", 126, 102, 60, 12},
    {ui::kStaticId, K::Label, "手指搜索终止编号", 10, 122, 110, 10},
    {1091, K::Edit, "", 126, 120, 60, 12},
    {ui::kStaticId, K::Label, "指纹图像宽度", 10, 140, 110, 10},
    {1092, K::Edit, "", 126, 138, 60, 12},
    {ui::kStaticId, K::Label, "指纹图像高度", 10, 158, 110, 10},
    {1093, K::Edit, "", 126, 156, 60, 12},
    {ui::kStaticId, K::Label, "搜索最大手指个数", 10, 176, 110, 10},
    {1094, K::Edit, "", 126, 174, 60, 12},
    {ui::kStaticId, K::Label, "录入最多手指个数", 10, 194, 110, 10},
    {1096, K::Edit, "", 126, 192, 60, 12},
    {1, K::Button, "确定", 60, 236, 60, 16, ui::DefaultButton},
    {2, K::Button, "取消", 144, 236, 60, 16},
};
const ui::DialogLayout kGallerySetDialog{"自动跑库-图库参数设置", 264, 263, "宋体", 9,
                                         kGallerySetControls};

std::mutex& confirmedMutex() {
    static std::mutex m;
    return m;
}
galleryrun::GalleryParameters& confirmed() {
    static galleryrun::GalleryParameters parameters;
    return parameters;
}

QString fromUtf8(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace

CDlgGallergSet::CDlgGallergSet(std::string typeConfigPath, QWidget* parent)
    : ui::TemplateDialog(kGallerySetDialog, parent), typeConfigPath_(std::move(typeConfigPath)),
      values_(galleryrun::LoadGalleryParameters(typeConfigPath_)) {
    setAcceptDrops(true);
    Exchange(false);
    onClicked(2001, [this] { OnBrowse(); });
    onClicked(1, [this] { OnOK(); });
    onClicked(2, [this] { reject(); });
}

bool CDlgGallergSet::Exchange(bool take) {
    ui::DataExchange dx(*this, take ? ui::DataExchange::Take : ui::DataExchange::Push);
    QString folder = fromUtf8(values_.strBmpDir);
    dx.text(1058, folder);
    dx.signedNumber(1061, values_.nFgNLen);
    dx.signedNumber(1062, values_.nFgN_Enroll_Beg);
    dx.signedNumber(1063, values_.nFgN_Enroll_End);
    dx.signedNumber(1144, values_.nFgN_Enroll_ValidNum);
    dx.signedNumber(1090, values_.nFgN_Search_Beg);
    dx.signedNumber(1091, values_.nFgN_Search_End);
    dx.signedNumber(1092, values_.nFg_W);
    dx.signedNumber(1093, values_.nFg_H);
    dx.signedNumber(1094, values_.nFg_Search_MaxNum);
    dx.signedNumber(1096, values_.nFg_Enroll_MaxNum);
    if (take && dx.ok())
        values_.strBmpDir = folder.toStdString();
    return dx.ok();
}

void CDlgGallergSet::OnBrowse() {
    const bool chinese = app::IsChineseInterface();
    auto* box = controlAs<QLineEdit>(1058);
    const QString chosen = ui::prompts().browseFolder(
        chinese ? QStringLiteral("浏览文件夹") : QStringLiteral("Browse folder"),
        chinese ? QStringLiteral("请选择一个文件夹") : QStringLiteral("Please select a folder"),
        box->text());
    if (!chosen.isEmpty())
        box->setText(chosen);
}

void CDlgGallergSet::OnOK() {
    const galleryrun::GalleryParameters before = values_;
    // A refused box keeps the dialog open with that box focused; nothing of
    // what was typed is taken or saved.
    if (!Exchange(true)) {
        values_ = before;
        return;
    }
    const std::string problem = galleryrun::ValidateGalleryParameters(values_);
    if (!problem.empty()) {
        values_ = before;
        ui::prompts().message(fromUtf8(problem));
        return;
    }
    // Write failures go unnoticed: the values are used all the same.
    galleryrun::SaveGalleryParameters(typeConfigPath_, values_);
    accept();
}

void CDlgGallergSet::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void CDlgGallergSet::dropEvent(QDropEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    if (!urls.isEmpty() && urls.first().isLocalFile() &&
        DropPath(urls.first().toLocalFile(), event->position().toPoint()))
        event->acceptProposedAction();
}

bool CDlgGallergSet::DropPath(const QString& path, const QPoint& at) {
    QWidget* box = control(1058);
    if (!box || !box->rect().contains(box->mapFrom(this, at)))
        return false;
    const QFileInfo info(path);
    const QString folder = info.isDir() ? path : info.absolutePath();
    static_cast<QLineEdit*>(box)->setText(QDir::toNativeSeparators(folder));
    return true;
}

std::optional<galleryrun::GalleryParameters> CDlgGallergSet::Ask(QWidget* parent) {
    return ui::callOnInterfaceThread([&]() -> std::optional<galleryrun::GalleryParameters> {
        CDlgGallergSet dialog(platform::joinPath(platform::programFolder(), "TypeConfig.dll"),
                              parent);
        if (ui::prompts().runDialog(dialog) != QDialog::Accepted)
            return std::nullopt;
        return dialog.values();
    });
}

galleryrun::GalleryParameters ConfirmedGalleryParameters() {
    std::lock_guard lock(confirmedMutex());
    return confirmed();
}

void SetConfirmedGalleryParameters(const galleryrun::GalleryParameters& parameters) {
    std::lock_guard lock(confirmedMutex());
    confirmed() = parameters;
}

} // namespace dactyl::gallery
