#include "Platform/Sim/SimStatusBar.h"

namespace vesk::platform {

void SimStatusItem::setIcon(const QImage& image) {
    m_icon = image;
    ++m_iconChanges;
}

std::unique_ptr<StatusItem> SimStatusBar::createItem() {
    if (!m_available) return nullptr;
    auto item = std::make_unique<SimStatusItem>();
    m_items.emplace_back(item.get());
    ++m_created;
    return item;
}

SimStatusItem* SimStatusBar::item() const {
    for (auto it = m_items.rbegin(); it != m_items.rend(); ++it)
        if (*it) return it->data();
    return nullptr;
}

} // namespace vesk::platform
