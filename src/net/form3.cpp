#include "net/form3.h"

#include <QFrame>
#include <QLineEdit>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QStylePainter>

namespace tq::net {

namespace {

// 15 twips are one pixel at 96 dots per inch.
constexpr int px(int twips) { return twips / 15; }

// The whois buttons are narrow and two lines high: their captions wrap
// instead of being cut off at both ends.
class WrappingButton final : public QPushButton {
public:
    using QPushButton::QPushButton;

protected:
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

QPushButton* button(QWidget* parent, const QString& text, int left, int top, int width, int height) {
    auto* b = new WrappingButton(text, parent);
    b->setGeometry(px(left), px(top), px(width), px(height));
    b->setAutoDefault(false);
    return b;
}

} // namespace

Form3::Form3(modMisc& shell, Desktop& desktop, MessageBoxes& boxes, WebSites sites, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      shell_(shell), desktop_(desktop), boxes_(boxes), sites_(std::move(sites)) {
    setObjectName(QStringLiteral("Form3"));
    setWindowTitle(QStringLiteral("IPTools"));
    setFixedSize(px(3075), px(1395));

    Text1 = new QLineEdit(sampleAddress(), this);
    Text1->setObjectName(QStringLiteral("Text1"));
    Text1->setAlignment(Qt::AlignCenter);
    Text1->setGeometry(px(60), px(60), px(2955), px(285));

    Picture1 = new QFrame(this);
    Picture1->setObjectName(QStringLiteral("Picture1"));
    Picture1->setGeometry(px(60), px(420), px(2955), px(915));

    Command2 = button(Picture1, QStringLiteral("Trace Route"), 0, 0, 1455, 315);
    Command3 = button(Picture1, QStringLiteral("Ping"), 1500, 0, 1395, 315);
    Command1 = button(Picture1, QStringLiteral("WhoIs ARIN"), 0, 360, 915, 495);
    Command4 = button(Picture1, QStringLiteral("WhoIs RIPE"), 960, 360, 975, 495);
    Command5 = button(Picture1, QStringLiteral("WhoIs APNIC"), 1980, 360, 915, 495);

    connect(Command1, &QPushButton::clicked, this, [this] { whois(Registry::Arin, sites_.whoisArin); });
    connect(Command4, &QPushButton::clicked, this, [this] { whois(Registry::Ripe, sites_.whoisRipe); });
    connect(Command5, &QPushButton::clicked, this, [this] { whois(Registry::Apnic, sites_.whoisApnic); });
    connect(Command3, &QPushButton::clicked, this, [this] { runTool(NetTool::Ping); });
    connect(Command2, &QPushButton::clicked, this, [this] { runTool(NetTool::TraceRoute); });
}

void Form3::whois(Registry registry, const QString& base) {
    shell_.OpenDocument(QString::fromUtf8(whoisUrl(registry, base, Text1->text()).toEncoded()));
}

void Form3::runTool(NetTool tool) {
    if (runToolInTerminal(tool, Text1->text(), desktop_) == ToolStart::NoTerminal) {
        boxes_.information(programTitle(),
                           QStringLiteral("No terminal program was found to run %1 in. Set the TERMINAL "
                                          "environment variable to your terminal program.")
                               .arg(tool == NetTool::Ping ? QStringLiteral("ping") : QStringLiteral("trace route")));
    }
}

} // namespace tq::net
