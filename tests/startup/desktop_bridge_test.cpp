/*
 * Checks how registry values become freedesktop files. Values go through RegistryWriter into
 * RegistryStore, which hands them to DesktopBridge, and the tests then read back both the store's
 * file and the desktop entries written beside it. The first tests cover the text rules alone:
 * quoting an Exec argument, taking the path out of a command value, and editing mimeapps.list. The
 * last ones build the whole chain through makeSystemRegistry, with its folders redirected to
 * temporary ones.
 */
#include "app/startup/autostart.h"
#include "app/startup/desktop_bridge.h"
#include "app/startup/link_scheme.h"
#include "app/startup/registry_writer.h"
#include "app/startup/registry_store.h"
#include "app/startup/registry_system.h"

#include "test_util.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

using tq::RootKey;

// Two layers are applied in turn. Quoting puts a backslash before a quotation mark, backtick,
// dollar or backslash, then the string escape doubles each backslash: $ becomes \$ and then \\$. A
// newline or tab needs only the second layer and becomes \n or \t, and a percent sign is doubled.
TEST(DesktopExec, ArgumentsAreQuotedAndEscapedTwice) {
    const struct {
        QString path;
        QString exec;
    } cases[] = {
        {QStringLiteral("/usr/bin/thornquill"), QStringLiteral("\"/usr/bin/thornquill\"")},
        {QStringLiteral("/opt/my apps/thornquill"), QStringLiteral("\"/opt/my apps/thornquill\"")},
        // A quoted backslash becomes four characters, a dollar two, a quotation mark three.
        {QStringLiteral("/a$b\\c"), QStringLiteral("\"/a\\\\$b\\\\\\\\c\"")},
        {QStringLiteral("/x\"y"), QStringLiteral("\"/x\\\\\"y\"")},
        {QStringLiteral("/run`id`"), QStringLiteral("\"/run\\\\`id\\\\`\"")},
        {QStringLiteral("/100%/tq"), QStringLiteral("\"/100%%/tq\"")},
        {QStringLiteral("/it's (mine); ~ & | *?#<>"), QStringLiteral("\"/it's (mine); ~ & | *?#<>\"")},
        {QStringLiteral("/new\nline\ttab"), QStringLiteral("\"/new\\nline\\ttab\"")},
    };
    for (const auto& c : cases) EXPECT_EQ(tq::desktopExecArgument(c.path), c.exec) << c.path.toStdString();
}

TEST(DesktopExec, CommandValueGivesBackThePath) {
    // The command value is only wrapped in quotation marks and followed by %1, without the Exec
    // escapes.
    EXPECT_EQ(tq::programPathFromCommand(QStringLiteral("\"/opt/my apps/thornquill\" %1")),
              QStringLiteral("/opt/my apps/thornquill"));
    // Each of these breaks the expected form: no quotes, no %1, an empty path, a quotation mark
    // inside the path, and an empty value. The answer is an empty string, not a guessed path.
    for (const char* bad : {"/opt/tq %1", "\"/opt/tq\"", "\"\" %1", "\"/a\"b\" %1", ""})
        EXPECT_TRUE(tq::programPathFromCommand(QString::fromLatin1(bad)).isEmpty()) << bad;
}

// The reading side of the Exec rules: string escapes first, then the quoting.
QStringList execArguments(const QString& value) {
    // First pass, undoing the string escapes over the whole value. It has to finish before quotes
    // are looked at: \\$ becomes \$ here, and only the second pass turns that into $.
    QString text;
    for (qsizetype i = 0; i < value.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (value[i] == u'\\' && i + 1 < value.size()) {
            const QChar n = value[++i];
            // A character without a special meaning stands for itself, which is also how a doubled
            // backslash becomes one.
            text += n == u'n' ? QChar(u'\n') : n == u't' ? QChar(u'\t') : n == u'r' ? QChar(u'\r') : n == u's' ? QChar(u' ') : n;
        } else {
            text += value[i];
        }
    }
    QStringList args;
    QString arg;
    bool quoted = false, inArg = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            // The closing quote ends the quoting but not the argument; that takes a space or the
            // end of the text.
            if (c == u'"') quoted = false;
            else if (c == u'\\' && i + 1 < text.size() && QStringLiteral("\"`$\\").contains(text[i + 1])) arg += text[++i];
            else if (c == u'%' && i + 1 < text.size() && text[i + 1] == u'%') arg += text[++i];
            else arg += c;
        } else if (c == u' ') {
            // Without inArg, two spaces in a row would add an empty argument.
            if (inArg) args << arg;
            arg.clear();
            inArg = false;
        } else if (c == u'"') {
            // Setting inArg at the opening quote lets an empty quoted argument count as one.
            quoted = inArg = true;
        } else {
            arg += c;
            inArg = true;
        }
    }
    if (inArg) args << arg;
    return args;
}

TEST(DesktopExec, EveryPathReadsBackWhole) {
    for (const QString& path :
         {QStringLiteral("/opt/my apps/thornquill"), QStringLiteral("/$HOME/`id`/x"), QStringLiteral("/q\"uote\"/tq"),
          QStringLiteral("/back\\slash\\\\two"), QStringLiteral("/per%cent%u/%%"), QStringLiteral("/new\nline\ttab"),
          QStringLiteral("/\u00fcber/\u00f1/\u4e2d"), QStringLiteral("/a'b;c|d&e*f?g#h(i)j<k>l~m")}) {
        // The added %u shows that the quoting closes where it should: a quotation mark let through
        // unescaped would split the path or swallow the field code. The size is asserted first
        // because both entries are indexed below.
        const QStringList args = execArguments(tq::desktopExecArgument(path) + QStringLiteral(" %u"));
        ASSERT_EQ(args.size(), 2) << path.toStdString();
        EXPECT_EQ(args[0], path);
        EXPECT_EQ(args[1], QStringLiteral("%u"));
    }
}

TEST(MimeApps, DefaultHandlerLineIsSetAndTheRestKept) {
    // The cases cover an empty file, a missing group (added at the end after a blank line), an old
    // default written with spaces around the equals sign, a last line without a newline, and a
    // longer type that merely begins with the same text. The same key under Added Associations
    // must stay untouched, and a new line goes before the blank line that ends its group.
    const struct {
        const char* before;
        const char* after;
    } cases[] = {
        {"", "[Default Applications]\nx-scheme-handler/tqdat=thornquill-tqdat.desktop;\n"},
        {"[Added Associations]\ntext/plain=a.desktop;\n",
         "[Added Associations]\ntext/plain=a.desktop;\n\n[Default Applications]\n"
         "x-scheme-handler/tqdat=thornquill-tqdat.desktop;\n"},
        {"[Default Applications]\ntext/html=b.desktop;\nx-scheme-handler/tqdat = old.desktop;\n\n"
         "[Added Associations]\nx-scheme-handler/tqdat=old.desktop;\n",
         "[Default Applications]\ntext/html=b.desktop;\nx-scheme-handler/tqdat=thornquill-tqdat.desktop;\n\n"
         "[Added Associations]\nx-scheme-handler/tqdat=old.desktop;\n"},
        {"[Default Applications]\ntext/html=b.desktop;\n\n[Removed Associations]\nimage/png=c.desktop;",
         "[Default Applications]\ntext/html=b.desktop;\nx-scheme-handler/tqdat=thornquill-tqdat.desktop;\n\n"
         "[Removed Associations]\nimage/png=c.desktop;\n"},
        {"[Default Applications]\nx-scheme-handler/tqdatx=z.desktop;\n",
         "[Default Applications]\nx-scheme-handler/tqdatx=z.desktop;\n"
         "x-scheme-handler/tqdat=thornquill-tqdat.desktop;\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tq::mimeappsWithDefault(c.before, tq::kSchemeMimeType, tq::kSchemeHandlerId), QByteArray(c.after))
            << c.before;
}

// The store with its bridge on temporary freedesktop folders.
class DesktopBridgeTest : public ::testing::Test {
protected:
    // Members are built in this order and destroyed in reverse. The folder must come first because
    // the paths are derived from it, and the bridge must precede the store, which is given its
    // address.
    QTemporaryDir dir;
    QString config = dir.filePath(QStringLiteral("config"));
    QString data = dir.filePath(QStringLiteral("data"));
    tq::DesktopBridge bridge{config, data};
    tq::RegistryStore backend{config + QStringLiteral("/thornquill/registry.txt"), &bridge};
    tqtest::MessageRecorder messages;
    tq::RegistryWriter reg{backend, messages};
    // The space in the path makes a missing quote visible in the expected files.
    const QString program = QStringLiteral("/opt/My Apps/thornquill");

    QByteArray autostartFile() const { return tqtest::readAll(config + QStringLiteral("/autostart/thornquill.desktop")); }
    // A second store on the same file, without a bridge, so the tests see what has reached the
    // disk rather than what the first store holds in memory.
    tq::RegistryStore store() const { return tq::RegistryStore(config + QStringLiteral("/thornquill/registry.txt")); }
};

TEST_F(DesktopBridgeTest, AutostartEntryFollowsTheRunValue) {
    // Counts calls of the callback: one is expected when autostart is switched on and no further
    // one when it is switched off.
    int yields = 0;
    tq::Autostart autostart(reg, program, [&] { ++yields; });

    autostart.apply(true);
    EXPECT_EQ(yields, 1);
    // Stored strings include their terminating zero: 23 characters of path plus one make 24. The
    // length is given explicitly because std::string would otherwise stop before the zero.
    EXPECT_EQ(store().value(RootKey::CurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Run", "Thornquill")->data,
              std::string("/opt/My Apps/thornquill\0", 24));   // unquoted
    EXPECT_EQ(autostartFile(), QByteArray("[Desktop Entry]\nType=Application\nName=Thornquill\n"
                                          "Exec=\"/opt/My Apps/thornquill\"\n"));

    autostart.apply(false);
    EXPECT_EQ(yields, 1);
    // Switching off keeps the value and empties it, leaving just the terminating zero.
    EXPECT_EQ(store().value(RootKey::CurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Run", "Thornquill")->data,
              std::string(1, '\0'));
    // The entry is rewritten instead of deleted. Under the autostart rules Hidden=true makes the
    // desktop treat it as absent, so no Exec line is needed.
    EXPECT_EQ(autostartFile(), QByteArray("[Desktop Entry]\nType=Application\nName=Thornquill\nHidden=true\n"));
    EXPECT_TRUE(messages.messages.empty());
}

TEST_F(DesktopBridgeTest, LinkSchemeRegistersAHandlerEntry) {
    // QFile does not create missing folders, so the folder must exist before the list is opened
    // for writing.
    QDir().mkpath(config);
    QFile old(config + QStringLiteral("/mimeapps.list"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("[Default Applications]\ntext/html=browser.desktop;\n");
    // Closing flushes the text to disk, so that registration finds the browser line it has to
    // keep.
    old.close();

    tq::registerLinkScheme(reg, program);

    const tq::RegistryStore s = store();
    for (const char* key : {"tqdat", "tqdat\\shell", "tqdat\\shell\\open", "tqdat\\shell\\open\\command"})
        EXPECT_TRUE(s.keyExists(RootKey::ClassesRoot, key)) << key;
    EXPECT_EQ(s.value(RootKey::ClassesRoot, "tqdat", "")->data, std::string("URL: Vesk Hub Address\0", 22));
    EXPECT_EQ(s.value(RootKey::ClassesRoot, "tqdat", "URL Protocol")->data, std::string(1, '\0'));
    // Type 3 is REG_BINARY, so the data below is four raw bytes without a terminating zero.
    EXPECT_EQ(s.value(RootKey::ClassesRoot, "tqdat", "EditFlags")->type, 3u);
    EXPECT_EQ(s.value(RootKey::ClassesRoot, "tqdat", "EditFlags")->data, std::string("\x02\0\0\0", 4));
    EXPECT_EQ(s.value(RootKey::ClassesRoot, "tqdat\\shell\\open\\command", "")->data,
              std::string("\"/opt/My Apps/thornquill\" %1\0", 29));

    // The registry command ends in %1, while the desktop entry carries %u, the freedesktop code
    // for a single URL.
    EXPECT_EQ(tqtest::readAll(data + QStringLiteral("/applications/thornquill-tqdat.desktop")),
              QByteArray("[Desktop Entry]\nType=Application\nName=Thornquill\n"
                         "Exec=\"/opt/My Apps/thornquill\" %u\nMimeType=x-scheme-handler/tqdat;\n"
                         "NoDisplay=true\nTerminal=false\n"));
    EXPECT_EQ(tqtest::readAll(config + QStringLiteral("/mimeapps.list")),
              QByteArray("[Default Applications]\ntext/html=browser.desktop;\n"
                         "x-scheme-handler/tqdat=thornquill-tqdat.desktop;\n"));
    EXPECT_TRUE(messages.messages.empty());

    // Every start writes it again; nothing doubles.
    tq::registerLinkScheme(reg, program);
    // One handler line contains the name twice, in the type and in the file name, so 2 means a
    // single line; a doubled line would give 4.
    EXPECT_EQ(tqtest::readAll(config + QStringLiteral("/mimeapps.list")).count("tqdat"), 2);
}

TEST_F(DesktopBridgeTest, ALinkedMimeappsListStaysALink) {
    // Kept elsewhere, as a dotfile manager does: the link must survive, its target change.
    QDir().mkpath(config);
    // The target lies outside the config folder, so it changes only if the write follows the link.
    const QString target = dir.filePath(QStringLiteral("dotfiles-mimeapps.list"));
    QFile t(target);
    ASSERT_TRUE(t.open(QIODevice::WriteOnly));
    t.write("[Default Applications]\ntext/html=browser.desktop;\n");
    t.close();
    ASSERT_TRUE(QFile::link(target, config + QStringLiteral("/mimeapps.list")));
    tq::registerLinkScheme(reg, program);
    // Replacing the file by renaming a new one over this path would leave a plain file here and
    // the target unchanged.
    EXPECT_TRUE(QFileInfo(config + QStringLiteral("/mimeapps.list")).isSymLink());
    EXPECT_EQ(tqtest::readAll(target), QByteArray("[Default Applications]\ntext/html=browser.desktop;\n"
                                                  "x-scheme-handler/tqdat=thornquill-tqdat.desktop;\n"));
}

TEST_F(DesktopBridgeTest, OtherValuesTouchNoDesktopFile) {
    // Each call misses the bridge's conditions in one way: another value name under Run, another
    // scheme's command key, and last the right key and name but with binary data instead of a
    // string.
    reg.setStringValue("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", "Other", "/bin/x");
    reg.createKey("HKEY_CLASSES_ROOT\\other\\shell\\open\\command");
    reg.setStringValue("HKEY_CLASSES_ROOT\\other\\shell\\open\\command", "", "\"/bin/x\" %1");
    reg.setBinaryValue("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", "Thornquill", "/bin/x");
    // Not even the folders may appear, so the bridge must create them only when it has an entry to
    // write.
    EXPECT_FALSE(QFile::exists(config + QStringLiteral("/autostart")));
    EXPECT_FALSE(QFile::exists(data + QStringLiteral("/applications")));
    EXPECT_FALSE(QFile::exists(config + QStringLiteral("/mimeapps.list")));
}

#ifndef Q_OS_WIN
// A program started on another folder than its default one: the log-in start and a
// clicked link must find the same blocklist, so both entries carry the folder.
TEST(SystemRegistry, EntriesCarryTheProgramFolderWhenItIsNotTheDefault) {
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("c")), data = dir.filePath(QStringLiteral("d"));
    // makeSystemRegistry is given no config or data folder, yet the files are expected in these
    // two, so the scope has to be in place before it is called.
    tqtest::XdgScope xdg(config, data);
    const QString folder = QStringLiteral("/home/u/My Lists");
    // The second argument is the default folder. It differs from the first, so launch arguments
    // are produced and handed to the registry, not to Autostart or registerLinkScheme.
    const auto backend = tq::makeSystemRegistry(tq::launchArgumentsFor(folder, QStringLiteral("/usr/bin")));
    tqtest::MessageRecorder messages;
    tq::RegistryWriter reg(*backend, messages);
    tq::Autostart(reg, QStringLiteral("/usr/bin/thornquill"), {}).apply(true);
    tq::registerLinkScheme(reg, QStringLiteral("/usr/bin/thornquill"));
    // Each launch argument is quoted by itself, so the folder with a space stays one argument.
    EXPECT_EQ(tqtest::readAll(config + QStringLiteral("/autostart/thornquill.desktop")),
              QByteArray("[Desktop Entry]\nType=Application\nName=Thornquill\n"
                         "Exec=\"/usr/bin/thornquill\" \"--program-folder\" \"/home/u/My Lists\"\n"));
    // The launch arguments go before %u, which keeps the clicked link last on the command line.
    EXPECT_TRUE(tqtest::readAll(data + QStringLiteral("/applications/thornquill-tqdat.desktop"))
                    .contains("Exec=\"/usr/bin/thornquill\" \"--program-folder\" \"/home/u/My Lists\" %u\n"));
    // The Run value itself stays the program's path, as on Windows.
    EXPECT_EQ(tq::RegistryStore(config + QStringLiteral("/thornquill/registry.txt"))
                  .value(RootKey::CurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Run", "Thornquill")
                  ->data,
              std::string("/usr/bin/thornquill\0", 20));
    // The default folder needs no argument.
    EXPECT_TRUE(tq::launchArgumentsFor(dir.path(), dir.path()).isEmpty());
}

TEST(SystemRegistry, IsTheStoreUnderTheFreedesktopFolders) {
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("c")), data = dir.filePath(QStringLiteral("d"));
    tqtest::XdgScope xdg(config, data);
    // Called without launch arguments, so the Exec line expected below ends right after the
    // program; the newline in the searched text proves that nothing follows it.
    const auto backend = tq::makeSystemRegistry();
    tqtest::MessageRecorder messages;
    tq::RegistryWriter reg(*backend, messages);
    tq::Autostart(reg, QStringLiteral("/usr/bin/thornquill"), {}).apply(true);
    tq::registerLinkScheme(reg, QStringLiteral("/usr/bin/thornquill"));
    EXPECT_TRUE(QFile::exists(config + QStringLiteral("/thornquill/registry.txt")));
    EXPECT_TRUE(tqtest::readAll(config + QStringLiteral("/autostart/thornquill.desktop")).contains("Exec=\"/usr/bin/thornquill\"\n"));
    EXPECT_TRUE(QFile::exists(data + QStringLiteral("/applications/thornquill-tqdat.desktop")));
    EXPECT_TRUE(QFile::exists(config + QStringLiteral("/mimeapps.list")));
}
#endif

} // namespace
