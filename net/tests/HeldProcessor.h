// A frame cutter for the transport tests that holds the io thread in its first receive until
// released: what the test does meanwhile (a peer that writes or resets, a send that fails)
// happens before that receive is done.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "net/sockets/MessageProcessor.h"
#include "net/sockets/SocketAsyncEventArgs.h"

namespace keel::nettest {

class HeldProcessor : public Net::Sockets::MessageProcessor {
 public:
  bool ReceiveMessage(Net::Sockets::SocketAsyncEventArgs& record) override {
    {
      std::unique_lock lock(mutex_);
      held_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return released_; });
    }
    return MessageProcessor::ReceiveMessage(record);
  }
  bool WaitHeld() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return held_; });
  }
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool released_ = false;
};

// Releases the processor on every way out of a test, before the network joins its threads.
struct Releaser {
  ~Releaser() { processor.Release(); }
  HeldProcessor& processor;
};

}  // namespace keel::nettest
