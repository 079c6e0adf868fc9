/*
 * PictureBox holds one image and paints it centred. It is scaled down with its aspect ratio kept
 * when it is too big, and drawn at its own size when it already fits. A null image paints nothing.
 */
#include "ui/picture_box.h"

#include <QPainter>

namespace dactyl::ui {

PictureBox::PictureBox(QWidget* parent) : QWidget(parent) {}

void PictureBox::setImage(const QImage& image) {
    image_ = image;
    update();
}

void PictureBox::paintEvent(QPaintEvent*) {
    if (image_.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Example: a 200x100 image in a 100x100 box scales to 100x50 and is drawn from (0, 25).
    QSize size = image_.size().scaled(this->size(), Qt::KeepAspectRatio);
    if (image_.width() <= width() && image_.height() <= height())
        size = image_.size(); // small images keep their pixels
    const QRect target(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
    painter.drawImage(target, image_);
}

} // namespace dactyl::ui
