#include "history/history_store.h"

#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <array>
#include <limits>
#include <map>
#include <unordered_map>
#include <variant>

#include "core/ip_address.h"

namespace tq::history {

namespace {

// 'TQHS': marks a database as ours, so a stray file given by mistake is refused.
constexpr int kApplicationId = 0x54514853;
// 0: the first layout, every name as text in every row, indexed by time and address only.
// 1: names, processes and lists by id; an index per filter; per-hour and per-day tallies.
constexpr int kSchemaVersion = 1;

constexpr std::int64_t kHourMs = 3'600'000;
constexpr std::int64_t kDayMs = 86'400'000;

// The tallies let the top lists and the chart read a few thousand rows instead of millions;
// they are kept in the transaction that adds or removes the rows they count. "rows" tells a
// key with no rows from one whose counts add up to zero.
const char* const kSchema = R"(
CREATE TABLE names(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);
CREATE TABLE comms(id INTEGER PRIMARY KEY, comm TEXT NOT NULL UNIQUE);
CREATE TABLE lists(id INTEGER PRIMARY KEY, list TEXT NOT NULL UNIQUE);
CREATE TABLE refusals(
  time INTEGER NOT NULL, dir TEXT NOT NULL, proto TEXT NOT NULL,
  laddr INTEGER NOT NULL, lport INTEGER NOT NULL, raddr INTEGER NOT NULL, rport INTEGER NOT NULL,
  pid INTEGER NOT NULL, comm_id INTEGER NOT NULL, name_id INTEGER NOT NULL, list_id INTEGER NOT NULL,
  count INTEGER NOT NULL);
CREATE TABLE hour_totals(hour INTEGER PRIMARY KEY, count INTEGER NOT NULL, rows INTEGER NOT NULL);
CREATE TABLE name_days(day INTEGER NOT NULL, key INTEGER NOT NULL, count INTEGER NOT NULL, rows INTEGER NOT NULL,
  PRIMARY KEY(day, key)) WITHOUT ROWID;
CREATE TABLE addr_days(day INTEGER NOT NULL, key INTEGER NOT NULL, count INTEGER NOT NULL, rows INTEGER NOT NULL,
  PRIMARY KEY(day, key)) WITHOUT ROWID;
CREATE TABLE comm_days(day INTEGER NOT NULL, key INTEGER NOT NULL, count INTEGER NOT NULL, rows INTEGER NOT NULL,
  PRIMARY KEY(day, key)) WITHOUT ROWID;
CREATE TABLE name_totals(key INTEGER PRIMARY KEY, count INTEGER NOT NULL, rows INTEGER NOT NULL);
CREATE TABLE addr_totals(key INTEGER PRIMARY KEY, count INTEGER NOT NULL, rows INTEGER NOT NULL);
CREATE TABLE comm_totals(key INTEGER PRIMARY KEY, count INTEGER NOT NULL, rows INTEGER NOT NULL);
)";
// Apart, so an upgrade copies the rows and fills the tallies first, then builds each index in
// one sorted pass.
const char* const kIndexes = R"(
CREATE INDEX refusals_by_time ON refusals(time);
CREATE INDEX refusals_by_address ON refusals(raddr, time);
CREATE INDEX refusals_by_name ON refusals(name_id, time);
CREATE INDEX refusals_by_comm ON refusals(comm_id, time);
CREATE INDEX refusals_negative ON refusals(count) WHERE count < 0;
CREATE INDEX name_days_by_key ON name_days(key, day, count, rows);
CREATE INDEX addr_days_by_key ON addr_days(key, day, count, rows);
CREATE INDEX comm_days_by_key ON comm_days(key, day, count, rows);
)";

// The first layout's table becomes the new one; ids replace the texts, rowids are kept so rows
// of the same millisecond keep their order.
const char* const kUpgradeFrom0 = R"(
DROP INDEX IF EXISTS refusals_by_time;
DROP INDEX IF EXISTS refusals_by_address;
ALTER TABLE refusals RENAME TO refusals_first;
)";
const char* const kUpgradeFrom0Rows = R"(
INSERT OR IGNORE INTO names(name) SELECT DISTINCT name FROM refusals_first;
INSERT OR IGNORE INTO comms(comm) SELECT DISTINCT comm FROM refusals_first;
INSERT OR IGNORE INTO lists(list) SELECT DISTINCT list FROM refusals_first;
INSERT INTO refusals(rowid, time, dir, proto, laddr, lport, raddr, rport, pid, comm_id, name_id, list_id, count)
  SELECT o.rowid, o.time, o.dir, o.proto, o.laddr, o.lport, o.raddr, o.rport, o.pid,
         (SELECT id FROM comms WHERE comm = o.comm), (SELECT id FROM names WHERE name = o.name),
         (SELECT id FROM lists WHERE list = o.list), o.count
  FROM refusals_first o ORDER BY o.rowid;
DROP TABLE refusals_first;
)";

// The three keys a refusal is tallied by, in the order of kKinds.
enum Kind { kName = 0, kAddr = 1, kComm = 2 };
struct KindTables {
    const char* rawColumn;
    const char* days;
    const char* totals;
};
constexpr std::array<KindTables, 3> kKinds{{{"name_id", "name_days", "name_totals"},
                                            {"raddr", "addr_days", "addr_totals"},
                                            {"comm_id", "comm_days", "comm_totals"}}};

Kind kindOf(TopKind kind) {
    return kind == TopKind::Ranges ? kName : kind == TopKind::Addresses ? kAddr : kComm;
}

std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
std::int64_t ceilDiv(std::int64_t a, std::int64_t b) { return -floorDiv(-a, b); }

using Value = std::variant<std::int64_t, std::string>;

// A prepared statement that finalises itself.
class Statement {
public:
    Statement(sqlite3* db, const std::string& sql) { sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr); }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    explicit operator bool() const { return stmt_ != nullptr; }
    sqlite3_stmt* get() const { return stmt_; }
    void bind(int i, std::int64_t v) { sqlite3_bind_int64(stmt_, i, v); }
    void bind(int i, const std::string& v) {
        sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    }
    int bindAll(const std::vector<Value>& values, int first = 1) {
        int i = first;
        for (const Value& v : values) std::visit([&](const auto& x) { bind(i++, x); }, v);
        return i;
    }
    bool row() { return sqlite3_step(stmt_) == SQLITE_ROW; }
    bool done() {
        const bool ok = sqlite3_step(stmt_) == SQLITE_DONE;
        sqlite3_reset(stmt_);
        return ok;
    }
    std::string text(int column) const {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
        return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))) : std::string();
    }
    std::int64_t integer(int column) const { return sqlite3_column_int64(stmt_, column); }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

// A WHERE clause, its values bound in order (never pasted into the text).
struct Where {
    std::string sql;
    std::vector<Value> values;
    void add(const std::string& clause) { sql += (sql.empty() ? " WHERE " : " AND ") + clause; }
    void add(const std::string& clause, Value v) {
        add(clause);
        values.push_back(std::move(v));
    }
};

bool hasFilter(const Query& q, Kind kind) {
    return kind == kName ? !q.nameContains.empty() : kind == kAddr ? q.remoteAddr.has_value() : !q.comm.empty();
}

// The query's filter on one kind of key, applied to a column holding that key.
void addFilter(Where& w, const Query& q, Kind kind, const std::string& column) {
    if (!hasFilter(q, kind)) return;
    if (kind == kName)
        w.add(column + " IN (SELECT id FROM names WHERE instr(lower(name), lower(?)) > 0)", q.nameContains);
    else if (kind == kAddr)
        w.add(column + " = ?", static_cast<std::int64_t>(*q.remoteAddr));
    else
        w.add(column + " = (SELECT id FROM comms WHERE comm = ?)", q.comm);
}

// The rows of a time span [from, until) (either end open) that pass every filter of the query.
Where rawWhere(const Query& q, std::optional<std::int64_t> from, std::optional<std::int64_t> until,
               const char* namePrefix = "") {
    Where w;
    if (from) w.add("time >= ?", *from);
    if (until) w.add("time < ?", *until);
    addFilter(w, q, kAddr, "raddr");
    addFilter(w, q, kName, std::string(namePrefix) + "name_id");
    addFilter(w, q, kComm, "comm_id");
    return w;
}

struct Tally {
    std::int64_t count = 0;
    std::int64_t rows = 0;
};

// What a set of rows adds to (or takes from) the tallies.
struct Deltas {
    std::map<std::int64_t, Tally> hours;
    std::array<std::map<std::pair<std::int64_t, std::int64_t>, Tally>, 3> days;
    std::array<std::map<std::int64_t, Tally>, 3> totals;

    // rows 0: more refusals in a row already counted (a flow's repeats).
    void add(std::int64_t time, const std::array<std::int64_t, 3>& keys, std::int64_t count, std::int64_t rows = 1) {
        Tally& h = hours[floorDiv(time, kHourMs)];
        h.count += count;
        h.rows += rows;
        const std::int64_t day = floorDiv(time, kDayMs);
        for (std::size_t k = 0; k < 3; ++k) {
            Tally& d = days[k][{day, keys[k]}];
            d.count += count;
            d.rows += rows;
            Tally& t = totals[k][keys[k]];
            t.count += count;
            t.rows += rows;
        }
    }
};

// Adds the deltas to the tallies (sign 1) or takes them away (sign -1, dropping what is left
// empty). Inside the caller's transaction.
bool applyDeltas(sqlite3* db, const Deltas& d, int sign) {
    const auto upsert = [&](const std::string& table, const std::string& keys, const std::string& marks,
                            const auto& map, const auto& bindKey) {
        Statement up(db, "INSERT INTO " + table + "(" + keys + ", count, rows) VALUES(" + marks +
                             ", ?, ?) ON CONFLICT(" + keys +
                             ") DO UPDATE SET count = count + excluded.count, rows = rows + excluded.rows");
        std::string where;
        for (std::size_t i = 0, start = 0; start <= keys.size(); ++i) {
            const std::size_t comma = std::min(keys.find(',', start), keys.size());
            where += (i ? " AND " : "") + keys.substr(start, comma - start) + " = ?";
            start = comma + 1;
        }
        Statement drop(db, "DELETE FROM " + table + " WHERE " + where + " AND rows <= 0");
        if (!up || !drop) return false;
        for (const auto& [key, tally] : map) {
            const int next = bindKey(up, key);
            up.bind(next, sign * tally.count);
            up.bind(next + 1, sign * tally.rows);
            if (!up.done()) return false;
            if (sign < 0) {
                bindKey(drop, key);
                if (!drop.done()) return false;
            }
        }
        return true;
    };
    const auto one = [](Statement& s, std::int64_t key) {
        s.bind(1, key);
        return 2;
    };
    const auto two = [](Statement& s, const std::pair<std::int64_t, std::int64_t>& key) {
        s.bind(1, key.first);
        s.bind(2, key.second);
        return 3;
    };
    if (!upsert("hour_totals", "hour", "?", d.hours, one)) return false;
    for (std::size_t k = 0; k < 3; ++k) {
        if (!upsert(kKinds[k].days, "day,key", "?, ?", d.days[k], two)) return false;
        if (!upsert(kKinds[k].totals, "key", "?", d.totals[k], one)) return false;
    }
    return true;
}

// The tallies of the rows a WHERE clause picks.
bool deltasOf(sqlite3* db, const std::string& where, const std::vector<Value>& values, Deltas& out) {
    Statement s(db, "SELECT time, name_id, raddr, comm_id, count FROM refusals" + where);
    if (!s) return false;
    s.bindAll(values);
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW)
        out.add(s.integer(0), {s.integer(1), s.integer(2), s.integer(3)}, s.integer(4));
    return rc == SQLITE_DONE;
}

bool run(sqlite3* db, const char* sql, std::string& error) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
    error = message ? message : "database error";
    sqlite3_free(message);
    return false;
}

// The first layout's rows in the new one, with their tallies. Inside the caller's transaction.
bool upgradeFromFirst(sqlite3* db, std::string& error) {
    if (!run(db, kUpgradeFrom0, error) || !run(db, kSchema, error) || !run(db, kUpgradeFrom0Rows, error))
        return false;
    Deltas all;
    if (!deltasOf(db, "", {}, all) || !applyDeltas(db, all, 1)) {
        error = sqlite3_errmsg(db);
        return false;
    }
    return run(db, kIndexes, error);
}

// Removes the rows a WHERE clause picks, and what they added to the tallies, in one transaction.
bool removeRows(sqlite3* db, const std::string& where, const std::vector<Value>& values, std::string& error) {
    if (!run(db, "BEGIN IMMEDIATE", error)) return false;
    Deltas gone;
    Statement remove(db, "DELETE FROM refusals" + where);
    bool ok = remove && deltasOf(db, where, values, gone) && applyDeltas(db, gone, -1);
    if (ok) {
        remove.bindAll(values);
        ok = remove.done();
    }
    // Names and processes no row refers to any more go too; lists are a handful, kept.
    ok = ok && run(db,
                   "DELETE FROM names WHERE id NOT IN (SELECT key FROM name_totals);"
                   "DELETE FROM comms WHERE id NOT IN (SELECT key FROM comm_totals)",
                   error);
    if (!ok) {
        const std::string why = sqlite3_errmsg(db);
        run(db, "ROLLBACK", error);
        error = why;
        return false;
    }
    return run(db, "COMMIT", error);
}

// The statements of one answer read one state of the database, even while another connection
// commits between them.
class ReadSnapshot {
public:
    explicit ReadSnapshot(sqlite3* db) : db_(sqlite3_get_autocommit(db) ? db : nullptr) {
        if (db_ && sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) db_ = nullptr;
    }
    ~ReadSnapshot() {
        if (db_) sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    }
    ReadSnapshot(const ReadSnapshot&) = delete;
    ReadSnapshot& operator=(const ReadSnapshot&) = delete;

private:
    sqlite3* db_;
};

std::int64_t single(sqlite3* db, const std::string& sql, const std::vector<Value>& values = {}) {
    Statement s(db, sql);
    if (!s) return 0;
    s.bindAll(values);
    return s.row() ? s.integer(0) : 0;
}

// The text of an id in names, comms or lists, looked up once per call.
class TextOf {
public:
    TextOf(sqlite3* db, const char* table, const char* column)
        : s_(db, std::string("SELECT ") + column + " FROM " + table + " WHERE id = ?") {}
    const std::string& operator()(std::int64_t id) {
        auto [it, fresh] = cache_.try_emplace(id);
        if (fresh && s_) {
            s_.bind(1, id);
            if (s_.row()) it->second = s_.text(0);
            sqlite3_reset(s_.get());
        }
        return it->second;
    }

private:
    Statement s_;
    std::unordered_map<std::int64_t, std::string> cache_;
};

} // namespace

std::unique_ptr<Store> Store::open(const std::filesystem::path& file, std::string* error) {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(file.string().c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    std::unique_ptr<Store> store;
    const auto fail = [&](const std::string& why) -> std::unique_ptr<Store> {
        if (error) *error = file.string() + ": " + why;
        if (store) store->db_ = nullptr;
        // close_v2: a statement still open (a failed check) is finalised first, then all is freed.
        sqlite3_close_v2(db);
        return nullptr;
    };
    if (rc != SQLITE_OK) return fail(db ? sqlite3_errmsg(db) : "cannot open");
    sqlite3_busy_timeout(db, 5000);
    store.reset(new Store(db));
    // Looked at before anything is written: a file that is not ours, or that a newer version of
    // the program wrote, is left exactly as it was.
    std::int64_t id = 0, tables = 0, version = 0;
    {
        Statement s(db, "PRAGMA application_id");
        if (!s || !s.row()) return fail("not a history database");
        id = s.integer(0);
    }
    tables = single(db, "SELECT count(*) FROM sqlite_master");
    version = single(db, "PRAGMA user_version");
    if (id != kApplicationId && tables > 0) return fail("not a history database");
    if (version > kSchemaVersion)
        return fail("history database of a newer version of the program (layout " + std::to_string(version) +
                    ", this version reads up to " + std::to_string(kSchemaVersion) + ")");
    // New: freed pages go back to the system when old rows are pruned.
    if (tables == 0 && !store->exec("PRAGMA auto_vacuum = INCREMENTAL")) return fail(store->error_);
    if (!store->exec("PRAGMA journal_mode = WAL") || !store->exec("PRAGMA synchronous = NORMAL") ||
        !store->exec("PRAGMA cache_size = -16384"))
        return fail(store->error_);
    // Up to date: a reader (tqtool, the window's searches) takes no write lock on opening.
    if (tables > 0 && version == kSchemaVersion) return store;
    if (!store->exec("BEGIN IMMEDIATE")) return fail(store->error_);
    // Again inside the transaction: another connection may have made or upgraded it meanwhile.
    tables = single(db, "SELECT count(*) FROM sqlite_master");
    version = single(db, "PRAGMA user_version");
    bool ok = true;
    if (tables == 0) {
        ok = store->exec(kSchema) && store->exec(kIndexes);
    } else if (version < kSchemaVersion) {
        ok = upgradeFromFirst(db, store->error_);
    }
    if (ok && (tables == 0 || version < kSchemaVersion))
        ok = store->exec(("PRAGMA application_id = " + std::to_string(kApplicationId) +
                          "; PRAGMA user_version = " + std::to_string(kSchemaVersion))
                             .c_str());
    if (!ok || !store->exec("COMMIT")) {
        const std::string why = store->error_;
        store->exec("ROLLBACK");
        return fail(why);
    }
    return store;
}

Store::~Store() {
    if (db_) sqlite3_close_v2(db_);
}

bool Store::exec(const char* sql) { return run(db_, sql, error_); }

bool Store::endTransaction(bool ok) {
    if (ok) return exec("COMMIT");
    const std::string why = sqlite3_errmsg(db_);
    exec("ROLLBACK");
    error_ = why;
    return false;
}

bool Store::add(const std::vector<Refusal>& rows) {
    if (rows.empty()) return true;
    if (!exec("BEGIN IMMEDIATE")) return false;
    bool ok = true;
    {
        Statement s(db_, "INSERT INTO refusals(time, dir, proto, laddr, lport, raddr, rport, pid, comm_id, name_id, "
                         "list_id, count) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        // Ids are looked up per batch only: another connection's prune may drop a name meanwhile.
        struct Ids {
            Statement insert, find;
            std::unordered_map<std::string, std::int64_t> cache;
        };
        const auto idsOf = [this](const char* table, const char* column) {
            return Ids{Statement(db_, std::string("INSERT OR IGNORE INTO ") + table + "(" + column + ") VALUES(?)"),
                       Statement(db_, std::string("SELECT id FROM ") + table + " WHERE " + column + " = ?"),
                       {}};
        };
        Ids names = idsOf("names", "name"), comms = idsOf("comms", "comm"), lists = idsOf("lists", "list");
        const auto idOf = [&ok](Ids& ids, const std::string& text) -> std::int64_t {
            auto [it, fresh] = ids.cache.try_emplace(text, 0);
            if (!fresh) return it->second;
            ids.insert.bind(1, text);
            ids.find.bind(1, text);
            ok = ok && ids.insert.done() && ids.find.row();
            it->second = ids.find.integer(0);
            sqlite3_reset(ids.find.get());
            return it->second;
        };
        ok = s && names.insert && names.find && comms.insert && comms.find && lists.insert && lists.find;
        Deltas deltas;
        for (const Refusal& r : rows) {
            if (!ok) break;
            const std::int64_t comm = idOf(comms, r.comm), name = idOf(names, r.name), list = idOf(lists, r.list);
            s.bind(1, r.timeMs);
            s.bind(2, r.dir);
            s.bind(3, r.proto);
            s.bind(4, r.localAddr);
            s.bind(5, r.localPort);
            s.bind(6, r.remoteAddr);
            s.bind(7, r.remotePort);
            s.bind(8, r.pid);
            s.bind(9, comm);
            s.bind(10, name);
            s.bind(11, list);
            s.bind(12, r.count);
            ok = ok && s.done();
            deltas.add(r.timeMs, {name, r.remoteAddr, comm}, r.count);
        }
        ok = ok && applyDeltas(db_, deltas, 1);
    }
    return endTransaction(ok);
}

bool Store::addRepeats(const std::vector<Repeat>& repeats) {
    if (repeats.empty()) return true;
    if (!exec("BEGIN IMMEDIATE")) return false;
    bool ok = true;
    {
        // The flow's row, made at sinceMs; a flow whose row is gone (pruned, never stored)
        // has nothing to add to.
        Statement find(db_, "SELECT rowid, time, name_id, comm_id FROM refusals INDEXED BY refusals_by_address "
                            "WHERE raddr = ? AND time = ? AND rport = ? AND dir = ? AND proto = ? "
                            "ORDER BY rowid DESC LIMIT 1");
        Statement bump(db_, "UPDATE refusals SET count = count + ? WHERE rowid = ?");
        ok = find && bump;
        Deltas deltas;
        for (const Repeat& r : repeats) {
            if (!ok) break;
            find.bind(1, r.remoteAddr);
            find.bind(2, r.sinceMs);
            find.bind(3, r.remotePort);
            find.bind(4, r.dir);
            find.bind(5, r.proto);
            if (!find.row()) {
                sqlite3_reset(find.get());
                continue;
            }
            const std::int64_t rowid = find.integer(0), time = find.integer(1), name = find.integer(2),
                               comm = find.integer(3);
            sqlite3_reset(find.get());
            bump.bind(1, r.times);
            bump.bind(2, rowid);
            ok = bump.done();
            deltas.add(time, {name, r.remoteAddr, comm}, r.times, 0);
        }
        ok = ok && applyDeltas(db_, deltas, 1);
    }
    return endTransaction(ok);
}

std::vector<Refusal> Store::search(const Query& q) const {
    const ReadSnapshot snapshot(db_);
    const Where w = rawWhere(q, q.sinceMs, q.untilMs);
    // Newest first straight off an index whose order is time's, so LIMIT stops early. A piece
    // of a name may match many names: when they are common, walking back in time finds the
    // newest soonest; when rare, their own index reads only them (and sorts those few).
    const char* index = "refusals_by_time";
    if (q.remoteAddr) {
        index = "refusals_by_address";
    } else if (!q.comm.empty()) {
        index = "refusals_by_comm";
    } else if (!q.nameContains.empty()) {
        const auto matching = static_cast<double>(
            single(db_, "SELECT sum(rows) FROM name_totals WHERE key IN "
                        "(SELECT id FROM names WHERE instr(lower(name), lower(?)) > 0)",
                   {q.nameContains}));
        const auto all = static_cast<double>(std::max<std::int64_t>(1, rowCount()));
        Where span;
        if (q.sinceMs) span.add("hour >= ?", floorDiv(*q.sinceMs, kHourMs));
        if (q.untilMs) span.add("hour <= ?", floorDiv(*q.untilMs, kHourMs));
        const auto inSpan =
            static_cast<double>(single(db_, "SELECT sum(rows) FROM hour_totals" + span.sql, span.values));
        const double share = matching / all;
        const double walkBack = share > 0 ? static_cast<double>(q.limit) / share : inSpan;
        if (share * inSpan < walkBack) index = "refusals_by_name";
    }
    const std::string tail = w.sql + " ORDER BY time DESC, rowid DESC LIMIT ?";
    const std::string columns = "SELECT time, dir, proto, laddr, lport, raddr, rport, pid, comm_id, name_id, list_id, "
                                "count FROM refusals";
    std::vector<Refusal> out;
    Statement indexed(db_, columns + " INDEXED BY " + index + tail);
    Statement plain(db_, indexed ? std::string() : columns + tail);
    Statement& s = indexed ? indexed : plain;
    if (!s) {
        error_ = sqlite3_errmsg(db_);
        return out;
    }
    s.bind(s.bindAll(w.values), static_cast<std::int64_t>(q.limit));
    TextOf names(db_, "names", "name"), comms(db_, "comms", "comm"), lists(db_, "lists", "list");
    while (s.row()) {
        Refusal r;
        r.timeMs = s.integer(0);
        r.dir = s.text(1);
        r.proto = s.text(2);
        r.localAddr = static_cast<std::uint32_t>(s.integer(3));
        r.localPort = static_cast<int>(s.integer(4));
        r.remoteAddr = static_cast<std::uint32_t>(s.integer(5));
        r.remotePort = static_cast<int>(s.integer(6));
        r.pid = s.integer(7);
        r.comm = comms(s.integer(8));
        r.name = names(s.integer(9));
        r.list = lists(s.integer(10));
        r.count = s.integer(11);
        out.push_back(std::move(r));
    }
    return out;
}

std::vector<TopRow> Store::top(TopKind topKind, const Query& q, std::size_t n) const {
    const ReadSnapshot snapshot(db_);
    const Kind kind = kindOf(topKind);
    const KindTables& t = kKinds[kind];
    std::unordered_map<std::int64_t, Tally> sums;
    const auto addRows = [&](Statement& s, int sign) {
        while (s.row()) {
            Tally& tally = sums[s.integer(0)];
            tally.count += sign * s.integer(1);
            tally.rows += sign * s.integer(2);
        }
    };
    const auto raw = [&](std::optional<std::int64_t> from, std::optional<std::int64_t> until) {
        const Where w = rawWhere(q, from, until);
        Statement s(db_, std::string("SELECT ") + t.rawColumn + ", sum(count), count(*) FROM refusals" + w.sql +
                             " GROUP BY " + t.rawColumn);
        if (!s) return false;
        s.bindAll(w.values);
        addRows(s, 1);
        return true;
    };
    // Whole days [firstDay, endDay) from the day tallies, the ragged ends from the rows. The tallies
    // know only their own kind of key, so a filter on another kind reads the rows.
    bool otherFilter = false;
    for (const Kind k : {kName, kAddr, kComm}) otherFilter = otherFilter || (k != kind && hasFilter(q, k));
    const std::int64_t firstDay = q.sinceMs ? ceilDiv(*q.sinceMs, kDayMs) : std::numeric_limits<std::int64_t>::min();
    const std::int64_t endDay = q.untilMs ? floorDiv(*q.untilMs, kDayMs) : std::numeric_limits<std::int64_t>::max();
    bool ok = true;
    if (otherFilter || firstDay >= endDay) {
        ok = raw(q.sinceMs, q.untilMs);
    } else {
        if (q.sinceMs) ok = raw(q.sinceMs, firstDay * kDayMs);
        if (ok && q.untilMs) ok = raw(endDay * kDayMs, q.untilMs);
        const auto days = [&](const std::string& range, std::vector<Value> values, int sign) {
            Where w;
            w.sql = range;
            w.values = std::move(values);
            addFilter(w, q, kind, "key");
            Statement s(db_, std::string("SELECT key, count, rows FROM ") + t.days + w.sql);
            if (!s) return false;
            s.bindAll(w.values);
            addRows(s, sign);
            return true;
        };
        // Over more than a few days the keys are taken most refused of all time first: a key's
        // span holds no more than its all-time count (no count is negative), so once that falls
        // below the n-th best span found, no key after it can enter. Few keys are looked at, as
        // a few keys take most refusals.
        // When keys are refused about evenly, that would look at most of them: past a budget of
        // keys (what reading the days whole would cost), it gives up (nullopt) for that.
        const auto topByBound = [&](std::unordered_map<std::int64_t, Tally>& found, std::size_t wanted,
                                    std::int64_t budget) -> std::optional<bool> {
            std::unordered_map<std::int64_t, Tally> edges;
            edges.swap(found);
            Statement span(db_, std::string("SELECT sum(count), sum(rows) FROM ") + t.days + " INDEXED BY " + t.days +
                                    "_by_key WHERE key = ? AND day >= ? AND day < ?");
            Where all;
            addFilter(all, q, kind, "key");
            std::vector<std::int64_t> best; // the n best counts so far, the least on top
            std::int64_t offset = 0, chunk = std::max<std::int64_t>(256, 4 * static_cast<std::int64_t>(wanted));
            for (bool more = true; more;) {
                Statement c(db_, std::string("SELECT key, count FROM ") + t.totals + all.sql +
                                     " ORDER BY count DESC, key LIMIT ? OFFSET ?");
                if (!c || !span) return false;
                const int next = c.bindAll(all.values);
                c.bind(next, chunk);
                c.bind(next + 1, offset);
                std::int64_t got = 0;
                while (c.row()) {
                    if (++got + offset > budget) {
                        found = std::move(edges);
                        return std::nullopt;
                    }
                    const std::int64_t key = c.integer(0);
                    if (best.size() >= wanted && c.integer(1) < best.front()) return true;
                    span.bind(1, key);
                    span.bind(2, firstDay);
                    span.bind(3, endDay);
                    Tally tally;
                    if (span.row()) tally = {span.integer(0), span.integer(1)};
                    sqlite3_reset(span.get());
                    if (const auto e = edges.find(key); e != edges.end()) {
                        tally.count += e->second.count;
                        tally.rows += e->second.rows;
                    }
                    if (tally.rows <= 0) continue;
                    found[key] = tally;
                    if (best.size() < wanted) {
                        best.push_back(tally.count);
                        std::push_heap(best.begin(), best.end(), std::greater<>());
                    } else if (tally.count > best.front()) {
                        std::pop_heap(best.begin(), best.end(), std::greater<>());
                        best.back() = tally.count;
                        std::push_heap(best.begin(), best.end(), std::greater<>());
                    }
                }
                more = got == chunk;
                offset += chunk;
                chunk *= 8;
            }
            return true;
        };
        // A span over most of the data is read as all time less the days outside it.
        const std::int64_t dataFirst = floorDiv(single(db_, "SELECT min(hour) FROM hour_totals"), 24);
        const std::int64_t dataEnd = floorDiv(single(db_, "SELECT max(hour) FROM hour_totals"), 24) + 1;
        const std::int64_t inside =
            std::max<std::int64_t>(0, std::min(endDay, dataEnd) - std::max(firstDay, dataFirst));
        bool bounded = false;
        if (ok && inside > 3 && n > 0 && single(db_, "SELECT count(*) FROM refusals WHERE count < 0") == 0) {
            // A look at one key costs about as much as reading a few dozen tallies of days.
            const std::int64_t perDay = single(db_, std::string("SELECT count(*) FROM ") + t.days + " WHERE day = ?",
                                               {std::min(endDay, dataEnd) - 1});
            if (const auto done = topByBound(sums, n, inside * std::max<std::int64_t>(1, perDay) / (30 + inside))) {
                ok = *done;
                bounded = true;
            }
        }
        if (ok && !bounded && inside * 2 <= dataEnd - dataFirst) {
            Where range;
            if (q.sinceMs) range.add("day >= ?", firstDay);
            if (q.untilMs) range.add("day < ?", endDay);
            ok = days(range.sql, range.values, 1);
        } else if (ok && !bounded) {
            Where all;
            addFilter(all, q, kind, "key");
            Statement s(db_, std::string("SELECT key, count, rows FROM ") + t.totals + all.sql);
            ok = static_cast<bool>(s);
            if (ok) {
                s.bindAll(all.values);
                addRows(s, 1);
            }
            if (ok && q.sinceMs) ok = days(" WHERE day < ?", {firstDay}, -1);
            if (ok && q.untilMs) ok = days(" WHERE day >= ?", {endDay}, -1);
        }
    }
    std::vector<TopRow> out;
    if (!ok) {
        error_ = sqlite3_errmsg(db_);
        return out;
    }
    std::vector<std::pair<std::int64_t, std::int64_t>> found; // key, count
    for (const auto& [key, tally] : sums)
        if (tally.rows > 0) found.emplace_back(key, tally.count);
    // Most refused first, then by key: the name's text, or the address as a number. The counts
    // alone place all but the keys tied at the cut, so only those few need their text.
    const std::size_t keep = std::min(n, found.size());
    if (keep == 0) return out;
    const auto byCount = [](const auto& a, const auto& b) { return a.second > b.second; };
    std::nth_element(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(keep - 1), found.end(), byCount);
    const std::int64_t cut = found[keep - 1].second;
    std::erase_if(found, [cut](const auto& f) { return f.second < cut; });
    TextOf names(db_, "names", "name"), comms(db_, "comms", "comm");
    std::vector<std::pair<std::pair<std::int64_t, std::string>, std::int64_t>> ranked; // ((address, text), count)
    for (const auto& [key, count] : found)
        ranked.push_back({{kind == kAddr ? key : 0, kind == kName ? names(key) : kind == kComm ? comms(key) : ""},
                          count});
    std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    for (std::size_t i = 0; i < keep; ++i) {
        const auto& [key, count] = ranked[i];
        out.push_back({kind == kAddr ? addressText(static_cast<std::uint32_t>(key.first)) : key.second, count});
    }
    return out;
}

std::vector<Bucket> Store::histogram(const Query& q, std::int64_t bucketMs) const {
    std::vector<Bucket> out;
    if (bucketMs <= 0) return out;
    const ReadSnapshot snapshot(db_);
    std::map<std::int64_t, Tally> buckets;
    const auto raw = [&](std::optional<std::int64_t> from, std::optional<std::int64_t> until) {
        const Where w = rawWhere(q, from, until);
        Statement s(db_, "SELECT time - time % ? AS start, sum(count), count(*) FROM refusals" + w.sql +
                             " GROUP BY start");
        if (!s) return false;
        s.bind(1, bucketMs);
        s.bindAll(w.values, 2);
        while (s.row()) {
            Tally& b = buckets[s.integer(0)];
            b.count += s.integer(1);
            b.rows += s.integer(2);
        }
        return true;
    };
    // Whole hours (no filter) or whole days (a filter on one kind of key) from the tallies, when
    // a bucket holds whole ones; the rest from the rows. Only from the epoch on, where a bucket
    // starts where the rows' own arithmetic puts it.
    int filters = 0;
    Kind filtered = kName;
    for (const Kind k : {kName, kAddr, kComm})
        if (hasFilter(q, k)) ++filters, filtered = k;
    const std::int64_t unit = filters == 0 ? kHourMs : kDayMs;
    const bool tallied = filters <= 1 && bucketMs % unit == 0;
    const std::int64_t first = std::max<std::int64_t>(0, q.sinceMs ? ceilDiv(*q.sinceMs, unit) : 0);
    const std::int64_t end = q.untilMs ? floorDiv(*q.untilMs, unit) : std::numeric_limits<std::int64_t>::max() / unit;
    bool ok = true;
    if (!tallied || first >= end) {
        ok = raw(q.sinceMs, q.untilMs);
    } else {
        ok = raw(q.sinceMs, first * unit);
        if (ok && q.untilMs) ok = raw(end * unit, q.untilMs);
        Where w;
        w.add(filters == 0 ? "hour >= ?" : "day >= ?", first);
        w.add(filters == 0 ? "hour < ?" : "day < ?", end);
        if (filters == 1) addFilter(w, q, filtered, "key");
        Statement s(db_, filters == 0 ? "SELECT hour, count, rows FROM hour_totals" + w.sql
                                      : std::string("SELECT day, count, rows FROM ") + kKinds[filtered].days + w.sql);
        ok = ok && static_cast<bool>(s);
        if (ok) {
            s.bindAll(w.values);
            while (s.row()) {
                const std::int64_t start = s.integer(0) * unit;
                Tally& b = buckets[start - start % bucketMs];
                b.count += s.integer(1);
                b.rows += s.integer(2);
            }
        }
    }
    if (!ok) {
        error_ = sqlite3_errmsg(db_);
        return out;
    }
    for (const auto& [start, tally] : buckets)
        if (tally.rows > 0) out.push_back({start, tally.count});
    return out;
}

std::int64_t Store::rowCount() const { return single(db_, "SELECT coalesce(sum(rows), 0) FROM hour_totals"); }

std::int64_t Store::dataBytes() const {
    std::int64_t pages = 0, free = 0, size = 0;
    for (auto [sql, out] : {std::pair{"PRAGMA page_count", &pages}, std::pair{"PRAGMA freelist_count", &free},
                            std::pair{"PRAGMA page_size", &size}}) {
        Statement s(db_, sql);
        if (s && s.row()) *out = s.integer(0);
    }
    return (pages - free) * size;
}

std::int64_t Store::prune(std::int64_t olderThanMs, std::int64_t maxBytes) {
    const std::int64_t before = rowCount();
    removeRows(db_, " WHERE time < ?", {olderThanMs}, error_);
    // Over the size cap: the oldest tenth at a time, until it fits or nothing is left.
    while (maxBytes > 0 && dataBytes() > maxBytes) {
        const std::int64_t left = rowCount();
        if (left == 0) break;
        if (!removeRows(db_, " WHERE rowid IN (SELECT rowid FROM refusals ORDER BY time, rowid LIMIT ?)",
                        {std::max<std::int64_t>(1, left / 10)}, error_))
            break;
    }
    exec("PRAGMA incremental_vacuum");
    return before - rowCount();
}

} // namespace tq::history
