#include "App/Shell/MenuBarPopoverModel.h"

namespace vesk::app {

MenuBarPopoverModel::MenuBarPopoverModel(PopoverTakes& takes, Clock& clock, Actions actions, QObject* parent)
    : QObject(parent), m_takes(takes), m_clock(clock), m_actions(std::move(actions)) {}

MenuBarPopoverModel::~MenuBarPopoverModel() { m_load.cancel(); }

void MenuBarPopoverModel::setSearch(const QString& text) {
    const QString bounded = text.left(maxSearchLength);
    if (bounded == m_search) return;
    m_search = bounded;
    emit searchChanged();
    emit emptyMessageChanged();
    emit takesChanged();
    if (m_started) restartLoad();
}

bool MenuBarPopoverModel::searchActive() const { return !m_search.trimmed().isEmpty(); }

void MenuBarPopoverModel::setHotkeyLabel(const QString& label) {
    const QString shown = label.isEmpty() ? QStringLiteral("fn") : label;
    if (shown == m_hotkeyLabel) return;
    m_hotkeyLabel = shown;
    emit hotkeyLabelChanged();
    emit emptyMessageChanged();
}

QString MenuBarPopoverModel::emptyMessage() const {
    if (searchActive()) return QStringLiteral("no matches");
    return QStringLiteral("nothing dictated yet \u2014 press ") + m_hotkeyLabel + QStringLiteral(" anywhere");
}

void MenuBarPopoverModel::setSignedOut(bool signedOut) {
    if (signedOut == m_signedOut) return;
    m_signedOut = signedOut;
    emit signedOutChanged();
}

void MenuBarPopoverModel::setClipboardState(bool on) {
    if (on == m_clipboardOn) return;
    m_clipboardOn = on;
    emit clipboardOnChanged();
}

bool MenuBarPopoverModel::hasList() const {
    return !m_takes.recentTakes().isEmpty() || (!searchActive() && m_takes.failedCount() > 0);
}

void MenuBarPopoverModel::setPanelVisible(bool visible) {
    if (visible != m_panelVisible) {
        m_panelVisible = visible;
        emit panelVisibleChanged();
    }
    if (!m_takes.isAttached()) return;
    if (visible) {
        m_takes.resumeSaveObservation();
        m_takes.refreshRecentTakes();
        if (!searchActive()) m_takes.refreshFailedTakes();
        emit takesChanged();
    } else {
        m_takes.pauseSaveObservation();
    }
}

void MenuBarPopoverModel::start() {
    m_started = true;
    restartLoad();
}

void MenuBarPopoverModel::restartLoad() {
    m_load.cancel();
    auto body = [self = QPointer<MenuBarPopoverModel>(this), search = m_search](CancellationToken token) {
        return load(self, search, token);
    };
    m_load = spawn(std::move(body));
}

QCoro::Task<void> MenuBarPopoverModel::load(QPointer<MenuBarPopoverModel> self, QString search, CancellationToken token) {
    if (!self) co_return;
    if (!self->m_takes.isAttached()) {
        if (self->m_takes.attach() && !self->m_panelVisible) self->m_takes.pauseSaveObservation();
    }
    const bool active = !search.trimmed().isEmpty();
    if (active) {
        try {
            co_await self->m_clock.sleep(debounce, token);
        } catch (const CancellationError&) {
        }
    }
    if (!self || token.isCancelled()) co_return;
    self->m_takes.setRecentLimit(active ? 30 : 4);
    co_await self->m_takes.reload(search.trimmed(), active ? 100 : 50);
    if (!self || token.isCancelled()) co_return;
    self->m_takes.refreshRecentTakes();
    if (!active) self->m_takes.refreshFailedTakes();
    emit self->takesChanged();
}

void MenuBarPopoverModel::openMain() {
    emit dismissRequested();
    if (m_actions.openMain) m_actions.openMain();
}

void MenuBarPopoverModel::openHistory() {
    if (m_actions.openHistory) m_actions.openHistory(m_search.trimmed());
    openMain();
}

void MenuBarPopoverModel::openSettings() {
    if (m_actions.openSettings) m_actions.openSettings();
    openMain();
}

void MenuBarPopoverModel::quit() {
    if (m_actions.quit) m_actions.quit();
}

void MenuBarPopoverModel::toggleClipboard() {
    const bool on = !m_clipboardOn;
    if (m_actions.setClipboard) m_actions.setClipboard(on);
    setClipboardState(on);
}

} // namespace vesk::app
