// The start of the HA machine when a thread it needs cannot be created
// (refused through the environment's thread seam): InitMachine throws, so
// the daemon's start fails and says why.

#include <gtest/gtest.h>

#include <string>

#include "core/MachineTestSupport.h"
#include "framework/Exception.h"
#include "support/LoopbackPorts.h"
#include "support/TestEnv.h"

namespace core_test {
namespace {

using namespace Oxbrindale::Velmora::Core;

TEST(MachineThreadStart, AThreadThatCannotBeCreatedFailsTheStart) {
  for (const char* thread : {"RES_TEST_THREAD", "ResourceTree", "HA_MACHINE_THREAD"}) {
    SCOPED_TRACE(thread);
    MachineNode node(false, tarrow_test::UnusedLoopbackPort(), false);
    TreeFlags flags;
    flags.home = true;
    node.AddScriptTree("{NO-THREAD}", flags);
    tarrow_test::TestEnv env(node.Dir());
    env.RefuseThreads({thread});
    std::string code;
    std::string message;
    try {
      node.Start();
    } catch (Exception* e) {
      code = e->code;
      message = e->message;
      delete e;
    }
    env.AllowThreads();
    EXPECT_EQ("ASYNC_MANAGE", code);
    EXPECT_EQ(0u, message.find(std::string("线程[") + thread + "]创建失败:")) << message;
    EXPECT_EQ(0, node.consoleStarts.load()) << "the start went on";
  }
}

}  // namespace
}  // namespace core_test
