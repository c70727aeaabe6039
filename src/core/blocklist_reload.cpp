/*
 * Fills a range table from a list file in two ways: one walks a host through the visible steps of
 * a load, the other fills a separate table with no host at all. Both clear the table, turn sorting
 * off, open the file, reserve room, let loadListRows add the rows and only then turn sorting on
 * again. A file that does not open ends either load early, with the table cleared and the result's
 * opened still false.
 */
#include "core/blocklist_reload.h"

#include "core/blocklist_reader.h"
#include "core/list_load.h"
#include "core/range_line.h"
#include "core/text_util.h"

namespace tq {

// Lines end in CR LF. An empty line follows the addresses and another closes the text, so what is
// appended next starts on a fresh line.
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
        // Dropping the pointer makes a second call do nothing, so the explicit end() in step 7 and
        // the destructor together report the end once.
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
    // This return skips everything from step 5 on: no guard pass, no poll timer, no settings, and
    // sorting stays off. fillEnds still runs, through the destructor of fill.
    if (!reader.open(blocklistFile)) {
        result.error = reader.error();
        return result;
    }
    result.opened = true;

    // 5.
    table.setVisible(false);
    // Rows cost about a line each; texts are never longer than the file.
    table.reserve(reader.textSizeHint() / 24 + 16, reader.textSizeHint());
    std::string text;
    text.reserve(64);

    // 6. Read. A progress point shows the count and total so far and turns the event loop.
    class HostProgress final : public ListLoadProgress {
    public:
        explicit HostProgress(ReloadHost& h) : host_(h) {}
        bool due() override { return host_.progressDue(); }
        // The manager's status line carries the row count and counter 1 the running address total;
        // counter 0 waits for step 10. One string serves both texts, so it is cleared in between.
        void show(const RangeTable& t, Int128 total) override {
            text_.assign("Status: Loading (");
            appendDecimal(text_, static_cast<std::int64_t>(t.count()));
            text_.push_back(')');
            host_.setManagerStatus(text_);
            host_.yield();
            text_.clear();
            appendDecimal(text_, total);
            host_.setCounter(1, text_);
        }

    private:
        ReloadHost& host_;
        std::string text_;
    } progress(host);
    // The shared loader paces its progress points by its own constant; if only one of the two is
    // changed, the build stops here.
    static_assert(kListLoadProgressLines == kReloadProgressLines);
    const ListLoadCounts counts = loadListRows(reader, table, &progress);
    const std::size_t errors = counts.errors;
    const Int128 total = counts.total;

    // 7.
    table.setVisible(true);
    reader.close();
    // Sorting comes back once all rows are in and before fill.end(), so no guard pass meets a
    // table that is filled but not yet sorted.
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
    // A total beyond int64 would change its value in the cast, so it is pinned first: 2^63 gives
    // INT64_MAX. The status texts above use the full total.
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
    // A size hint of 2400 bytes reserves 2400 / 24 + 16 = 116 rows; with a hint of 0 there is
    // still room for 16.
    fresh.reserve(reader.textSizeHint() / 24 + 16, reader.textSizeHint());
    const ListLoadCounts counts = loadListRows(reader, fresh);
    result.errors = counts.errors;
    const Int128 total = counts.total;
    reader.close();
    // The column is chosen while sorting is still off, so turning it on orders the rows by start
    // key straight away. reloadBlocklist sets no column.
    fresh.setSortColumn(3);
    fresh.setSorted(true);
    result.rows = fresh.count();
    result.error = reader.error();
    result.addresses =
        total > INT64_MAX ? INT64_MAX : (total < INT64_MIN ? INT64_MIN : static_cast<std::int64_t>(total));
    return result;
}

} // namespace tq
