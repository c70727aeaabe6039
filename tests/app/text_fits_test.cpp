// Every visible label, button, frame title and window title of every window, dialog
// and menu state fits its control: no text wider or taller (by its font's metrics)
// than the part of the control that shows. Run at the desktop's dpi, and again at
// 144 dpi in a child process.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>

#include "widgets/twips_fit.h"
#include "window_gallery.h"

namespace {

// The part of w that shows: its rectangle clipped by every parent up to the window.
QSize shownSize(const QWidget* w, const QWidget* window) {
    // Starts in w's own coordinates. Each step first moves the rectangle into the parent's
    // coordinates and then clips it there; clipping before the move would compare two different
    // origins. A widget 100 wide at x 80 in a parent 150 wide becomes 80..179, is clipped to
    // 80..149 and shows 70.
    QRect r = w->rect();
    for (const QWidget* x = w; x != window && x->parentWidget(); x = x->parentWidget()) {
        r.translate(x->pos());
        r &= x->parentWidget()->rect();
    }
    // Disjoint rectangles intersect to an empty one, so a widget wholly outside a parent has size
    // 0x0 and its text is reported as cut.
    return r.size();
}

// A widget without an object name is given by its class name, so the failure message still points
// at something.
QString describe(const QWidget* w, const QString& text, QSize need, QSize have) {
    return QStringLiteral("%1 \"%2\": needs %3x%4, shows %5x%6")
        .arg(w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName(), text)
        .arg(need.width())
        .arg(need.height())
        .arg(have.width())
        .arg(have.height());
}

// Returns one line per text that needs more room than shows; an empty list means that the window
// passes. Sizes come from font metrics and widget geometry, not from painted pixels.
QStringList cutTexts(QWidget* window) {
    QStringList problems;
    const auto check = [&](const QWidget* w, const QString& text, QSize need, QSize have) {
        // One pixel of rounding is no cut.
        if (need.width() > have.width() + 1 || need.height() > have.height() + 1)
            problems << describe(w, text, need, have);
    };
    // The title is measured in the window's font plus a fixed allowance. Both heights are passed
    // as 0, so width alone decides.
    if (!qobject_cast<QMenu*>(window) && !window->windowTitle().isEmpty()) {
        const int need = QFontMetrics(window->font()).horizontalAdvance(window->windowTitle()) + tq::kTitleChrome;
        check(window, window->windowTitle(), QSize(need, 0), QSize(window->width(), 0));
    }
    // The search is recursive, so controls nested in frames and pages are reached too.
    for (QWidget* w : window->findChildren<QWidget*>()) {
        // isVisibleTo asks whether w would show if the window did, so hidden pages are skipped
        // while the window itself need not be on screen. Menus are popups with a rectangle of
        // their own, so clipping them to a parent would mean nothing.
        if (!w->isVisibleTo(window) || qobject_cast<QMenu*>(w)) continue;
        const QSize shown = shownSize(w, window);
        const QFontMetrics fm(w->font());
        const QStyle* style = w->style();
        if (const auto* l = qobject_cast<const QLabel*>(w)) {
            if (l->text().isEmpty()) continue;
            // What frame and margins take from the label is taken from the shown size as well: a
            // label 100 wide with a contents width of 96, of which 70 shows, leaves 66 for text.
            const int chromeX = l->width() - l->contentsRect().width(), chromeY = l->height() - l->contentsRect().height();
            const QSize have(shown.width() - chromeX, shown.height() - chromeY);
            if (l->wordWrap()) {
                // Wrapped text can be cut in two ways: one word is wider than the label, or the
                // lines together are too high. The widest word and the wrapped height are
                // therefore measured apart.
                int widest = 0;
                for (const QString& word : l->text().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
                    widest = std::max(widest, fm.horizontalAdvance(word));
                // The text wraps at the label's full contents width, as it is laid out, even if a
                // parent hides part of it. The height of 100000 only keeps the layout from running
                // out of room.
                const QRect lines = fm.boundingRect(QRect(0, 0, l->contentsRect().width(), 100000), Qt::TextWordWrap,
                                                    l->text());
                check(w, l->text(), QSize(widest, lines.height()), have);
            } else {
                // A label with a buddy shows its access key underlined, without the '&'.
                check(w, l->text(), fm.size(l->buddy() ? static_cast<int>(Qt::TextShowMnemonic) : 0, l->text()), have);
            }
        } else if (const auto* b = qobject_cast<const QPushButton*>(w)) {
            // This branch must stand before the one for QAbstractButton, which a push button also
            // is; there it would be measured with an indicator.
            if (b->text().isEmpty()) continue;
            const QString text = QString(b->text()).remove(u'&');
            // The metric is doubled to leave a margin on both sides of the text.
            const int margin = 2 * style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, b);
            if (b->property(tq::kWrapsText).toBool()) {
                int widest = 0;
                for (const QString& word : text.split(u' ', Qt::SkipEmptyParts))
                    widest = std::max(widest, fm.horizontalAdvance(word));
                // Lines break at the width between the margins, the same margin that is added back
                // to the widest word below.
                const QRect lines =
                    fm.boundingRect(QRect(0, 0, b->width() - margin, 100000), Qt::TextWordWrap, text);
                check(w, text, QSize(widest + margin, lines.height()), shown);
            } else {
                check(w, text, QSize(fm.horizontalAdvance(text) + margin, fm.height()), shown);
            }
        } else if (const auto* box = qobject_cast<const QAbstractButton*>(w)) {
            if (box->text().isEmpty()) continue;
            const QString text = QString(box->text()).remove(u'&');
            // Check boxes and radio buttons spend width on the indicator and its gap before the
            // text starts: 13 + 6 + a text of 80 needs 99.
            const int indicator = style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, box) +
                                  style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, box);
            check(w, text, QSize(indicator + fm.horizontalAdvance(text), fm.height()), shown);
        } else if (const auto* g = qobject_cast<const QGroupBox*>(w)) {
            if (g->title().isEmpty()) continue;
            // Two average characters are added to the title's width as an allowance for the frame.
            check(w, g->title(), QSize(fm.horizontalAdvance(g->title()) + 2 * fm.averageCharWidth(), fm.height()), shown);
        }
    }
    return problems;
}

} // namespace

TEST(TextFits, EveryTextOfEveryWindowShowsWhole) {
    QTemporaryDir dir;
    int windows = 0, dpi = 0;
    tq::WindowGallery gallery(dir.path());
    gallery.visitAll([&](const QString& name, QWidget* window) {
        ++windows;
        // Qt scales a higher dpi by the device pixel ratio: the effective dpi is their product.
        dpi = static_cast<int>(std::lround(window->logicalDpiX() * window->devicePixelRatioF()));
        const QStringList problems = cutTexts(window);
        // EXPECT lets the walk go on, so one run lists the problems of all visited windows.
        EXPECT_TRUE(problems.isEmpty()) << name.toStdString() << " at " << dpi << " dpi:\n  "
                                        << problems.join(QStringLiteral("\n  ")).toStdString();
    });
    // Without a lower bound, a gallery that visits nothing would pass.
    EXPECT_GE(windows, 20) << "the gallery shows every window";
    // The 144 dpi test searches the child's output for this line, so its wording is shared between
    // the two tests.
    std::printf("walked %d windows at %d dpi\n", windows, dpi);
}

TEST(TextFits, AlsoAt144Dpi) {
    // Stops recursion: a child that ran this test too would start a child of its own.
    if (qEnvironmentVariableIsSet("TQ_FITS_CHILD")) GTEST_SKIP() << "the child runs the walk itself";
    QProcess child;
    // The font dpi is read as the application starts, so another value needs a new process. The
    // inherited environment is kept, so that the child still finds its libraries.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QT_FONT_DPI"), QStringLiteral("144"));
    env.insert(QStringLiteral("TQ_FITS_CHILD"), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    // Merged channels put error output into the text shown on failure as well.
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=TextFits.EveryTextOfEveryWindowShowsWhole")});
    ASSERT_TRUE(child.waitForFinished(300000));
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    // Exit code 0 alone would also come from a walk at another dpi; the printed line proves that
    // the setting took effect.
    EXPECT_TRUE(output.contains("at 144 dpi")) << output.toStdString();
}
