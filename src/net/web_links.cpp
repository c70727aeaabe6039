/*
 * Fills the site addresses from build-time macros and turns the payment pair into the shared
 * code's std::string form to build the payment link.
 */
#include "net/web_links.h"

#include "ui/main_menu.h"

namespace tq::net {

WebSites WebSites::fromBuild() {
    WebSites s;
    s.homepage = QStringLiteral(TQ_HOMEPAGE_URL);
    s.mirror = QStringLiteral(TQ_MIRROR_URL);
    s.forum = QStringLiteral(TQ_FORUM_URL);
    s.whoisArin = QStringLiteral(TQ_WHOIS_ARIN_URL);
    s.whoisRipe = QStringLiteral(TQ_WHOIS_RIPE_URL);
    s.whoisApnic = QStringLiteral(TQ_WHOIS_APNIC_URL);
    s.paypal = QStringLiteral(TQ_PAYPAL_URL);
    s.paypalAccount = QStringLiteral(TQ_PAYPAL_ACCOUNT);
    return s;
}

// Only the two payment fields are set; the others keep the defaults of WebAddresses.
QString paypalAddress(const WebSites& sites) {
    WebAddresses addresses;
    addresses.paypal = sites.paypal.toStdString();
    addresses.paypalAccount = sites.paypalAccount.toStdString();
    return QString::fromStdString(paymentAddress(addresses));
}

} // namespace tq::net
