/*
 * Checks how RegistryWriter turns a full key path into a root and a sub key, and which bytes it
 * then hands to its backend. The backend is a recorder, so the calls are compared directly and
 * nothing is stored. Paths can fail in two ways that the tests keep apart: a malformed path is
 * shown to the user, while a well-formed path with an unknown root is dropped silently. Neither
 * may reach the backend.
 */
#include "app/startup/registry_writer.h"

#include "test_util.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using tq::RegistryWriter;
using tq::RootKey;
using tq::ValueType;

// Keeps the calls in the order they arrive and reports success for each, so the writer never sees
// a failing backend here.
struct BackendRecorder : tq::RegistryBackend {
    struct Call {
        std::string op;
        RootKey root;
        std::string subKey, name;
        ValueType type = ValueType::String;
        std::string data;
    };
    std::vector<Call> calls;
    bool createKey(RootKey root, const std::string& subKey) override {
        // The explicit {} for the type gives ValueType{} and not the String default of the member.
        // No test reads the type of a "create" entry.
        calls.push_back({"create", root, subKey, {}, {}, {}});
        return true;
    }
    bool setValue(RootKey root, const std::string& subKey, const std::string& name, ValueType type,
                  const std::string& data) override {
        calls.push_back({"set", root, subKey, name, type, data});
        return true;
    }
};

// One row of the table. An empty root means the path must be rejected, and message tells whether
// the user is to see it; subKey counts only when a root is expected.
struct SplitCase {
    std::string path;
    std::optional<RootKey> root;
    std::string subKey;
    bool message;
};

TEST(RegistryWriter, splitKeyPath) {
    const std::vector<SplitCase> cases = {
        {"HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", RootKey::CurrentUser,
         "Software\\Microsoft\\Windows\\CurrentVersion\\Run", false},
        {"HKEY_CLASSES_ROOT", RootKey::ClassesRoot, "", false},
        {"HKEY_CLASSES_ROOT\\tqdat\\shell\\open\\command", RootKey::ClassesRoot, "tqdat\\shell\\open\\command", false},
        {"HKEY_DYN_DATA\\x", RootKey::DynData, "x", false},
        // Lower case and a trailing backslash fail the format test and are shown.
        {"hkey_current_user\\Software", std::nullopt, "", true},
        {"HKEY_CLASSES_ROOT\\tqdat\\", std::nullopt, "", true},
        {"HKEY_CLASSES_ROOT\\", std::nullopt, "", true},
        {"", std::nullopt, "", true},
        {"Software\\HKEY_USERS", std::nullopt, "", true},
        // A misspelt root passes the format test, names nothing, and is not shown.
        {"HKEY_CURENT_USER\\Software", std::nullopt, "Software", false},
        {"HKEY_Classes_Root\\tqdat", std::nullopt, "tqdat", false},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.path);
        // Backend, messages and writer are new for each row, so the message count below belongs to
        // this path alone.
        BackendRecorder backend;
        tqtest::MessageRecorder messages;
        RegistryWriter reg(backend, messages);
        const tq::KeyPath key = reg.splitKeyPath(c.path);
        EXPECT_EQ(key.root, c.root);
        if (c.root) {
            // Rows without a root are not compared here, so the "Software" and "tqdat" given for
            // misspelt roots are not a promise that callers may rely on.
            EXPECT_EQ(key.subKey, c.subKey);
        }
        // This has to be an ASSERT: the lines below index the first message, which would be out of
        // range if none had been recorded.
        ASSERT_EQ(messages.messages.size(), c.message ? 1u : 0u);
        if (c.message) {
            EXPECT_EQ(messages.messages[0].title, QStringLiteral("Thornquill"));
            EXPECT_EQ(messages.messages[0].text, QStringLiteral("Incorrect Format:\n\n") + QString::fromStdString(c.path));
        }
    }
}

TEST(RegistryWriter, RootKeyFromNameIsExact) {
    EXPECT_EQ(RegistryWriter::rootKeyFromName("HKEY_CLASSES_ROOT"), RootKey::ClassesRoot);
    EXPECT_EQ(RegistryWriter::rootKeyFromName("HKEY_CURRENT_USER"), RootKey::CurrentUser);
    EXPECT_EQ(RegistryWriter::rootKeyFromName("HKEY_LOCAL_MACHINE"), RootKey::LocalMachine);
    EXPECT_EQ(RegistryWriter::rootKeyFromName("HKEY_USERS"), RootKey::Users);
    EXPECT_EQ(RegistryWriter::rootKeyFromName("HKEY_PERFORMANCE_DATA"), RootKey::PerformanceData);
    EXPECT_EQ(RegistryWriter::rootKeyFromName("HKEY_CURRENT_CONFIG"), RootKey::CurrentConfig);
    EXPECT_EQ(RegistryWriter::rootKeyFromName("HKEY_DYN_DATA"), RootKey::DynData);
    // The near misses cover case, a trailing blank, a missing last letter and a bare prefix, so a
    // lookup that trims, folds case or matches by prefix fails here.
    for (const char* other : {"hkey_users", "HKEY_USERS ", "HKEY_USER", "HKEY_", ""})
        EXPECT_EQ(RegistryWriter::rootKeyFromName(other), std::nullopt) << other;
}

TEST(RegistryWriter, WritesCarryTheExactBytes) {
    BackendRecorder backend;
    tqtest::MessageRecorder messages;
    RegistryWriter reg(backend, messages);
    reg.createKey("HKEY_CLASSES_ROOT\\tqdat\\shell");
    reg.setStringValue("HKEY_CLASSES_ROOT\\tqdat", "", "URL: Vesk Hub Address");
    reg.setStringValue("HKEY_CLASSES_ROOT\\tqdat", "URL Protocol", "");
    reg.setBinaryValue("HKEY_CLASSES_ROOT\\tqdat", "EditFlags", std::string("\x02\x00\x00\x00", 4));
    // Binary data gets no ending zero, so empty data stays at zero bytes, whereas the empty string
    // two calls earlier becomes one byte. The path is a root alone, which gives an empty sub key
    // and is still written.
    reg.setBinaryValue("HKEY_CLASSES_ROOT", "Empty", "");
    // Stops the test on a wrong count, because the checks below index the calls 0 to 4.
    ASSERT_EQ(backend.calls.size(), 5u);
    EXPECT_EQ(backend.calls[0].op, "create");
    EXPECT_EQ(backend.calls[0].subKey, "tqdat\\shell");
    EXPECT_EQ(backend.calls[1].type, ValueType::String);
    EXPECT_EQ(backend.calls[1].name, "");
    EXPECT_EQ(backend.calls[1].data, std::string("URL: Vesk Hub Address\0", 22));
    EXPECT_EQ(backend.calls[2].data, std::string(1, '\0'));   // an empty text is its zero byte
    EXPECT_EQ(backend.calls[3].type, ValueType::Binary);
    EXPECT_EQ(backend.calls[3].data, std::string("\x02\x00\x00\x00", 4));
    EXPECT_EQ(backend.calls[4].subKey, "");                    // the root key itself
    EXPECT_EQ(backend.calls[4].data, "");
    EXPECT_TRUE(messages.messages.empty());
}

TEST(RegistryWriter, RefusedOrUnknownPathsWriteNothing) {
    BackendRecorder backend;
    tqtest::MessageRecorder messages;
    RegistryWriter reg(backend, messages);
    reg.createKey("hkey_classes_root\\tqdat");
    reg.setStringValue("HKEY_CLASSES_ROOT\\tqdat\\", "", "x");
    // The root is misspelt but the path has the right form, so this call and the next are dropped
    // without a message. The two before them, with a lower-case root and a trailing backslash,
    // give the two messages counted below.
    reg.setBinaryValue("HKEY_CLASES_ROOT\\tqdat", "EditFlags", "x");
    reg.setStringValue("HKEY_CURENT_USER\\Software", "Thornquill", "x");
    EXPECT_TRUE(backend.calls.empty());
    EXPECT_EQ(messages.messages.size(), 2u);   // only the two malformed paths are shown
}

} // namespace
