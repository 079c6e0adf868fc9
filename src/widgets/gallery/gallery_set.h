#pragma once
// CDlgGallergSet (dialog 145, button 1095): the gallery parameters, kept in
// section GallerySet of TypeConfig.dll. Confirming it hands the values to the
// gallery runs and enables buttons 1086 and 2029.
#include "galleryrun/gallery_run.h"
#include "ui/template_dialog.h"

#include <optional>
#include <string>

class QDragEnterEvent;
class QDropEvent;
class QPoint;

namespace dactyl::gallery {

class CDlgGallergSet : public ui::TemplateDialog {
public:
    // Reads the values from "<program folder>/TypeConfig.dll".
    explicit CDlgGallergSet(std::string typeConfigPath, QWidget* parent = nullptr);
    const galleryrun::GalleryParameters& values() const { return values_; }

    // Opens the dialog modally; the confirmed values, or nullopt for Cancel.
    static std::optional<galleryrun::GalleryParameters> Ask(QWidget* parent);

    // A path dropped at `at` (dialog coordinates): on the folder box it becomes
    // the folder, reduced to its parent when it is not a folder. False elsewhere.
    bool DropPath(const QString& path, const QPoint& at);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // False when a typed value was refused (its box then has the focus).
    bool Exchange(bool take);
    void OnBrowse();
    void OnOK();

    std::string typeConfigPath_;
    galleryrun::GalleryParameters values_;
};

// The gallery parameters of the last confirmation (process-wide; any thread).
galleryrun::GalleryParameters ConfirmedGalleryParameters();
void SetConfirmedGalleryParameters(const galleryrun::GalleryParameters& parameters);

} // namespace dactyl::gallery
