// The registry backend against the system's registry (wine's, in make test-windows),
// under a key of the current user made for the test and removed afterwards.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "platform/windows/windows_registry.h"

namespace {

// The process id keeps two runs at the same time out of each other's keys.
const std::string kKey = "Software\\Thornquill Test " + std::to_string(GetCurrentProcessId());

// The destructor also runs when an ASSERT returns early from the test, and RegDeleteTreeA takes
// the subkeys along with the key.
struct RemoveKey {
    ~RemoveKey() { RegDeleteTreeA(HKEY_CURRENT_USER, kKey.c_str()); }
};

// Reads with the system's own calls, so that the backend is not checked against itself. The first
// query asks only for the size, the second fetches that many bytes; a null name means the key's
// default value.
bool readValue(const std::string& sub, const char* name, DWORD& type, std::string& data) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, sub.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    DWORD size = 0;
    LONG rc = RegQueryValueExA(key, name, nullptr, &type, nullptr, &size);
    if (rc == ERROR_SUCCESS) {
        data.assign(size, '\0');
        rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
        data.resize(size);
    }
    RegCloseKey(key);
    return rc == ERROR_SUCCESS;
}

TEST(WindowsRegistry, CreatesKeysAndWritesValues) {
    RemoveKey cleanup;
    auto reg = tq::platform::makeWindowsRegistry();
    const std::string sub = kKey + "\\shell\\open\\command";
    EXPECT_FALSE(reg->setValue(tq::RootKey::CurrentUser, sub, "", tq::ValueType::String, "x"))
        << "a missing key is not created by a value";
    ASSERT_TRUE(reg->createKey(tq::RootKey::CurrentUser, sub));
    ASSERT_TRUE(reg->createKey(tq::RootKey::CurrentUser, sub)) << "an existing key is fine";
    // The length 10 is nine characters plus the terminating NUL. Without it the string would end
    // before the NUL, which the read below expects to find in the REG_SZ data.
    ASSERT_TRUE(reg->setValue(tq::RootKey::CurrentUser, sub, "", tq::ValueType::String, std::string("prog \"%1\"\0", 10)));
    ASSERT_TRUE(reg->setValue(tq::RootKey::CurrentUser, kKey, "EditFlags", tq::ValueType::Binary,
                              std::string("\x02\x00\x00\x00", 4)));
    DWORD type = 0;
    std::string data;
    ASSERT_TRUE(readValue(sub, nullptr, type, data));
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(data, std::string("prog \"%1\"\0", 10));
    ASSERT_TRUE(readValue(kKey, "EditFlags", type, data));
    EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
    EXPECT_EQ(data, std::string("\x02\x00\x00\x00", 4));
}

} // namespace
