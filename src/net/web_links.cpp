#include "net/web_links.h"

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

QString paypalAddress(const WebSites& sites) {
    QString host = sites.paypal;
    while (host.endsWith(u'/')) host.chop(1);
    return host + QStringLiteral("/cgi-bin/webscr?cmd=_xclick&business=") +
           QString::fromLatin1(QUrl::toPercentEncoding(sites.paypalAccount)) +
           QStringLiteral("&item_name=Thornquill&nonote=1&currency_code=USD&tax=0");
}

} // namespace tq::net
