/*
 * Plays button clicks, music and effects through engine audio sources. Waking up finds the two
 * named children and puts them in a slot shared by the whole game, which the static accessors hand
 * out by reference; effects use the sources in the component's own pool instead. Sources are
 * checked for being alive before use, so a missing click or music channel makes a call do nothing,
 * while an effect with no living pool source throws.
 */
#include "widgets/AudioMgr.h"

#include "engine/assets/AudioClip.h"
#include "engine/audio/AudioSource.h"
#include "engine/core/Errors.h"
#include "engine/core/GameContext.h"
#include "engine/scene/SceneObject.h"
#include "engine/scene/Transform.h"

namespace {
struct Channels {
  std::shared_ptr<engine::AudioSource> btnAudioSource;
  std::shared_ptr<engine::AudioSource> musicSource;
};
}  // namespace

std::shared_ptr<engine::AudioSource>& AudioMgr::btnAudioSource() {
  return engine::GameSlot<Channels>().btnAudioSource;
}
std::shared_ptr<engine::AudioSource>& AudioMgr::musicSource() {
  return engine::GameSlot<Channels>().musicSource;
}

namespace {

std::shared_ptr<engine::AudioSource> SourceOnChild(engine::Transform& t, const char* name) {
  engine::Transform* child = t.Find(name);
  return child ? child->Owner()->GetComponent<engine::AudioSource>() : nullptr;
}

}  // namespace

void AudioMgr::Awake() {
  // Both channels are overwritten even when a child is missing, so a manager without a "Music"
  // child leaves the music channel null.
  btnAudioSource() = SourceOnChild(GetTransform(), "ButtonClicked");
  musicSource() = SourceOnChild(GetTransform(), "Music");
}

void AudioMgr::PlayBtnSound() {
  if (engine::Alive(btnAudioSource())) btnAudioSource()->Play();
}

void AudioMgr::PauseAllOthers() {
  for (auto& s : sourcePool) {
    if (engine::Alive(s) && s->IsPlaying()) s->Pause();
  }
}

void AudioMgr::PlayEffect(std::shared_ptr<engine::AudioClip> clip, bool interrupts) {
  // The pause has to come before the new effect starts: it goes through the whole pool and would
  // pause that one too.
  if (interrupts) PauseAllOthers();
  std::shared_ptr<engine::AudioSource> chosen;
  std::shared_ptr<engine::AudioSource> first;
  for (auto& s : sourcePool) {
    if (!engine::Alive(s)) continue;
    // Remembers the first living source as the fallback. If source 0 plays and source 1 is idle, 1
    // is chosen; if all play, 0 gets the new clip.
    if (!first) first = s;
    if (!s->IsPlaying()) {
      chosen = s;
      break;
    }
  }
  if (!chosen) chosen = first;
  // Also reached when the pool has entries but none of them is alive.
  if (!chosen)
    throw engine::IndexOutOfRangeError(
        "AudioMgr.sourcePool is empty: there is no channel to play the effect on.");
  chosen->SetClip(std::move(clip));
  chosen->Play();
}

void AudioMgr::PlayMusic(std::shared_ptr<engine::AudioClip> clip) {
  if (!engine::Alive(musicSource())) return;
  musicSource()->SetClip(std::move(clip));
  musicSource()->Play();
}

void AudioMgr::StopMusic() {
  if (engine::Alive(musicSource()) && musicSource()->IsPlaying()) musicSource()->Pause();
}

void AudioMgr::MuteMusic(bool flag) {
  if (engine::Alive(musicSource())) musicSource()->mute = flag;
}

void AudioMgr::MuteEffect(bool flag) {
  for (auto& s : sourcePool) {
    if (engine::Alive(s)) s->mute = flag;
  }
  if (engine::Alive(btnAudioSource())) btnAudioSource()->mute = flag;
}
