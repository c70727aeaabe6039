/*
 * Turns the option into one Run value write through RegistryWriter; switching off stores an empty
 * text and does not remove the value.
 */
#include "app/startup/autostart.h"

#include "app/startup/registry_writer.h"

#include <QDir>

namespace tq {

void Autostart::apply(bool checked) {
    if (checked) {
        reg_.setStringValue(std::string(kRunKeyPath), std::string(kAutostartValueName),
                            QDir::toNativeSeparators(programPath_).toLocal8Bit().toStdString());
        // The callback is optional, and calling an empty std::function would throw.
        if (yield_) yield_();
    } else {
        reg_.setStringValue(std::string(kRunKeyPath), std::string(kAutostartValueName), "");
    }
}

} // namespace tq
