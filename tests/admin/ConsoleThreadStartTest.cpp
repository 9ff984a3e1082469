// The console's threads are part of the daemon's start: one that cannot be
// created (refused through the environment's thread seam) fails it.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "admin/AdminTestSupport.h"
#include "framework/Exception.h"

namespace tarrow_test {
namespace {

class ConsoleThreadStart : public AdminServerTest, public ::testing::WithParamInterface<const char*> {
 protected:
  ConsoleThreadStart() { startInSetUp = false; }
};

TEST_P(ConsoleThreadStart, AThreadThatCannotBeCreatedFailsTheStart) {
  const std::string thread = GetParam();
  env.RefuseThreads({thread});
  manager.reset(new RecordingClientManager(&context));
  std::string code;
  std::string message;
  try {
    manager->StartListen();
  } catch (Exception* e) {
    code = e->code;
    message = e->message;
    delete e;
  }
  env.AllowThreads();
  EXPECT_EQ("ASYNC_MANAGE", code);
  EXPECT_EQ(0u, message.find("线程[" + thread + "]创建失败")) << message;
}

INSTANTIATE_TEST_SUITE_P(Threads, ConsoleThreadStart, ::testing::Values("终端会话巡检", "监听线程"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return info.index == 0 ? std::string("Sweeper") : std::string("Listener");
                         });

}  // namespace
}  // namespace tarrow_test
