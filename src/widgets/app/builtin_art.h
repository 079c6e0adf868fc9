#pragma once
// Pictures built into the program: the logo shown when Logo.bmp is missing
// and the application icon.
#include <QIcon>
#include <QImage>

namespace dactyl::app {

QImage BuiltInLogo(); // 256 x 288
QIcon ApplicationIcon();

} // namespace dactyl::app
