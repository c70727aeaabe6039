#pragma once

#include <QWidget>

#include "net/desktop.h"
#include "net/ip_tools.h"
#include "net/mod_misc.h"
#include "net/web_links.h"

class QFrame;
class QLineEdit;
class QPushButton;

namespace tq::net {

// The IP tools window, a window of its own (no parent), created once and shown
// without blocking other windows from Tools "&IP Tools..." (mnuWhoIs); closing
// it only hides it. With w the frmMain and desktop, boxes, shell the app's
// QtDesktop, QtMessageBoxes and modMisc:
//   tq::net::Form3 form3(shell, desktop, boxes, tq::net::WebSites::fromBuild());
//   QObject::connect(w.findChild<QAction*>(QStringLiteral("mnuWhoIs")), &QAction::triggered, &form3,
//                    [&form3] { form3.show(); form3.raise(); form3.activateWindow(); });
class Form3 : public QWidget {
    Q_OBJECT
public:
    Form3(modMisc& shell, Desktop& desktop, MessageBoxes& boxes, WebSites sites, QWidget* parent = nullptr);

    // The address box's text when the window opens: an address of a range set
    // aside for documentation, so nobody real is looked up by accident.
    static QString sampleAddress() { return QStringLiteral("192.0.2.1"); }

    QLineEdit* Text1 = nullptr;
    QFrame* Picture1 = nullptr;
    QPushButton* Command1 = nullptr;   // WhoIs ARIN
    QPushButton* Command2 = nullptr;   // Trace Route
    QPushButton* Command3 = nullptr;   // Ping
    QPushButton* Command4 = nullptr;   // WhoIs RIPE
    QPushButton* Command5 = nullptr;   // WhoIs APNIC

    // How much the design's geometry grew to fit the captions (1 where it fits as designed).
    double scaleX() const { return scaleX_; }
    double scaleY() const { return scaleY_; }

private:
    void whois(Registry registry, const QString& base);
    void runTool(NetTool tool);

    modMisc& shell_;
    Desktop& desktop_;
    MessageBoxes& boxes_;
    WebSites sites_;
    double scaleX_ = 1, scaleY_ = 1;
};

} // namespace tq::net
