#pragma once

#include <QObject>

namespace vesk::app {

// Clipboard capture history over the pasteboard-polling service. This
// desktop has no such service yet, so the store only keeps its switch and
// start state; capture joins it when the service exists.
class ClipboardHistoryStore : public QObject {
    Q_OBJECT
public:
    explicit ClipboardHistoryStore(bool enabled, QObject* parent = nullptr) : QObject(parent), m_enabled(enabled) {}

    bool isEnabled() const { return m_enabled; }
    bool isStarted() const { return m_started; }

    void setEnabled(bool enabled);
    void start();
    void stop() { m_started = false; }
    void clearHistory() {}
    // After an account boundary: capture resumes when it is on.
    void rearmAfterAccountBoundary();

signals:
    void isEnabledChanged();

private:
    bool m_enabled;
    bool m_started = false;
};

} // namespace vesk::app
