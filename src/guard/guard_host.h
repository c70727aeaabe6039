#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tq {

// The option check boxes the guard reads, each asked at the moment it is needed
// (so a change made between two passes, or by the settings read, counts at once).
class GuardOptions {
public:
    virtual ~GuardOptions() = default;
    virtual bool blockingOn() const = 0;     // "Block banned IPs."
    virtual bool logConnections() const = 0; // "Connection Log"
    virtual bool liveWarnings() const = 0;   // "Live Warnings"
    virtual bool allowHttp() const = 0;      // "Allow All Connections To Destination Port 80"
    virtual bool logPorts() const = 0;       // "Include Port Numbers On Connection Log"
    virtual bool showChecked() const = 0;    // "Show IPs Checked In Status Window"
};

// The main window's status box: text is appended at its end; every text
// handed in already carries its CR LF.
class StatusSink {
public:
    virtual ~StatusSink() = default;
    virtual void appendStatus(std::string_view text) = 0;
};

// The blocked counter: shows the number in plain decimal.
class BlockedCounter {
public:
    virtual ~BlockedCounter() = default;
    virtual void showBlocked(std::uint64_t count) = 0;
};

// The block notice window: shows itself without blocking and replaces its
// label's whole text with the one given.
class NoticeWindow {
public:
    virtual ~NoticeWindow() = default;
    virtual void showNotice(std::string_view text) = 0;
};

// Date text "MM-DD-YYYY" and time text "HH:MM:SS" (24-hour), read when a line is made.
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::string dateText() const = 0;
    virtual std::string timeText() const = 0;
};

// The local time of this machine.
class SystemClock : public Clock {
public:
    std::string dateText() const override;
    std::string timeText() const override;
};

// One refusal, for a record kept beside the status box (the refusal history).
struct RefusalRecord {
    std::uint32_t remoteAddr = 0; // host order
    std::uint32_t remotePort = 0;
    std::uint32_t localAddr = 0;
    std::uint32_t localPort = 0;
    std::string_view name;        // the range's name
};

// Where each refusal the guard makes is recorded; it must not wait for a disk.
class RefusalRecorder {
public:
    virtual ~RefusalRecorder() = default;
    virtual void recordRefusal(const RefusalRecord& refusal) = 0;
};

// Shows the main window and its notification-area icon (the second-start request).
class ShowTarget {
public:
    virtual ~ShowTarget() = default;
    virtual void showWindowAndIcon() = 0;
};

} // namespace tq
