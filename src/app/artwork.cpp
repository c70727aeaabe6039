#include "app/artwork.h"

// The pictures live in a static library: their resource must be registered by hand.
static void registerArtwork() {
    static const bool done = [] {
        Q_INIT_RESOURCE(artwork);
        return true;
    }();
    (void)done;
}

namespace tq {

QIcon programIcon() {
    registerArtwork();
    QIcon icon;
    for (int size : {16, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/thornquill/icon_%1.png").arg(size), QSize(size, size));
    return icon;
}

QPixmap blockingOnPicture() {
    registerArtwork();
    return QPixmap(QStringLiteral(":/thornquill/blocking_on.png"));
}
QPixmap blockingOffPicture() {
    registerArtwork();
    return QPixmap(QStringLiteral(":/thornquill/blocking_off.png"));
}
QPixmap noticePicture() {
    registerArtwork();
    return QPixmap(QStringLiteral(":/thornquill/notice.png"));
}

} // namespace tq
