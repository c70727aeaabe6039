#pragma once

#include <QIODevice>

#include <string_view>

#include "core/downloader.h"

namespace tq::net {

// A write-only device that hands every piece to a ByteSink (memory, an AtomicFile).
class SinkDevice final : public QIODevice {
public:
    explicit SinkDevice(ByteSink& sink) : sink_(sink) {}

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override {
        return sink_.write(std::string_view(data, static_cast<std::size_t>(size))) ? size : -1;
    }

private:
    ByteSink& sink_;
};

} // namespace tq::net
