/*
 * Turns 32-bit pixels into a PNG held in memory and then writes it in one go. writePng strips the
 * pixels to RGB rows, has zlib compress them and wraps the result in chunks, each built by chunk()
 * with put32 for the numbers.
 */
#include "win32/png_file.h"

#include <zlib.h>

#include "core/atomic_file.h"
#include "platform/file_ops.h"

namespace tq {

namespace {

// Highest byte first, as PNG wants it: 258 becomes 00 00 01 02.
void put32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

// The length counts the data alone, while the checksum covers the type and the data.
void chunk(std::string& out, const char type[4], const std::string& data) {
    put32(out, static_cast<std::uint32_t>(data.size()));
    const std::string typed = std::string(type, 4) + data;
    out += typed;
    put32(out, static_cast<std::uint32_t>(
                   crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()))));
}

} // namespace

bool writePng(const std::filesystem::path& file, int width, int height, const std::vector<std::uint32_t>& bgra,
              std::string& error) {
    // Multiplied as size_t, since the product of two ints could overflow. Surplus pixels are
    // ignored.
    if (width <= 0 || height <= 0 || bgra.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
        error = "no picture";
        return false;
    }
    std::string raw;
    raw.reserve(static_cast<std::size_t>(height) * (static_cast<std::size_t>(width) * 3 + 1));
    for (int y = 0; y < height; ++y) {
        raw.push_back(0); // no filter
        for (int x = 0; x < width; ++x) {
            const std::uint32_t p = bgra[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                         static_cast<std::size_t>(x)];
            // Red comes first and the top byte is dropped: 0xFF102030 gives 10 20 30.
            raw.push_back(static_cast<char>((p >> 16) & 0xff));
            raw.push_back(static_cast<char>((p >> 8) & 0xff));
            raw.push_back(static_cast<char>(p & 0xff));
        }
    }
    // Room for the worst case. compress2 replaces packedSize with the length really used, and the
    // string is cut to it.
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(packedSize, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
                  static_cast<uLong>(raw.size()), 9) != Z_OK) {
        error = "compression failed";
        return false;
    }
    packed.resize(packedSize);
    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    put32(header, static_cast<std::uint32_t>(width));
    put32(header, static_cast<std::uint32_t>(height));
    // The explicit length is needed because the text contains zero bytes.
    header += std::string("\x08\x02\x00\x00\x00", 5); // 8 bits, RGB, deflate, no filter, no interlace
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", packed);
    chunk(png, "IEND", {});
    // Written whole or not at all, as every file of the program.
    const std::u8string name = file.u8string();
    if (!writeFileAtomically(platform::systemFileOps(), std::string(name.begin(), name.end()), png, {}, &error))
        return false;
    return true;
}

} // namespace tq
