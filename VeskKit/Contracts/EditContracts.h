#pragma once

#include "VeskKit/Contracts/HeyVeskContracts.h"
#include "VeskKit/Contracts/HeyVeskResponseEnvelope.h"

#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <optional>
#include <variant>

namespace vesk {

// What a voice edit is asked to do.
class EditInstruction {
public:
    enum class Kind { preset, customStyle, spoken };

    // The edit preset with this identifier.
    static EditInstruction preset(QString presetID) { return EditInstruction(Kind::preset, std::move(presetID)); }
    // The edit presets configured for the writing style with this slug.
    static EditInstruction customStyle(QString slug) { return EditInstruction(Kind::customStyle, std::move(slug)); }
    // An instruction the user spoke or typed, as transcribed.
    static EditInstruction spoken(QString rawInstruction) {
        return EditInstruction(Kind::spoken, std::move(rawInstruction));
    }

    Kind kind() const { return m_kind; }
    const QString& text() const { return m_text; }

    bool operator==(const EditInstruction&) const = default;

private:
    EditInstruction(Kind kind, QString text) : m_kind(kind), m_text(std::move(text)) {}

    Kind m_kind;
    QString m_text;
};

// The answer to an edit or an assistant request, as lines of text.
struct EditResult {
    QStringList lines{};
    std::optional<EditClientAction::Kind> clientAction{};
    // For an assistant request: what the assistant decided.
    std::optional<HeyVeskEditOutcome> heyVesk{};

    bool operator==(const EditResult&) const = default;
};

// Why an edit or an assistant request failed.
class EditFailure {
public:
    enum class Kind { rejected, serviceLimit, serviceResponse, server, cancelled, network };

    static EditFailure rejected(std::optional<QString> reason = std::nullopt) {
        EditFailure f(Kind::rejected);
        f.m_reason = std::move(reason);
        return f;
    }
    // The request was too large; `message` is the service's text for the user.
    static EditFailure serviceLimit(QString message) {
        EditFailure f(Kind::serviceLimit);
        f.m_message = std::move(message);
        return f;
    }
    static EditFailure serviceResponse(QString code, QString message) {
        EditFailure f(Kind::serviceResponse);
        f.m_code = std::move(code);
        f.m_message = std::move(message);
        return f;
    }
    static EditFailure server(QString code) {
        EditFailure f(Kind::server);
        f.m_code = std::move(code);
        return f;
    }
    static EditFailure cancelled() { return EditFailure(Kind::cancelled); }
    static EditFailure network() { return EditFailure(Kind::network); }

    Kind kind() const { return m_kind; }
    const std::optional<QString>& reason() const { return m_reason; }
    const QString& message() const { return m_message; }
    const QString& code() const { return m_code; }

    bool operator==(const EditFailure&) const = default;

private:
    explicit EditFailure(Kind kind) : m_kind(kind) {}

    Kind m_kind;
    std::optional<QString> m_reason; // rejected
    QString m_message;               // serviceLimit, serviceResponse
    QString m_code;                  // serviceResponse, server
};

// A request's one answer: a result or a failure.
using EditResponse = std::variant<EditResult, EditFailure>;
// Kept beyond the call and called once, from any thread.
using EditSink = std::function<void(const EditResponse&)>;

// The seam between the overlay and whatever answers a voice edit or an
// assistant request. Failures reach the sink, never a thrown error. An
// implementation that supplies only applyEdit, cancelEdit and tick answers
// every assistant request as an ordinary edit.
class EditService {
public:
    virtual ~EditService() = default;

    virtual void applyEdit(const QString& text, const EditInstruction& instruction, EditSink sink) = 0;
    virtual void applyHeyVesk(const QString& text, const EditInstruction& instruction, EditSink sink);
    virtual void applyHeyVesk(const QString& text, const EditInstruction& instruction, HeyVeskRequestInput input,
                              const std::optional<QString>& revisesTurnID, EditSink sink);
    // `expectedAppBundleID`: the application the request must still find
    // in front.
    virtual void applyHeyVesk(const QString& text, const EditInstruction& instruction, HeyVeskRequestInput input,
                              const std::optional<QString>& revisesTurnID,
                              const std::optional<QString>& expectedAppBundleID, EditSink sink);
    // `invocationContextID`: the context the application froze at invocation.
    virtual void applyHeyVesk(const QString& text, const EditInstruction& instruction, HeyVeskRequestInput input,
                              const std::optional<QString>& revisesTurnID,
                              const std::optional<QString>& expectedAppBundleID,
                              const std::optional<QUuid>& invocationContextID, EditSink sink);
    virtual void cancelEdit() = 0;
    // The overlay's clock in milliseconds, once per frame.
    virtual void tick(double now) = 0;
};

} // namespace vesk
