#pragma once

// The blocklist manager's menu entries that every view lists the same way.

namespace tq {

// Export entries of the submenu, in menu order. Entries without a code are the
// formats this program does not write: never shown, no action.
struct ExportEntry {
    const char* name;
    const char* caption;
    const char* code; // nullptr: hidden, no action
    bool disabled;
};
inline constexpr ExportEntry kExportEntries[] = {
    {"exportAzureus", "Azureus BitTorrent Client", nullptr, false},
    {"exportBearShare", "BearShare Hostiles.txt", nullptr, false},
    {"exportBlackIce", "BlackIce Defender firewall.ini", "blackice", false},
    {"exportEdonkey", "eDonkey/EMule", nullptr, false},
    {"exportGnucleus", "Gnucleus GnuBlocked", "gnumorph", false},
    {"exportIpfw", "IPFW (BSD/OSX)", nullptr, true},
    {"exportIptables", "IPTables Bash Script", nullptr, true},
    {"exportKerio2", "Kerio Personal Firewall v2", nullptr, true},
    {"exportKerio4", "Kerio Personal Firewall v4", "kerio4", false},
    {"exportKerio51x", "Kerio Winroute Firewall v5.1.x", "kerio51x", false},
    {"exportMorpheus", "Morpheus Blacklist", "gnumorph", false},
    {"exportOutpost1", "Outpost v1", nullptr, true},
    {"exportOutpost2", "Outpost v2 (Blockpost Plug-in)", "outpost2", false},
    {"exportPhex", "Phex/MacPhex", nullptr, false},
    {"exportShareaza", "Shareaza XML Security Digest", nullptr, true},
    {"exportShoreline", "Shoreline Firewall", nullptr, true},
    {"exportSmoothwall", "Smoothwall Express 2.0", nullptr, true},
    {"exportSnort", "Snort IDS", nullptr, true},
    {"exportSygate", "Sygate Advanced Rules", "sygate", false},
    {"exportZoneAlarm4", "ZoneAlarm v4 XML", "za4", false},
    // Formats of today's firewalls and lists, beside those of the classic menu.
    {"exportNft", "nftables Script (nft -f)", "nft", false},
    {"exportIpset", "ipset Restore File (hash:net)", "ipset", false},
    {"exportCidr", "CIDR List", "cidr", false},
    {"exportDat", "DAT List", "dat", false},
    {"exportP2p", "P2P List (LF Line Ends)", "p2p", false},
};

} // namespace tq
