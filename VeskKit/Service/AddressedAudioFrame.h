#pragma once

#include <QByteArray>
#include <QUuid>

#include <cstdint>
#include <optional>

namespace vesk {

// A sequence number and 640 bytes of PCM, handed to the client for catch-up
// and repair.
struct AddressedAudioFrame {
    std::uint64_t sequence = 0;
    QByteArray data{};
    bool operator==(const AddressedAudioFrame&) const = default;

    static constexpr int pcmBytes = 640;
    static constexpr int wireBytes = 674;

    // One binary message of "addressed_pcm_v1": "VAF1", the take UUID, the
    // generation (u32 BE), the sequence (u64 BE), 0x0001, then the PCM.
    // Throws ClientError::serverError("ADDRESSED_TAKE_ID_MISSING") or
    // ("INVALID_ADDRESSED_FRAME") when either cannot be written.
    static QByteArray payload(std::uint64_t sequence, const QByteArray& data, const std::optional<QUuid>& takeID,
                              std::uint32_t socketGeneration);
};

} // namespace vesk
