// The eBPF backend: cgroup hooks on connect/sendmsg (IPv4 and IPv4-mapped IPv6)
// and on inbound packets, looking the address up in a sorted array of pieces.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <bpf/bpf.h>
#include <bpf/libbpf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include "platform/linux/bpf/thornquill_shared.h"
#include "platform/linux/cgroup2.h"
#include "platform/linux/enforce_backend.h"
#include "thornquill.skel.h"

namespace tq::enforce {

namespace {

// libbpf speaks through one global callback; keep its last warning so a failure
// can say what went wrong instead of printing to the user's terminal.
std::string& libbpfLastWarning() {
    static std::string text;
    return text;
}

int quietPrint(enum libbpf_print_level level, const char* format, va_list args) {
    if (level == LIBBPF_DEBUG) return 0;
    char buf[512];
    const int n = std::vsnprintf(buf, sizeof buf, format, args);
    if (n > 0) {
        std::string line(buf);
        while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
        if (!line.empty()) libbpfLastWarning() = line;
    }
    return 0;
}

std::string errnoText(int err) { return std::strerror(err < 0 ? -err : err); }

bool isRightError(int err) {
    err = err < 0 ? -err : err;
    return err == EPERM || err == EACCES;
}

// The hooks, and the names their links are pinned under.
constexpr std::array<const char*, 6> kLinkNames = {"connect4", "sendmsg4", "connect6", "sendmsg6", "ingress", "egress"};
constexpr std::array<const char*, 3> kMapNames = {"lists", "config", "events"};

std::string pinPath(const std::string& dir, const char* name) { return dir + "/" + name; }

bool pinned(const std::string& dir, const char* name) {
    struct stat st;
    return ::stat(pinPath(dir, name).c_str(), &st) == 0;
}

// Removes every pin of ours in dir and the folder itself; the links go with their pins.
void unpinAll(const std::string& dir) {
    for (const char* n : kLinkNames) ::unlink(pinPath(dir, (std::string("link_") + n).c_str()).c_str());
    for (const char* n : kMapNames) ::unlink(pinPath(dir, n).c_str());
    ::rmdir(dir.c_str());
}

class BpfBackend final : public Backend {
public:
    BpfBackend(thornquill_bpf* skel, int cgroupFd, std::string pinDir)
        : skel_(skel), cgroupFd_(cgroupFd), pinDir_(std::move(pinDir)) {
        listsFd_ = bpf_map__fd(skel_->maps.lists);
        configFd_ = bpf_map__fd(skel_->maps.config);
        eventsFd_ = bpf_map__fd(skel_->maps.events);
    }
    // Takes over what an earlier process pinned: its maps (the list in force among them)
    // and, through the pinned links, its attached programs.
    BpfBackend(int listsFd, int configFd, int eventsFd, std::string pinDir)
        : skel_(nullptr), cgroupFd_(-1), pinDir_(std::move(pinDir)), listsFd_(listsFd), configFd_(configFd),
          eventsFd_(eventsFd), ownFds_(true), attached_(true), adopted_(true) {}
    ~BpfBackend() override {
        if (pinDir_.empty()) remove();
        else release();
    }
    bool persistent() const override { return !pinDir_.empty(); }
    bool adopted() const override { return adopted_; }
    BpfBackend(const BpfBackend&) = delete;
    BpfBackend& operator=(const BpfBackend&) = delete;

    const char* name() const override { return "bpf"; }

    using Backend::load;
    bool load(const Policy& policy, std::string& error) override {
        const std::span<const MergedRange> pieces = policy.pieces;
        if (listsFd_ < 0) {
            error = "the eBPF backend was removed";
            return false;
        }
        // The hooks search by halving, which only finds what sorted, disjoint pieces hold.
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            if (pieces[i].first > pieces[i].last || (i > 0 && pieces[i].first <= pieces[i - 1].last)) {
                error = "the pieces are not sorted and disjoint (piece " + std::to_string(i + 1) + ")";
                return false;
            }
        }
        const int list = makeList(pieces, error);
        if (list < 0) return false;
        const std::uint32_t key = 0;
        const tq_config config{policy.allowHttp ? 1u : 0u, policy.reportAllowed ? 1u : 0u};
        if (bpf_map_update_elem(configFd_, &key, &config, BPF_ANY) != 0) {
            error = "cannot set how the list applies: " + errnoText(errno);
            ::close(list);
            return false;
        }
        // One pointer exchange in the kernel: every hook sees the old list or the new
        // one. The call returns once no hook can still be using the old list.
        const std::uint32_t slot = 0;
        const int rc = bpf_map_update_elem(listsFd_, &slot, &list, BPF_ANY);
        const int err = errno;
        ::close(list); // the slot holds its own reference
        if (rc != 0) {
            error = "cannot put the list in force: " + errnoText(err);
            return false;
        }
        if (!attached_ && !attach(error)) return false;
        if (!pinDir_.empty()) {
            // Pins exist exactly while something is in force: with nothing to refuse, what
            // this process holds goes with it.
            std::string why;
            if (pieces.empty()) {
                unpinAll(pinDir_);
                pinnedNow_ = false;
            } else if (!pinnedNow_ && !pinAll(why)) {
                libbpfLastWarning() = why;
            }
        }
        return true;
    }

    int eventFd() const override { return rb_ ? ring_buffer__epoll_fd(rb_) : -1; }

    void drainEvents(std::vector<BlockEvent>& out) override {
        if (!rb_) return;
        sink_ = &out;
        ring_buffer__consume(rb_);
        sink_ = nullptr;
    }

    void remove() override {
        // The pins first: a link whose pin is gone detaches when its last descriptor closes.
        if (!pinDir_.empty()) unpinAll(pinDir_);
        release();
    }

    // Lets go of everything this process holds; what is pinned stays in force.
    void release() {
        for (bpf_link* l : links_) bpf_link__destroy(l);
        links_.clear();
        attached_ = false;
        if (rb_) ring_buffer__free(rb_);
        rb_ = nullptr;
        if (skel_) thornquill_bpf__destroy(skel_);
        skel_ = nullptr;
        if (ownFds_) {
            for (const int fd : {listsFd_, configFd_, eventsFd_})
                if (fd >= 0) ::close(fd);
        }
        listsFd_ = configFd_ = eventsFd_ = -1;
        if (cgroupFd_ >= 0) ::close(cgroupFd_);
        cgroupFd_ = -1;
    }

    // Pins the maps, and the links once they exist, by their descriptors (pins removed
    // while nothing was in force are made again the same way). The maps are pinned before
    // anything is attached, so a crash never leaves hooks whose list no one can reach.
    bool pinAll(std::string& whyNot) {
        if (pinDir_.empty()) return true;
        if (::mkdir(pinDir_.c_str(), 0700) != 0 && errno != EEXIST) {
            whyNot = "cannot make the pin folder '" + pinDir_ + "': " + errnoText(errno);
            return false;
        }
        const int maps[] = {listsFd_, configFd_, eventsFd_};
        for (std::size_t i = 0; i < kMapNames.size(); ++i) {
            const std::string path = pinPath(pinDir_, kMapNames[i]);
            if (!pinned(pinDir_, kMapNames[i]) && bpf_obj_pin(maps[i], path.c_str()) != 0) {
                whyNot = "cannot pin the eBPF maps in '" + pinDir_ + "' (is it a bpffs folder?): " + errnoText(errno);
                unpinAll(pinDir_);
                return false;
            }
        }
        for (std::size_t i = 0; i < links_.size() && i < kLinkNames.size(); ++i) {
            const std::string name = std::string("link_") + kLinkNames[i];
            if (!pinned(pinDir_, name.c_str()) &&
                bpf_obj_pin(bpf_link__fd(links_[i]), pinPath(pinDir_, name.c_str()).c_str()) != 0) {
                whyNot = "cannot pin the eBPF links in '" + pinDir_ + "': " + errnoText(errno);
                unpinAll(pinDir_);
                return false;
            }
        }
        pinnedNow_ = true;
        return true;
    }

    // Takes over the links an earlier process pinned, so they can be pinned again after
    // a time with nothing in force.
    bool openPinnedLinks(std::string& why) {
        for (const char* n : kLinkNames) {
            bpf_link* l = bpf_link__open(pinPath(pinDir_, (std::string("link_") + n).c_str()).c_str());
            if (!l) {
                why = "cannot open the pinned link " + std::string(n) + ": " + errnoText(errno);
                return false;
            }
            links_.push_back(l);
        }
        pinnedNow_ = true;
        return true;
    }

    bool openEvents(std::string& whyNot) {
        rb_ = ring_buffer__new(eventsFd_, &BpfBackend::onEvent, this, nullptr);
        if (!rb_) whyNot = "cannot read the eBPF event buffer: " + errnoText(errno);
        return rb_ != nullptr;
    }

    static int onEvent(void* ctx, void* data, std::size_t size) {
        auto* self = static_cast<BpfBackend*>(ctx);
        if (!self->sink_ || size < sizeof(tq_event)) return 0;
        tq_event e;
        std::memcpy(&e, data, sizeof e);
        BlockEvent b;
        b.direction = e.direction == TQ_DIR_IN ? Direction::In : Direction::Out;
        b.protocol = e.protocol == TQ_PROTO_TCP ? Protocol::Tcp : e.protocol == TQ_PROTO_UDP ? Protocol::Udp : Protocol::Other;
        b.remote = e.addr;
        b.port = e.port;
        b.pid = e.pid;
        b.comm.assign(e.comm, ::strnlen(e.comm, sizeof e.comm));
        b.allowed = e.allowed != 0;
        self->sink_->push_back(std::move(b));
        return 0;
    }

private:
    // A new list map sized for these pieces, laid out as thornquill_shared.h says (the
    // index by /16 before the pieces, or the earlier flat layout for a program of an older
    // version that was taken over). Filled through a memory mapping, one copy, no system
    // call per element. Returns its descriptor, or -1 with error set.
    int makeList(std::span<const MergedRange> pieces, std::string& error) {
        const std::size_t count = pieces.size();
        const std::size_t at = flatLayout_ ? 1 : TQ_PIECES_AT;
        if (count + at >= 0xFFFFFFFFu / sizeof(tq_piece)) {
            error = "the list is too large for the kernel";
            return -1;
        }
        LIBBPF_OPTS(bpf_map_create_opts, opts, .map_flags = BPF_F_INNER_MAP | BPF_F_MMAPABLE);
        const auto entries = static_cast<std::uint32_t>(count + at);
        const int fd = bpf_map_create(BPF_MAP_TYPE_ARRAY, "tq_list", sizeof(std::uint32_t), sizeof(tq_piece), entries, &opts);
        if (fd < 0) {
            error = "cannot make a list of " + std::to_string(count) + " pieces in the kernel: " + errnoText(errno);
            return -1;
        }
        const std::size_t bytes = std::size_t{entries} * sizeof(tq_piece);
        void* mem = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (mem == MAP_FAILED) {
            error = "cannot fill the list: " + errnoText(errno);
            ::close(fd);
            return -1;
        }
        auto* out = static_cast<tq_piece*>(mem);
        out[0] = {static_cast<std::uint32_t>(count), flatLayout_ ? 0u : TQ_LAYOUT_INDEXED};
        if (!flatLayout_) {
            // For each /16, the pieces that reach into it: from the first that ends in or after
            // it to the first that starts after it. Both only move forward.
            std::size_t lo = 0, hi = 0;
            for (std::uint32_t p = 0; p < TQ_PREFIXES; ++p) {
                const std::uint32_t low = p << 16, high = low | 0xFFFFu;
                while (lo < count && pieces[lo].last < low) ++lo;
                if (hi < lo) hi = lo;
                while (hi < count && pieces[hi].first <= high) ++hi;
                out[TQ_INDEX_AT + p] = {static_cast<std::uint32_t>(lo), static_cast<std::uint32_t>(hi)};
            }
        }
        for (std::size_t i = 0; i < count; ++i) out[at + i] = {pieces[i].first, pieces[i].last};
        ::munmap(mem, bytes);
        return fd;
    }

public:
    // A taken-over program of an older version reads lists in the flat layout: found by the
    // list it holds in force (with none in force, its version cannot be told).
    bool learnLayout(std::string& why) {
        const std::uint32_t slot = 0;
        std::uint32_t id = 0;
        if (bpf_map_lookup_elem(listsFd_, &slot, &id) != 0) {
            why = "the pinned eBPF program holds no list";
            return false;
        }
        const int list = bpf_map_get_fd_by_id(id);
        tq_piece head{};
        const bool ok = list >= 0 && bpf_map_lookup_elem(list, &slot, &head) == 0;
        if (list >= 0) ::close(list);
        if (!ok) {
            why = "cannot read the pinned eBPF list: " + errnoText(errno);
            return false;
        }
        flatLayout_ = head.last != TQ_LAYOUT_INDEXED;
        return true;
    }

private:
    bool attach(std::string& error) {
        bpf_program* progs[] = {skel_->progs.tq_connect4, skel_->progs.tq_sendmsg4, skel_->progs.tq_connect6,
                                skel_->progs.tq_sendmsg6, skel_->progs.tq_ingress, skel_->progs.tq_egress};
        for (bpf_program* p : progs) {
            bpf_link* l = bpf_program__attach_cgroup(p, cgroupFd_);
            if (!l) {
                const int err = errno;
                error = std::string("cannot attach ") + bpf_program__name(p) + " to the cgroup: " + errnoText(err);
                for (bpf_link* done : links_) bpf_link__destroy(done);
                links_.clear();
                return false;
            }
            links_.push_back(l);
        }
        attached_ = true;
        // A list that cannot outlive the process is still in force while it runs.
        std::string why;
        if (!pinAll(why)) libbpfLastWarning() = why;
        return true;
    }

    thornquill_bpf* skel_;
    ring_buffer* rb_ = nullptr;
    int cgroupFd_;
    std::string pinDir_;
    int listsFd_ = -1;
    int configFd_ = -1;
    int eventsFd_ = -1;
    bool ownFds_ = false; // adopted descriptors; the skeleton's own are closed with it
    bool pinnedNow_ = false;
    std::vector<bpf_link*> links_;
    bool attached_ = false;
    bool adopted_ = false;
    bool flatLayout_ = false; // lists as an older program reads them (taken over)
    std::vector<BlockEvent>* sink_ = nullptr;
};

} // namespace

// What an earlier process pinned in dir, taken over whole; null (with why) when nothing
// or only part of it is there (a part is removed: it holds no hook that could block).
std::unique_ptr<Backend> adoptPinned(const std::string& dir, std::string& why) {
    std::size_t found = 0;
    for (const char* n : kMapNames) found += pinned(dir, n) ? 1u : 0u;
    for (const char* n : kLinkNames) found += pinned(dir, (std::string("link_") + n).c_str()) ? 1u : 0u;
    if (found == 0) return nullptr;
    if (found != kMapNames.size() + kLinkNames.size()) {
        why = "an incomplete set of pins in '" + dir + "' was removed";
        unpinAll(dir);
        return nullptr;
    }
    int fds[3];
    for (std::size_t i = 0; i < kMapNames.size(); ++i) {
        fds[i] = bpf_obj_get(pinPath(dir, kMapNames[i]).c_str());
        if (fds[i] < 0) {
            why = "cannot open the pinned " + std::string(kMapNames[i]) + ": " + errnoText(errno);
            for (std::size_t j = 0; j < i; ++j) ::close(fds[j]);
            return nullptr;
        }
    }
    auto backend = std::make_unique<BpfBackend>(fds[0], fds[1], fds[2], dir);
    std::string whyNot;
    if (!backend->learnLayout(whyNot)) {
        // Nothing can be refused without a list: what is pinned goes, a new program comes.
        why = whyNot + "; the pins in '" + dir + "' were removed";
        backend.reset();
        unpinAll(dir);
        return nullptr;
    }
    if (!backend->openPinnedLinks(whyNot) || !backend->openEvents(whyNot)) {
        why = whyNot;
        return nullptr;
    }
    return backend;
}

std::unique_ptr<Backend> makeBpfBackend(const BackendOptions& options, std::string& whyNot) {
    libbpf_set_print(quietPrint);
    if (!options.pinDir.empty()) {
        std::string why;
        if (auto adopted = adoptPinned(options.pinDir, why)) return adopted;
        if (!why.empty()) libbpfLastWarning() = why;
    }
    std::string path = options.cgroupPath;
    if (path.empty()) {
        path = platform::findCgroup2Mount();
        if (path.empty()) {
            whyNot = "no cgroup2 hierarchy is mounted";
            return nullptr;
        }
    }
    if (!platform::isCgroup2Folder(path)) {
        whyNot = "'" + path + "' is not a cgroup2 folder";
        return nullptr;
    }
    const int cgroupFd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (cgroupFd < 0) {
        whyNot = "cannot open the cgroup folder '" + path + "': " + errnoText(errno);
        return nullptr;
    }
    libbpfLastWarning().clear();
    thornquill_bpf* skel = thornquill_bpf__open();
    if (!skel) {
        whyNot = "cannot open the eBPF program: " + errnoText(errno);
        ::close(cgroupFd);
        return nullptr;
    }
    const int rc = thornquill_bpf__load(skel);
    if (rc != 0) {
        if (isRightError(rc) || isRightError(errno))
            whyNot = "no right to load eBPF programs (needs CAP_BPF and CAP_NET_ADMIN, or root)";
        else
            whyNot = "the kernel refused the eBPF program: " + errnoText(rc) +
                     (libbpfLastWarning().empty() ? "" : " (" + libbpfLastWarning() + ")");
        thornquill_bpf__destroy(skel);
        ::close(cgroupFd);
        return nullptr;
    }
    auto backend = std::make_unique<BpfBackend>(skel, cgroupFd, options.pinDir);
    if (!backend->pinAll(whyNot) || !backend->openEvents(whyNot)) return nullptr;
    return backend;
}

} // namespace tq::enforce
