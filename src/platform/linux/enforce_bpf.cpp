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
#include <unistd.h>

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

class BpfBackend final : public Backend {
public:
    BpfBackend(thornquill_bpf* skel, int cgroupFd) : skel_(skel), cgroupFd_(cgroupFd) {}
    ~BpfBackend() override { remove(); }
    BpfBackend(const BpfBackend&) = delete;
    BpfBackend& operator=(const BpfBackend&) = delete;

    const char* name() const override { return "bpf"; }

    using Backend::load;
    bool load(const Policy& policy, std::string& error) override {
        const std::span<const MergedRange> pieces = policy.pieces;
        if (!skel_) {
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
        if (bpf_map_update_elem(bpf_map__fd(skel_->maps.config), &key, &config, BPF_ANY) != 0) {
            error = "cannot set how the list applies: " + errnoText(errno);
            ::close(list);
            return false;
        }
        // One pointer exchange in the kernel: every hook sees the old list or the new
        // one. The call returns once no hook can still be using the old list.
        const std::uint32_t slot = 0;
        const int rc = bpf_map_update_elem(bpf_map__fd(skel_->maps.lists), &slot, &list, BPF_ANY);
        const int err = errno;
        ::close(list); // the slot holds its own reference
        if (rc != 0) {
            error = "cannot put the list in force: " + errnoText(err);
            return false;
        }
        return attached_ || attach(error);
    }

    int eventFd() const override { return rb_ ? ring_buffer__epoll_fd(rb_) : -1; }

    void drainEvents(std::vector<BlockEvent>& out) override {
        if (!rb_) return;
        sink_ = &out;
        ring_buffer__consume(rb_);
        sink_ = nullptr;
    }

    void remove() override {
        for (bpf_link* l : links_) bpf_link__destroy(l);
        links_.clear();
        attached_ = false;
        if (rb_) ring_buffer__free(rb_);
        rb_ = nullptr;
        if (skel_) thornquill_bpf__destroy(skel_);
        skel_ = nullptr;
        if (cgroupFd_ >= 0) ::close(cgroupFd_);
        cgroupFd_ = -1;
    }

    bool openEvents(std::string& whyNot) {
        rb_ = ring_buffer__new(bpf_map__fd(skel_->maps.events), &BpfBackend::onEvent, this, nullptr);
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
    // A new list map sized for these pieces: element 0 holds the count, the
    // pieces follow. Filled through a memory mapping, one copy, no system call
    // per element. Returns its descriptor, or -1 with error set.
    int makeList(std::span<const MergedRange> pieces, std::string& error) {
        const std::size_t count = pieces.size();
        if (count >= 0xFFFFFFFFu / sizeof(tq_piece)) {
            error = "the list is too large for the kernel";
            return -1;
        }
        LIBBPF_OPTS(bpf_map_create_opts, opts, .map_flags = BPF_F_INNER_MAP | BPF_F_MMAPABLE);
        const auto entries = static_cast<std::uint32_t>(count + 1);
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
        out[0] = {static_cast<std::uint32_t>(count), 0};
        for (std::size_t i = 0; i < count; ++i) out[i + 1] = {pieces[i].first, pieces[i].last};
        ::munmap(mem, bytes);
        return fd;
    }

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
        return true;
    }

    thornquill_bpf* skel_;
    ring_buffer* rb_ = nullptr;
    int cgroupFd_;
    std::vector<bpf_link*> links_;
    bool attached_ = false;
    std::vector<BlockEvent>* sink_ = nullptr;
};

} // namespace

std::unique_ptr<Backend> makeBpfBackend(const BackendOptions& options, std::string& whyNot) {
    libbpf_set_print(quietPrint);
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
    auto backend = std::make_unique<BpfBackend>(skel, cgroupFd);
    if (!backend->openEvents(whyNot)) return nullptr;
    return backend;
}

} // namespace tq::enforce
