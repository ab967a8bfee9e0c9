#pragma once

#include "Platform/Appearance.h"

#include <QObject>
#include <QRect>

#include <functional>
#include <memory>
#include <optional>

class QQuickView;
class QWindow;

namespace vesk::app {

namespace mainWindow {
inline constexpr int defaultWidth = 1180;
inline constexpr int defaultHeight = 760;

// A window not wholly inside the visible area is re-centred there, shrunk to
// fit; a window inside it stays where it is (nothing).
std::optional<QRect> keepOnScreen(const QRect& window, const QRect& visibleArea);
} // namespace mainWindow

// The one main window ("vesk", 1180 x 760) behind the sign-in gate. Reports
// every opening and closing; the quiet launch may hide it as it first comes
// on screen. Main thread only.
class MainWindowHost : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString gate READ gate NOTIFY gateChanged)
    Q_PROPERTY(bool dark READ dark NOTIFY schemeChanged)
public:
    struct Hooks {
        // Asked once, when the window first comes on screen: true when the
        // launch policy hid it.
        std::function<bool(QWindow*)> hideAtLaunch;
        std::function<void(bool open)> onChange;
    };

    explicit MainWindowHost(Hooks hooks, QObject* parent = nullptr);
    ~MainWindowHost() override;

    // Shows the window (again), reporting it open.
    void open();
    QWindow* window() const;

    // What the gate shows: "splash", "signIn", "onboarding" or "shell".
    QString gate() const { return m_gate; }
    void setGate(const QString& gate);
    bool dark() const { return m_scheme == platform::ColorScheme::dark; }
    void setScheme(platform::ColorScheme scheme);

    // The window's "Quit Vesk" command (Ctrl+Q).
    Q_INVOKABLE void requestQuit() { emit quitRequested(); }

signals:
    void gateChanged();
    void schemeChanged();
    void quitRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ensureWindow();

    Hooks m_hooks;
    std::unique_ptr<QQuickView> m_view;
    bool m_askedAtLaunch = false;
    QString m_gate = QStringLiteral("shell");
    platform::ColorScheme m_scheme = platform::ColorScheme::light;
};

} // namespace vesk::app
