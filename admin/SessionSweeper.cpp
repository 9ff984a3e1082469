#include "admin/SessionSweeper.h"

#include <exception>
#include <string>

#include "admin/AdminSettings.h"
#include "admin/ClientManager.h"
#include "framework/Exception.h"

namespace Oxbrindale {
namespace Velmora {
namespace Core {

int SessionSweeper::Run() {
  std::string lastFault;  // the fault said last; "" after a clean sweep
  while (!IsStopping()) {
    // A quarter of the login time-out, at most 5 s: an idle daemon wakes
    // for this rarely.
    long long interval = _settings->loginTimeoutMs.load() / 4;
    if (interval > 5000) interval = 5000;
    if (interval < 10) interval = 10;
    _wake.TimedWait(interval);
    if (IsStopping()) break;
    // Whatever a sweep throws (no memory, a failed log write), the next
    // sweep comes as usual; a run of alike faults is said once.
    const std::string fault = Exception::FaultOf([this] { _manager->SweepSessions(); });
    if (!fault.empty() && fault != lastFault) {
      try {
        _manager->ReportThreadFault("终端会话巡检", fault);
      } catch (Exception* e) {
        delete e;
      } catch (std::exception&) {
      }
    }
    lastFault = fault;
  }
  return 0;
}

void SessionSweeper::CallStop() {
  AsyncExecutable::CallStop();
  _wake.Post();
}

}  // namespace Core
}  // namespace Velmora
}  // namespace Oxbrindale
