// tqtool apply / status / withdraw / events: the kernel blocking service from the
// command line, for machines without a desktop and for scripts.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include <poll.h>

#include "core/folder_policy.h"
#include "core/ip_address.h"
#include "core/policy.h"
#include "core/range_table.h"
#include "ipc/protocol.h"
#include "platform/linux/unix_channel.h"
#include "tqtool.h"

namespace {

namespace ipc = tq::ipc;
using tq::platform::UniqueFd;

// Reads --socket PATH out of the arguments (removing it); else THORNQUILL_SOCKET, else
// the packaged default.
std::string takeSocket(int& argc, char** argv) {
    // Callers run this before their own argument loop, which would refuse --socket as unknown.
    std::string path;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--socket") == 0 && i + 1 < argc) {
            path = argv[i + 1];
            // Moves the rest down by two, including the null pointer at argv[argc]. With 'status
            // --socket P --json' argc is 4: argv[1] becomes '--json', argv[2] becomes null, and
            // argc drops to 2. Only the first --socket is taken; a second one, or one without a
            // value, stays for the caller to refuse.
            for (int j = i; j + 2 <= argc; ++j) argv[j] = argv[j + 2];
            argc -= 2;
            break;
        }
    }
    // An empty value counts as not given, both for the option and for the environment variable.
    if (path.empty()) {
        const char* env = std::getenv("THORNQUILL_SOCKET");
        path = env && *env ? env : "/run/thornquill/socket";
    }
    return path;
}

// One connection to the service. open() must succeed before send() or the receive calls are used.
// Each failure is reported on stderr here, so the commands only have to return 1. A caller that
// needs the service's state reads it from status.
class Client {
public:
    // Connects, introduces itself with Hello and waits for the Status that answers it. After true,
    // status is filled, so callers can check rights and the list in force without another request.
    bool open(const std::string& path) {
        std::string error;
        fd_ = tq::platform::connectUnix(path, false, error);
        if (!fd_) {
            std::fprintf(stderr, "tqtool: cannot reach the kernel blocking service: %s\n", error.c_str());
            return false;
        }
        if (!send(ipc::Hello{"tqtool"})) return false;
        auto s = receiveAs<ipc::Status>(5000);
        if (!s) return false;
        // Needed because receiveAs returns a message of the requested type without storing it; it
        // updates status only while waiting for some other type.
        status = *s;
        return true;
    }
    // A message that cannot be encoded and a record that cannot be sent give the same report.
    // passFd is a descriptor to send along, -1 for none; the caller keeps its own copy and its
    // duty to close it.
    bool send(const ipc::Message& m, int passFd = -1) {
        std::vector<std::uint8_t> bytes;
        if (ipc::encode(m, bytes) && tq::platform::sendRecord(fd_.get(), bytes, passFd) == tq::platform::IoStatus::Ok)
            return true;
        std::fprintf(stderr, "tqtool: the link to the kernel blocking service broke\n");
        return false;
    }
    // The next message; nullopt (said on stderr) at the end, on a bad frame or after timeoutMs (-1: none).
    std::optional<ipc::Message> receive(int timeoutMs) {
        for (;;) {
            pollfd p{fd_.get(), POLLIN, 0};
            const int n = ::poll(&p, 1, timeoutMs);
            // A signal only interrupts the wait. The poll starts again with the full timeoutMs, so
            // interruptions can make the total wait longer than asked.
            if (n < 0 && errno == EINTR) continue;
            // 0 is a timeout and a negative value a real poll error. With timeoutMs -1 poll does
            // not time out, so only an error leads here.
            if (n <= 0) {
                std::fprintf(stderr, "tqtool: the kernel blocking service did not answer\n");
                return std::nullopt;
            }
            break;
        }
        std::vector<std::uint8_t> bytes;
        std::vector<UniqueFd> fds;
        // poll also returns when the other end hangs up, without revents being looked at; the read
        // itself then tells a record from the end of the link.
        const auto st = tq::platform::receiveRecord(fd_.get(), ipc::kMaxFrame, bytes, fds);
        if (st != tq::platform::IoStatus::Ok) {
            std::fprintf(stderr, "tqtool: the kernel blocking service closed the link\n");
            return std::nullopt;
        }
        const ipc::DecodeResult r = ipc::decode(bytes);
        if (r.status != ipc::DecodeStatus::Ok) {
            std::fprintf(stderr, "tqtool: unreadable message from the kernel blocking service: %s\n",
                         r.error.c_str());
            return std::nullopt;
        }
        // A refusal ends the same way as a broken link, so callers never see an Error message and
        // need no case for it.
        if (const auto* e = std::get_if<ipc::Error>(&r.message)) {
            std::fprintf(stderr, "tqtool: the kernel blocking service refused: %s\n", e->text.c_str());
            return std::nullopt;
        }
        return r.message;
    }
    // Skips status announcements until a message of type T comes.
    template <class T>
    std::optional<T> receiveAs(int timeoutMs) {
        // The timeout applies to each message, not to the whole wait: every skipped message starts
        // it anew. Messages that are neither T nor Status are dropped.
        for (;;) {
            auto m = receive(timeoutMs);
            if (!m) return std::nullopt;
            // Tested before the Status case, so that T may itself be Status, as open() uses it.
            if (auto* t = std::get_if<T>(&*m)) return *t;
            if (auto* s = std::get_if<ipc::Status>(&*m)) status = *s;
        }
    }
    // The newest Status seen by open() or while receiveAs waited for another type. It is not
    // refreshed on reading, so it is as old as the last message that brought one.
    ipc::Status status;

private:
    UniqueFd fd_;
};

const char* slotName(ipc::Slot s) {
    // There is no default case, so a compiler that checks enum switches can point out a slot left
    // unhandled. A value outside the enum also ends in 'none'.
    switch (s) {
    case ipc::Slot::System: return "system";
    case ipc::Slot::Session: return "session";
    case ipc::Slot::None: break;
    }
    return "none";
}

std::string jsonText(std::string_view s) {
    std::string out = "\"";
    for (const char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        if (static_cast<unsigned char>(c) < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
            out += buf;
            continue;
        }
        out += c;
    }
    return out + '"';
}

// Used by status and, after a change, by apply and withdraw. The JSON form is a single line for
// scripts; the reasons in whyNot appear only in the text form.
void printStatus(const ipc::Status& s, bool json) {
    if (json) {
        std::printf("{\"backend\":%s,\"pieces\":%u,\"revision\":%llu,\"slot\":\"%s\",\"owner_uid\":%u,"
                    "\"owner_pid\":%u,\"blocking\":%s,\"allow_http\":%s,\"blocked\":%llu}\n",
                    jsonText(s.backend).c_str(), s.pieces, static_cast<unsigned long long>(s.listRevision),
                    slotName(s.slot), s.ownerUid, s.ownerPid, s.blockingOn ? "true" : "false",
                    s.allowHttp ? "true" : "false", static_cast<unsigned long long>(s.blockedFlows));
        return;
    }
    std::printf("backend: %s\n", s.backend.c_str());
    for (const std::string& w : s.whyNot) std::printf("  not used: %s\n", w.c_str());
    // With no list in force, owner, revision and blocking have nothing to describe and are left
    // out; the JSON form prints them regardless.
    if (s.slot == ipc::Slot::None) {
        std::printf("in force: nothing\n");
    } else {
        // The owner's pid is shown only when it is not 0. The temporary string holding it lives
        // until printf returns, so its c_str() stays valid for the call.
        std::printf("in force: the %s list (uid %u%s), revision %llu, %u pieces\n", slotName(s.slot), s.ownerUid,
                    s.ownerPid ? (", pid " + std::to_string(s.ownerPid)).c_str() : "",
                    static_cast<unsigned long long>(s.listRevision), s.pieces);
        std::printf("blocking: %s\n", s.blockingOn ? (s.allowHttp ? "on, port 80 allowed" : "on") : "off");
    }
    std::printf("refused flows since the service started: %llu\n", static_cast<unsigned long long>(s.blockedFlows));
}

// FNV-1a over the pieces and the flags; never 0 (the revision of "nothing yet").
std::uint64_t listFingerprint(const std::vector<tq::MergedRange>& pieces, std::uint8_t flags,
                              const std::vector<tq::TemporaryAllow>& allows) {
    // The starting value and the multiplier below are the standard 64-bit FNV constants. Changing
    // them, or the order of what is mixed, gives every list a new revision, and --if-changed would
    // send a list that is already in force once more.
    std::uint64_t h = 14695981039346656037ull;
    const auto mix = [&h](std::uint64_t v, int bytes) {
        // Takes the low byte first by shifting, so the result does not depend on the machine's
        // byte order: 0x0A000001 goes in as 01, 00, 00, 0A.
        for (int i = 0; i < bytes; ++i) {
            h ^= (v >> (8 * i)) & 0xff;
            h *= 1099511628211ull;
        }
    };
    mix(flags, 1);
    for (const tq::MergedRange& p : pieces) {
        mix(p.first, 4);
        mix(p.last, 4);
    }
    // The end time is part of the hash. An allow that was extended, or has ended and been dropped,
    // therefore changes the revision, and a scheduled apply with --if-changed sends the list
    // again.
    for (const tq::TemporaryAllow& a : allows) {
        mix(a.span.first, 4);
        mix(a.span.last, 4);
        mix(static_cast<std::uint64_t>(a.expiresEpoch), 8);
    }
    return h == 0 ? 1 : h;
}

// Reads the source, loads the list and builds the policy before connecting, so a list that cannot
// be read leaves the service untouched. Then come the rights check, the comparison with what is in
// force, and the transfer, whose result decides the exit status.
int runApply(int argc, char** argv) {
    if (tqtool::wantsHelp(argc, argv)) {
        std::printf("Usage: tqtool apply PATH [--allow-http|--no-allow-http] [--if-changed] [--socket PATH]\n"
                    "Sets the service's system list: PATH is a list file or a program folder (its\n"
                    "thornset.p2p, its allow.p2p and its settings' port-80 and blocking options, as a\n"
                    "window started on it would block) or a configuration folder such as\n"
                    "/etc/thornquill (the list 'tqtool update' built for it, its allow.p2p and its\n"
                    "allow-http setting). The system list stays in force across restarts until\n"
                    "withdrawn; a window's own list takes precedence while it runs.\n"
                    "  --if-changed  send nothing when the system list in force is this one already\n");
        return 0;
    }
    const std::string socket = takeSocket(argc, argv);
    const char* path = nullptr;
    // Empty means neither option was given, and the source's own setting holds. If both are given,
    // the last one wins.
    std::optional<bool> allowHttp;
    bool ifChanged = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--allow-http") == 0) allowHttp = true;
        else if (std::strcmp(argv[i], "--if-changed") == 0) ifChanged = true;
        else if (std::strcmp(argv[i], "--no-allow-http") == 0) allowHttp = false;
        else if (!path && argv[i][0] != '-') path = argv[i];
        else {
            std::fprintf(stderr, "Usage: tqtool apply PATH [--allow-http|--no-allow-http] [--if-changed] [--socket PATH]\n");
            return 2;
        }
    }
    if (!path) {
        std::fprintf(stderr, "Usage: tqtool apply PATH [--allow-http|--no-allow-http] [--if-changed] [--socket PATH]\n");
        return 2;
    }
    tq::PolicySource source;
    std::string error;
    if (!tq::readPolicySource(path, source, error)) {
        std::fprintf(stderr, "tqtool: %s\n", error.c_str());
        return 1;
    }
    if (allowHttp) source.allowHttp = *allowHttp;
    tq::RangeTable table;
    tqtool::PrintingHost host;
    host.quiet = true;
    // Kept in a named string because both the loader and the failure message use it.
    const std::string listFile = source.listFile.string();
    if (const int rc = tqtool::loadFailure(tq::reloadBlocklist(table, listFile, host, tqtool::bannerSites()),
                                           listFile.c_str()))
        return rc;
    // The allows that end by themselves travel beside the list: the service cuts them out
    // while they last and puts the list back whole when they end.
    const tq::Policy policy = tq::makePolicy(table, &source.allowList, source.allowHttp, source.blockingOn);
    std::vector<tq::TemporaryAllow> allows = source.temporary;
    const std::int64_t now = tq::epochNow();
    // An allow that ends exactly now counts as over. This has to come before the fingerprint and
    // the file, which must describe the same set of allows.
    std::erase_if(allows, [now](const tq::TemporaryAllow& a) { return a.expiresEpoch <= now; });
    // The allows go all or none: above kMaxAllows none is sent. With blocking off there is nothing
    // for them to open.
    if (allows.size() > ipc::kMaxAllows || !policy.blockingOn) allows.clear();

    Client client;
    if (!client.open(socket)) return 1;
    // Checked from the Status that open() received, to give a clear message before any list is
    // passed.
    if (!client.status.mayChangeList) {
        std::fprintf(stderr, "tqtool: not allowed: only root and members of the service's group may set the list\n");
        return 1;
    }
    const std::uint8_t flags = static_cast<std::uint8_t>(ipc::kListSystem |
                                                         (policy.blockingOn ? ipc::kListBlockingOn : 0) |
                                                         (policy.allowHttp ? ipc::kListAllowHttp : 0));
    // The revision is the list's fingerprint, so the same list has the same revision
    // wherever and whenever it is applied, and a scheduled apply can see it is in force.
    const std::uint64_t revision = listFingerprint(policy.pieces, flags, allows);
    // The slot is compared too: while a session list is in force, listRevision is not that of the
    // system list, so the list is sent.
    if (ifChanged && client.status.slot == ipc::Slot::System && client.status.listRevision == revision) {
        std::printf("system list unchanged: %zu pieces in force (revision %llu)\n", policy.pieces.size(),
                    static_cast<unsigned long long>(revision));
        return 0;
    }
    // The pieces and the encoded allows travel in a file whose descriptor goes with the message,
    // so SetList itself stays small. file must stay open until send() returns.
    UniqueFd file = tq::platform::makeListFile(policy.pieces, error, ipc::encodeAllows(allows));
    if (!file) {
        std::fprintf(stderr, "tqtool: cannot pass the list: %s\n", error.c_str());
        return 1;
    }
    // The two counts describe the contents of the file just made, so they have to come from the
    // same policy.pieces and allows.
    if (!client.send(ipc::SetList{.revision = revision,
                                  .pieces = static_cast<std::uint32_t>(policy.pieces.size()),
                                  .flags = flags,
                                  .namesBytes = 0,
                                  .allows = static_cast<std::uint32_t>(allows.size())},
                     file.get()))
        return 1;
    // Up to a minute for each message. A Status arriving before the result is kept in
    // client.status, which is printed at the end.
    const auto result = client.receiveAs<ipc::ListResult>(60000);
    if (!result) return 1;
    if (!result->ok) {
        std::fprintf(stderr, "tqtool: %s\n", result->error.c_str());
        return 1;
    }
    std::printf("system list set: %zu ranges as %zu pieces%s%s\n", table.count(), policy.pieces.size(),
                policy.blockingOn ? "" : " (blocking is off in its settings: nothing is refused)",
                policy.allowHttp ? ", port 80 allowed" : "");
    // This count comes from the service's answer, not from policy.pieces: cutting an allow out of
    // a piece can change the number of pieces in force.
    if (!allows.empty())
        std::printf("%zu allows for a while: %u pieces in force until they end\n", allows.size(), result->pieces);
    printStatus(client.status, false);
    return 0;
}

// Sends no request of its own: the Status that answers Hello in open() is all it prints. No right
// to change the list is asked for.
int runStatus(int argc, char** argv) {
    if (tqtool::wantsHelp(argc, argv)) {
        std::printf("Usage: tqtool status [--json] [--socket PATH]\n"
                    "What the kernel blocking service holds in force, and who set it.\n");
        return 0;
    }
    const std::string socket = takeSocket(argc, argv);
    bool json = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--json") == 0) json = true;
        else {
            std::fprintf(stderr, "Usage: tqtool status [--json] [--socket PATH]\n");
            return 2;
        }
    }
    Client client;
    if (!client.open(socket)) return 1;
    printStatus(client.status, json);
    return 0;
}

// Does not look at mayChangeList; a refusal comes back from the service, either as an Error that
// receive() reports or as a result that is not ok.
int runWithdraw(int argc, char** argv) {
    if (tqtool::wantsHelp(argc, argv)) {
        std::printf("Usage: tqtool withdraw [--socket PATH]\n"
                    "Takes the system list out of the kernel (root and the service's group).\n");
        return 0;
    }
    const std::string socket = takeSocket(argc, argv);
    // takeSocket has removed its two words, so only the command name may be left.
    if (argc != 1) {
        std::fprintf(stderr, "Usage: tqtool withdraw [--socket PATH]\n");
        return 2;
    }
    Client client;
    if (!client.open(socket)) return 1;
    if (!client.send(ipc::Withdraw{true})) return 1;
    const auto result = client.receiveAs<ipc::ListResult>(10000);
    if (!result) return 1;
    if (!result->ok) {
        std::fprintf(stderr, "tqtool: %s\n", result->error.c_str());
        return 1;
    }
    std::printf("system list withdrawn\n");
    printStatus(client.status, false);
    return 0;
}

// Anything other than TCP and UDP is shown as 'ip'.
const char* protoText(ipc::Protocol p) {
    return p == ipc::Protocol::Tcp ? "tcp" : p == ipc::Protocol::Udp ? "udp" : "ip";
}

// Subscribes and then prints until the link ends or a message cannot be used. There is no normal
// end, so once it is following events the loop can only return 1.
int runEvents(int argc, char** argv) {
    if (tqtool::wantsHelp(argc, argv)) {
        std::printf("Usage: tqtool events [--all] [--json] [--socket PATH]\n"
                    "One line per refused flow as it happens: those of lists this client set, or with\n"
                    "--all those of every list (root and the service's group).\n");
        return 0;
    }
    const std::string socket = takeSocket(argc, argv);
    bool json = false, all = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--json") == 0) json = true;
        else if (std::strcmp(argv[i], "--all") == 0) all = true;
        else {
            std::fprintf(stderr, "Usage: tqtool events [--all] [--json] [--socket PATH]\n");
            return 2;
        }
    }
    Client client;
    if (!client.open(socket)) return 1;
    // Refused here with its own message, before the subscription is sent. Without --all no such
    // right is needed.
    if (all && !client.status.mayChangeList) {
        std::fprintf(stderr, "tqtool: not allowed: only root and members of the service's group see every refusal\n");
        return 1;
    }
    const std::uint8_t events = static_cast<std::uint8_t>(ipc::kSubscribeBlocks | (all ? ipc::kSubscribeAll : 0));
    if (!client.send(ipc::Subscribe{events})) return 1;
    // Into a pipe or file, stdio would hold lines back until its buffer is full; line buffering
    // lets a reader see each refusal at once. It has to be set before the first output to stdout.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    for (;;) {
        // -1 waits without limit, since a long silence only means that nothing was refused.
        const auto e = client.receiveAs<ipc::BlockEvent>(-1);
        if (!e) return 1;
        // The time is when this client took the event off the link, read from the local clock; it
        // is not carried over from the event.
        const std::time_t now = std::time(nullptr);
        char when[32];
        std::tm tm{};
        ::gmtime_r(&now, &tm);
        std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &tm);
        const std::string addr = tq::addressText(e->address);
        const char* dir = e->direction == ipc::Direction::In ? "in" : "out";
        if (json) {
            // The direction, protocol, time and address are plain words or digits made here and
            // need no escaping; the process and range names can hold any text and go through
            // jsonText.
            std::printf("{\"time\":\"%s\",\"dir\":\"%s\",\"proto\":\"%s\",\"addr\":\"%s\",\"port\":%u,\"pid\":%u,"
                        "\"comm\":%s,\"name\":%s,\"count\":%u}\n",
                        when, dir, protoText(e->protocol), addr.c_str(), e->port, e->pid, jsonText(e->comm).c_str(),
                        jsonText(e->name).c_str(), e->count);
        } else {
            std::printf("%s blocked %s %s %s:%u", when, dir, protoText(e->protocol), addr.c_str(), e->port);
            // Pid 0 stands for no known process: the text form leaves the process out, while the
            // JSON form keeps pid 0 so that its keys stay the same on every line.
            if (e->pid != 0) std::printf(" pid %u %s", e->pid, e->comm.empty() ? "?" : e->comm.c_str());
            std::printf(" - %s\n", e->name.c_str());
        }
    }
}

// Four commands share the Client and helpers above, so each gets its own object with its own entry
// function.
const tqtool::Register regApply({"apply", "set the kernel blocking service's system list", runApply});
const tqtool::Register regStatus({"status", "what the kernel blocking service holds in force", runStatus});
const tqtool::Register regWithdraw({"withdraw", "take the system list out of the kernel", runWithdraw});
const tqtool::Register regEvents({"events", "follow the kernel blocking service's refusals", runEvents});

} // namespace
