// Draws the program's pictures (icon, blocking on/off, block notice) into PNG files.
// Run once when the artwork changes; the PNG files are kept in data/art/.
//   tq_draw_artwork OUTPUT_FOLDER
#include <QApplication>
#include <QDir>
#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace {

// The outline runs clockwise from the top centre over the right shoulder, at 12% of the height, to
// the point at the bottom and back up. The left half mirrors the right: control points at 0.72,
// 0.88 and 0.78 of the width answer to 0.28, 0.12 and 0.22. Change both sides together or the
// shield goes lopsided.
QPainterPath shieldPath(const QRectF& r) {
    QPainterPath p;
    const double w = r.width(), h = r.height();
    p.moveTo(r.left() + w * 0.5, r.top());
    p.cubicTo(r.left() + w * 0.72, r.top() + h * 0.10, r.left() + w * 0.88, r.top() + h * 0.12, r.right(),
              r.top() + h * 0.12);
    p.cubicTo(r.right(), r.top() + h * 0.62, r.left() + w * 0.78, r.top() + h * 0.86, r.left() + w * 0.5, r.bottom());
    p.cubicTo(r.left() + w * 0.22, r.top() + h * 0.86, r.left(), r.top() + h * 0.62, r.left(), r.top() + h * 0.12);
    p.cubicTo(r.left() + w * 0.12, r.top() + h * 0.12, r.left() + w * 0.28, r.top() + h * 0.10, r.left() + w * 0.5,
              r.top());
    p.closeSubpath();
    return p;
}

// A shield with a quill-like thorn across it: the program's mark.
void drawMark(QPainter& g, const QRectF& r, const QColor& top, const QColor& bottom,
              const QColor& thornColor = Qt::white) {
    // The save and restore pair gives callers their own pen and brush back after the mark is
    // drawn.
    g.save();
    const QPainterPath shield = shieldPath(r);
    QLinearGradient fill(r.topLeft(), r.bottomLeft());
    fill.setColorAt(0, top);
    fill.setColorAt(1, bottom);
    // The outline scales with the mark but stays at least one pixel wide: the 16-pixel icon has a
    // mark 14 wide, where 14/24 would give about 0.6, while the 256-pixel icon gets 224/24, about
    // 9.3.
    g.setPen(QPen(bottom.darker(160), qMax(1.0, r.width() / 24)));
    g.setBrush(fill);
    g.drawPath(shield);
    // The thorn: a slim curved blade from upper right to lower left.
    QPainterPath thorn;
    const double w = r.width(), h = r.height();
    thorn.moveTo(r.left() + w * 0.74, r.top() + h * 0.22);
    thorn.cubicTo(r.left() + w * 0.62, r.top() + h * 0.42, r.left() + w * 0.46, r.top() + h * 0.62,
                  r.left() + w * 0.30, r.top() + h * 0.80);
    thorn.cubicTo(r.left() + w * 0.40, r.top() + h * 0.58, r.left() + w * 0.54, r.top() + h * 0.40,
                  r.left() + w * 0.74, r.top() + h * 0.22);
    g.setPen(QPen(thornColor, qMax(1.0, r.width() / 16), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    g.setBrush(thornColor);
    g.drawPath(thorn);
    g.restore();
}

QImage icon(int size) {
    // A QImage made from a size starts with undefined pixels, so it must be cleared before
    // painting; the area round the shield stays transparent.
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter g(&img);
    g.setRenderHint(QPainter::Antialiasing);
    // Margins are in sixteenths of the size, so the icons keep the same proportions. For size 32,
    // m is 2 and the mark is 28 wide and 28.8 high, starting at (2, 1.2).
    const double m = size / 16.0;
    drawMark(g, QRectF(m, m * 0.6, size - 2 * m, size - 1.6 * m), QColor(46, 139, 87), QColor(20, 82, 52));
    return img;
}

QImage status(bool on) {
    QImage img(105, 45, QImage::Format_ARGB32_Premultiplied);
    QPainter g(&img);
    g.setRenderHint(QPainter::Antialiasing);
    QLinearGradient bg(0, 0, 0, 45);
    if (on) {
        bg.setColorAt(0, QColor(58, 160, 98));
        bg.setColorAt(1, QColor(24, 96, 58));
    } else {
        bg.setColorAt(0, QColor(196, 72, 60));
        bg.setColorAt(1, QColor(128, 34, 28));
    }
    // The opaque gradient covers the whole image, which is why no fill comes before it.
    g.fillRect(img.rect(), bg);
    drawMark(g, QRectF(5, 5, 30, 35), on ? QColor(235, 248, 238) : QColor(250, 232, 228),
             on ? QColor(170, 214, 184) : QColor(222, 170, 162), on ? QColor(24, 96, 58) : QColor(128, 34, 28));
    // Sizes are in pixels, not points, so the lettering fits its fixed boxes at whatever dpi the
    // tool runs.
    QFont small(QStringLiteral("DejaVu Sans"));
    small.setPixelSize(10);
    small.setBold(true);
    QFont big = small;
    big.setPixelSize(19);
    g.setPen(QColor(255, 255, 255, 215));
    g.setFont(small);
    g.drawText(QRectF(40, 4, 62, 13), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("BLOCKING"));
    g.setPen(Qt::white);
    g.setFont(big);
    g.drawText(QRectF(40, 17, 62, 24), Qt::AlignLeft | Qt::AlignVCenter, on ? QStringLiteral("ON") : QStringLiteral("OFF"));
    g.setPen(QColor(0, 0, 0, 60));
    g.setBrush(Qt::NoBrush);
    // The half-pixel offset centres the one-pixel pen on the outermost pixels, 0 to 104 across and
    // 0 to 44 down, so the frame stays sharp under antialiasing.
    g.drawRect(QRectF(0.5, 0.5, 104, 44));
    return img;
}

QImage notice() {
    QImage img(41, 41, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::white);
    QPainter g(&img);
    g.setRenderHint(QPainter::Antialiasing);
    drawMark(g, QRectF(4, 2, 33, 37), QColor(214, 74, 60), QColor(140, 30, 24));
    // A small "stop" bar over the thorn's tip.
    g.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap));
    g.drawLine(QPointF(12, 13), QPointF(29, 13));
    return img;
}

} // namespace

int main(int argc, char** argv) {
    // Drawing text needs Qt's font system, which requires the application object to exist first.
    QApplication app(argc, argv);
    const QDir out(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("."));
    bool ok = true;
    // Saving stands before "&& ok" so that a failed picture does not stop the later ones from
    // being written; the exit code still turns to 1. The output folder is not created here, so a
    // missing one makes the saves fail.
    for (int size : {16, 32, 48, 64, 128, 256})
        ok = icon(size).save(out.filePath(QStringLiteral("icon_%1.png").arg(size))) && ok;
    ok = status(true).save(out.filePath(QStringLiteral("blocking_on.png"))) && ok;
    ok = status(false).save(out.filePath(QStringLiteral("blocking_off.png"))) && ok;
    ok = notice().save(out.filePath(QStringLiteral("notice.png"))) && ok;
    return ok ? 0 : 1;
}
