#pragma once

// Header-only helpers shared by the window layers (app, manager, net): a window's
// twips geometry as a minimum that grows to the desktop's fonts. No library of its
// own: every layer that has Qt Widgets can include it.

#include <QAbstractButton>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOption>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tq {

// Pixels for a length in twips at the widget's logical dpi (1440 twips to the inch).
inline double twipsPerPixel(const QWidget* w) {
    const double dpi = w && w->logicalDpiX() > 0 ? w->logicalDpiX() : 96.0;
    return 1440.0 / dpi;
}

// A push button whose caption wraps onto more lines carries this property, true.
inline constexpr const char* kWrapsText = "tqWrapsText";

// Room for the window's icon and its close button beside a title.
inline constexpr int kTitleChrome = 56;

// The size a control's text needs with the control's own font and style, at the width
// it is given (which matters only for a label that wraps). A null size for controls
// without text.
inline QSize textNeed(const QWidget* w, int widthPx) {
    if (const auto* l = qobject_cast<const QLabel*>(w)) {
        if (l->text().isEmpty()) return {};
        if (l->wordWrap()) return QSize(0, l->heightForWidth(widthPx));
        return l->sizeHint();
    }
    if (const auto* b = qobject_cast<const QPushButton*>(w)) {
        if (b->text().isEmpty()) return {};
        const QFontMetrics fm(b->font());
        const int margin = b->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, b);
        const int frame = b->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, b);
        const int padX = 2 * (margin + frame), padY = 2 * frame + 2;
        const QString text = QString(b->text()).remove(u'&');
        if (b->property(kWrapsText).toBool()) {
            // A caption that wraps needs its widest word across and all its lines down.
            int widest = 0;
            for (const QString& word : text.split(u' ', Qt::SkipEmptyParts))
                widest = std::max(widest, fm.horizontalAdvance(word));
            const QRect lines = fm.boundingRect(QRect(0, 0, std::max(widthPx - padX, widest), 10000),
                                                Qt::AlignCenter | Qt::TextWordWrap, text);
            return QSize(widest + padX, lines.height() + padY);
        }
        return QSize(fm.horizontalAdvance(text) + padX, fm.height() + padY);
    }
    if (const auto* b = qobject_cast<const QAbstractButton*>(w)) return b->text().isEmpty() ? QSize() : b->sizeHint();
    if (const auto* g = qobject_cast<const QGroupBox*>(w)) {
        if (g->title().isEmpty()) return {};
        const QFontMetrics fm(g->font());
        return QSize(fm.horizontalAdvance(g->title()) + 2 * fm.averageCharWidth() + 8, fm.height());
    }
    if (const auto* e = qobject_cast<const QLineEdit*>(w)) {
        const QFontMetrics fm(e->font());
        return QSize(0, fm.height() + 2);
    }
    return {};
}

// A window laid out in twips, then grown as a whole, across and down, until every
// text fits: the window and its controls never get smaller than laid out, and keep
// their proportions.
class TwipsFit {
public:
    // The window's client size in twips.
    TwipsFit(QWidget* window, double widthTw, double heightTw) : window_(window), width_(widthTw), height_(heightTw) {}

    // A control at its laid-out place, in twips within its parent.
    void place(QWidget* w, double left, double top, double width, double height) {
        items_.push_back({w, left, top, width, height});
    }

    // Lays everything out and fixes the window's size. Call again after a text changed.
    void apply() {
        const double t = twipsPerPixel(window_);
        const auto px = [t](double tw) { return static_cast<int>(std::lround(tw / t)); };
        double sx = 1, sy = 1;
        const QFontMetrics titleFm(window_->font());
        if (!window_->windowTitle().isEmpty())
            sx = std::max(sx, (titleFm.horizontalAdvance(window_->windowTitle()) + kTitleChrome) / (width_ / t));
        for (const Item& i : items_) {
            const QSize need = textNeed(i.w, px(i.width));
            if (need.width() > 0) sx = std::max(sx, need.width() / (i.width / t));
        }
        sx = std::min(sx, 4.0);
        for (const Item& i : items_) {
            const QSize need = textNeed(i.w, px(i.width * sx));
            if (need.height() > 0) sy = std::max(sy, need.height() / (i.height / t));
        }
        sy = std::min(sy, 4.0);
        for (const Item& i : items_)
            i.w->setGeometry(px(i.left * sx), px(i.top * sy), px(i.width * sx), px(i.height * sy));
        window_->setFixedSize(px(width_ * sx), px(height_ * sy));
        scaleX_ = sx;
        scaleY_ = sy;
    }

    double scaleX() const { return scaleX_; }
    double scaleY() const { return scaleY_; }

private:
    struct Item {
        QWidget* w;
        double left, top, width, height;
    };
    QWidget* window_;
    double width_, height_;
    std::vector<Item> items_;
    double scaleX_ = 1, scaleY_ = 1;
};

} // namespace tq
