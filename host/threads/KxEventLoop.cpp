/*
 * Posted tasks and signals share one mutex and one condition variable, so a waiting thread wakes
 * for either and runs tasks itself until its own key turns up.
 */
#include "host/threads/KxEventLoop.h"

#include "host/script/KxScriptState.h"
#include "host/app/TnLogger.h"

namespace varnholt::host {

void EventLoop::post(Task task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  changed_.notify_all();
}

void EventLoop::signalOne(const void* key) {
  {
    std::lock_guard lock(mutex_);
    signalled_.insert(key);
  }
  changed_.notify_all();
}

void EventLoop::runTask(lua_State* L, Task& task) {
  try {
    task(L);
  } catch (const std::exception& e) {
    TnLogger("KxEventLoop").error("a posted task raised:", e.what());
  }
}

void EventLoop::wait(lua_State* L, const void* key) {
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return signalled_.count(key) > 0 || !tasks_.empty(); });
      // The signal is checked before the tasks, so those still queued stay for the next run.
      // Erasing by iterator removes one entry: two signals on a key satisfy two waits.
      if (auto it = signalled_.find(key); it != signalled_.end()) {
        signalled_.erase(it);
        return;
      }
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // Runs unlocked, so the task may itself post, signal or wait.
    runTask(L, task);
  }
}

int EventLoop::runPending(lua_State* L) {
  std::deque<Task> now;
  {
    std::lock_guard lock(mutex_);
    // Tasks posted while these run land in the emptied queue and wait for the next call.
    now.swap(tasks_);
  }
  for (auto& task : now) runTask(L, task);
  return static_cast<int>(now.size());
}

namespace {
struct LoopSlot {
  std::shared_ptr<EventLoop> loop = std::make_shared<EventLoop>();
};
}  // namespace

std::shared_ptr<EventLoop> eventLoopOf(lua_State* L) { return scriptContext(L).moduleState<LoopSlot>().loop; }

}  // namespace varnholt::host
