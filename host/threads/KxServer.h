#pragma once
// Worker servers: a named thread with a script state of its own, into which the
// caller's toolkits are loaded again. A request runs one function of one module there,
// called with (connection, args...); what the function sends on the connection, and an
// error it raises, come back to the caller's event loop. Only packed values cross.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/threads/KxEventLoop.h"
#include "host/script/KxPackedValues.h"

struct lua_State;

namespace varnholt::host {

// What the caller receives; both run on the caller's thread, inside its event loop.
using ServerMessageFn = std::function<void(lua_State* L, const PackedList& values)>;  // kind first
using ServerErrorFn = std::function<void(lua_State* L, const PackedValue& error)>;

struct ServerRequestState;

// Runs one queued request in the server's state (the script face supplies it).
using ServerJobRunner = void (*)(lua_State* L, const std::string& moduleName, const std::string& message,
                                 const PackedList& args, const std::shared_ptr<ServerRequestState>& request);

// The server side's end of one request. Used on the server thread only.
class KxServerConnection {
 public:
  explicit KxServerConnection(std::shared_ptr<ServerRequestState> request) : request_(std::move(request)) {}
  // Queues the values (the message kind first) for the request's message function.
  void send(PackedList values);

 private:
  std::shared_ptr<ServerRequestState> request_;
};

// The caller's handle of a request: after close, messages still on their way are dropped.
class ServerRequestHandle {
 public:
  explicit ServerRequestHandle(std::shared_ptr<ServerRequestState> request) : request_(std::move(request)) {}
  void close();

 private:
  std::shared_ptr<ServerRequestState> request_;
};

class KxServer {
 public:
  // Starts the thread; the state is made there and loads `toolkitPaths` in order.
  // Results and errors are posted to `callerLoop`; `runJob` runs each request there.
  KxServer(std::string name, std::vector<std::string> toolkitPaths, std::shared_ptr<EventLoop> callerLoop,
           ServerJobRunner runJob);
  ~KxServer();  // stops
  KxServer(const KxServer&) = delete;
  KxServer& operator=(const KxServer&) = delete;

  const std::string& name() const { return name_; }

  // Queues a request: function `message` of module `moduleName`, called with
  // (connection, args...). An error raised there, or a failure to find the function or
  // to make the server's state, reaches onError. Raises ScriptError once stopped.
  std::shared_ptr<ServerRequestHandle> request(std::string moduleName, std::string message, PackedList args,
                                               ServerMessageFn onMessage, ServerErrorFn onError);

  // Lets the running request finish, fails the queued ones with "server <name> stopped",
  // and joins the thread. Safe to call twice; not from the server's own thread.
  void stop();
  bool running() const;

 private:
  struct Job {
    std::string moduleName, message;
    PackedList args;
    std::shared_ptr<ServerRequestState> request;
  };
  void serve();

  std::string name_;
  std::vector<std::string> toolkitPaths_;
  std::shared_ptr<EventLoop> callerLoop_;
  ServerJobRunner runJob_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

// Posts the error to a request's error function (also used when a job cannot run).
void failServerRequest(const std::shared_ptr<ServerRequestState>& request, PackedValue error);

}  // namespace varnholt::host
