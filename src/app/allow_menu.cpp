/*
 * Fills a context menu with one submenu per target, the single address first and then the range,
 * and gives every entry a finished request to hand to the sink.
 */
#include "app/allow_menu.h"

#include <QMenu>

#include "core/ip_address.h"

namespace tq {

void addAllowMenus(QMenu& menu, std::uint32_t address, const QString& rangeName, const AllowSink& allow) {
    if (!allow) return;
    const auto submenu = [&](const QString& title, bool wholeRange) {
        QMenu* sub = menu.addMenu(title);
        for (const AllowChoice& choice : kAllowChoices) {
            const QString caption = QString::fromLatin1(choice.caption.data(), qsizetype(choice.caption.size()));
            QAction* action = sub->addAction(caption);
            const AllowRequest request{address, wholeRange, choice.length};
            // The sink and the request are captured by copy, since the parameters are gone by the
            // time the user clicks.
            QObject::connect(action, &QAction::triggered, &menu, [allow, request] { allow(request); });
        }
    };
    submenu(QStringLiteral("Allow %1").arg(QString::fromStdString(addressText(address))), false);
    if (!rangeName.isEmpty()) submenu(QStringLiteral("Allow the range \u201c%1\u201d").arg(rangeName), true);
}

} // namespace tq
