#pragma once

#include <QObject>

namespace vesk::devservice {

// Loopback stand-in for the dictation service (filled in by the router work).
class DevService : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
};

} // namespace vesk::devservice
