#pragma once

#include <QIcon>
#include <QPixmap>

namespace tq {

// Our own pictures, kept as PNG files in the program's resources.
QIcon programIcon();
QPixmap blockingOnPicture();   // 105 x 45, the blocking picture while blocking is on
QPixmap blockingOffPicture();  // 105 x 45, the blocking picture while blocking is off
QPixmap noticePicture();       // 41 x 41, the block notice window

} // namespace tq
