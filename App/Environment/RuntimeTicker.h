#pragma once

#include "Orb/Runtime/FlowRuntime.h"

#include <QObject>
#include <QPointer>
#include <QWindow>

#include <functional>

namespace vesk::app {

// Hosts a flow runtime's display link in an ordinary window while that
// window can be seen, and gives the runtime up whenever it cannot: inactive
// or hidden application, hidden, minimised, closed or unexposed (covered)
// window. With `alwaysTick` it also claims the runtime's ticks while seen;
// without, it only offers the window as the runtime's link view. Main thread.
class RuntimeTicker : public QObject {
    Q_OBJECT
public:
    using ApplicationState = std::function<Qt::ApplicationState()>;

    // `applicationState`: the application's state, QGuiApplication's unless given.
    explicit RuntimeTicker(ApplicationState applicationState = {}, QObject* parent = nullptr);
    ~RuntimeTicker() override;

    // Setting a runtime, even the same one, detaches the previous one first.
    void setRuntime(FlowRuntime* runtime);
    // A change first releases the old mode's claim on the runtime.
    void setAlwaysTick(bool alwaysTick);
    // The window the ticker sits in; none detaches the runtime.
    void setWindow(QWindow* window);

    FlowRuntime* runtime() const { return m_runtime; }
    bool alwaysTick() const { return m_alwaysTick; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateTicking();
    void detach(FlowRuntime* runtime, bool alwaysTick);
    bool windowCanBeSeen() const;
    void scheduleUpdate();

    ApplicationState m_applicationState;
    QPointer<FlowRuntime> m_runtime;
    bool m_alwaysTick = false;
    QPointer<QWindow> m_window;
    QMetaObject::Connection m_applicationObservation;
};

} // namespace vesk::app
