/*
 * Fills the bpf and nft factories with the real backend makers; nothing is built until a factory
 * is called.
 */
#include "service/backend_choice.h"

namespace tq::service {

BackendFactories systemBackendFactories() {
    BackendFactories f;
    f.bpf = [](const enforce::BackendOptions& o, std::string& why) { return enforce::makeBpfBackend(o, why); };
    f.nft = [](const enforce::BackendOptions& o, std::string& why) { return enforce::makeNftBackend(o, why); };
    return f;
}

} // namespace tq::service
