// The scripts' sound: one music channel, one button-click channel and a pool of effect
// channels handed out to new effects. The two static channels belong to the manager that woke
// up last (they are its children "Music" and "ButtonClicked").
#pragma once

#include <memory>
#include <vector>

#include "engine/scene/Component.h"
#include "engine/scene/Members.h"

namespace engine {
class AudioClip;
class AudioSource;
}  // namespace engine

class AudioMgr : public engine::Component {
  KEEL_OBJECT(AudioMgr, engine::Component)

 public:
  static constexpr int MAX_COUNT = 10;  // declared limit; nothing consults it
  // The game's two shared channels (of the manager that woke up last).
  static std::shared_ptr<engine::AudioSource>& btnAudioSource();
  static std::shared_ptr<engine::AudioSource>& musicSource();

  std::vector<std::shared_ptr<engine::AudioSource>> sourcePool;

  // Plays the button-click channel from the start of its clip (nothing without a manager).
  static void PlayBtnSound();
  // With `interrupts`, pauses the playing effects first. Plays `clip` on the first effect
  // channel that is not playing, or on the first one when all are. An empty pool is an
  // IndexOutOfRangeError.
  void PlayEffect(std::shared_ptr<engine::AudioClip> clip, bool interrupts);
  void PauseAllOthers();
  void PlayMusic(std::shared_ptr<engine::AudioClip> clip);
  // Pauses the music if it plays; a later PlayMusic starts its clip afresh.
  void StopMusic();
  void MuteMusic(bool flag);
  // Mutes the effect channels and the button click.
  void MuteEffect(bool flag);

  void Awake() override;
};

// What documents and scripts both set (engine/scene/Members.h).
inline constexpr auto kAudioMgrMembers =
    engine::Members(engine::Member("sourcePool", &AudioMgr::sourcePool));
