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

// Help menu links of frmMain, each opened with modMisc::OpenDocument:
//   mnuSupport_corvanesite1 -> sites.homepage
//   mnuSupp_corvanesite2    -> sites.mirror
//   mnuForums2              -> sites.forum
//   mnupaypal ("PayPal")    -> paypalAddress(sites)
//   mnuForums3                 no action
//   mnuchkupdate ("Check for blocklist updates") -> see update_check.h
// For example, with w the frmMain and shell the app's modMisc:
//   const auto link = [&](const char* action, QString target) {
//       QObject::connect(w.findChild<QAction*>(QLatin1String(action)), &QAction::triggered, &w,
//                        [&shell, target] { shell.OpenDocument(target); });
//   };
//   const tq::net::WebSites sites = tq::net::WebSites::fromBuild();
//   link("mnuSupport_corvanesite1", sites.homepage);
//   link("mnuSupp_corvanesite2", sites.mirror);
//   link("mnuForums2", sites.forum);
//   link("mnupaypal", tq::net::paypalAddress(sites));
// The homepage, mirror and forum come from the same cache variables as the
// banner of the reload (TQ_HOMEPAGE_URL, TQ_MIRROR_URL, TQ_FORUM_URL).

} // namespace tq::net
