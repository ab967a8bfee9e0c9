#pragma once

#include "VeskKit/Contracts/CaptureDraft.h"
#include "VeskKit/ScreenContext/FocusedFieldWire.h"
#include "VeskKit/ScreenContext/ScreenNodeWire.h"
#include "VeskKit/ScreenContext/SurfaceContext.h"
#include "VeskKit/Contracts/ScreenTermWire.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace vesk {

// What the application needs, after a dictation was pasted, to write the
// post-paste record of the take: request and session, account, workspace and
// environment, the texts, the target, the screen and surface context sent
// with the take and the style facts of the result.
struct PostPasteRecordContext {
    // Every field of the record plus `surfaceContext`, a single resolved
    // surface that stands in for an empty list and a missing primary id.
    struct Params {
        QString requestID{};
        std::optional<QString> runtimeSessionID{};
        std::optional<QString> endpointKey{};
        std::optional<QString> ownerUserID{};
        std::optional<CaptureTenantScope> tenantScope{};
        QString rawTranscript{};
        QString formattedText{};
        std::optional<QString> appBundleID{};
        std::optional<QString> personaSlug{};
        std::optional<QList<ScreenNodeWire>> screenNodes{};
        std::optional<QList<ScreenTermWire>> screenTerms{};
        std::optional<FocusedFieldWire> focusedField{};
        std::optional<SurfaceContext> surfaceContext{};
        std::optional<QString> primarySurfaceID{};
        QList<SurfaceContext> surfaceContexts{};
        std::optional<QString> stylePreset{};
        std::optional<QString> language{};
        std::optional<QByteArray> runtimePack{};
        std::optional<QByteArray> styleContext{};
        std::optional<QString> styleScope{};
        bool evidenceCaptureEnabled = false;
    };

    PostPasteRecordContext() = default;
    // The owner is stored lower-cased; a given `surfaceContext` fills an
    // empty list and a missing primary surface id.
    explicit PostPasteRecordContext(Params params);

    QString requestID{};
    std::optional<QString> runtimeSessionID{};
    // The storage value of the service environment.
    std::optional<QString> endpointKey{};
    std::optional<QString> ownerUserID{};
    std::optional<CaptureTenantScope> tenantScope{};
    QString rawTranscript{};
    QString formattedText{};
    std::optional<QString> appBundleID{};
    std::optional<QString> personaSlug{};
    std::optional<QList<ScreenNodeWire>> screenNodes{};
    std::optional<QList<ScreenTermWire>> screenTerms{};
    std::optional<FocusedFieldWire> focusedField{};
    std::optional<QString> primarySurfaceID{};
    QList<SurfaceContext> surfaceContexts{};
    std::optional<QString> stylePreset{};
    std::optional<QString> language{};
    // Opaque, kept as given.
    std::optional<QByteArray> runtimePack{};
    std::optional<QByteArray> styleContext{};
    std::optional<QString> styleScope{};
    bool evidenceCaptureEnabled = false;

    // The surface with the primary id, or the first surface when there is
    // no primary id.
    std::optional<SurfaceContext> surfaceContext() const;

    bool operator==(const PostPasteRecordContext&) const = default;
};

} // namespace vesk
