/*
 * Checks the whois addresses, the ping and trace launches, the opening of links and files, and the
 * small window whose buttons lead to them, without starting a program or opening a page.
 * FakeDesktop takes the system's place: a test fills its executables, environment and result
 * flags, runs the code, then reads the attempts recorded in started, opened and openWith.
 * RecordingBoxes keeps the message boxes in the same way. The window tests build a ShellOpener
 * over both fakes, so a click ends in one of these records. The fakes have to be set up before the
 * call, because the outcome depends on what they hold at that moment.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "widgets/twips_fit.h"

#include <QLineEdit>
#include <QPushButton>
#include <QUrlQuery>

#include "net/ip_tools_window.h"
#include "net/ip_tools.h"
#include "net/shell_open.h"
#include "net/web_links.h"
#include "net_fakes.h"

namespace tq::net {
namespace {

using test::FakeDesktop;
using test::RecordingBoxes;

// The typed text has to stay one value of the query, whatever it contains. In "a b&c=d" a raw &
// would end the value after "a b" and start a second item named c, so it must arrive as
// a%20b%26c%3Dd. An empty text still gives a valid address with an empty value.
TEST(Whois, TextBecomesOneQueryValue) {
    struct Case {
        Registry registry;
        const char* text;
        const char* url;
    };
    const Case cases[] = {
        {Registry::Arin, "192.0.2.1", "http://arin.test/cgi-bin/whois.pl?queryinput=192.0.2.1"},
        {Registry::Ripe, "a b&c=d",
         "http://arin.test/perl/whois?form_type=simple&full_query_string=&searchtext=a%20b%26c%3Dd"},
        {Registry::Apnic, "", "http://arin.test/apnic-bin/whois.pl?searchtext="},
        {Registry::Apnic, "x#y?z+%", "http://arin.test/apnic-bin/whois.pl?searchtext=x%23y%3Fz%2B%25"},
    };
    for (const auto& c : cases) {
        const QUrl url = whoisUrl(c.registry, QStringLiteral("http://arin.test/"), QString::fromUtf8(c.text));
        EXPECT_TRUE(url.isValid()) << c.text;
        // The encoded bytes are compared because a decoded form of the address would hide whether
        // & or # had been escaped.
        EXPECT_EQ(url.toEncoded(), QByteArray(c.url)) << c.text;
        const QString key = c.registry == Registry::Arin ? QStringLiteral("queryinput") : QStringLiteral("searchtext");
        // The way back: splitting the query and decoding the value must return the typed text, so
        // nothing was cut off or escaped twice.
        EXPECT_EQ(QUrlQuery(url).queryItemValue(key, QUrl::FullyDecoded), QString::fromUtf8(c.text));
    }
}

TEST(ToolTarget, OnlyAddressesAndHostNames) {
    // No dot is needed: a single letter, "localhost" and a bare number like "2001" pass as host
    // names.
    const char* accepted[] = {"192.0.2.1", "example.org", "host-1.example", "localhost", "2001", "a"};
    // Two groups matter here: characters a shell would act on, and a leading dash, which ping
    // would read as an option instead of a target. Spaces, line breaks and non-ASCII letters are
    // refused as well.
    const char* rejected[] = {"", "; rm -rf ~", "192.0.2.1; rm -rf /", "$(reboot)", "`id`", "-f", "--help",
                              "-c1000", "a b", "a|b", "x\ny", "a&b", "'q'", "\"q\"", "h\xc3\xa4.example",
                              "192.0.2.1 -f", "a/b", "~", "*"};
    for (const char* t : accepted) EXPECT_TRUE(isToolTarget(QString::fromUtf8(t))) << t;
    for (const char* t : rejected) EXPECT_FALSE(isToolTarget(QString::fromUtf8(t))) << t;
    // The length limit lies exactly between 253, the longest host name DNS allows in text form,
    // and 254.
    EXPECT_TRUE(isToolTarget(QString(253, u'a')));
    EXPECT_FALSE(isToolTarget(QString(254, u'a')));
}

TEST(DottedQuad, Fields) {
    EXPECT_TRUE(isDottedQuad("0.0.0.0"));
    // Spaces around the address are tolerated, and 255 is still a valid field.
    EXPECT_TRUE(isDottedQuad(" 255.255.255.255 "));
    // "0001" has the value 1 but is refused, so the number of digits counts and not just the
    // value. "1..2.3" and "1.2.3.4." fail on an empty field.
    for (const char* t : {"256.0.0.1", "1.2.3", "1.2.3.4.5", "1..2.3", "0001.2.3.4", "1.2.3.4.", "a.b.c.d", ""}) {
        EXPECT_FALSE(isDottedQuad(t)) << t;
    }
}

// Starts from a desktop where both trace tools, ping and one terminal are installed. Tests add or
// remove entries to steer the choice, since a program counts as installed when its name has a path
// in executables.
class TerminalTest : public ::testing::Test {
protected:
    void SetUp() override {
        desktop.executables[QStringLiteral("ping")] = QStringLiteral("/usr/bin/ping");
        desktop.executables[QStringLiteral("traceroute")] = QStringLiteral("/usr/bin/traceroute");
        desktop.executables[QStringLiteral("tracepath")] = QStringLiteral("/usr/bin/tracepath");
        desktop.executables[QStringLiteral("xterm")] = QStringLiteral("/usr/bin/xterm");
    }
    // The command as the terminal's shell receives it: everything after the fixed script.
    QStringList commandOf(std::size_t start) const {
        // at() throws when fewer programs were started, so a wrong index fails the test instead of
        // reading past the end.
        const QStringList& args = desktop.started.at(start).second;
        // indexOf finds the first "-c", which belongs to the shell; ping's own "-c" comes later in
        // the list.
        const qsizetype script = args.indexOf(QStringLiteral("-c")) + 1;
        // Skips the script and the argument after it, which sh -c takes as $0. With -e /bin/sh -c
        // in front, the script is at 3 and the command begins at 5.
        return args.mid(script + 2);
    }
    FakeDesktop desktop;
};

// Ping, a trace tool and a terminal are all installed here, so an empty started list can only come
// from the refusal of the text, not from a missing program.
TEST_F(TerminalTest, HostileTextsStartNothing) {
    for (const char* t : {"; rm -rf ~", "$(touch /tmp/x)", "`id`", "-f", "--flood", "a b", "1.2.3.4;reboot", ""}) {
        EXPECT_EQ(runToolInTerminal(NetTool::Ping, QString::fromUtf8(t), desktop), ToolStart::Rejected) << t;
        EXPECT_EQ(runToolInTerminal(NetTool::TraceRoute, QString::fromUtf8(t), desktop), ToolStart::Rejected) << t;
    }
    EXPECT_TRUE(desktop.started.empty());
}

TEST_F(TerminalTest, PingRunsAsSeparateArgumentsInAHeldShell) {
    ASSERT_EQ(runToolInTerminal(NetTool::Ping, QStringLiteral("192.0.2.1"), desktop), ToolStart::Started);
    ASSERT_EQ(desktop.started.size(), 1u);
    const auto& [program, args] = desktop.started[0];
    EXPECT_EQ(program, QStringLiteral("/usr/bin/xterm"));
    // Three fixed arguments, the script and its $0 come before the command; the check also keeps
    // args[3] below within range.
    ASSERT_GE(args.size(), 5);
    EXPECT_EQ(args.mid(0, 3), (QStringList{QStringLiteral("-e"), QStringLiteral("/bin/sh"), QStringLiteral("-c")}));
    EXPECT_FALSE(args[3].contains(QStringLiteral("192.0.2.1")));   // the script never holds the target
    // The target is an argument of its own, so the shell passes it on without parsing it. The
    // count of 4 makes ping end by itself; on Linux it would otherwise run until interrupted.
    EXPECT_EQ(commandOf(0), (QStringList{QStringLiteral("/usr/bin/ping"), QStringLiteral("-c"), QStringLiteral("4"),
                                         QStringLiteral("192.0.2.1")}));
}

TEST_F(TerminalTest, TraceRouteFallsBackToTracepath) {
    ASSERT_EQ(runToolInTerminal(NetTool::TraceRoute, QStringLiteral("example.org"), desktop), ToolStart::Started);
    EXPECT_EQ(commandOf(0), (QStringList{QStringLiteral("/usr/bin/traceroute"), QStringLiteral("example.org")}));
    // Only the second run sees this removal, so commandOf(0) shows the preferred tool and
    // commandOf(1) the one used in its place.
    desktop.executables.remove(QStringLiteral("traceroute"));
    ASSERT_EQ(runToolInTerminal(NetTool::TraceRoute, QStringLiteral("example.org"), desktop), ToolStart::Started);
    EXPECT_EQ(commandOf(1), (QStringList{QStringLiteral("/usr/bin/tracepath"), QStringLiteral("example.org")}));
}

// An installed $TERMINAL comes first, then the known terminals, with xterm behind the others tried
// here. The flag that introduces the command differs by program; "myterm", which is no known name,
// gets -e.
TEST_F(TerminalTest, TerminalChoiceAndItsRunFlag) {
    struct Case {
        const char* env;               // $TERMINAL
        const char* installed;         // besides xterm
        const char* program;
        const char* flag;              // "" : the command follows at once
    };
    // The last case names a $TERMINAL that has no path in executables: it is passed over and
    // xfce4-terminal is taken, still ahead of xterm. An empty $TERMINAL counts as no choice.
    const Case cases[] = {
        {"", "", "/usr/bin/xterm", "-e"},
        {"", "x-terminal-emulator", "/usr/bin/x-terminal-emulator", "-e"},
        {"", "gnome-terminal", "/usr/bin/gnome-terminal", "--"},
        {"kitty", "kitty", "/usr/bin/kitty", ""},
        {"myterm", "myterm", "/usr/bin/myterm", "-e"},
        {"notinstalled", "xfce4-terminal", "/usr/bin/xfce4-terminal", "-x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        // A new desktop for each case, so a terminal installed for one case is not found by the
        // next and started holds a single entry.
        FakeDesktop d;
        d.executables = desktop.executables;
        d.environment[QStringLiteral("TERMINAL")] = QString::fromUtf8(c.env);
        if (*c.installed) d.executables[QString::fromUtf8(c.installed)] = QStringLiteral("/usr/bin/") + QString::fromUtf8(c.installed);
        ASSERT_EQ(runToolInTerminal(NetTool::Ping, QStringLiteral("192.0.2.1"), d), ToolStart::Started);
        ASSERT_EQ(d.started.size(), 1u);
        EXPECT_EQ(d.started[0].first, QString::fromUtf8(c.program));
        const QString first = d.started[0].second.value(0);
        // Without a flag the shell itself must be the first argument. For kitty the list therefore
        // begins with /bin/sh.
        EXPECT_EQ(first, *c.flag ? QString::fromUtf8(c.flag) : QStringLiteral("/bin/sh"));
    }
}

TEST_F(TerminalTest, NextTerminalIsTriedWhenOneFailsToStart) {
    desktop.executables[QStringLiteral("x-terminal-emulator")] = QStringLiteral("/usr/bin/x-terminal-emulator");
    // Makes every start fail. The fake still records the attempts, so started shows the order:
    // x-terminal-emulator first, then xterm, and NoTerminal only after both have failed.
    desktop.startResult = false;
    EXPECT_EQ(runToolInTerminal(NetTool::Ping, QStringLiteral("192.0.2.1"), desktop), ToolStart::NoTerminal);
    ASSERT_EQ(desktop.started.size(), 2u);
    EXPECT_EQ(desktop.started[1].first, QStringLiteral("/usr/bin/xterm"));
}

TEST(ShellOpen, OpensAddressesAndFiles) {
    FakeDesktop desktop;
    RecordingBoxes boxes;
    ShellOpener shell(desktop, boxes);
    shell.openDocument(QStringLiteral("http://www.thornquill.example/"));
    // Both entry points end in the same opened list: a web address goes through as it is, a path
    // becomes a file URL.
    shell.shellOpen(QStringLiteral("Open"), QStringLiteral("/tmp/connlog.txt"), QString(), QString(), SW_SHOWNORMAL);
    ASSERT_EQ(desktop.opened.size(), 2u);
    EXPECT_EQ(desktop.opened[0], QUrl(QStringLiteral("http://www.thornquill.example/")));
    EXPECT_EQ(desktop.opened[1], QUrl::fromLocalFile(QStringLiteral("/tmp/connlog.txt")));
    EXPECT_TRUE(boxes.shown.empty());
}

TEST(ShellOpen, TargetUrl) {
    // The %26 must stay escaped. Decoded, q=1%262 would turn into q=1 followed by a second item
    // named 2.
    EXPECT_EQ(ShellOpener::targetUrl(QStringLiteral("https://a.test/x?q=1%262")).toEncoded(),
              QByteArray("https://a.test/x?q=1%262"));
    EXPECT_EQ(ShellOpener::targetUrl(QStringLiteral("/var/log/connlog.txt")),
              QUrl::fromLocalFile(QStringLiteral("/var/log/connlog.txt")));
    EXPECT_TRUE(ShellOpener::targetUrl(QStringLiteral("connlog.txt")).isLocalFile());
    // The drive letter looks like a URL scheme "C:", so the path has to be recognised before it is
    // parsed as an address.
    EXPECT_TRUE(ShellOpener::targetUrl(QStringLiteral("C:/Program Files/connlog.txt")).isLocalFile());
    EXPECT_TRUE(ShellOpener::targetUrl(QString()).isEmpty());
}

TEST(ShellOpen, NoAssociatedApplication) {
    FakeDesktop desktop;
    RecordingBoxes boxes;
    ShellOpener shell(desktop, boxes);
    // The desktop now refuses to open anything: the user gets one message, and the path is handed
    // to the chooser for picking a program.
    desktop.openResult = false;

    shell.openDocument(QStringLiteral("/tmp/list.weird"));
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0], std::make_pair(QStringLiteral("Thornquill"),
                                             QStringLiteral("Couldn't load the default application")));
    EXPECT_EQ(desktop.openWith, std::vector<QString>{QStringLiteral("/tmp/list.weird")});

    // Without a chooser the user learns which target could not be opened.
    desktop.openWithResult = false;
    // Cleared so that the count below covers this call alone: the message about the default
    // application again, then a second one naming the target.
    boxes.shown.clear();
    shell.openDocument(QStringLiteral("/tmp/list.weird"));
    ASSERT_EQ(boxes.shown.size(), 2u);
    EXPECT_TRUE(boxes.shown[1].second.contains(QStringLiteral("/tmp/list.weird")));
}

TEST(WebLinks, PaypalAddress) {
    WebSites s;
    s.paypal = QStringLiteral("https://pay.test/");
    s.paypalAccount = QStringLiteral("me+tq@maker.test");
    // In a query a + is often read as a space, so the account's + must be sent as %2B, and its @
    // goes as %40.
    EXPECT_EQ(paypalAddress(s), QStringLiteral("https://pay.test/cgi-bin/webscr?cmd=_xclick&business=me%2Btq%40maker.test"
                                               "&item_name=Thornquill&nonote=1&currency_code=USD&tax=0"));
    const WebSites built = WebSites::fromBuild();
    // StrictMode rejects malformed characters that Qt's default parsing would quietly correct. No
    // exact text is expected of the built-in addresses, only that they are well formed.
    EXPECT_TRUE(QUrl(paypalAddress(built), QUrl::StrictMode).isValid());
    for (const QString& site : {built.homepage, built.mirror, built.forum, built.whoisArin, built.whoisRipe, built.whoisApnic}) {
        EXPECT_TRUE(QUrl(site, QUrl::StrictMode).isValid()) << site.toStdString();
    }
}

// Each registry has its own host, so a button wired to the wrong one shows in the opened address.
// The hosts have no trailing slash, unlike the base in the Whois test; both forms must give a
// single slash before the path.
class IpToolsWindowTest : public ::testing::Test {
protected:
    IpToolsWindowTest() {
        sites.whoisArin = QStringLiteral("http://arin.test");
        sites.whoisRipe = QStringLiteral("http://ripe.test");
        sites.whoisApnic = QStringLiteral("http://apnic.test");
        desktop.executables[QStringLiteral("ping")] = QStringLiteral("/usr/bin/ping");
        desktop.executables[QStringLiteral("xterm")] = QStringLiteral("/usr/bin/xterm");
    }
    FakeDesktop desktop;
    RecordingBoxes boxes;
    // Built from desktop and boxes, so it must stay declared after them: members are initialised
    // in the order of declaration.
    ShellOpener shell{desktop, boxes};
    WebSites sites;
};

TEST_F(IpToolsWindowTest, LayoutAndTexts) {
    IpToolsWindow form(shell, desktop, boxes, sites);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("IPTools"));
    // The laid-out places in twips, grown as the window grew to fit its captions.
    const double tw = tq::twipsPerPixel(&form);
    // Turns design units into pixels. At 15 twips per pixel and a scale of 1, the form's 3075 by
    // 1395 becomes 205 by 93. Position and size are rounded separately, so widgets laid out by
    // adding rounded edges could differ by a pixel.
    const auto laidOut = [&](double l, double t, double w, double h) {
        const auto r = [](double v) { return static_cast<int>(std::lround(v)); };
        return QRect(r(l * form.scaleX() / tw), r(t * form.scaleY() / tw), r(w * form.scaleX() / tw),
                     r(h * form.scaleY() / tw));
    };
    EXPECT_GE(form.scaleX(), 1.0);
    EXPECT_GE(form.scaleY(), 1.0);
    EXPECT_EQ(form.size(), laidOut(0, 0, 3075, 1395).size());
    // Qt::Tool is a combination of bits, and testFlag is true only when they are all set.
    EXPECT_TRUE(form.windowFlags().testFlag(Qt::Tool));
    EXPECT_FALSE(form.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(form.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(form.addressBox->text(), QStringLiteral("192.0.2.1"));
    EXPECT_EQ(form.addressBox->geometry(), laidOut(60, 60, 2955, 285));
    struct Case {
        QPushButton* button;
        const char* text;
        QRect place;
    };
    const Case cases[] = {
        {form.traceRouteButton, "Trace Route", laidOut(0, 0, 1455, 315)},
        {form.pingButton, "Ping", laidOut(1500, 0, 1395, 315)},
        {form.whoisArinButton, "WhoIs ARIN", laidOut(0, 360, 915, 495)},
        {form.whoisRipeButton, "WhoIs RIPE", laidOut(960, 360, 975, 495)},
        {form.whoisApnicButton, "WhoIs APNIC", laidOut(1980, 360, 915, 495)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.button->text(), QString::fromUtf8(c.text));
        EXPECT_EQ(c.button->geometry(), c.place) << c.text;
        // geometry() is relative to the parent, so the places above only mean something when the
        // button sits in buttonPanel.
        EXPECT_EQ(c.button->parentWidget(), form.buttonPanel);
    }
}

TEST_F(IpToolsWindowTest, WhoisButtonsOpenTheRegistryPage) {
    IpToolsWindow form(shell, desktop, boxes, sites);
    // This text would be refused as a ping target, yet whois takes it: the look-up only escapes
    // the text and does not ask for a host name.
    form.addressBox->setText(QStringLiteral("a b&c"));
    form.whoisArinButton->click();
    form.whoisRipeButton->click();
    form.whoisApnicButton->click();
    ASSERT_EQ(desktop.opened.size(), 3u);
    EXPECT_EQ(desktop.opened[0].toEncoded(), QByteArray("http://arin.test/cgi-bin/whois.pl?queryinput=a%20b%26c"));
    EXPECT_EQ(desktop.opened[1].host(), QStringLiteral("ripe.test"));
    EXPECT_EQ(desktop.opened[2].toEncoded(), QByteArray("http://apnic.test/apnic-bin/whois.pl?searchtext=a%20b%26c"));
    EXPECT_TRUE(desktop.started.empty());
}

// The box still holds its initial address, which is a valid target. A second click is not held
// back while the first terminal may still be open.
TEST_F(IpToolsWindowTest, PingTwiceOpensTwoTerminals) {
    IpToolsWindow form(shell, desktop, boxes, sites);
    form.pingButton->click();
    form.pingButton->click();
    EXPECT_EQ(desktop.started.size(), 2u);
    EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(IpToolsWindowTest, EmptyOrHostileBoxStartsNothing) {
    IpToolsWindow form(shell, desktop, boxes, sites);
    for (const char* t : {"", "$(rm -rf ~)", "-f 192.0.2.1"}) {
        form.addressBox->setText(QString::fromUtf8(t));
        form.pingButton->click();
        form.traceRouteButton->click();
    }
    EXPECT_TRUE(desktop.started.empty());
    // A refused text is passed over silently; unlike a missing terminal, it brings up no message.
    EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(IpToolsWindowTest, NoTerminalIsReported) {
    // With xterm gone no known terminal has a path, while ping is still found, so the message must
    // be about the terminal.
    desktop.executables.remove(QStringLiteral("xterm"));
    IpToolsWindow form(shell, desktop, boxes, sites);
    form.pingButton->click();
    EXPECT_TRUE(desktop.started.empty());
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_TRUE(boxes.shown[0].second.contains(QStringLiteral("terminal")));
}

} // namespace
} // namespace tq::net
