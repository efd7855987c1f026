#pragma once

#include <asio/awaitable.hpp>
#include <functional>
#include <thread>

#include "http/response_writer.hpp"

namespace support {

// A hand-off that runs each job on a thread of its own, as the worker pool would, and counts
// the jobs in `count`, which must outlive it.
inline http::HandOff threadHandOff(int& count) {
  return [&count](std::function<void()> job) -> asio::awaitable<void> {
    ++count;
    std::thread(std::move(job)).join();
    co_return;
  };
}

}  // namespace support
