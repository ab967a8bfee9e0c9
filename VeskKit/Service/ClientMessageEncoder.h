#pragma once

#include "VeskKit/Contracts/TakeCancelReason.h"
#include "VeskKit/ScreenContext/FocusedFieldWire.h"
#include "VeskKit/ScreenContext/ScreenNodeWire.h"
#include "VeskKit/ScreenContext/SurfaceContext.h"
#include "VeskKit/Service/ContextMessage.h"
#include "VeskKit/Contracts/ScreenTermWire.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace vesk {

// The client's account of the addressed audio of one connection.
struct AudioManifestWire {
    std::uint32_t socketGeneration = 0;
    std::uint64_t finalFrameSequence = 0;
    std::uint64_t frameCount = 0;
    std::uint64_t pcmByteCount = 0;
    std::uint32_t sampleRateHz = 16000;
    std::uint16_t channels = 1;
    std::uint16_t bitsPerSample = 16;
    QString pcmSHA256{};
    bool operator==(const AudioManifestWire&) const = default;
    nlohmann::json toJson() const;
};

// The text around the caret at end of speech.
struct CursorContextWire {
    std::optional<QString> textBefore{};
    std::optional<QString> textAfter{};
    bool operator==(const CursorContextWire&) const = default;
    nlohmann::json toJson() const;
};

// Sent when the user has stopped speaking; the client adds the manifest.
struct EndOfSpeechMessage {
    static constexpr int maxScreenNodes = 2000;

    std::optional<QString> traceID{};
    std::optional<GeneralStylePreset> generalAppStylePreset{};
    std::optional<QString> languageHint{};
    std::optional<QList<ScreenTermWire>> screenTerms{};
    std::optional<QString> screenSummary{};
    std::optional<FocusedFieldWire> focusedField{};
    std::optional<QList<ScreenNodeWire>> screenNodes{};
    std::optional<QString> primarySurfaceID{};
    QList<SurfaceContext> surfaceContexts{};
    bool evidenceCaptureEnabled = true;
    std::optional<CursorContextWire> cursorContext{};
    std::optional<AudioManifestWire> audioManifest{};

    bool operator==(const EndOfSpeechMessage&) const = default;
    nlohmann::json toJson() const;
};

// Writes every client text message: compact, keys sorted, "/" unescaped, no
// nulls. The serialising forms throw JsonEncodingError on a non-finite number
// and then return no text at all.
namespace ClientMessageEncoder {

// `stylesPathOn`: whether a styles owner is applied right now.
QString encode(const ContextMessage& message, bool stylesPathOn);
QString encode(const EndOfSpeechMessage& message);
QString cancel(std::optional<TakeCancelReason> reason);
QString screenContext(const QString& requestID, const QList<ScreenNodeWire>& nodes);
// The result holds a credential: never log it.
QString authRefresh(const QString& token);
QString ping();

} // namespace ClientMessageEncoder

} // namespace vesk
