#include "App/Environment/RuntimeTicker.h"

#include <QEvent>
#include <QGuiApplication>

namespace vesk::app {

RuntimeTicker::RuntimeTicker(ApplicationState applicationState, QObject* parent)
    : QObject(parent), m_applicationState(std::move(applicationState)) {
    if (!m_applicationState) m_applicationState = [] { return QGuiApplication::applicationState(); };
}

RuntimeTicker::~RuntimeTicker() {
    setWindow(nullptr);
    if (m_runtime) detach(m_runtime, m_alwaysTick);
}

void RuntimeTicker::setRuntime(FlowRuntime* runtime) {
    if (m_runtime) detach(m_runtime, m_alwaysTick);
    m_runtime = runtime;
    updateTicking();
}

void RuntimeTicker::setAlwaysTick(bool alwaysTick) {
    if (alwaysTick == m_alwaysTick) return;
    if (m_runtime) detach(m_runtime, m_alwaysTick);
    m_alwaysTick = alwaysTick;
    updateTicking();
}

void RuntimeTicker::setWindow(QWindow* window) {
    if (window == m_window) {
        updateTicking();
        return;
    }
    if (m_window) m_window->removeEventFilter(this);
    QObject::disconnect(m_applicationObservation);
    // Leaving a window gives the runtime up while this ticker still knows which window was its.
    if (m_runtime) detach(m_runtime, m_alwaysTick);
    m_window = window;
    if (m_window) {
        m_window->installEventFilter(this);
        if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
            m_applicationObservation = connect(app, &QGuiApplication::applicationStateChanged, this,
                                               &RuntimeTicker::scheduleUpdate);
        }
    }
    updateTicking();
}

bool RuntimeTicker::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_window) {
        switch (event->type()) {
        case QEvent::Expose:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::Close:
        case QEvent::WindowStateChange: scheduleUpdate(); break;
        default: break;
        }
    }
    return QObject::eventFilter(watched, event);
}

// One main-loop turn later, when the window has settled into its new state.
void RuntimeTicker::scheduleUpdate() {
    QMetaObject::invokeMethod(this, &RuntimeTicker::updateTicking, Qt::QueuedConnection);
}

bool RuntimeTicker::windowCanBeSeen() const {
    return m_window && m_applicationState() == Qt::ApplicationActive && m_window->isVisible() &&
           !(m_window->windowStates() & Qt::WindowMinimized) && m_window->isExposed();
}

void RuntimeTicker::updateTicking() {
    if (!m_runtime) return;
    if (!windowCanBeSeen()) {
        detach(m_runtime, m_alwaysTick);
        return;
    }
    if (m_alwaysTick) {
        m_runtime->start(m_window);
    } else {
        m_runtime->linkView = m_window;
        m_runtime->reconcileLink();
    }
}

void RuntimeTicker::detach(FlowRuntime* runtime, bool alwaysTick) {
    if (alwaysTick) {
        runtime->orbWantsTick = false;
        runtime->reconcileLink();
        return;
    }
    // A link view that belongs to another host is left alone.
    if (!m_window || runtime->linkView != m_window) return;
    runtime->linkView = nullptr;
    runtime->invalidateDisplayLink();
}

} // namespace vesk::app
