#pragma once

#include <QString>
#include <QUrl>

namespace tq::net {

// The web addresses of the build: the product's pages, the whois services and
// the payment page.
struct WebSites {
    QString homepage;
    QString mirror;
    QString forum;
    QString whoisArin;    // scheme and host; the registry's path is added per query
    QString whoisRipe;
    QString whoisApnic;
    QString paypal;       // scheme and host
    QString paypalAccount;

    static WebSites fromBuild();
};

// The payment page: path "/cgi-bin/webscr" and the query with the account.
QString paypalAddress(const WebSites& sites);

// Help menu links of the main window, each opened with ShellOpener::openDocument:
//   helpHomepage            -> sites.homepage
//   helpMirror              -> sites.mirror
//   helpForum               -> sites.forum
//   helpPayPal ("PayPal")   -> paypalAddress(sites)
//   helpMakersForum            no action
//   helpCheckUpdates ("Check for blocklist updates") -> see update_check.h
// NetWiring (net_wiring.h) opens them for the main window's menu hooks.
// The homepage, mirror and forum come from the same cache variables as the
// banner of the reload (TQ_HOMEPAGE_URL, TQ_MIRROR_URL, TQ_FORUM_URL).

} // namespace tq::net
