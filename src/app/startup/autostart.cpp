#include "app/startup/autostart.h"

#include "app/startup/reg_write.h"

#include <QDir>

namespace tq {

void Autostart::apply(bool checked) {
    if (checked) {
        reg_.SetStringValue(std::string(kRunKeyPath), std::string(kAutostartValueName),
                            QDir::toNativeSeparators(programPath_).toLocal8Bit().toStdString());
        if (yield_) yield_();
    } else {
        reg_.SetStringValue(std::string(kRunKeyPath), std::string(kAutostartValueName), "");
    }
}

} // namespace tq
