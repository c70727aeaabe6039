// Writes a synthetic blocklist: shuffled order, a few overlaps, names of about
// 30 characters (some with colons or dashes), CR LF line ends. With --plain it
// writes the same ranges as bare "a.b.c.d-e.f.g.h" lines instead.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

void addr(std::string& s, std::uint32_t v) {
    s += std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 255) + "." + std::to_string((v >> 8) & 255) + "." +
         std::to_string(v & 255);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: tq_genlist COUNT OUT [--plain] [--seed N]\n");
        return 2;
    }
    const auto count = static_cast<std::size_t>(std::strtoull(argv[1], nullptr, 10));
    const char* out = argv[2];
    bool plain = false;
    std::uint32_t seed = 42;
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "--plain") == 0) plain = true;
        if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc) seed = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    }
    std::mt19937 rng(seed);
    // Ranges spread over the address space with gaps; about 1 in 50 overlaps its neighbour.
    struct R {
        std::uint32_t s, e;
    };
    std::vector<R> ranges(count);
    const std::uint64_t stride = count ? (0xF0000000ull / count) : 1;
    for (std::size_t i = 0; i < count; ++i) {
        const auto s = static_cast<std::uint32_t>(0x01000000ull + i * stride + static_cast<std::uint32_t>(rng()) % (stride / 4 + 1));
        std::uint32_t len = 1u + static_cast<std::uint32_t>(rng()) % static_cast<std::uint32_t>(std::max<std::uint64_t>(stride / 2, 1));
        if (static_cast<std::uint32_t>(rng()) % 50 == 0) len = static_cast<std::uint32_t>(stride * 2);
        ranges[i] = {s, s + len - 1};
    }
    std::shuffle(ranges.begin(), ranges.end(), rng);
    static const char* words[] = {"Acme", "Global", "Peer", "Hosting", "Networks", "Data", "Systems", "Telecom", "Media",
                                  "Labs", "Cloud", "Transit", "Backbone", "Services", "Research", "Exchange"};
    std::FILE* f = std::fopen(out, "wb");
    if (!f) {
        std::perror(out);
        return 1;
    }
    std::string line;
    for (std::size_t i = 0; i < count; ++i) {
        line.clear();
        if (!plain) {
            line += words[static_cast<std::uint32_t>(rng()) % 16];
            line += ' ';
            line += words[static_cast<std::uint32_t>(rng()) % 16];
            const unsigned kind = static_cast<std::uint32_t>(rng()) % 10;
            if (kind == 0) line += " Ltd: Block";        // a colon inside the name
            else if (kind == 1) line += " East-West";    // a dash inside the name
            else line += " Limited";
            line += " #" + std::to_string(i);
            while (line.size() < 30) line += 'x';
            line += ':';
        }
        addr(line, ranges[i].s);
        line += '-';
        addr(line, ranges[i].e);
        line += plain ? "\n" : "\r\n";
        std::fwrite(line.data(), 1, line.size(), f);
    }
    return std::fclose(f) == 0 ? 0 : 1;
}
