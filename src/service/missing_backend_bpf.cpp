// Built only while this tree carries no eBPF backend.
#include "platform/linux/enforce_backend.h"

namespace tq::enforce {

std::unique_ptr<Backend> makeBpfBackend(const BackendOptions&, std::string& whyNot) {
    whyNot = "not built into this program";
    return nullptr;
}

} // namespace tq::enforce
