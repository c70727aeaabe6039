/*
 * Turns an option's text into a preference, and a preference into at most one backend. Factories
 * run in a fixed order until one delivers, and those that were refused or failed leave their
 * reason in whyNot. A null backend is a regular result, not an error.
 */
#include "service/backend_choice.h"

namespace tq::service {

// Matching is exact, so "Auto" or an empty text gives false and leaves out as it was.
bool parseBackendPreference(std::string_view text, BackendPreference& out) {
    if (text == "auto") out = BackendPreference::Auto;
    else if (text == "bpf") out = BackendPreference::Bpf;
    else if (text == "nft") out = BackendPreference::Nft;
    else if (text == "none") out = BackendPreference::None;
    else return false;
    return true;
}

BackendChoice chooseBackend(BackendPreference preference, const enforce::BackendOptions& options,
                            const BackendFactories& factories) {
    BackendChoice choice;
    const auto attempt = [&](const char* name, const BackendFactory& factory) {
        // Under Auto, a bpf success ends the nft attempt here: its factory isn't called and whyNot
        // gets no line.
        if (choice.backend) return;
        std::string why;
        // Calling an empty std::function would throw.
        if (factory) choice.backend = factory(options, why);
        else why = "not built into this program";
        if (!choice.backend) choice.whyNot.push_back(std::string(name) + ": " + (why.empty() ? "unavailable" : why));
    };
    if (preference == BackendPreference::None) {
        choice.whyNot.emplace_back("kernel blocking switched off (--backend none)");
        return choice;
    }
    const bool bpfWanted = preference == BackendPreference::Auto || preference == BackendPreference::Bpf;
    // With forward set, Auto goes on to nft, while Bpf ends with no backend.
    if (bpfWanted && options.forward) {
        // Its hooks sit on this machine's own sockets: forwarded packets never pass them.
        choice.whyNot.emplace_back("bpf: it cannot refuse forwarded traffic (gateway mode needs nftables)");
    } else if (bpfWanted) {
        attempt("bpf", factories.bpf);
    }
    if (preference == BackendPreference::Auto || preference == BackendPreference::Nft) attempt("nft", factories.nft);
    return choice;
}

} // namespace tq::service
