#pragma once
// The bitmap area of a dialog: shows an image scaled to fit, centred, keeping
// its aspect ratio.
#include <QImage>
#include <QWidget>

namespace dactyl::ui {

class PictureBox : public QWidget {
    Q_OBJECT
public:
    explicit PictureBox(QWidget* parent = nullptr);
    void setImage(const QImage& image);
    const QImage& image() const { return image_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage image_;
};

} // namespace dactyl::ui
