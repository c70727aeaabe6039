/*
 * Joins the file-backed store to the desktop bridge behind the RegistryBackend interface: calls go
 * to the store, which reports each saved value to the bridge.
 */
#include "app/startup/desktop_bridge.h"
#include "app/startup/registry_store.h"
#include "app/startup/registry_system.h"
#include "app/startup/xdg_dirs.h"

namespace tq {

namespace {

class BridgedStore final : public RegistryBackend {
public:
    explicit BridgedStore(const QStringList& launchArguments)
        : bridge_(xdgConfigHome(), xdgDataHome(), launchArguments), store_(RegistryStore::defaultFilePath(), &bridge_) {}

    bool createKey(RootKey root, const std::string& subKey) override { return store_.createKey(root, subKey); }
    bool setValue(RootKey root, const std::string& subKey, const std::string& valueName, ValueType type,
                  const std::string& data) override {
        return store_.setValue(root, subKey, valueName, type, data);
    }

private:
    // Must stay declared before store_: members are built in this order and destroyed in reverse,
    // so the pointer held by the store never outlives the bridge.
    DesktopBridge bridge_;
    RegistryStore store_;
};

} // namespace

std::unique_ptr<RegistryBackend> makeSystemRegistry(const QStringList& launchArguments) {
    return std::make_unique<BridgedStore>(launchArguments);
}

} // namespace tq
