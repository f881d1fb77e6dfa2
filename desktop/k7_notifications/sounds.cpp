// The three notification sounds of assets/sounds (made by make_sounds.py),
// assembled into the program.
#include "desktop/k7_notifications/worker.hpp"
#include "platform/embed.hpp"

K7_EMBED_FILE(k7_sound_staplebops, K7_SOUNDS_DIR "/staplebops-02.wav")
K7_EMBED_FILE(k7_sound_bip_bop, K7_SOUNDS_DIR "/bip-bop-05.wav")
K7_EMBED_FILE(k7_sound_soft_send, K7_SOUNDS_DIR "/soft-send.wav")

namespace k7_notifications {

std::span<const SoundAsset> embedded_sounds() {
  static const SoundAsset sounds[] = {
      {"staplebops-02.wav", K7_EMBEDDED_SPAN(k7_sound_staplebops)},
      {"bip-bop-05.wav", K7_EMBEDDED_SPAN(k7_sound_bip_bop)},
      {"soft-send.wav", K7_EMBEDDED_SPAN(k7_sound_soft_send)},
  };
  return sounds;
}

}  // namespace k7_notifications
