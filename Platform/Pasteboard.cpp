#include "Platform/Pasteboard.h"

namespace vesk::platform {

QStringList PasteboardItem::types() const {
    QStringList result;
    for (const auto& rep : representations) result.append(rep.type);
    return result;
}

bool PasteboardItem::hasType(const QString& type) const {
    for (const auto& rep : representations) {
        if (rep.type == type) return true;
    }
    return false;
}

std::optional<QByteArray> PasteboardItem::data(const QString& type) const {
    for (const auto& rep : representations) {
        if (rep.type == type) return rep.data;
    }
    return std::nullopt;
}

void PasteboardItem::setData(const QString& type, QByteArray data) {
    for (auto& rep : representations) {
        if (rep.type == type) {
            rep.data = std::move(data);
            return;
        }
    }
    representations.push_back({type, std::move(data)});
}

} // namespace vesk::platform
