/*
 * Runs file reads on worker threads and hands each result to the caller that takes it. A scheduled
 * path gets a slot shared by the map, the queue and later the worker, all guarded by one mutex;
 * the reads themselves run outside it. Taking a path also discards whatever was scheduled before
 * it. The reader can run on several threads at once, so it must allow that.
 */
#include "host/media/KxImageReadAhead.h"

#include <algorithm>

#include "host/app/KxConfiguration.h"

namespace varnholt::host {

std::size_t KxImageReadAhead::configuredThreads() {
  // hardware_concurrency() may return 0 when the count is unknown; one core is assumed then.
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const Value setting = KxConfiguration::value("KxQuorvelUpgrade", "imageReadThreads");
  // With 16 cores, a setting of 4 gives 4 and 32 gives 16; a negative or non-numeric one falls
  // through to 8.
  if (auto n = setting.toNumber(); n && *n >= 0) return std::min(cores, static_cast<std::size_t>(*n));
  return std::min<std::size_t>(cores, 8);
}

KxImageReadAhead::KxImageReadAhead(Reader reader, std::size_t threads) : reader_(std::move(reader)) {
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

KxImageReadAhead::~KxImageReadAhead() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  wake_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void KxImageReadAhead::work() {
  for (;;) {
    std::pair<std::string, std::shared_ptr<Slot>> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      // Tested before the queue is touched, because the destructor empties it and front() would
      // then be invalid.
      if (stopping_) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    Slot result;
    try {
      result.info = reader_(job.first);
    } catch (...) {
      // An exception leaving a thread would end the program, so it is kept for take() to raise.
      result.error = std::current_exception();
    }
    {
      std::lock_guard lock(mutex_);
      job.second->info = std::move(result.info);
      job.second->error = result.error;
      job.second->done = true;
    }
    finished_.notify_all();
  }
}

void KxImageReadAhead::schedule(const std::string& path) {
  if (threads_.empty()) return;
  {
    std::lock_guard lock(mutex_);
    if (slots_.count(path)) return;
    auto slot = std::make_shared<Slot>();
    slots_.emplace(path, slot);
    order_.push_back(path);
    queue_.emplace_back(path, std::move(slot));
  }
  wake_.notify_one();
}

KxImageIO::InitialImageInfo KxImageReadAhead::take(const std::string& path) {
  ++taken_;
  std::shared_ptr<Slot> slot;
  {
    std::unique_lock lock(mutex_);
    auto found = slots_.find(path);
    if (found != slots_.end()) {
      slot = found->second;
      // Reads scheduled before this one were for images that did not ask for them.
      while (!order_.empty()) {
        // With a, b, c scheduled, taking b drops a, stops at b and leaves c. A dropped read
        // already under way finishes into a slot only its worker still holds.
        std::string front = std::move(order_.front());
        order_.pop_front();
        if (front == path) break;
        auto stale = slots_.find(front);
        if (stale != slots_.end()) {
          auto queued = std::find_if(queue_.begin(), queue_.end(), [&](const auto& job) { return job.second == stale->second; });
          if (queued != queue_.end()) queue_.erase(queued);
          slots_.erase(stale);
        }
      }
      slots_.erase(path);
      // Not begun yet: read it here rather than wait for a worker to come to it.
      auto queued = std::find_if(queue_.begin(), queue_.end(), [&](const auto& job) { return job.second == slot; });
      if (queued != queue_.end()) {
        queue_.erase(queued);
        slot.reset();
      } else {
        finished_.wait(lock, [&] { return slot->done; });
      }
    }
  }
  if (!slot) return reader_(path);
  if (slot->error) std::rethrow_exception(slot->error);
  return std::move(*slot->info);
}

}  // namespace varnholt::host
