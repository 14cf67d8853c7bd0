#pragma once
// The host's event loop, one per script state: work posted from any thread runs on the
// thread of that state, when the state's owner runs the loop (runPending, or a nested
// loop in wait). A posted task receives the script state that is running the loop.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

struct lua_State;

namespace varnholt::host {

class EventLoop {
 public:
  using Task = std::function<void(lua_State* L)>;

  // Queues a task; may be called from any thread. Tasks run in the order posted.
  void post(Task task);
  // Marks `key` signalled (once) and wakes a wait on it. Any thread.
  void signalOne(const void* key);
  // Runs tasks on L's thread until `key` has been signalled, then consumes the signal.
  // Tasks that raise are logged and the loop goes on.
  void wait(lua_State* L, const void* key);
  // Runs the tasks queued now; returns how many ran.
  int runPending(lua_State* L);

 private:
  void runTask(lua_State* L, Task& task);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Task> tasks_;
  std::multiset<const void*> signalled_;
};

// The event loop of L's script state (shared: a worker may keep it after the state is
// gone, and posting to it is then harmless). Raises ScriptError for a state the host did not make.
std::shared_ptr<EventLoop> eventLoopOf(lua_State* L);

}  // namespace varnholt::host
