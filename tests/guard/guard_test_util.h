/*
 * Implements the guard's host interfaces with recorders, switchable options and a stopped clock,
 * and adds a temporary folder and a file reader. The recorders append what they are handed, so
 * tests can compare exact text and order. Options and clock are plain fields that a test may
 * change between calls.
 */
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "guard/guard_host.h"

namespace tqtest {

struct Options : tq::GuardOptions {
    // Blocking starts on and the rest off; a test turns on what it wants to observe.
    bool c2 = true, c3 = false, c7 = false, c10 = false, c11 = false, c12 = false;
    bool blockingOn() const override { return c2; }
    bool logConnections() const override { return c3; }
    bool liveWarnings() const override { return c7; }
    bool allowHttp() const override { return c10; }
    bool logPorts() const override { return c11; }
    bool showChecked() const override { return c12; }
};

struct Status : tq::StatusSink {
    std::string text;
    void appendStatus(std::string_view t) override { text += t; }
    // Returns the text and empties it, so the next call covers just what came since.
    std::string take() { return std::exchange(text, {}); }
};

struct Counter : tq::BlockedCounter {
    std::vector<std::uint64_t> shown;
    void showBlocked(std::uint64_t n) override { shown.push_back(n); }
};

struct Notice : tq::NoticeWindow {
    std::vector<std::string> shown;
    void showNotice(std::string_view t) override { shown.emplace_back(t); }
};

struct FixedClock : tq::Clock {
    std::string date = "03-15-2004", time = "14:05:09";
    std::string dateText() const override { return date; }
    std::string timeText() const override { return time; }
};

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDir {
public:
    TempDir() {
        // The folder is named after the running test, so a TempDir has to be created while one
        // runs.
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        path_ = std::filesystem::temp_directory_path() /
                ("tq_guard_" + std::string(info->test_suite_name()) + "_" + info->name());
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        // The error code keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace tqtest
