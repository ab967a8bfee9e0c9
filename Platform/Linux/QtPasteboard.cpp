#include "Platform/Linux/QtPasteboard.h"

#include "Platform/ChromiumWebCustomData.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QThread>

namespace vesk::platform {

namespace {

// QClipboard belongs to the GUI thread.
template <typename F>
auto onMainThread(F fn) -> decltype(fn()) {
    auto* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) return fn();
    decltype(fn()) result{};
    QMetaObject::invokeMethod(app, [&] { result = fn(); }, Qt::BlockingQueuedConnection);
    return result;
}

const QString concealedType = QStringLiteral("org.nspasteboard.ConcealedType");
// Chromium on Linux puts its custom data under this MIME type.
constexpr const char* chromiumCustomDataMime = "chromium/x-web-custom-data";

QClipboard* clipboard() {
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
}

} // namespace

QtPasteboard::QtPasteboard() : m_context(std::make_unique<QObject>()) {
    if (auto* board = clipboard()) {
        QObject::connect(board, &QClipboard::dataChanged, m_context.get(), [this] {
            // The clipboard reports changes synchronously, so our own writes
            // arrive while the flag is up.
            if (m_inOwnWrite) return;
            std::lock_guard lock(m_mutex);
            // Another application took the clipboard.
            ++m_changeCount;
            m_pending = {};
        });
    }
}

QtPasteboard::~QtPasteboard() = default;

QString QtPasteboard::mimeType(const QString& type) {
    if (type == QLatin1String(pasteboardType::string)) return QStringLiteral("text/plain");
    if (type == QLatin1String(pasteboardType::html)) return QStringLiteral("text/html");
    if (type == QLatin1String(pasteboardType::rtf)) return QStringLiteral("text/rtf");
    if (type == QLatin1String(pasteboardType::png)) return QStringLiteral("image/png");
    if (type == QLatin1String(pasteboardType::url)) return QStringLiteral("text/uri-list");
    if (type == QLatin1String(ChromiumWebCustomData::pasteboardType)) return QString::fromLatin1(chromiumCustomDataMime);
    return type;
}

QString QtPasteboard::pasteboardType(const QString& mime) {
    if (mime == QLatin1String("text/plain") || mime == QLatin1String("text/plain;charset=utf-8")) {
        return QString::fromLatin1(pasteboardType::string);
    }
    if (mime == QLatin1String("text/html")) return QString::fromLatin1(pasteboardType::html);
    if (mime == QLatin1String("text/rtf") || mime == QLatin1String("application/rtf")) {
        return QString::fromLatin1(pasteboardType::rtf);
    }
    if (mime == QLatin1String("image/png")) return QString::fromLatin1(pasteboardType::png);
    if (mime == QLatin1String("text/uri-list")) return QString::fromLatin1(pasteboardType::url);
    if (mime == QLatin1String(chromiumCustomDataMime)) return QString::fromLatin1(ChromiumWebCustomData::pasteboardType);
    return mime;
}

QString QtPasteboard::name() {
    return QStringLiteral("CLIPBOARD");
}

std::int64_t QtPasteboard::changeCount() {
    std::lock_guard lock(m_mutex);
    return m_changeCount;
}

std::vector<PasteboardItem> QtPasteboard::items() {
    return onMainThread([]() -> std::vector<PasteboardItem> {
        auto* board = clipboard();
        const QMimeData* mime = board ? board->mimeData() : nullptr;
        if (!mime || mime->formats().isEmpty()) return {};
        PasteboardItem item;
        for (const auto& format : mime->formats()) {
            const auto type = pasteboardType(format);
            if (item.hasType(type)) continue;
            item.representations.push_back({type, mime->data(format)});
        }
        // Password managers mark their copies with this hint; it is reported
        // as concealed so that nothing keeps them.
        if (mime->data(QStringLiteral("x-kde-passwordManagerHint")) == "secret" && !item.hasType(concealedType)) {
            item.representations.push_back({concealedType, QByteArray()});
        }
        return {item};
    });
}

QStringList QtPasteboard::types() {
    const auto all = items();
    return all.empty() ? QStringList() : all.front().types();
}

std::optional<QByteArray> QtPasteboard::data(const QString& type) {
    for (const auto& item : items()) {
        if (item.hasType(type)) return item.data(type);
    }
    return std::nullopt;
}

std::optional<QString> QtPasteboard::string(const QString& type) {
    const auto bytes = data(type);
    if (!bytes) return std::nullopt;
    return QString::fromUtf8(*bytes);
}

// The lock is never held while the clipboard is touched: the clipboard
// reports changes synchronously to the handler above, which takes it.
std::int64_t QtPasteboard::clearContents() {
    std::int64_t count;
    {
        std::lock_guard lock(m_mutex);
        m_pending = {};
        count = ++m_changeCount;
    }
    onMainThread([this] {
        m_inOwnWrite = true;
        if (auto* board = clipboard()) board->clear();
        m_inOwnWrite = false;
        return true;
    });
    return count;
}

void QtPasteboard::publish(const PasteboardItem& item) {
    auto* mime = new QMimeData;
    for (const auto& rep : item.representations) {
        if (rep.data) mime->setData(mimeType(rep.type), *rep.data);
    }
    onMainThread([this, mime] {
        m_inOwnWrite = true;
        if (auto* board = clipboard()) {
            board->setMimeData(mime);
        } else {
            delete mime;
        }
        m_inOwnWrite = false;
        return true;
    });
}

bool QtPasteboard::setData(const QByteArray& data, const QString& type) {
    PasteboardItem item;
    {
        std::lock_guard lock(m_mutex);
        m_pending.setData(type, data);
        item = m_pending;
    }
    publish(item);
    return true;
}

bool QtPasteboard::setString(const QString& string, const QString& type) {
    return setData(string.toUtf8(), type);
}

bool QtPasteboard::writeItems(const std::vector<PasteboardItem>& items) {
    if (items.size() > 1) return false;
    PasteboardItem item;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& written : items) {
            for (const auto& rep : written.representations) {
                if (rep.data) m_pending.setData(rep.type, *rep.data);
            }
        }
        item = m_pending;
    }
    publish(item);
    return true;
}

} // namespace vesk::platform
