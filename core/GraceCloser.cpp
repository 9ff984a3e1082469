#include "core/GraceCloser.h"

#include "framework/AsyncExecutor.h"
#include "framework/Exception.h"
#include "framework/MutexGuard.h"
#include "protocol/IOXConnection.h"

namespace Oxbrindale {
namespace Velmora {
namespace Core {

using Framework::MutexGuard;

GraceCloser::GraceCloser(OXProctol::IOXConnection* connection, long graceMs, std::function<void()> closed)
    : _connection(connection),
      _graceMs(graceMs),
      _closed(std::move(closed)),
      _executor(new Framework::AsyncExecutor(this, "心跳连接关闭")) {
  if (!connection->HookDisconnectedListener(this)) {
    // Lost already: nothing to close, and the connection is not touched again.
    _lost = true;
    _lostSin.Post();
  }
}

GraceCloser::~GraceCloser() {
  _executor->ExitAndMakeSure(60000);
  _executor.reset();
}

bool GraceCloser::Start() {
  int result = -1;
  try {
    result = _executor->Start();
  } catch (Exception* e) {
    delete e;
  }
  if (result == 0) return true;
  {
    MutexGuard guard(_lock);
    if (!_lost) _connection->Disconnect();
  }
  if (_closed) _closed();
  _finished.store(true);
  return false;
}

int GraceCloser::Run() {
  if (_lostSin.TimedWait(_graceMs)) {
    // The notice posted under the lock: once this thread has had the lock,
    // the notice is done with this object.
    MutexGuard guard(_lock);
  } else {
    {
      MutexGuard guard(_lock);
      if (!_lost) _connection->Disconnect();
    }
    // The closed channel makes the receive thread report; wait for it so the
    // listener cannot delete the connection while this object is its listener.
    _lostSin.Wait();
    MutexGuard guard(_lock);
  }
  _lostSin.Post();  // later waits see it too
  if (_closed) _closed();
  _finished.store(true);
  return 0;
}

void GraceCloser::CallStop() {
  AsyncExecutable::CallStop();
  {
    MutexGuard guard(_lock);
    if (!_lost) _connection->Disconnect();
  }
}

void GraceCloser::OnConnectionDisconnected(OXProctol::IOXConnection*) {
  // Posted under the lock: the closer may go as soon as its thread saw the
  // post and then had the lock.
  MutexGuard guard(_lock);
  _lost = true;
  _lostSin.Post();
}

bool GraceCloser::IsDone() { return _finished.load(); }

}  // namespace Core
}  // namespace Velmora
}  // namespace Oxbrindale
