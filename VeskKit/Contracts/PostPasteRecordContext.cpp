#include "VeskKit/Contracts/PostPasteRecordContext.h"

namespace vesk {

PostPasteRecordContext::PostPasteRecordContext(Params p)
    : requestID(std::move(p.requestID)),
      runtimeSessionID(std::move(p.runtimeSessionID)),
      endpointKey(std::move(p.endpointKey)),
      // QString::toLower is the locale-independent Unicode default mapping.
      ownerUserID(p.ownerUserID ? std::optional<QString>(p.ownerUserID->toLower()) : std::nullopt),
      tenantScope(std::move(p.tenantScope)),
      rawTranscript(std::move(p.rawTranscript)),
      formattedText(std::move(p.formattedText)),
      appBundleID(std::move(p.appBundleID)),
      personaSlug(std::move(p.personaSlug)),
      screenNodes(std::move(p.screenNodes)),
      screenTerms(std::move(p.screenTerms)),
      focusedField(std::move(p.focusedField)),
      primarySurfaceID(p.primarySurfaceID         ? std::move(p.primarySurfaceID)
                       : p.surfaceContext         ? std::optional<QString>(p.surfaceContext->surfaceID)
                                                  : std::nullopt),
      surfaceContexts(p.surfaceContexts.isEmpty() && p.surfaceContext ? QList<SurfaceContext>{*p.surfaceContext}
                                                                       : std::move(p.surfaceContexts)),
      stylePreset(std::move(p.stylePreset)),
      language(std::move(p.language)),
      runtimePack(std::move(p.runtimePack)),
      styleContext(std::move(p.styleContext)),
      styleScope(std::move(p.styleScope)),
      evidenceCaptureEnabled(p.evidenceCaptureEnabled) {}

std::optional<SurfaceContext> PostPasteRecordContext::surfaceContext() const {
    if (!primarySurfaceID) {
        if (surfaceContexts.isEmpty()) return std::nullopt;
        return surfaceContexts.first();
    }
    for (const SurfaceContext& context : surfaceContexts) {
        if (context.surfaceID == *primarySurfaceID) return context;
    }
    return std::nullopt;
}

} // namespace vesk
