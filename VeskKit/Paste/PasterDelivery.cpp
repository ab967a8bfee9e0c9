#include "VeskKit/Clipboard/PasteboardWriting.h"
#include "VeskKit/Core/Log.h"
#include "VeskKit/Flags/PastePolicy.h"
#include "VeskKit/Paste/PasteIntegrityAdapter.h"
#include "VeskKit/Paste/PasteKeyCodes.h"
#include "VeskKit/Paste/PasteboardAccess.h"
#include "VeskKit/Paste/Paster.h"
#include "VeskKit/Paste/RichPastePayloadBuilder.h"
#include "VeskKit/Paste/SecureInputOwner.h"
#include "VeskKit/Paste/SurfaceProfileResolver.h"

#include <stdexcept>

namespace vesk {

VESK_LOGGING_CATEGORY(lcPasterDelivery, "Paster")

namespace {

using Receipt = PasteboardSnapshot::TransientPublicationReceipt;

constexpr auto kActivationSettle = std::chrono::milliseconds(50);
constexpr auto kPublicationSettle = std::chrono::milliseconds(30);
constexpr std::uint16_t kFallbackKeyV = 9;

bool isDictation(const PasteTransaction* transaction) {
    return transaction && transaction->requestKind == PasteTransactionRequestKind::dictation;
}

QString targetName(const std::optional<QString>& bundleID) {
    return bundleID ? *bundleID : QStringLiteral("current frontmost");
}

// Runs a transaction step; its refusal becomes the paster's error.
template <typename F>
void throughTransaction(F&& step) {
    try {
        step();
    } catch (const PasteTransactionRejection& rejection) {
        throw PasterError::transactionRejected(rejection.reason());
    }
}

} // namespace

platform::Pasteboard& Paster::general() const {
    if (!m_delivery.general) throw std::logic_error("Paster has no pasteboard to deliver through");
    return *m_delivery.general;
}

// MARK: Entry points

QCoro::Task<void> Paster::paste(QString text, PasteOptions options) {
    if (text.isEmpty()) co_return;
    if (!isDictation(options.transaction)) {
        validateTextTransport(text, options.targetBundleID, options.expectedFieldSignature, m_delivery.transportLimit);
    }
    PasteboardSnapshot saved = co_await preflight(options, false);
    co_await macClipboardPaste(PastePayload::plain(text), false, std::move(saved), options);
}

QCoro::Task<void> Paster::paste(PastePayload payload, PasteOptions options) {
    if (payload.plainText.isEmpty()) co_return;
    const PastePayload prepared =
        payloadForNativeTransport(payload, options.targetBundleID, options.expectedFieldSignature,
                                  !isDictation(options.transaction), m_delivery.transportLimit);
    PasteboardSnapshot saved = co_await preflight(options, true);
    co_await macClipboardPaste(prepared, true, std::move(saved), options);
}

// MARK: Pre-flight

QCoro::Task<PasteboardSnapshot> Paster::preflight(const PasteOptions& options, bool payloadForm) {
    PasteTransaction* const transaction = options.transaction;
    auto trusted = [this] { return m_providers.axTrusted(); };
    auto trustTask = m_executor.run(std::move(trusted));
    if (!co_await std::move(trustTask)) throw PasterError(PasterError::Kind::permissionDenied);

    if (transaction && transaction->validateGuardedDictationTarget) {
        // A guarded dictation is plain and never activates its target.
        const bool plain = isDictation(transaction) && !options.reactivate && !options.selectAllFirst &&
                           !options.allowCursorFileTag && !options.expectedFieldSignature &&
                           !options.prepareSelectionBeforePost;
        if (!plain) throw PasterError::transactionRejected(PasteTransactionRejection::Reason::targetMismatch);
        options.cancellation.throwIfCancelled();
    } else if (options.reactivate && options.targetBundleID) {
        const std::optional<std::int32_t> expectedPID =
            options.expectedFieldSignature ? options.expectedFieldSignature->pid : std::nullopt;
        const bool attempted = co_await activateAppIfNeeded(*options.targetBundleID, expectedPID);
        if (attempted) co_await m_clock.sleep(kActivationSettle, options.cancellation);
    }

    bool focused = true;
    if (options.targetBundleID) focused = co_await verifyTargetAppFocused(*options.targetBundleID);
    if (!focused) {
        qCCritical(lcPasterDelivery).nospace()
            << "Refusing paste because focused app is not " << *options.targetBundleID;
        throw PasterError(PasterError::Kind::targetAppNotFocused);
    }

    auto finalChecks = [this, &options, payloadForm] { return preflightFinalChecks(options, payloadForm); };
    auto finalTask = m_executor.run(std::move(finalChecks));
    PasteboardSnapshot snapshot = co_await std::move(finalTask);
    co_return snapshot;
}

PasteboardSnapshot Paster::preflightFinalChecks(const PasteOptions& options, bool payloadForm) {
    PasteTransaction* const transaction = options.transaction;
    if (transaction && transaction->isHeyVeskPlacementOwned && !options.expectedElementIdentity) {
        const auto& signature = options.expectedFieldSignature;
        const bool stable = signature && signature->hasStableFieldIdentity();
        const bool ownAuthoring = transaction->requestKind == PasteTransactionRequestKind::heyVeskAuthor &&
                                  !signature && transaction->targetBinding.appBundleID == options.targetBundleID;
        if (!stable && !ownAuthoring) {
            qCCritical(lcPasterDelivery) << "Refusing Hey Vesk paste because the target field has no stable identity";
            throw PasterError(PasterError::Kind::targetFieldNotFocused);
        }
    }

    if (!options.prepareSelectionBeforePost && options.expectedFieldSignature &&
        !focusedFieldMatches(*options.expectedFieldSignature, options.expectedElementIdentity,
                             options.expectedWindowIdentity)) {
        if (transaction && PastePolicy::v2Enabled() && isDictation(transaction) &&
            !transaction->isHeyVeskPlacementOwned) {
            qCInfo(lcPasterDelivery)
                << (payloadForm ? "Focused field drifted before ordinary rich dictation paste — posting where the caret is"
                                : "Focused field drifted before ordinary dictation paste — posting where the caret is");
        } else {
            qCCritical(lcPasterDelivery) << "Refusing paste because focused field no longer matches expected target";
            throw PasterError(PasterError::Kind::targetFieldNotFocused);
        }
    }

    if (options.preCapturedSnapshot) return *options.preCapturedSnapshot;
    platform::Pasteboard& board = general();
    return PasteboardAccess::sync([&board] { return PasteboardSnapshot::capture(board); });
}

// MARK: Publication

QCoro::Task<std::optional<Receipt>> Paster::publishTransientClipboard(QString text) {
    WriteClipboardWithCount withCount;
    WriteClipboard countless;
    {
        std::lock_guard guard(m_handlersLock);
        withCount = m_onWriteClipboardWithCount;
        countless = m_onWriteClipboard;
    }
    const QStringList types = VeskPasteboardWriter::transientVoiceNoteTypes();
    if (withCount) {
        const std::optional<std::int64_t> count = co_await withCount(text, types);
        if (!count) co_return std::nullopt;
        co_return PasteboardSnapshot::captureTransientPublication(PastePayload::plain(text), *count, general());
    }
    if (countless) {
        co_await countless(text, types);
        co_return std::nullopt;
    }
    if (text.isEmpty()) co_return std::nullopt;
    platform::Pasteboard& board = general();
    co_return PasteboardAccess::sync([&] {
        const std::int64_t count = PasteboardAccess::writeString(text, types, board);
        return PasteboardSnapshot::captureTransientPublication(PastePayload::plain(text), count, board);
    });
}

QCoro::Task<std::optional<Receipt>> Paster::publishTransientClipboard(PastePayload payload) {
    WritePayloadClipboardWithCount withCount;
    WritePayloadClipboard countless;
    {
        std::lock_guard guard(m_handlersLock);
        withCount = m_onWritePayloadClipboardWithCount;
        countless = m_onWritePayloadClipboard;
    }
    if (withCount) {
        const std::optional<std::int64_t> count = co_await withCount(payload);
        if (!count) co_return std::nullopt;
        co_return PasteboardSnapshot::captureTransientPublication(payload, *count, general());
    }
    if (countless) {
        co_await countless(payload);
        co_return std::nullopt;
    }
    platform::Pasteboard& board = general();
    co_return PasteboardAccess::sync([&]() -> std::optional<Receipt> {
        GeneralPasteboard writer(board);
        const auto count = writer.writePayload(payload);
        if (!count) return std::nullopt;
        return PasteboardSnapshot::captureTransientPublication(payload, *count, board);
    });
}

std::optional<Receipt> Paster::publicationGuardBeforeCommandV(const std::optional<Receipt>& receipt,
                                                              std::optional<PasteTransactionRequestKind> requestKind) {
    if (requestKind == PasteTransactionRequestKind::dictation) return std::nullopt;
    return receipt;
}

PastePayload Paster::payloadForNativeTransport(const PastePayload& payload,
                                               const std::optional<QString>& targetBundleID,
                                               const std::optional<HostFieldSignature>& expectedFieldSignature,
                                               bool enforcesTransportLimit, const TransportLimit& staysWithinLimit) {
    PastePayload result = payload;
    if (targetBundleID || expectedFieldSignature) {
        SurfaceSignals observed;
        observed.bundleID = targetBundleID ? *targetBundleID : expectedFieldSignature->appBundleID;
        if (expectedFieldSignature) observed.axRole = expectedFieldSignature->role;
        observed.fieldSignature = expectedFieldSignature;
        const SurfaceProfile profile = SurfaceProfileResolver::resolve(observed);
        if (profile.literalHTMLNeedsPlainFlavorOmitted(payload.plainText)) {
            PastePayload asked = payload;
            asked.omitsTransientPlainText = false;
            if (PasteIntegrityAdapterResolver::resolve(profile, asked).requiresExactLiteralReadback) {
                result.omitsTransientPlainText = true;
                return result;
            }
        }
    }
    if (enforcesTransportLimit) {
        validateTextTransport(payload.plainText, targetBundleID, expectedFieldSignature, staysWithinLimit);
    }
    result.omitsTransientPlainText = false;
    return result;
}

// MARK: Clipboard paste

QCoro::Task<void> Paster::macClipboardPaste(PastePayload content, bool payloadForm, PasteboardSnapshot savedPasteboard,
                                            const PasteOptions& options) {
    PasteTransaction* const transaction = options.transaction;
    if (m_delivery.secureInput) m_delivery.secureInput->observe(options.targetBundleID, std::nullopt, m_clock.uptime());

    if (options.requiresTransaction || transaction) {
        if (!transaction) throw PasterError::transactionRejected(PasteTransactionRejection::Reason::missingHandle);
        throughTransaction([&] {
            if (transaction->validateGuardedDictationTarget) transaction->validateGuardedDictationTarget();
            transaction->recordHostWrite(options.targetBundleID, options.expectedFieldSignature);
        });
    }
    options.cancellation.throwIfCancelled();

    std::optional<Receipt> receipt;
    if (payloadForm) {
        receipt = co_await publishTransientClipboard(content);
    } else {
        receipt = co_await publishTransientClipboard(content.plainText);
    }
    if (transaction && transaction->onClipboardPublished) transaction->onClipboardPublished();

    const std::optional<QString> dictationText =
        isDictation(transaction) ? std::optional<QString>(content.plainText) : std::nullopt;
    std::exception_ptr failure;
    try {
        options.cancellation.throwIfCancelled();
        co_await m_clock.sleep(kPublicationSettle, options.cancellation);
        options.cancellation.throwIfCancelled();
        if (payloadForm && content.omitsTransientPlainText) {
            platform::Pasteboard& board = general();
            const bool current = receipt && PasteboardAccess::sync([&] {
                                     return PasteboardSnapshot::isCurrentTransientPublication(*receipt, board);
                                 });
            if (!current) throw PasterError(PasterError::Kind::clipboardPublicationUnverified);
        }
        auto postJob = [this, &content, payloadForm, &receipt, &options] {
            post(content, payloadForm, receipt, options);
        };
        auto postTask = m_executor.run(std::move(postJob));
        co_await std::move(postTask);
    } catch (...) {
        failure = std::current_exception();
    }
    // The entry asks for restoration after success too, so every exit after
    // the publication schedules it exactly once.
    scheduleSnapshotRestore(savedPasteboard, receipt, dictationText);
    if (failure) std::rethrow_exception(failure);
}

// MARK: The post

void Paster::post(const PastePayload& content, bool payloadForm, const std::optional<Receipt>& receipt,
                  const PasteOptions& options) {
    PasteTransaction* const transaction = options.transaction;
    const CancellationToken& cancellation = options.cancellation;
    if (options.targetBundleID && !targetIsStillFocused(*options.targetBundleID)) {
        qCCritical(lcPasterDelivery) << "Refusing paste because its target app changed before posting";
        throw PasterError(PasterError::Kind::targetAppNotFocused);
    }
    cancellation.throwIfCancelled();
    if (transaction) transaction->validateContentBeforeHostMutation();
    if (options.prepareSelectionBeforePost) options.prepareSelectionBeforePost();
    heyVeskFieldGuard(options);

    if (options.selectAllFirst) {
        cancellation.throwIfCancelled();
        try {
            // Select All takes the layout's key for "a" and settles 24 ms.
            if (m_typer) m_typer->selectAll();
        } catch (const PasterError&) {
        }
    }

    if (!m_delivery.input || !m_delivery.keyCodes) throw std::logic_error("Paster has no input to post through");
    platform::Input& input = *m_delivery.input;
    const auto source = SyntheticInputEventSource::make(input, m_clock, payloadForm ? QStringLiteral("paste_rich")
                                                                                      : QStringLiteral("paste_plain"));
    if (!source) throw PasterError(PasterError::Kind::eventSourceUnavailable);
    // Always the layout's key: the fixed code types another letter on Dvorak.
    const std::uint16_t keyV = m_delivery.keyCodes->keyCode(QStringLiteral("v"), kFallbackKeyV);
    auto down = input.createKeyboardEvent(&*source, keyV, true);
    auto up = input.createKeyboardEvent(&*source, keyV, false);
    if (!down || !up) throw PasterError(PasterError::Kind::eventSourceUnavailable);
    std::uint64_t flags = platform::eventFlags::command;
    if (usesPlainTextShortcut(content, payloadForm, options)) flags |= platform::eventFlags::shift;
    down->flags = flags;
    up->flags = flags;

    const auto guardReceipt =
        publicationGuardBeforeCommandV(receipt, transaction ? std::optional(transaction->requestKind) : std::nullopt);
    cancellation.throwIfCancelled();
    if (transaction) {
        if (transaction->validateGuardedDictationTarget) transaction->validateGuardedDictationTarget();
        transaction->validateImmediatelyBeforePaste(cancellation);
    }
    if (guardReceipt) {
        platform::Pasteboard& board = general();
        const bool current = PasteboardAccess::sync(
            [&] { return PasteboardSnapshot::isCurrentTransientPublication(*guardReceipt, board); });
        if (!current) throw PasterError(PasterError::Kind::clipboardPublicationUnverified);
    }
    cancellation.throwIfCancelled();

    m_providers.postKeyEvent(*down);
    m_providers.postKeyEvent(*up);
    if (transaction) {
        transaction->recordHostPost();
        transaction->notifyHostWritePosted();
    }
    if (options.onPosted) options.onPosted();
    if (payloadForm) {
        qCInfo(lcPasterDelivery).nospace() << "Pasted rich payload " << content.plainText.size() << " chars into "
                                           << targetName(options.targetBundleID);
    } else {
        qCInfo(lcPasterDelivery).nospace() << "Pasted " << content.plainText.size() << " chars into "
                                           << targetName(options.targetBundleID);
    }
}

void Paster::heyVeskFieldGuard(const PasteOptions& options) const {
    const PasteTransaction* transaction = options.transaction;
    if (!transaction || !transaction->isHeyVeskPlacementOwned || !options.expectedFieldSignature) return;
    const HostFieldSignature& expected = *options.expectedFieldSignature;
    const auto refuse = [] {
        qCCritical(lcPasterDelivery) << "Refusing Hey Vesk paste because its target changed before posting";
        throw PasterError(PasterError::Kind::targetFieldNotFocused);
    };
    const auto current = m_providers.focusedFieldSignatureProvider();
    if (!current) refuse();
    const auto windowDiffers = [&] {
        return options.expectedWindowIdentity &&
               m_providers.focusedFieldWindowIdentityProvider() != options.expectedWindowIdentity;
    };
    if (options.postPreparationTargetPolicy == PostPreparationTargetPolicy::sameAppEditableFieldInExpectedWindow) {
        if (current->appBundleID != expected.appBundleID) refuse();
        if (current->pid && expected.pid && *current->pid != *expected.pid) refuse();
        if (windowDiffers()) refuse();
        return;
    }
    if (!expected.matches(*current) || windowDiffers()) refuse();
    if (options.expectedElementIdentity &&
        m_providers.focusedFieldElementIdentityProvider() != options.expectedElementIdentity) {
        refuse();
    }
}

// Command-Shift-V pastes plain text into a developer chat composer, where a
// Hey Vesk placement must land literally.
bool Paster::usesPlainTextShortcut(const PastePayload& content, bool payloadForm, const PasteOptions& options) const {
    const PasteTransaction* transaction = options.transaction;
    if (!transaction || !transaction->isHeyVeskPlacementOwned || isDictation(transaction)) return false;
    if (!options.expectedFieldSignature || !options.expectedElementIdentity || !options.expectedWindowIdentity) {
        return false;
    }
    const HostFieldSignature& signature = *options.expectedFieldSignature;
    if (options.targetBundleID && *options.targetBundleID != signature.appBundleID) return false;
    if (content.plainText.isEmpty()) return false;
    if (payloadForm && content.omitsTransientPlainText) return false;
    SurfaceSignals observed;
    observed.bundleID = signature.appBundleID;
    observed.axRole = signature.role;
    observed.axSubrole = signature.subrole;
    observed.fieldSignature = signature;
    if (SurfaceProfileResolver::resolve(observed).surfaceKind != EditableSurfaceKind::cursorChatComposer) return false;
    if (payloadForm && !content.hasOnlyPlainText()) {
        const auto literal = RichPastePayloadBuilder::claudeLiteralTextPayload(content.plainText);
        if (!literal || !(*literal == content)) return false;
    }
    return true;
}

} // namespace vesk
