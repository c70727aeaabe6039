#include "platform/file_ops.h"

namespace tq::platform {

FileWriter systemFileWriter() {
    return [](const std::filesystem::path& file, std::string_view bytes, std::string& error) {
        std::string why;
        if (writeFileAtomically(systemFileOps(), file.string(), bytes, {}, &why)) return true;
        // The callers name the file themselves; they want the reason alone.
        const std::string named = file.string() + ": ";
        const std::size_t at = why.find(named);
        error = at == std::string::npos ? why : why.substr(at + named.size());
        return false;
    };
}

} // namespace tq::platform
