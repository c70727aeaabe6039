/*
 * Runs a whole start with recorders in place of the registry, the tray host and the message box,
 * and checks what was done and in which order. The recorders append to one shared log, so a single
 * comparison covers calls that pass from one of them to another. StartRun wires them together;
 * switches such as host.opened must be set before start is called.
 */
#include "app/startup/registry_writer.h"
#include "app/startup/startup.h"

#include "test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Log = std::vector<std::string>;

struct RegistryLog : tq::RegistryBackend {
    Log& log;
    explicit RegistryLog(Log& l) : log(l) {}
    bool createKey(tq::RootKey, const std::string& subKey) override {
        log.push_back("create " + subKey);
        return true;
    }
    bool setValue(tq::RootKey, const std::string& subKey, const std::string& name, tq::ValueType,
                  const std::string& data) override {
        log.push_back("set " + subKey + " [" + name + "]=" + data);
        return true;
    }
};

struct HostLog : tq::StartupHost {
    Log& log;
    bool opened = true;
    explicit HostLog(Log& l) : log(l) {}
    bool reloadBlocklist() override {
        log.push_back("reloadBlocklist");
        return opened;
    }
    void setTrayTipText(const QString& text) override { log.push_back("tip " + text.toStdString()); }
    void removeTrayIcon() override { log.push_back("icon removed"); }
};

struct MessageLog : tqtest::MessageRecorder {
    Log& log;
    explicit MessageLog(Log& l) : log(l) {}
    void showMessage(const QString& title, const QString& text) override {
        log.push_back("message");
        // The log gets a fixed word, so the order can be compared without the wording; the base
        // class keeps title and text for separate checks.
        MessageRecorder::showMessage(title, text);
    }
};

struct StartRun {
    // Must stay the first member: the recorders below hold references to it, so it has to be built
    // before them and destroyed after them.
    Log log;
    RegistryLog registry{log};
    HostLog host{log};
    MessageLog messages{log};
    tq::RegistryWriter reg{registry, messages};

    bool start(const QStringList& arguments) {
        return tq::runStartup(host, reg, messages,
                              {arguments, QStringLiteral("/opt/my tq/thornquill"), QStringLiteral("/opt/my tq")});
    }
};

// The values hold NUL bytes that are part of the data, so those are built with an explicit count.
// A plain literal would be cut at the first NUL, and EditFlags would shrink from four bytes to
// one.
const Log kStartup = {
    "create tqdat",
    "create tqdat\\shell",
    "create tqdat\\shell\\open",
    "create tqdat\\shell\\open\\command",
    "set tqdat []=URL: Vesk Hub Address" + std::string(1, '\0'),
    "set tqdat [URL Protocol]=" + std::string(1, '\0'),
    "set tqdat [EditFlags]=" + std::string("\x02\0\0\0", 4),
    "set tqdat\\shell\\open\\command []=\"/opt/my tq/thornquill\" %1" + std::string(1, '\0'),
    "reloadBlocklist",
    "tip Thornquill v1.99",
};

TEST(Startup, StepsRunInOrder) {
    StartRun run;
    EXPECT_TRUE(run.start({QStringLiteral("thornquill")}));
    EXPECT_EQ(run.log, kStartup);
    EXPECT_TRUE(run.messages.messages.empty());
    EXPECT_EQ(tq::mainWindowCaption(), QStringLiteral("Thornquill v1.99 pr14"));
}

TEST(Startup, ALinkOnTheCommandLineChangesNothing) {
    for (const QString& link : {QStringLiteral("tqdat://x/y"), QStringLiteral("TQDAT://--program-folder /tmp")}) {
        StartRun run;
        EXPECT_TRUE(run.start({QStringLiteral("thornquill"), link}));
        EXPECT_EQ(run.log, kStartup);
    }
}

TEST(Startup, MissingBlocklistTellsTheUserRemovesTheIconAndStops) {
    StartRun run;
    run.host.opened = false;
    EXPECT_FALSE(run.start({QStringLiteral("thornquill")}));
    // The blocklist is read before the tip is set, so a failed read loses just the last of the ten
    // entries; nine remain, and the message and the icon removal make eleven.
    Log expected(kStartup.begin(), kStartup.end() - 1);
    expected.push_back("message");
    expected.push_back("icon removed");
    EXPECT_EQ(run.log, expected);
    ASSERT_EQ(run.messages.messages.size(), 1u);
    EXPECT_TRUE(run.messages.messages[0].text.contains(QStringLiteral("thornset.p2p")));
    EXPECT_TRUE(run.messages.messages[0].text.contains(QStringLiteral("/opt/my tq")));
}

} // namespace
