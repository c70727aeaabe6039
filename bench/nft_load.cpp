// nftables backend: time of the first load and of a reload (atomic swap) for
// large lists, and the kernel memory the set takes. Runs in a network namespace
// of its own (needs root or CAP_SYS_ADMIN + CAP_NET_ADMIN), never in the machine's.
//   tq_nft_load [RANGES...]      default: 100000 1000000

#include "platform/linux/enforce_backend.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <sched.h>
#include <time.h>
#include <unistd.h>

namespace {

// Kernel slab memory in kB (system-wide, so other activity adds noise).
long slabKb() {
    std::ifstream in("/proc/meminfo");
    std::string key;
    long value = 0;
    std::string unit;
    while (in >> key >> value >> unit) {
        if (key == "Slab:") return value;
    }
    return 0;
}

// n disjoint, non-neighbouring ranges of 1 to 64 addresses at random gaps.
std::vector<tq::MergedRange> makePieces(std::uint32_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<tq::MergedRange> out;
    out.reserve(n);
    std::uint64_t at = 16777216;  // 1.0.0.0
    const std::uint64_t step = (0xDFFFFFFFull - at) / n;
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint64_t first = at + rng() % (step / 2);
        const std::uint64_t last = first + rng() % 64;
        out.push_back({static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(last), i + 1});
        at += step;
    }
    return out;
}

double seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// CPU time of this process, user and kernel: the kernel does the whole insert in
// the sending call, so this is the cost on an idle machine even when the wall
// time is stretched by other load.
double cpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::uint32_t> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(static_cast<std::uint32_t>(std::strtoul(argv[i], nullptr, 10)));
    if (sizes.empty()) sizes = {100000, 1000000};
    if (unshare(CLONE_NEWNET) != 0) {
        std::printf("skipped: cannot create a network namespace (%s); run as root\n", std::strerror(errno));
        return 0;
    }
    using Clock = std::chrono::steady_clock;
    for (const std::uint32_t n : sizes) {
        const auto first = makePieces(n, 1);
        const auto second = makePieces(n, 2);
        std::string error;
        auto backend = tq::enforce::makeNftBackend(tq::enforce::BackendOptions{}, error);
        if (!backend) {
            std::printf("skipped: %s\n", error.c_str());
            return 0;
        }
        const long slabBefore = slabKb();
        auto t0 = Clock::now();
        double c0 = cpuSeconds();
        if (!backend->load(first, error)) {
            std::printf("%u ranges: load failed: %s\n", n, error.c_str());
            return 1;
        }
        const double loadS = seconds(Clock::now() - t0);
        const double loadCpu = cpuSeconds() - c0;
        const long slabLoaded = slabKb();
        t0 = Clock::now();
        c0 = cpuSeconds();
        if (!backend->load(second, error)) {
            std::printf("%u ranges: swap failed: %s\n", n, error.c_str());
            return 1;
        }
        const double swapS = seconds(Clock::now() - t0);
        const double swapCpu = cpuSeconds() - c0;
        t0 = Clock::now();
        backend->remove();
        const double removeS = seconds(Clock::now() - t0);
        std::printf("%8u ranges: nft load %.2f s (cpu %.2f s), swap %.2f s (cpu %.2f s)%s, remove %.2f s, "
                    "kernel slab +%.0f MB (%.0f bytes/range)\n",
                    n, loadS, loadCpu, swapS, swapCpu, n == 1000000 ? " (goal: 1M in force <= 3 s)" : "", removeS,
                    static_cast<double>(slabLoaded - slabBefore) / 1024.0,
                    static_cast<double>(slabLoaded - slabBefore) * 1024.0 / n);
        std::fflush(stdout);
    }
    return 0;
}
