// A value made once on a thread of its own, such as a model read from its
// file: the caller goes on with its start-up meanwhile, and whoever needs
// the value waits only for what is left of the read.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/dispatch.h"

namespace platform {

// Starts `read` on a detached thread named `role` and returns its value to
// come. Detached: the process may end while the read is going on, and
// nothing should wait for it then. A read that throws (no memory), or a
// thread that cannot start, gives `failed` instead.
template <typename T>
std::shared_future<T> readInBackground(const char* role, std::function<T()> read, T failed) {
  auto promise = std::make_shared<std::promise<T>>();
  std::shared_future<T> value = promise->get_future().share();
  const auto run = [promise, role, read = std::move(read), failed] {
    nameThisThread(role);
    try {
      promise->set_value(read());
    } catch (...) {
      promise->set_value(failed);
    }
  };
  try {
    std::thread(run).detach();
  } catch (const std::system_error&) {
    promise->set_value(std::move(failed));
  }
  return value;
}

}  // namespace platform
