#include "history/history_store.h"

#include <sqlite3.h>

#include "core/ip_address.h"

namespace tq::history {

namespace {

// 'TQHS': marks a database as ours, so a stray file given by mistake is refused.
constexpr int kApplicationId = 0x54514853;

const char* const kSchema = R"(
CREATE TABLE IF NOT EXISTS refusals(
  time INTEGER NOT NULL, dir TEXT NOT NULL, proto TEXT NOT NULL,
  laddr INTEGER NOT NULL, lport INTEGER NOT NULL, raddr INTEGER NOT NULL, rport INTEGER NOT NULL,
  pid INTEGER NOT NULL, comm TEXT NOT NULL, name TEXT NOT NULL, list TEXT NOT NULL, count INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS refusals_by_time ON refusals(time);
CREATE INDEX IF NOT EXISTS refusals_by_address ON refusals(raddr, time);
)";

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
    std::string text(int column) const {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
        return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))) : std::string();
    }
    std::int64_t integer(int column) const { return sqlite3_column_int64(stmt_, column); }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

// The WHERE clause of a query, its values bound in order (never pasted into the text).
struct Where {
    std::string sql;
    std::vector<std::int64_t> numbers;
    std::vector<std::string> texts;
    std::vector<bool> isText;
};

Where whereOf(const Query& q) {
    Where w;
    const auto add = [&w](const char* clause) { w.sql += w.sql.empty() ? " WHERE " : " AND "; w.sql += clause; };
    const auto number = [&w](std::int64_t v) {
        w.numbers.push_back(v);
        w.isText.push_back(false);
    };
    const auto text = [&w](const std::string& v) {
        w.texts.push_back(v);
        w.isText.push_back(true);
    };
    if (q.sinceMs) add("time >= ?"), number(*q.sinceMs);
    if (q.untilMs) add("time < ?"), number(*q.untilMs);
    if (q.remoteAddr) add("raddr = ?"), number(*q.remoteAddr);
    if (!q.nameContains.empty()) add("instr(lower(name), lower(?)) > 0"), text(q.nameContains);
    if (!q.comm.empty()) add("comm = ?"), text(q.comm);
    return w;
}

int bindWhere(Statement& s, const Where& w, int first = 1) {
    int i = first;
    std::size_t n = 0, t = 0;
    for (const bool isText : w.isText) {
        if (isText) s.bind(i++, w.texts[t++]);
        else s.bind(i++, w.numbers[n++]);
    }
    return i;
}

} // namespace

std::unique_ptr<Store> Store::open(const std::filesystem::path& file, std::string* error) {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(file.string().c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    const auto fail = [&](const std::string& why) -> std::unique_ptr<Store> {
        if (error) *error = file.string() + ": " + why;
        // close_v2: a statement still open (a failed check) is finalised first, then all is freed.
        sqlite3_close_v2(db);
        return nullptr;
    };
    if (rc != SQLITE_OK) return fail(db ? sqlite3_errmsg(db) : "cannot open");
    sqlite3_busy_timeout(db, 5000);
    std::unique_ptr<Store> store(new Store(db));
    // A file with tables that are not ours is left alone.
    std::int64_t id = 0, tables = 0;
    {
        Statement s(db, "PRAGMA application_id");
        if (!s || sqlite3_step(s.get()) != SQLITE_ROW) {
            store->db_ = nullptr;
            return fail("not a history database");
        }
        id = s.integer(0);
    }
    {
        Statement s(db, "SELECT count(*) FROM sqlite_master");
        if (s && sqlite3_step(s.get()) == SQLITE_ROW) tables = s.integer(0);
    }
    if (id != kApplicationId && tables > 0) {
        store->db_ = nullptr;
        return fail("not a history database");
    }
    // New: freed pages go back to the system when old rows are pruned.
    if (tables == 0 && !store->exec("PRAGMA auto_vacuum = INCREMENTAL")) {
        store->db_ = nullptr;
        return fail(store->error_);
    }
    if (!store->exec("PRAGMA journal_mode = WAL") || !store->exec("PRAGMA synchronous = NORMAL") ||
        !store->exec(kSchema) ||
        !store->exec(("PRAGMA application_id = " + std::to_string(kApplicationId)).c_str())) {
        const std::string why = store->error_;
        store->db_ = nullptr;
        return fail(why);
    }
    return store;
}

Store::~Store() {
    if (db_) sqlite3_close_v2(db_);
}

bool Store::exec(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
    error_ = message ? message : "database error";
    sqlite3_free(message);
    return false;
}

bool Store::add(const std::vector<Refusal>& rows) {
    if (rows.empty()) return true;
    if (!exec("BEGIN")) return false;
    {
        Statement s(db_, "INSERT INTO refusals(time, dir, proto, laddr, lport, raddr, rport, pid, comm, name, list, "
                         "count) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        bool ok = static_cast<bool>(s);
        for (const Refusal& r : rows) {
            if (!ok) break;
            s.bind(1, r.timeMs);
            s.bind(2, r.dir);
            s.bind(3, r.proto);
            s.bind(4, r.localAddr);
            s.bind(5, r.localPort);
            s.bind(6, r.remoteAddr);
            s.bind(7, r.remotePort);
            s.bind(8, r.pid);
            s.bind(9, r.comm);
            s.bind(10, r.name);
            s.bind(11, r.list);
            s.bind(12, r.count);
            ok = sqlite3_step(s.get()) == SQLITE_DONE;
            sqlite3_reset(s.get());
        }
        if (!ok) {
            error_ = sqlite3_errmsg(db_);
            const std::string why = error_;
            exec("ROLLBACK");
            error_ = why;
            return false;
        }
    }
    return exec("COMMIT");
}

std::vector<Refusal> Store::search(const Query& q) const {
    const Where w = whereOf(q);
    Statement s(db_, "SELECT time, dir, proto, laddr, lport, raddr, rport, pid, comm, name, list, count FROM refusals" +
                         w.sql + " ORDER BY time DESC, rowid DESC LIMIT ?");
    std::vector<Refusal> out;
    if (!s) {
        error_ = sqlite3_errmsg(db_);
        return out;
    }
    const int next = bindWhere(s, w);
    s.bind(next, static_cast<std::int64_t>(q.limit));
    while (sqlite3_step(s.get()) == SQLITE_ROW) {
        Refusal r;
        r.timeMs = s.integer(0);
        r.dir = s.text(1);
        r.proto = s.text(2);
        r.localAddr = static_cast<std::uint32_t>(s.integer(3));
        r.localPort = static_cast<int>(s.integer(4));
        r.remoteAddr = static_cast<std::uint32_t>(s.integer(5));
        r.remotePort = static_cast<int>(s.integer(6));
        r.pid = s.integer(7);
        r.comm = s.text(8);
        r.name = s.text(9);
        r.list = s.text(10);
        r.count = s.integer(11);
        out.push_back(std::move(r));
    }
    return out;
}

std::vector<TopRow> Store::top(TopKind kind, const Query& q, std::size_t n) const {
    const Where w = whereOf(q);
    const char* key = kind == TopKind::Ranges ? "name" : kind == TopKind::Addresses ? "raddr" : "comm";
    Statement s(db_, std::string("SELECT ") + key + ", sum(count) AS total FROM refusals" + w.sql + " GROUP BY " +
                         key + " ORDER BY total DESC, " + key + " LIMIT ?");
    std::vector<TopRow> out;
    if (!s) {
        error_ = sqlite3_errmsg(db_);
        return out;
    }
    s.bind(bindWhere(s, w), static_cast<std::int64_t>(n));
    while (sqlite3_step(s.get()) == SQLITE_ROW) {
        TopRow row;
        row.key = kind == TopKind::Addresses ? addressText(static_cast<std::uint32_t>(s.integer(0))) : s.text(0);
        row.count = s.integer(1);
        out.push_back(std::move(row));
    }
    return out;
}

std::vector<Bucket> Store::histogram(const Query& q, std::int64_t bucketMs) const {
    std::vector<Bucket> out;
    if (bucketMs <= 0) return out;
    const Where w = whereOf(q);
    Statement s(db_, "SELECT time - time % ? AS start, sum(count) FROM refusals" + w.sql +
                         " GROUP BY start ORDER BY start");
    if (!s) {
        error_ = sqlite3_errmsg(db_);
        return out;
    }
    s.bind(1, bucketMs);
    bindWhere(s, w, 2);
    while (sqlite3_step(s.get()) == SQLITE_ROW) out.push_back({s.integer(0), s.integer(1)});
    return out;
}

std::int64_t Store::rowCount() const {
    Statement s(db_, "SELECT count(*) FROM refusals");
    return s && sqlite3_step(s.get()) == SQLITE_ROW ? s.integer(0) : 0;
}

std::int64_t Store::dataBytes() const {
    std::int64_t pages = 0, free = 0, size = 0;
    for (auto [sql, out] : {std::pair{"PRAGMA page_count", &pages}, std::pair{"PRAGMA freelist_count", &free},
                            std::pair{"PRAGMA page_size", &size}}) {
        Statement s(db_, sql);
        if (s && sqlite3_step(s.get()) == SQLITE_ROW) *out = s.integer(0);
    }
    return (pages - free) * size;
}

std::int64_t Store::prune(std::int64_t olderThanMs, std::int64_t maxBytes) {
    const std::int64_t before = rowCount();
    {
        Statement s(db_, "DELETE FROM refusals WHERE time < ?");
        if (s) {
            s.bind(1, olderThanMs);
            sqlite3_step(s.get());
        }
    }
    // Over the size cap: the oldest tenth at a time, until it fits or nothing is left.
    while (maxBytes > 0 && dataBytes() > maxBytes) {
        const std::int64_t left = rowCount();
        if (left == 0) break;
        Statement s(db_, "DELETE FROM refusals WHERE rowid IN (SELECT rowid FROM refusals ORDER BY time, rowid LIMIT ?)");
        if (!s) break;
        s.bind(1, std::max<std::int64_t>(1, left / 10));
        if (sqlite3_step(s.get()) != SQLITE_DONE) break;
    }
    exec("PRAGMA incremental_vacuum");
    return before - rowCount();
}

} // namespace tq::history
