#include "core/blocklist_reload.h"

#include "core/blocklist_reader.h"
#include "core/range_line.h"
#include "core/text_util.h"

namespace tq {

std::string reloadBanner(const BannerSites& sites) {
    std::string s;
    s.append("Thornquill v1.99b pr14\r\n");
    s.append(sites.mirror).append("\r\n");
    s.append(sites.homepage).append("\r\n");
    s.append(sites.forum).append("\r\n\r\n");
    s.append("UDP support for XP soon.\r\n");
    s.append("Check Tools Menu for Blocklist Manager.\r\n\r\n");
    return s;
}

ReloadResult reloadBlocklist(RangeTable& table, const std::filesystem::path& blocklistFile, ReloadHost& host,
                             const BannerSites& sites) {
    ReloadResult result;

    // 1. Banner.
    host.clearStatus();
    host.appendStatus(reloadBanner(sites));
    // 2. Blocking picture on.
    host.showBlockingOn();
    host.yield();
    // 3. Clear the table (its first use brings up the manager window).
    host.tableFirstUse();
    // Marks the filling, ended however the load leaves this scope.
    class FillMark {
    public:
        explicit FillMark(ReloadHost& h) : host_(&h) { host_->fillBegins(); }
        ~FillMark() { end(); }
        FillMark(const FillMark&) = delete;
        FillMark& operator=(const FillMark&) = delete;
        void end() {
            if (host_) host_->fillEnds();
            host_ = nullptr;
        }

    private:
        ReloadHost* host_;
    } fill(host);
    table.clear();
    // 4. Sorting off, open the file.
    table.setSorted(false);
    BlocklistReader reader;
    if (!reader.open(blocklistFile)) {
        result.error = reader.error();
        return result;
    }
    result.opened = true;

    // 5.
    table.setVisible(false);
    // Rows cost about a line each; texts are never longer than the file.
    table.reserve(reader.textSizeHint() / 24 + 16, reader.textSizeHint());
    std::size_t errors = 0;
    Int128 total = 0;
    int progress = 0;
    std::string text;
    text.reserve(64);

    // 6. Read.
    ParsedLine p;
    while (reader.next(p)) {
        if (p.kind == LineKind::End) break;
        if (p.kind == LineKind::Skip) continue;
        if (p.kind == LineKind::Error) {
            ++errors;
        } else {
            table.addRange(p.name, p.start, p.end, p.startNumber, p.endNumber);
            total += static_cast<Int128>(p.endNumber) - p.startNumber;
        }
        if (++progress == kReloadProgressLines) {
            progress = 0;
            if (!host.progressDue()) continue;
            text.assign("Status: Loading (");
            appendDecimal(text, static_cast<std::int64_t>(table.count()));
            text.push_back(')');
            host.setManagerStatus(text);
            host.yield();
            text.clear();
            appendDecimal(text, total);
            host.setCounter(1, text);
        }
    }

    // 7.
    table.setVisible(true);
    reader.close();
    table.setSorted(true);
    fill.end(); // the table is whole: from here on guard passes run at every yield
    host.yield();
    // 8.
    if (errors > 0) {
        text.assign("(List import errors: ");
        appendDecimal(text, static_cast<std::int64_t>(errors));
        text.push_back(')');
        host.appendStatus(text);
    }
    // 9.
    host.yield();
    text.assign("Successfully loaded ");
    appendDecimal(text, total);
    text.append(" IPs from ");
    appendDecimal(text, static_cast<std::int64_t>(table.count()));
    text.append(" profiles.\r\n\r\n");
    host.appendStatus(text);
    // 10.
    text.clear();
    appendDecimal(text, static_cast<std::int64_t>(table.count()));
    host.setCounter(0, text);
    text.clear();
    appendDecimal(text, total);
    host.setCounter(1, text);
    // 11.
    host.runGuardPass();
    // 12.
    host.yield();
    host.enablePollTimer();
    // 13.
    host.loadAndSaveSettings();
    // 14.
    table.setVisible(true);
    host.hideManager();

    result.rows = table.count();
    result.errors = errors;
    result.error = reader.error();
    result.addresses = total > INT64_MAX ? INT64_MAX : (total < INT64_MIN ? INT64_MIN : static_cast<std::int64_t>(total));
    return result;
}

ReloadResult readBlocklistTable(RangeTable& fresh, const std::filesystem::path& blocklistFile) {
    ReloadResult result;
    fresh.clear();
    fresh.setSorted(false);
    BlocklistReader reader;
    if (!reader.open(blocklistFile)) {
        result.error = reader.error();
        return result;
    }
    result.opened = true;
    fresh.reserve(reader.textSizeHint() / 24 + 16, reader.textSizeHint());
    Int128 total = 0;
    ParsedLine p;
    while (reader.next(p)) {
        if (p.kind == LineKind::End) break;
        if (p.kind == LineKind::Skip) continue;
        if (p.kind == LineKind::Error) {
            ++result.errors;
            continue;
        }
        fresh.addRange(p.name, p.start, p.end, p.startNumber, p.endNumber);
        total += static_cast<Int128>(p.endNumber) - p.startNumber;
    }
    reader.close();
    fresh.setSortColumn(3);
    fresh.setSorted(true);
    result.rows = fresh.count();
    result.error = reader.error();
    result.addresses =
        total > INT64_MAX ? INT64_MAX : (total < INT64_MIN ? INT64_MIN : static_cast<std::int64_t>(total));
    return result;
}

} // namespace tq
