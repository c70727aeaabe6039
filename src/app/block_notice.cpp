/*
 * Builds a small window with a picture on the left and a wrapped text beside it, laid out once in
 * the constructor. Each call of showNotice then replaces the text and refits the height, for which
 * the constructor's height is kept as the lower bound.
 */
#include "app/block_notice.h"

#include "app/artwork.h"
#include "ui/twips.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>

#include <algorithm>

namespace tq {

BlockNotice::BlockNotice(const QIcon& icon, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName(QStringLiteral("BlockNotice"));
    setWindowTitle(QStringLiteral("Thornquill IP Block Notification"));
    setWindowIcon(icon);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    pal.setColor(QPalette::WindowText, Qt::black);
    setPalette(pal);

    const double dpi = logicalDpiX();
    // At 96 dpi a pixel is 15 twips, so 4695 by 870 becomes 313 by 58 pixels. The margin is then
    // (58 - 41) / 2 = 8, and the text starts at 57 and is 248 wide.
    const int w = twipsToPixels(4695, dpi);
    const int h = twipsToPixels(870, dpi);
    setFixedSize(w, h);

    auto* picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("noticePicture"));
    picture->setPixmap(noticePicture());
    const int margin = (h - 41) / 2;
    picture->setGeometry(margin, margin, 41, 41);

    textLabel_ = new QLabel(this);
    textLabel_->setObjectName(QStringLiteral("noticeText"));
    textLabel_->setAutoFillBackground(true);
    textLabel_->setPalette(pal);
    textLabel_->setWordWrap(true);
    textLabel_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    const int left = margin * 2 + 41;
    // A margin on the right as on the left of the picture, so no text touches the edge.
    textLabel_->setGeometry(left, 0, w - left - margin, h);
    laidOutHeight_ = h;

    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(w / 2, h / 2));
    }
}

void BlockNotice::showNotice(const QString& text) {
    text_ = text;
    // Line ends at the tail would count as blank lines in the height; noticeText() still returns
    // them.
    QString shown = text;
    while (shown.endsWith(u'\n') || shown.endsWith(u'\r')) shown.chop(1);
    textLabel_->setText(shown);
    // A long range name wraps; the window grows down until every line shows.
    const int need = textLabel_->heightForWidth(textLabel_->width()) + 4;
    // With the laid-out height as the floor, a short notice after a long one shrinks the window
    // back.
    const int h = std::max(laidOutHeight_, need);
    if (h != height()) {
        setFixedSize(width(), h);
        textLabel_->resize(textLabel_->width(), h);
    }
    show();
}

} // namespace tq
