#pragma once
// The host's progress window, one per script state: a long job shows its steps in it,
// each step described by the progress parameters its caller built, and learns at each
// status whether the user asked it to stop. The command draws the window on the
// terminal; a state whose owner installed no presenter shows nothing and never stops.
// Main thread only (the thread of the script state).
#include <functional>
#include <string>

struct lua_State;

namespace varnholt::host::KxProgress {

// One step as its progress parameters describe it.
struct StepParams {
  std::string title, message, hint, urlText, urlTarget, urlModule;
  int hintLines = 0;
  bool progressScope = false;       // the step belongs to the window of the steps before it
  bool numericProgressHint = false; // the status carries a fraction worth showing
  bool isCancelable = false;        // the user may stop the job during this step
  bool initiallyInvisible = false;  // shown once its first status arrives
};

// What shows the steps. Any member may be empty.
struct Presenter {
  std::function<void(const StepParams&)> beginStep;
  // fraction in 0..1, or negative when the step gives none; detail: what the step does now.
  std::function<void(double fraction, const std::string& detail)> status;
  std::function<void(bool completed)> endStep;
  // Whether the user asked the job to stop (polled at every status).
  std::function<bool()> cancelRequested;
};

// The presenter of L's script state (empty until the owner installs one).
Presenter& presenterOf(lua_State* L);

// A step shown for the life of the object.
class Step {
 public:
  Step(lua_State* L, StepParams params);
  ~Step();
  Step(const Step&) = delete;
  Step& operator=(const Step&) = delete;

  // Shows a status; false once the user asked to stop during a cancelable step (the job
  // should then stop and undo what it did). The answer stays false from then on.
  bool status(double fraction, const std::string& detail = {});
  // Whether the user asked to stop during this cancelable step (no status is shown).
  bool stopRequested();
  // Ends the step as done (otherwise the destructor ends it as not completed).
  void complete();

  const StepParams& params() const { return params_; }

 private:
  Presenter& presenter_;
  StepParams params_;
  bool ended_ = false;
  bool stopped_ = false;
};

// The progress parameters of the table at `index` (fields that are absent or of another
// kind keep their defaults); a non-table gives defaults. Never raises.        [-0, +0]
StepParams readStepParams(lua_State* L, int index);

// The step parameters in field `name` of the table at `index`, as readStepParams.  [-0, +0]
StepParams readStepParamsField(lua_State* L, int index, const char* name);

}  // namespace varnholt::host::KxProgress
