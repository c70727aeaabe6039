#pragma once

#include <QWidget>

#include "net/desktop.h"
#include "net/ip_tools.h"
#include "net/shell_open.h"
#include "net/web_links.h"

class QFrame;
class QLineEdit;
class QPushButton;

namespace tq::net {

// The IP tools window, a window of its own (no parent), created once and shown
// without blocking other windows from Tools "&IP Tools..."; closing it only hides it.
// The program makes it in NetWiring (net_wiring.h).
class IpToolsWindow : public QWidget {
    Q_OBJECT
public:
    IpToolsWindow(ShellOpener& shell, Desktop& desktop, MessageBoxes& boxes, WebSites sites, QWidget* parent = nullptr);

    // The address box's text when the window opens: an address of a range set
    // aside for documentation, so nobody real is looked up by accident.
    static QString sampleAddress() { return QStringLiteral("192.0.2.1"); }

    QLineEdit* addressBox = nullptr;
    QFrame* buttonPanel = nullptr;
    QPushButton* whoisArinButton = nullptr;
    QPushButton* traceRouteButton = nullptr;
    QPushButton* pingButton = nullptr;
    QPushButton* whoisRipeButton = nullptr;
    QPushButton* whoisApnicButton = nullptr;

    // How much the laid-out geometry grew to fit the captions (1 where it fits as laid out).
    double scaleX() const { return scaleX_; }
    double scaleY() const { return scaleY_; }

private:
    void whois(Registry registry, const QString& base);
    void runTool(NetTool tool);

    ShellOpener& shell_;
    Desktop& desktop_;
    MessageBoxes& boxes_;
    WebSites sites_;
    double scaleX_ = 1, scaleY_ = 1;
};

} // namespace tq::net
