/*
 * Checks a registry that lives in a text file. Values go in through RegistryWriter or straight
 * into RegistryStore, and come back through a second store opened on the same path or through a
 * search of the raw text, so both the round trip and the file format are pinned. Every test has a
 * temporary folder of its own, and no registry file exists until a store or the test writes one.
 * Recorders for observer calls and user messages show that nothing is announced when a write is
 * refused or fails.
 */
#include "app/startup/registry_writer.h"
#include "app/startup/registry_store.h"

#include "test_util.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <string>

namespace {

using tq::RegistryStore;
using tq::RootKey;
using tq::ValueType;

constexpr auto kString = static_cast<std::uint32_t>(ValueType::String);
constexpr auto kBinary = static_cast<std::uint32_t>(ValueType::Binary);

// Counts notifications and ignores their contents, because the tests using it expect none: a value
// refused or not written to disk must not be reported as written.
struct ObserverRecorder : tq::RegistryObserver {
    int calls = 0;
    void valueWritten(RootKey, const std::string&, const std::string&, ValueType, const std::string&) override {
        ++calls;
    }
};

class RegistryStoreTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // The thornquill folder is not made here. A store has to create it on its first write, and the
    // test of failing writes relies on that by putting a plain file in its place.
    QString file() const { return dir.filePath(QStringLiteral("thornquill/registry.txt")); }
};

TEST_F(RegistryStoreTest, StringAndBinaryValuesKeepTheirBytes) {
    RegistryStore store(file());
    tqtest::MessageRecorder messages;
    tq::RegistryWriter reg(store, messages);
    reg.createKey("HKEY_CLASSES_ROOT\\tqdat\\shell\\open\\command");
    reg.setStringValue("HKEY_CLASSES_ROOT\\tqdat", "", "URL: Vesk Hub Address");
    reg.setStringValue("HKEY_CLASSES_ROOT\\tqdat", "URL Protocol", "");
    // The length is passed because a string built from the literal alone would stop at the first
    // zero byte and hold one byte instead of four.
    reg.setBinaryValue("HKEY_CLASSES_ROOT\\tqdat", "EditFlags", std::string("\x02\x00\x00\x00", 4));

    // A fresh store reads what the file holds.
    const RegistryStore again(file());
    // Only the deepest path was created, so finding tqdat\shell shows that createKey makes the
    // keys on the way as well.
    EXPECT_TRUE(again.keyExists(RootKey::ClassesRoot, "tqdat\\shell"));
    EXPECT_TRUE(again.keyExists(RootKey::ClassesRoot, "tqdat\\shell\\open\\command"));
    const auto def = again.value(RootKey::ClassesRoot, "tqdat", "");
    ASSERT_TRUE(def);
    EXPECT_EQ(def->type, kString);
    // The text has 21 characters and the writer adds a zero byte, which makes 22. The literal
    // needs its explicit \0 and the length so that the zero is part of the comparison.
    EXPECT_EQ(def->data, std::string("URL: Vesk Hub Address\0", 22));
    const auto protocol = again.value(RootKey::ClassesRoot, "tqdat", "URL Protocol");
    ASSERT_TRUE(protocol);
    EXPECT_EQ(protocol->data, std::string(1, '\0'));
    const auto flags = again.value(RootKey::ClassesRoot, "tqdat", "EditFlags");
    ASSERT_TRUE(flags);
    EXPECT_EQ(flags->type, kBinary);
    EXPECT_EQ(flags->data, std::string("\x02\x00\x00\x00", 4));

    const QByteArray text = tqtest::readAll(file());
    // Data is stored as two hex digits a byte: 55 52 4c 3a is "URL:". The unnamed value is written
    // with empty quotes, directly below the header of its key.
    EXPECT_TRUE(text.contains("[HKEY_CLASSES_ROOT\\tqdat]\n\"\"=REG_SZ:55524c3a"));
    EXPECT_TRUE(text.contains("\n\"URL%20Protocol\"=REG_SZ:00\n"));
    EXPECT_TRUE(text.contains("\n\"EditFlags\"=REG_BINARY:02000000\n"));
    EXPECT_TRUE(messages.messages.empty());
}

TEST_F(RegistryStoreTest, MissingKeyIsNotCreatedByAValue) {
    ObserverRecorder observer;
    RegistryStore store(file(), &observer);
    EXPECT_FALSE(store.setValue(RootKey::ClassesRoot, "tqdat", "x", ValueType::String, std::string(1, '\0')));
    EXPECT_FALSE(store.keyExists(RootKey::ClassesRoot, "tqdat"));
    // The refusal comes before any disk access that would leave a file, so a rejected value has no
    // trace in memory or on disk.
    EXPECT_FALSE(QFile::exists(file()));
    EXPECT_EQ(observer.calls, 0);
}

TEST_F(RegistryStoreTest, RunKeyAndRootsExistFromTheStart) {
    RegistryStore store(file());
    // Nothing created this key, so a caller can set a value under Run without calling createKey
    // first.
    EXPECT_TRUE(store.keyExists(RootKey::CurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Run"));
    EXPECT_TRUE(store.keyExists(RootKey::Users, ""));
    // A value at the root key itself.
    EXPECT_TRUE(store.setValue(RootKey::ClassesRoot, "", "x", ValueType::String, "y"));
    // The data comes back as the single byte "y". The store adds no ending zero to a string; that
    // is done by RegistryWriter.
    EXPECT_EQ(RegistryStore(file()).value(RootKey::ClassesRoot, "", "x")->data, "y");
}

TEST_F(RegistryStoreTest, NamesMatchWithoutLetterCaseAndKeepTheFirstSpelling) {
    RegistryStore store(file());
    ASSERT_TRUE(store.createKey(RootKey::ClassesRoot, "TqDat\\Shell"));
    // The path differs from the first only in case, so its first two parts must resolve to the
    // existing TqDat\Shell and only "open" is new.
    ASSERT_TRUE(store.createKey(RootKey::ClassesRoot, "tqdat\\shell\\open"));
    ASSERT_TRUE(store.setValue(RootKey::ClassesRoot, "TQDAT", "EditFlags", ValueType::Binary, "a"));
    // Overwriting replaces the type and the data but not the name: the value ends as a string
    // holding "b" and a zero, still spelt EditFlags.
    ASSERT_TRUE(store.setValue(RootKey::ClassesRoot, "tqdat", "editflags", ValueType::String, std::string("b\0", 2)));
    const QByteArray text = tqtest::readAll(file());
    EXPECT_TRUE(text.contains("[HKEY_CLASSES_ROOT\\TqDat\\Shell\\open]"));
    EXPECT_FALSE(text.contains("[HKEY_CLASSES_ROOT\\tqdat"));
    const auto v = store.value(RootKey::ClassesRoot, "tqdat", "EDITFLAGS");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->name, "EditFlags");
    EXPECT_EQ(v->type, kString);
    EXPECT_EQ(v->data, std::string("b\0", 2));
    EXPECT_EQ(text.count("EditFlags"), 1);
}

TEST_F(RegistryStoreTest, AnyNameAndAnyBytesSurviveTheFile) {
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    const std::string key = "odd [key] = \"quoted\" 100%\xc3\xa9";
    // The %25 is literal text. If the store did not escape the percent sign itself, this would
    // read back as a bare "%". The last byte, \xff, is not valid UTF-8, so names have to be
    // handled as bytes and not as decoded text.
    const std::string name = "name \"with\" = [brackets] %25\n\r\t;\xff";
    RegistryStore store(file());
    ASSERT_TRUE(store.createKey(RootKey::LocalMachine, key + "\\below"));
    ASSERT_TRUE(store.setValue(RootKey::LocalMachine, key, name, ValueType::Binary, all));
    // A semicolon starts a comment line in the file, so a value with this name survives only
    // because its line begins with the quote.
    ASSERT_TRUE(store.setValue(RootKey::LocalMachine, key, ";", ValueType::String, std::string(1, '\0')));
    const RegistryStore again(file());
    const auto v = again.value(RootKey::LocalMachine, key, name);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->name, name);
    EXPECT_EQ(v->data, all);
    EXPECT_TRUE(again.value(RootKey::LocalMachine, key, ";"));
    EXPECT_TRUE(again.keyExists(RootKey::LocalMachine, key + "\\below"));
    // Every line of the file is one record: no raw line break, blank or zero got in.
    for (const QByteArray& line : tqtest::readAll(file()).split('\n')) {
        // Comment lines are free text and may contain blanks, so the check covers records only.
        if (line.startsWith(';')) continue;
        EXPECT_FALSE(line.contains('\r'));
        EXPECT_FALSE(line.contains(' '));
        EXPECT_FALSE(line.contains('\0'));
    }
}

TEST_F(RegistryStoreTest, DamagedLinesAreSkippedAndTheRestKept) {
    QDir().mkpath(dir.filePath(QStringLiteral("thornquill")));
    QFile f(file());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Each bad line fails in its own way: an unknown root, half a hex byte, an unknown type name,
    // a name without quotes. The last line is good although its type is a bare number and it ends
    // in CR LF, and it must still land under Software\Good after the bad ones before it.
    f.write("; hand-edited\n"
            "[HKEY_NOWHERE\\x]\n\"lost\"=REG_SZ:00\n"
            "[HKEY_CURRENT_USER\\Software\\Good]\n"
            "\"bad hex\"=REG_SZ:0\n"
            "\"bad type\"=REG_WHAT:00\n"
            "no quotes=REG_SZ:00\n"
            "\"kept\"=4:01020304\r\n");
    f.close();
    const RegistryStore store(file());
    EXPECT_TRUE(store.keyExists(RootKey::CurrentUser, "Software\\Good"));
    EXPECT_FALSE(store.value(RootKey::CurrentUser, "Software\\Good", "bad hex"));
    EXPECT_FALSE(store.value(RootKey::CurrentUser, "Software\\Good", "bad type"));
    const auto kept = store.value(RootKey::CurrentUser, "Software\\Good", "kept");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->type, 4u);
    EXPECT_EQ(kept->data, "\x01\x02\x03\x04");
}

TEST_F(RegistryStoreTest, AFailedWriteReportsFalseAndTellsNoOne) {
    // The store's folder is taken by a file: nothing can be written below it.
    QFile blocker(dir.filePath(QStringLiteral("thornquill")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    ObserverRecorder observer;
    RegistryStore store(file(), &observer);
    EXPECT_FALSE(store.createKey(RootKey::ClassesRoot, "tqdat"));
    // The Run key exists from the start, so this false comes from the failed write and not from a
    // missing key.
    EXPECT_FALSE(store.setValue(RootKey::CurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                                "Thornquill", ValueType::String, std::string(1, '\0')));
    EXPECT_EQ(observer.calls, 0);
}

TEST_F(RegistryStoreTest, EmptyPartsOfAKeyPathAreRefused) {
    RegistryStore store(file());
    EXPECT_FALSE(store.createKey(RootKey::ClassesRoot, "tqdat\\\\shell"));
    // The path has an empty part between its two backslashes. It is refused as a whole, without
    // leaving the valid first part behind as a key.
    EXPECT_FALSE(store.keyExists(RootKey::ClassesRoot, "tqdat"));
}

} // namespace
