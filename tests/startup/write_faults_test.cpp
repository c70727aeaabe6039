#include "app/startup/registry_store.h"
#include "app/startup/single_instance.h"

#include "../support/write_faults.h"

#include <gtest/gtest.h>

#include <QString>

#include <iostream>

namespace {

QString qPath(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

// The registry store and the second start's signal file under the write faults: the
// write is refused (nothing is said: both are silent by design), the old file stays
// byte for byte, and no temporary file is left.
TEST(StartupWriteFaults, RegistryStoreAndUnhideKeepTheirOldFiles) {
    const std::string oldStore = "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run]\n"
                                 "\"Thornquill\"=REG_SZ:2f782f746800\n";
    for (const auto fault : {tqtest::WriteFault::FullDisk, tqtest::WriteFault::ReadOnlyFolder,
                             tqtest::WriteFault::FailingClose}) {
        tqtest::FaultFolder folder(fault, {{"registry.txt", oldStore}, {"unhide", "OLD MARKER TEXT"}});
        if (!folder.ready()) {
            std::cout << "[ SKIPPED  ] " << tqtest::faultName(fault) << ": cannot be set up here\n";
            continue;
        }
        tq::RegistryStore store(qPath(folder.path() / "registry.txt"), nullptr, &folder.ops());
        EXPECT_FALSE(store.setValue(tq::RootKey::CurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                                    "Thornquill", tq::ValueType::String, std::string("/y/tq\0", 6)))
            << tqtest::faultName(fault);
        EXPECT_FALSE(tq::signalRunningInstance(qPath(folder.path()), &folder.ops())) << tqtest::faultName(fault);
        EXPECT_TRUE(folder.unchanged()) << tqtest::faultName(fault);
    }
}

// The store keeps what the user's session starts and opens: owner-only.
TEST(StartupWriteFaults, RegistryStoreIsOwnerOnly) {
    tqtest::FaultFolder folder(tqtest::WriteFault::FailingSync, {});   // syncs are not asked for here
    tq::RegistryStore store(qPath(folder.path() / "sub" / "registry.txt"), nullptr, &folder.ops());
    ASSERT_TRUE(store.createKey(tq::RootKey::ClassesRoot, "tqdat"));
    EXPECT_EQ(tqtest::fileMode(folder.path() / "sub" / "registry.txt"), 0600u);
    EXPECT_TRUE(tq::signalRunningInstance(qPath(folder.path()), &folder.ops()));
    EXPECT_EQ(tqtest::readWhole(folder.path() / "unhide"), "SHOW");
}

} // namespace
