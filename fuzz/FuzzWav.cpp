// WAV files: the simulated microphone's reader and the file source's
// conversion to 16 kHz PCM.
#include "FuzzSupport.h"
#include "Platform/Sim/SimAudio.h"
#include "VeskKit/Audio/FileAudioSource.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes = vesk::fuzz::bytes(data, size);
    try {
        (void)vesk::platform::WavAudio::parse(bytes);
    } catch (const vesk::platform::WavFormatError&) {
    }
    try {
        (void)vesk::FileAudioSource::readPCM16(vesk::fuzz::writeScratch(QStringLiteral("take.wav"), bytes));
    } catch (const vesk::platform::WavFormatError&) {
    }
    return 0;
}
