/*
 * Each server owns one thread that takes jobs from a queue and runs them one after another in a
 * script state made on that thread. A request is a shared record: the job carries it to the
 * server, the caller's handle can close it, and answers go back as tasks on the caller's event
 * loop. The mutex guards the queue and the stop flag. The closed flag needs no lock, because it is
 * touched only on the caller's thread.
 */
#include "host/threads/KxServer.h"

#include "host/script/KxScriptState.h"
#include "host/script/KxToolkitLoader.h"
#include "host/app/TnLogger.h"
#include "host/script/ScriptError.h"

namespace varnholt::host {

struct ServerRequestState {
  // Weak, because tasks queued in the loop hold the request; a strong pointer back would form a
  // cycle.
  std::weak_ptr<EventLoop> loop;
  ServerMessageFn onMessage;
  ServerErrorFn onError;
  bool closed = false;  // read and written on the caller's thread only
};

namespace {
// Posts fn to the caller's loop unless the caller's state is gone; fn runs only while open.
void postToCaller(const std::shared_ptr<ServerRequestState>& request,
                  std::function<void(lua_State*, ServerRequestState&)> fn) {
  auto loop = request->loop.lock();
  if (!loop) return;
  loop->post([request, fn = std::move(fn)](lua_State* L) {
    // Tested when the task runs, not when it is posted, so a close also drops answers already in
    // the queue.
    if (!request->closed) fn(L, *request);
  });
}
}  // namespace

void KxServerConnection::send(PackedList values) {
  postToCaller(request_, [values = std::move(values)](lua_State* L, ServerRequestState& r) {
    if (r.onMessage) r.onMessage(L, values);
  });
}

void ServerRequestHandle::close() { request_->closed = true; }

void failServerRequest(const std::shared_ptr<ServerRequestState>& request, PackedValue error) {
  postToCaller(request, [error = std::move(error)](lua_State* L, ServerRequestState& r) {
    if (r.onError) r.onError(L, error);
  });
}

KxServer::KxServer(std::string name, std::vector<std::string> toolkitPaths, std::shared_ptr<EventLoop> callerLoop,
                   ServerJobRunner runJob)
    : name_(std::move(name)),
      toolkitPaths_(std::move(toolkitPaths)),
      callerLoop_(std::move(callerLoop)),
      runJob_(runJob) {
  // Started in the body, when all members are initialised, since serve uses them at once.
  thread_ = std::thread([this] { serve(); });
}

KxServer::~KxServer() { stop(); }

bool KxServer::running() const {
  std::lock_guard lock(mutex_);
  return !stopping_;
}

std::shared_ptr<ServerRequestHandle> KxServer::request(std::string moduleName, std::string message, PackedList args,
                                                       ServerMessageFn onMessage, ServerErrorFn onError) {
  auto state = std::make_shared<ServerRequestState>();
  state->loop = callerLoop_;
  state->onMessage = std::move(onMessage);
  state->onError = std::move(onError);
  {
    std::lock_guard lock(mutex_);
    // Tested under the same lock as the push, so no job can enter the queue after stop has set the
    // flag and then go unanswered.
    if (stopping_) throw ScriptError("server " + name_ + " is stopped");
    jobs_.push_back({std::move(moduleName), std::move(message), std::move(args), state});
  }
  changed_.notify_all();
  return std::make_shared<ServerRequestHandle>(state);
}

void KxServer::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  // After the first join the thread is no longer joinable, so a second stop passes through. A
  // thread cannot join itself.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void KxServer::serve() {
  // Local to this function, so the state is created, used and destroyed on the server thread.
  std::unique_ptr<ScriptState> state;
  std::string setupError;
  try {
    state = std::make_unique<ScriptState>();
    for (const auto& path : toolkitPaths_) state->loadToolkit(path);
  } catch (const std::exception& e) {
    // The thread goes on after a failed setup, so that each request still gets an answer, namely
    // this text.
    setupError = "server " + name_ + " could not load its toolkits: " + e.what();
    TnLogger("KxServer").error(setupError);
  }
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      // Awake with an empty queue means stopping. With one job running and two queued at stop, the
      // first finishes, the two are failed below, and then the loop ends here.
      if (jobs_.empty()) break;
      job = std::move(jobs_.front());
      jobs_.pop_front();
      if (stopping_) {
        // Posting takes the event loop's mutex, so this one is released first and the two are
        // never held together.
        lock.unlock();
        failServerRequest(job.request, PackedValue("server " + name_ + " stopped"));
        continue;
      }
    }
    // After a failed setup the state may be null or only partly loaded, so it is not used.
    if (!setupError.empty()) failServerRequest(job.request, PackedValue(setupError));
    else runJob_(state->L(), job.moduleName, job.message, job.args, job.request);
  }
}

}  // namespace varnholt::host
