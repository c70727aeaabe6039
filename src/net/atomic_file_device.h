#pragma once

#include <QIODevice>

#include <string_view>

#include "core/atomic_file.h"

namespace tq::net {

// A download streamed into an AtomicFile: the target changes only at commit().
class AtomicFileDevice final : public QIODevice {
public:
    explicit AtomicFileDevice(AtomicFile& file) : file_(file) {}

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override {
        return file_.write(std::string_view(data, static_cast<std::size_t>(size))) ? size : -1;
    }

private:
    AtomicFile& file_;
};

} // namespace tq::net
