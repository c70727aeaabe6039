/*
 * Lays out the IP tools window and connects its buttons to whois pages and terminal tools. Widgets
 * are placed in design units, scaled together by one fitter, and connected once their geometry is
 * settled. A whois click combines the address box's text with the registry's site and opens the
 * result through the shell opener. A ping or trace route click passes the same text to
 * runToolInTerminal, whose result decides whether the user sees a message.
 */
#include "net/ip_tools_window.h"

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
    // The style gets an option with an empty text and so draws only the frame and background; the
    // saved caption then goes on top, wrapped and centred. Passing isEnabled() lets the style draw
    // the caption of a disabled button as disabled.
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

// Creates a button, registers its place with the fitter and leaves ownership to the parent. The
// place is relative to that parent, so the first button in the panel sits at 0, 0 although the
// panel itself starts at 60, 420.
QPushButton* button(TwipsFit& fit, QWidget* parent, const QString& text, int left, int top, int width, int height) {
    auto* b = new WrappingButton(text, parent);
    b->setProperty(kWrapsText, true);
    fit.place(b, left, top, width, height);
    b->setAutoDefault(false);
    return b;
}

} // namespace

// The three services are held as references and used on later clicks, so they must live longer
// than this window.
IpToolsWindow::IpToolsWindow(ShellOpener& shell, Desktop& desktop, MessageBoxes& boxes, WebSites sites, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      shell_(shell), desktop_(desktop), boxes_(boxes), sites_(std::move(sites)) {
    setObjectName(QStringLiteral("IpToolsWindow"));
    setWindowTitle(QStringLiteral("IPTools"));
    // The laid-out places in twips; the window grows where its captions need more room.
    TwipsFit fit(this, 3075, 1395);

    addressBox = new QLineEdit(sampleAddress(), this);
    addressBox->setObjectName(QStringLiteral("addressBox"));
    addressBox->setAlignment(Qt::AlignCenter);
    fit.place(addressBox, 60, 60, 2955, 285);

    buttonPanel = new QFrame(this);
    buttonPanel->setObjectName(QStringLiteral("buttonPanel"));
    fit.place(buttonPanel, 60, 420, 2955, 915);

    traceRouteButton = button(fit, buttonPanel, QStringLiteral("Trace Route"), 0, 0, 1455, 315);
    pingButton = button(fit, buttonPanel, QStringLiteral("Ping"), 1500, 0, 1395, 315);
    whoisArinButton = button(fit, buttonPanel, QStringLiteral("WhoIs ARIN"), 0, 360, 915, 495);
    whoisRipeButton = button(fit, buttonPanel, QStringLiteral("WhoIs RIPE"), 960, 360, 975, 495);
    whoisApnicButton = button(fit, buttonPanel, QStringLiteral("WhoIs APNIC"), 1980, 360, 915, 495);
    // Belongs after the last place call and before the scales are read, since it works on the
    // places registered so far.
    fit.apply();
    scaleX_ = fit.scaleX();
    scaleY_ = fit.scaleY();

    // Each handler reads its site from the window's own copy at the click. Using this as the
    // context object ends the connections with the window.
    connect(whoisArinButton, &QPushButton::clicked, this, [this] { whois(Registry::Arin, sites_.whoisArin); });
    connect(whoisRipeButton, &QPushButton::clicked, this, [this] { whois(Registry::Ripe, sites_.whoisRipe); });
    connect(whoisApnicButton, &QPushButton::clicked, this, [this] { whois(Registry::Apnic, sites_.whoisApnic); });
    connect(pingButton, &QPushButton::clicked, this, [this] { runTool(NetTool::Ping); });
    connect(traceRouteButton, &QPushButton::clicked, this, [this] { runTool(NetTool::TraceRoute); });
}

// Passes the address on in encoded form, so a typed character such as & stays part of the one
// value and does not split the query.
void IpToolsWindow::whois(Registry registry, const QString& base) {
    shell_.openDocument(QString::fromUtf8(whoisUrl(registry, base, addressBox->text()).toEncoded()));
}

// Only NoTerminal is worth a message here: Started shows its own window, and Rejected text is
// ignored without a word.
void IpToolsWindow::runTool(NetTool tool) {
    if (runToolInTerminal(tool, addressBox->text(), desktop_) == ToolStart::NoTerminal) {
        boxes_.information(programTitle(),
                           QStringLiteral("No terminal program was found to run %1 in. Set the TERMINAL "
                                          "environment variable to your terminal program.")
                               .arg(tool == NetTool::Ping ? QStringLiteral("ping") : QStringLiteral("trace route")));
    }
}

} // namespace tq::net
