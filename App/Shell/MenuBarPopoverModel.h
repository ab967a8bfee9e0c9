#pragma once

#include "Platform/Clock.h"
#include "VeskKit/Core/Async.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

namespace vesk::app {

// What the popover asks of its own ledger of recent and failed takes.
class PopoverTakes {
public:
    virtual ~PopoverTakes() = default;

    // Attaches the ledger to the store on first use; false while it has no store.
    virtual bool attach() = 0;
    virtual bool isAttached() const = 0;
    virtual void setRecentLimit(int limit) = 0;
    // Reloads the history list for `query` with a window of `windowLimit` rows.
    virtual QCoro::Task<void> reload(QString query, int windowLimit) = 0;
    virtual void refreshRecentTakes() = 0;
    virtual void refreshFailedTakes() = 0;
    virtual void pauseSaveObservation() = 0;
    virtual void resumeSaveObservation() = 0;
    // Titles of the listed takes, newest first.
    virtual QStringList recentTakes() const = 0;
    virtual int failedCount() const = 0;
};

// The state behind the menu-bar popover: the search with its debounce, the
// visibility of the panel and the texts that depend on them.
class MenuBarPopoverModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString search READ search WRITE setSearch NOTIFY searchChanged)
    Q_PROPERTY(bool searchActive READ searchActive NOTIFY searchChanged)
    Q_PROPERTY(bool panelVisible READ panelVisible NOTIFY panelVisibleChanged)
    Q_PROPERTY(QString hotkeyLabel READ hotkeyLabel WRITE setHotkeyLabel NOTIFY hotkeyLabelChanged)
    Q_PROPERTY(QString emptyMessage READ emptyMessage NOTIFY emptyMessageChanged)
    Q_PROPERTY(bool signedOut READ signedOut WRITE setSignedOut NOTIFY signedOutChanged)
    Q_PROPERTY(bool clipboardOn READ clipboardOn NOTIFY clipboardOnChanged)
    Q_PROPERTY(QStringList recentTakes READ recentTakes NOTIFY takesChanged)
    Q_PROPERTY(int failedCount READ failedCount NOTIFY takesChanged)
    Q_PROPERTY(bool hasList READ hasList NOTIFY takesChanged)
public:
    static constexpr int maxSearchLength = 512;
    static constexpr Duration debounce = std::chrono::milliseconds(150);

    struct Actions {
        std::function<void()> openMain;
        std::function<void(QString)> openHistory; // with the trimmed search
        std::function<void()> openSettings;
        std::function<void()> quit;
        std::function<void(bool)> setClipboard;
    };

    MenuBarPopoverModel(PopoverTakes& takes, Clock& clock, Actions actions, QObject* parent = nullptr);
    ~MenuBarPopoverModel() override;

    QString search() const { return m_search; }
    // Keeps the first 512 UTF-16 units; each change restarts the load.
    void setSearch(const QString& text);
    bool searchActive() const;
    bool panelVisible() const { return m_panelVisible; }
    // The panel was shown or hidden.
    void setPanelVisible(bool visible);
    QString hotkeyLabel() const { return m_hotkeyLabel; }
    void setHotkeyLabel(const QString& label);
    QString emptyMessage() const;
    bool signedOut() const { return m_signedOut; }
    void setSignedOut(bool signedOut);
    bool clipboardOn() const { return m_clipboardOn; }
    void setClipboardState(bool on);
    QStringList recentTakes() const { return m_takes.recentTakes(); }
    int failedCount() const { return m_takes.failedCount(); }
    bool hasList() const;

    // The load that the popover runs when it appears.
    void start();
    // Re-reads the ledger's lists (a save or a retry changed them).
    void takesUpdated() { emit takesChanged(); }

    Q_INVOKABLE void dismiss() { emit dismissRequested(); }
    Q_INVOKABLE void openMain();
    Q_INVOKABLE void openHistory();
    Q_INVOKABLE void openSettings();
    Q_INVOKABLE void quit();
    Q_INVOKABLE void toggleClipboard();

signals:
    void searchChanged();
    void panelVisibleChanged();
    void hotkeyLabelChanged();
    void emptyMessageChanged();
    void signedOutChanged();
    void clipboardOnChanged();
    void takesChanged();
    void dismissRequested();

private:
    void restartLoad();
    static QCoro::Task<void> load(QPointer<MenuBarPopoverModel> self, QString search, CancellationToken token);

    PopoverTakes& m_takes;
    Clock& m_clock;
    Actions m_actions;
    QString m_search;
    QString m_hotkeyLabel = QStringLiteral("fn");
    bool m_panelVisible = false;
    bool m_signedOut = false;
    bool m_clipboardOn = false;
    bool m_started = false;
    TaskHandle m_load;
};

} // namespace vesk::app
