/*
 * Shows a small tool window with one address box and five buttons, and turns each click into
 * either a web page or a command in a terminal. The constructor places the widgets in twips, has
 * the fitter settle the geometry, and then connects the buttons. The click handlers read the
 * address box at that moment, so a click acts on whatever text stands there. Lookups leave through
 * the shell object; ping and trace route go through runToolInTerminal, and only a missing terminal
 * is reported back.
 */
#include "net/form3.h"

#include <QFrame>
#include <QLineEdit>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QStylePainter>

#include "widgets/twips_fit.h"

namespace tq::net {

namespace {

// The whois buttons are narrow and two lines high: their captions wrap
// instead of being cut off at both ends.
class WrappingButton final : public QPushButton {
public:
    using QPushButton::QPushButton;

protected:
    // Paints in two passes: the style draws the button without its caption, then the caption is
    // drawn word-wrapped over the contents area. The text must be copied before it is cleared, and
    // cleared before drawControl, or it would show twice, once unwrapped.
    void paintEvent(QPaintEvent*) override {
        QStylePainter painter(this);
        QStyleOptionButton option;
        initStyleOption(&option);
        const QString caption = option.text;
        option.text.clear();
        painter.drawControl(QStyle::CE_PushButton, option);
        const QRect area = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
        painter.drawItemText(area, Qt::AlignCenter | Qt::TextWordWrap, option.palette, isEnabled(), caption,
                             QPalette::ButtonText);
    }
};

// Positions count from the parent's corner, not the window's: the last whois button ends at 1980 +
// 915 = 2895 twips, inside the frame's 2955. The parent owns the button and deletes it.
QPushButton* button(TwipsFit& fit, QWidget* parent, const QString& text, int left, int top, int width, int height) {
    auto* b = new WrappingButton(text, parent);
    b->setProperty(kWrapsText, true);
    fit.place(b, left, top, width, height);
    b->setAutoDefault(false);
    return b;
}

} // namespace

// The shell, desktop and boxes are kept by reference, so they must outlive the window; the sites
// are moved in and owned.
Form3::Form3(modMisc& shell, Desktop& desktop, MessageBoxes& boxes, WebSites sites, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      shell_(shell), desktop_(desktop), boxes_(boxes), sites_(std::move(sites)) {
    setObjectName(QStringLiteral("Form3"));
    setWindowTitle(QStringLiteral("IPTools"));
    // The design's places in twips; the window grows where its captions need more room.
    TwipsFit fit(this, 3075, 1395);

    Text1 = new QLineEdit(sampleAddress(), this);
    Text1->setObjectName(QStringLiteral("Text1"));
    Text1->setAlignment(Qt::AlignCenter);
    fit.place(Text1, 60, 60, 2955, 285);

    Picture1 = new QFrame(this);
    Picture1->setObjectName(QStringLiteral("Picture1"));
    fit.place(Picture1, 60, 420, 2955, 915);

    Command2 = button(fit, Picture1, QStringLiteral("Trace Route"), 0, 0, 1455, 315);
    Command3 = button(fit, Picture1, QStringLiteral("Ping"), 1500, 0, 1395, 315);
    Command1 = button(fit, Picture1, QStringLiteral("WhoIs ARIN"), 0, 360, 915, 495);
    Command4 = button(fit, Picture1, QStringLiteral("WhoIs RIPE"), 960, 360, 975, 495);
    Command5 = button(fit, Picture1, QStringLiteral("WhoIs APNIC"), 1980, 360, 915, 495);
    // Runs after the last place call, so every caption is known when the growth is worked out; the
    // scales are read only afterwards.
    fit.apply();
    scaleX_ = fit.scaleX();
    scaleY_ = fit.scaleY();

    connect(Command1, &QPushButton::clicked, this, [this] { whois(Registry::Arin, sites_.whoisArin); });
    connect(Command4, &QPushButton::clicked, this, [this] { whois(Registry::Ripe, sites_.whoisRipe); });
    connect(Command5, &QPushButton::clicked, this, [this] { whois(Registry::Apnic, sites_.whoisApnic); });
    connect(Command3, &QPushButton::clicked, this, [this] { runTool(NetTool::Ping); });
    connect(Command2, &QPushButton::clicked, this, [this] { runTool(NetTool::TraceRoute); });
}

// The encoded form is handed on so that the percent escapes in the typed text survive.
void Form3::whois(Registry registry, const QString& base) {
    shell_.OpenDocument(QString::fromUtf8(whoisUrl(registry, base, Text1->text()).toEncoded()));
}

// Rejected text gives no message; the click simply starts nothing.
void Form3::runTool(NetTool tool) {
    if (runToolInTerminal(tool, Text1->text(), desktop_) == ToolStart::NoTerminal) {
        boxes_.information(programTitle(),
                           QStringLiteral("No terminal program was found to run %1 in. Set the TERMINAL "
                                          "environment variable to your terminal program.")
                               .arg(tool == NetTool::Ping ? QStringLiteral("ping") : QStringLiteral("trace route")));
    }
}

} // namespace tq::net
