#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/enforce_backend.h"

namespace tq::service {

using BackendFactory =
    std::function<std::unique_ptr<enforce::Backend>(const enforce::BackendOptions&, std::string& whyNot)>;

struct BackendFactories {
    BackendFactory bpf;
    BackendFactory nft;
};

enum class BackendPreference { Auto, Bpf, Nft, None };

// "auto", "bpf", "nft", "none"; false for anything else.
bool parseBackendPreference(std::string_view text, BackendPreference& out);

struct BackendChoice {
    std::unique_ptr<enforce::Backend> backend; // null: none in force
    std::vector<std::string> whyNot;           // "bpf: ..." / "nft: ..." for each one passed over
};

// The one place that decides: eBPF first, then nftables, then none (the window's own
// poll guard stays the only blocking). A named preference tries only that one.
BackendChoice chooseBackend(BackendPreference preference, const enforce::BackendOptions& options,
                            const BackendFactories& factories);

// The backends this build carries.
BackendFactories systemBackendFactories();

} // namespace tq::service
