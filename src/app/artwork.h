#pragma once

#include <QIcon>
#include <QPixmap>

namespace tq {

// Our own pictures, kept as PNG files in the program's resources.
QIcon programIcon();
QPixmap blockingOnPicture();   // 105 x 45, Picture8
QPixmap blockingOffPicture();  // 105 x 45, Picture10
QPixmap noticePicture();       // 41 x 41, the block notice window

} // namespace tq
