#pragma once

// A kernel backend that enforces nothing: it records the lists it is given and
// delivers events injected by a test (from any thread) through an eventfd, as a
// real backend's ring buffer or NFLOG socket would.

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/enforce_backend.h"

namespace tq::enforce {

class FakeBackend final : public Backend {
public:
    // State shared with the test, which keeps it after the service has taken the backend.
    struct Shared {
        std::mutex mutex;
        std::vector<std::vector<MergedRange>> loads;
        std::vector<bool> allowHttp; // the port-80 exception of each load
        std::vector<BlockEvent> pending;
        bool refuseLoads = false;
        bool adopted = false; // as if a previous run's list was found in force at start
        bool removed = false;
        int eventFd = -1;
        // The backend's name as the service reports it ("nft": one that reports refusals only).
        const char* name = "fake";

        void inject(BlockEvent e) {
            {
                std::lock_guard lock(mutex);
                pending.push_back(std::move(e));
            }
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto n = ::write(eventFd, &one, sizeof one);
        }
        std::size_t loadCount() {
            std::lock_guard lock(mutex);
            return loads.size();
        }
        std::vector<MergedRange> lastLoad() {
            std::lock_guard lock(mutex);
            return loads.empty() ? std::vector<MergedRange>{} : loads.back();
        }
    };

    explicit FakeBackend(Shared& shared) : shared_(shared) {
        shared_.eventFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    }
    ~FakeBackend() override {
        remove();
        ::close(shared_.eventFd);
    }

    const char* name() const override { return shared_.name; }
    bool adopted() const override { return shared_.adopted; }
    using Backend::load;
    bool load(const Policy& policy, std::string& error) override {
        std::lock_guard lock(shared_.mutex);
        if (shared_.refuseLoads) {
            error = "refused by the test";
            return false;
        }
        shared_.loads.push_back(policy.pieces);
        shared_.allowHttp.push_back(policy.allowHttp);
        return true;
    }
    int eventFd() const override { return shared_.eventFd; }
    void drainEvents(std::vector<BlockEvent>& out) override {
        std::uint64_t count;
        [[maybe_unused]] const auto n = ::read(shared_.eventFd, &count, sizeof count);
        std::lock_guard lock(shared_.mutex);
        for (BlockEvent& e : shared_.pending) out.push_back(std::move(e));
        shared_.pending.clear();
    }
    void remove() override {
        std::lock_guard lock(shared_.mutex);
        shared_.removed = true;
    }

private:
    Shared& shared_;
};

} // namespace tq::enforce
