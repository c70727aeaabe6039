/*
 * Turns a chosen menu command into calls on the window behind MainCommandTarget, and builds the
 * payment address. runMainCommand keeps no state between calls. The web commands hand openWebPage
 * an address from WebAddresses as it stands, except the payment one, which paymentAddress puts
 * together first.
 */
#include "ui/main_menu.h"

namespace tq {

namespace {

// Percent-encoding of everything but letters, digits and "-._~".
std::string percentEncoded(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text) {
        // The shift and the mask below need a value of 0 to 255; a negative char would give a
        // negative index into kHex.
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

} // namespace

std::string paymentAddress(const WebAddresses& sites) {
    std::string host = sites.paypal;
    while (!host.empty() && host.back() == '/') host.pop_back();
    // Only the account is encoded, as it may hold characters with a meaning in a query: '@' is
    // 0x40 and goes out as %40. The host and the fixed parameters go in as they are.
    return host + "/cgi-bin/webscr?cmd=_xclick&business=" + percentEncoded(sites.paypalAccount) +
           "&item_name=Thornquill&nonote=1&currency_code=USD&tax=0";
}

void runMainCommand(MainCommand command, MainCommandTarget& target, const WebAddresses& sites) {
    switch (command) {
    case MainCommand::StatusWindow: target.showStatusView(); break;
    case MainCommand::CurrentBlocklist:
        // The manager comes up before the import, since the list is read into the manager.
        target.showManager();
        target.importActiveList();
        break;
    case MainCommand::ViewLog:
        // The file shows what happened up to now, not up to the last timed write.
        target.writeConnectionLog();
        target.openConnectionLog();
        break;
    case MainCommand::Options: target.showOptionsPanel(); break;
    case MainCommand::Blocklist: target.showManager(); break;
    case MainCommand::IpTools: target.showIpTools(); break;
    case MainCommand::CheckUpdates: target.checkForUpdates(); break;
    case MainCommand::Homepage: target.openWebPage(sites.homepage); break;
    case MainCommand::Mirror: target.openWebPage(sites.mirror); break;
    case MainCommand::Forum: target.openWebPage(sites.forum); break;
    case MainCommand::MakersForum: break; // the maker's forum has no page of its own
    case MainCommand::PayPal: target.openWebPage(paymentAddress(sites)); break;
    case MainCommand::History: target.showHistory(); break;
    }
}

} // namespace tq
