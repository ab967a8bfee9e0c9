#pragma once

#include "VeskKit/Core/RawValue.h"
#include "VeskKit/Models/CaptureMode.h"
#include "VeskKit/Core/ModelStore.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>
#include <vector>

namespace vesk {

// Who made an edit of a take's text.
enum class EditorSource { manual, voice, restore };

QString rawValue(EditorSource source);
template <>
std::optional<EditorSource> fromRaw<EditorSource>(QStringView raw);

class CaptureRevision;
struct CaptureTextState;

// One dictation take as stored. `mode` and `status` keep the raw text the
// writer gave; the typed views fall back instead of failing.
class Capture : public ModelOf<Capture> {
public:
    QUuid id;
    QString rawText;
    QString formattedText;
    std::optional<QString> appBundleId;
    std::optional<QString> languageHint;
    std::optional<double> durationSeconds;
    QString mode = QStringLiteral("dictate");
    bool pinned = false;
    bool archived = false;
    QDateTime createdAt;
    QDateTime updatedAt;
    qint64 revisionCount = 0;
    QString status = QStringLiteral("complete");
    std::optional<QString> userId;
    std::optional<QUuid> orgId;
    std::optional<QUuid> workspaceId;
    std::optional<QUuid> remoteId;
    bool pendingSync = false;

    Capture() = default;
    // Every value given explicitly; the caller inserts the capture.
    static std::shared_ptr<Capture> make(QUuid id, QString rawText, QString formattedText,
                                         std::optional<QString> appBundleId, std::optional<QString> languageHint,
                                         std::optional<double> durationSeconds, CaptureMode mode, bool pinned,
                                         bool archived, std::optional<QString> userId, std::optional<QUuid> orgId,
                                         std::optional<QUuid> workspaceId, std::optional<QUuid> remoteId,
                                         bool pendingSync, QDateTime createdAt, QDateTime updatedAt,
                                         qint64 revisionCount, QString status);

    static const Entity& schema();

    CaptureMode captureMode() const;
    CaptureStatus captureStatus() const;
    // The text differs from what was recognized, or a revision was counted.
    bool wasEdited() const;
    // Marks the take for the history sync: `updatedAt` now, then pending.
    void touchForSync(const QDateTime& now);

    // The revisions in this capture's context (unsaved ones included), in
    // no guaranteed order; empty when the capture is in no context.
    std::vector<std::shared_ptr<CaptureRevision>> revisions() const;
    // The text versions oldest first: transcribed, processed, each edit.
    std::vector<CaptureTextState> textStates() const;
};

// One edit of a take's text. Deleting the take deletes its revisions.
class CaptureRevision : public ModelOf<CaptureRevision> {
public:
    QUuid id;
    QString previousText;
    QString newText;
    QDateTime createdAt;
    QString editorSource = QStringLiteral("manual");
    std::shared_ptr<Capture> capture;

    CaptureRevision() = default;
    static std::shared_ptr<CaptureRevision> make(QUuid id, QString previousText, QString newText, QDateTime createdAt,
                                                 EditorSource editorSource, std::shared_ptr<Capture> capture);

    static const Entity& schema();

    EditorSource source() const;
};

} // namespace vesk
