#include "app/builtin_art.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace dactyl::app {

namespace {

// Concentric ridges around a core, a simple stand-in for a fingerprint.
void drawRidges(QPainter& painter, QPointF centre, double scale, const QColor& colour) {
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(colour, std::max(1.0, 3.0 * scale));
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    for (int ring = 1; ring <= 9; ++ring) {
        const double rx = ring * 9.0 * scale, ry = ring * 11.0 * scale;
        const QRectF box(centre.x() - rx, centre.y() - ry, 2 * rx, 2 * ry);
        // Open at the bottom, like the loops of a print.
        painter.drawArc(box, (200 + ring * 4) * 16, (140 - ring * 8 + 180) * 16);
    }
}

} // namespace

QImage BuiltInLogo() {
    QImage image(256, 288, QImage::Format_RGB32);
    image.fill(QColor(236, 240, 246));
    QPainter painter(&image);
    drawRidges(painter, QPointF(128, 122), 1.0, QColor(40, 70, 140));
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(28);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(QColor(30, 40, 80));
    painter.drawText(QRect(0, 230, 256, 36), Qt::AlignCenter, QStringLiteral("Dactyl"));
    return image;
}

QIcon ApplicationIcon() {
    QIcon icon;
    for (int size : {16, 32, 48}) {
        QPixmap pixmap(size, size);
        pixmap.fill(QColor(40, 70, 140));
        QPainter painter(&pixmap);
        drawRidges(painter, QPointF(size / 2.0, size / 2.0), size / 110.0, Qt::white);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace dactyl::app
