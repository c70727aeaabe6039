// The eBPF backend of a build made without libbpf, clang or bpftool.
#include "platform/linux/enforce_backend.h"

namespace tq::enforce {

std::unique_ptr<Backend> makeBpfBackend(const BackendOptions&, std::string& whyNot) {
    whyNot = "this build has no eBPF backend (libbpf, clang or bpftool were missing)";
    return nullptr;
}

} // namespace tq::enforce
