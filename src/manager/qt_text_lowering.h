#pragma once

#include <QString>

#include "ui/range_search.h"

namespace tq {

// Qt's letters for the search's name test; names are in the locale's code page.
class QtTextLowering final : public TextLowering {
public:
    std::string lowerText(std::string_view utf8) const override {
        return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())).toLower().toStdString();
    }
    std::string lowerName(std::string_view bytes) const override {
        return QString::fromLocal8Bit(bytes.data(), static_cast<qsizetype>(bytes.size())).toLower().toStdString();
    }
};

} // namespace tq
