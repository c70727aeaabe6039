// Built only while this tree carries no nftables backend.
#include "platform/linux/enforce_backend.h"

namespace tq::enforce {

std::unique_ptr<Backend> makeNftBackend(const BackendOptions&, std::string& whyNot) {
    whyNot = "not built into this program";
    return nullptr;
}

} // namespace tq::enforce
