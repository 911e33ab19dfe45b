// Where mixed sound goes: an audio device pulls stereo frames from a stream at its own rate.
//
// A window system's device (in the separately loaded window module) pulls on its own audio
// thread; the null device of headless runs pulls nothing and only moves the stream on by the
// frame clock, so that a sound's timing is the same with or without a sound card. Both classes
// here are interfaces whose calls go through their virtual tables only: a module that
// implements a device needs no symbol of the engine, and the engine none of the module.
#pragma once

#include <cstdint>

namespace engine {

class AudioStream {
 public:
  // The device's thread: writes `frames` stereo frames (left, right), floats in [-1, 1].
  virtual void Render(float* interleaved, int frames) = 0;
  // The device's thread: `frames` went by unheard. They were due before what the main thread
  // handed over last, so that is taken up after them (a Render takes it up before).
  virtual void Skip(int64_t frames) = 0;

 protected:
  ~AudioStream() = default;
};

class AudioDevice {
 public:
  // Stops pulling before it returns: after it, the stream is no longer touched.
  virtual ~AudioDevice() = default;
  // Frames per second that the device plays.
  virtual int Rate() const = 0;
  // Main thread, once: starts pulling from `stream`, which outlives the device.
  virtual void Start(AudioStream& stream) = 0;
  // Main thread, after Start and whenever a new player's clock starts: the unscaled time from
  // which Frame() counts. Devices with a thread of their own ignore it.
  virtual void SetTime(double unscaledTime) { (void)unscaledTime; }
  // Main thread, at the end of every frame, once the frame's changes were handed to the stream:
  // `unscaledTime` is the frame's unscaled time. Devices with a thread of their own ignore it.
  virtual void Frame(double unscaledTime) { (void)unscaledTime; }
};

}  // namespace engine
