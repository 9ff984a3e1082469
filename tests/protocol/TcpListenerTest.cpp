#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ConnectionTestSupport.h"
#include "RawFrameClient.h"
#include "TcpPeerProcess.h"
#include "framework/EventClient.h"
#include "framework/EventManager.h"
#include "framework/Exception.h"
#include "framework/OXServerSocket.h"
#include "framework/Semaphore.h"
#include "protocol/IOnConnectionDisconnected.h"
#include "protocol/IOnConnectionEstablished.h"
#include "protocol/IOXConnection.h"
#include "protocol/IPushPackProcessor.h"
#include "protocol/IRequestPackProcessor.h"
#include "protocol/OXPack.h"
#include "protocol/OXTcpListener.h"
#include "protocol/TcpOXConnection.h"
#include "support/DescriptorFill.h"
#include "support/LoopbackPorts.h"
#include "support/ThreadSnapshot.h"

using Oxbrindale::Velmora::Framework::EventClient;
using Oxbrindale::Velmora::Framework::EventManager;
using Oxbrindale::Velmora::Framework::OXServerSocket;
using Oxbrindale::Velmora::Framework::Semaphore;
using Oxbrindale::Velmora::OXProctol::IOnConnectionDisconnected;
using Oxbrindale::Velmora::OXProctol::IOnConnectionEstablished;
using Oxbrindale::Velmora::OXProctol::IOXConnection;
using Oxbrindale::Velmora::OXProctol::IPushPackProcessor;
using Oxbrindale::Velmora::OXProctol::IRequestPackProcessor;
using Oxbrindale::Velmora::OXProctol::OXPack;
using Oxbrindale::Velmora::OXProctol::OXTcpListener;
using Oxbrindale::Velmora::OXProctol::TcpOXConnection;
using tarrow_test::Eventually;
using tarrow_test::FailureCode;
using tarrow_test::ListeningServerSocket;
using tarrow_test::MsSince;
using tarrow_test::RawFrameClient;
using tarrow_test::TcpPeerProcess;
using tarrow_test::UnusedLoopbackPort;

namespace {

using Clock = tarrow_test::SteadyClock;

// The owner of a listener: answers "ECHO" requests, records pushes, counts
// connections and their losses.
class Owner : public IPushPackProcessor,
              public IRequestPackProcessor,
              public IOnConnectionEstablished,
              public IOnConnectionDisconnected {
 public:
  void OnReceivedRequestPack(IOXConnection* connection, OXPack* pack) override {
    if (pack->command == "ECHO") connection->SendResponsePack("RET", pack->body, pack->packId);
  }
  void OnReceivedPushPack(IOXConnection*, OXPack* pack) override {
    std::lock_guard<std::mutex> guard(_lock);
    pushes.push_back(pack->command);
  }
  void OnConnectionEstablished(IOXConnection* connection) override {
    {
      std::lock_guard<std::mutex> guard(_lock);
      addresses.push_back(connection->GetRemoteAddr());
    }
    if (establishedDelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(establishedDelayMs));
    lastEstablishedEnd.store(Clock::now().time_since_epoch().count());
    established.fetch_add(1);
  }
  void OnConnectionDisconnected(IOXConnection*) override {
    if (listener != nullptr) countAtNotice.store(listener->GetConnectionCount());
    disconnects.fetch_add(1);
    std::unique_lock<std::mutex> guard(_lock);
    _released.wait(guard, [this] { return !_holding; });
  }
  // While held, loss notices wait in the owner (still busy with them).
  void HoldNotices() {
    std::lock_guard<std::mutex> guard(_lock);
    _holding = true;
  }
  void ReleaseNotices() {
    std::lock_guard<std::mutex> guard(_lock);
    _holding = false;
    _released.notify_all();
  }

  std::vector<std::string> Pushes() {
    std::lock_guard<std::mutex> guard(_lock);
    return pushes;
  }
  std::vector<std::string> Addresses() {
    std::lock_guard<std::mutex> guard(_lock);
    return addresses;
  }

  OXTcpListener* listener = nullptr;
  int establishedDelayMs = 0;
  std::atomic<int> established{0};
  std::atomic<int> disconnects{0};
  std::atomic<int> countAtNotice{-1};
  std::atomic<long long> lastEstablishedEnd{0};

 private:
  std::mutex _lock;
  std::condition_variable _released;
  bool _holding = false;
  std::vector<std::string> pushes;
  std::vector<std::string> addresses;
};

// Collects the "SOCKET" events of the bus.
class SocketEvents : public EventClient {
 public:
  SocketEvents() { EventManager::Instance()->Subscript(this); }
  ~SocketEvents() override { EventManager::Instance()->DeSubscript(this); }
  void _Notify(int, std::string source, std::string text) override {
    if (source != "SOCKET") return;
    std::lock_guard<std::mutex> guard(_lock);
    _texts.push_back(text);
  }
  bool Has(const std::string& text) {
    std::lock_guard<std::mutex> guard(_lock);
    for (const std::string& seen : _texts) {
      if (seen == text) return true;
    }
    return false;
  }
  int Count(const std::string& text) {
    std::lock_guard<std::mutex> guard(_lock);
    int count = 0;
    for (const std::string& seen : _texts) count += seen == text ? 1 : 0;
    return count;
  }

 private:
  std::mutex _lock;
  std::vector<std::string> _texts;
};

// Holds the event bus full for its scope: its subscriber blocks in the first
// event it gets, and the queue behind it is filled to the last slot, so that
// every further post waits for the bus's time-out. Nothing else may post
// while it is being filled.
class FullEventBus : public EventClient {
 public:
  FullEventBus() {
    EventManager* bus = EventManager::Instance();
    bus->Subscript(this);
    bus->Notify(-1, "MSG", "full-bus-blocker");
    if (!_entered.TimedWait(30000)) ADD_FAILURE() << "the event thread never delivered";
    try {
      for (int i = 0; i < EventManager::EVENT_QUEUE_CAPACITY - 1; ++i) bus->Notify(-1, "MSG", "full-bus-filler");
    } catch (Exception* e) {
      ADD_FAILURE() << "somebody else posted meanwhile: " << e->message;
      delete e;
    }
  }
  ~FullEventBus() override {
    Release();
    EventManager::Instance()->DeSubscript(this);
  }
  void _Notify(int, std::string, std::string text) override {
    if (text != "full-bus-blocker") return;
    _entered.Post();
    _release.Wait();
  }
  void Release() {
    if (!_released.exchange(true)) _release.Post();
  }

 private:
  Semaphore _entered;
  Semaphore _release;
  std::atomic<bool> _released{false};
};

int OpenDescriptors() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (dirent* entry = readdir(dir)) count += entry->d_name[0] != '.' ? 1 : 0;
  closedir(dir);
  return count;
}

// A listener of owner, listening on a free port.
std::unique_ptr<OXTcpListener> StartedListener(Owner& owner) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    std::unique_ptr<OXTcpListener> listener(new OXTcpListener(UnusedLoopbackPort(), &owner, &owner));
    listener->SetOnConnectionEstablished(&owner);
    listener->SetOnConnectionDisconnected(&owner);
    owner.listener = listener.get();
    if (listener->StartListen() == 0 && listener->IsListening()) return listener;
  }
  ADD_FAILURE() << "no free port";
  return nullptr;
}

bool Greeted(RawFrameClient& client) {
  std::unique_ptr<OXPack> greeting = client.NextPack();
  return greeting != nullptr && greeting->kind == "push" && greeting->command == "SERVICE_READY" &&
         greeting->body.empty();
}

bool Echoes(RawFrameClient& client, const std::string& body) {
  const std::string id = client.SendRequest("ECHO", body);
  std::unique_ptr<OXPack> answer = client.NextPack();
  return answer != nullptr && answer->kind == "response" && answer->packId == id && answer->body == body;
}

TEST(TcpListenerConcurrency, GreetsEveryClientAfterTheEstablishedCallBack) {
  Owner owner;
  owner.establishedDelayMs = 300;
  std::unique_ptr<OXTcpListener> listener = StartedListener(owner);
  ASSERT_NE(listener, nullptr);
  for (int i = 0; i < 2; ++i) {
    RawFrameClient client(listener->GetPort());
    std::unique_ptr<OXPack> greeting = client.NextPack();
    const long long arrived = Clock::now().time_since_epoch().count();
    ASSERT_NE(greeting, nullptr);
    EXPECT_EQ(greeting->kind, "push");
    EXPECT_EQ(greeting->command, "SERVICE_READY");
    EXPECT_EQ(greeting->body, "");
    EXPECT_EQ(greeting->packId.size(), 38u);
    EXPECT_EQ(owner.established.load(), i + 1);
    EXPECT_LE(owner.lastEstablishedEnd.load(), arrived);

    // A "SERVICE_READY" push from a client is consumed on the accepting side too.
    client.SendText("push\nSERVICE_READY\n{00000000-0000-0000-0000-000000000002}\n2024-1-1 08:00:00\n");
    client.SendText("push\nNOTE\n{00000000-0000-0000-0000-000000000003}\n2024-1-1 08:00:00\nbody");
    EXPECT_TRUE(Echoes(client, "ok"));
  }
  EXPECT_EQ(owner.Pushes(), (std::vector<std::string>{"NOTE", "NOTE"}));
  EXPECT_EQ(owner.Addresses(), (std::vector<std::string>{"127.0.0.1", "127.0.0.1"}));
}

TEST(TcpListenerConcurrency, KilledClientProcessGivesOneNoticeAndLeavesTheList) {
  Owner owner;
  std::unique_ptr<OXTcpListener> listener = StartedListener(owner);
  ASSERT_NE(listener, nullptr);
  std::unique_ptr<TcpPeerProcess> client(TcpPeerProcess::StartClient(listener->GetPort()));
  ASSERT_NE(client, nullptr);  // connected and greeted
  EXPECT_EQ(listener->GetConnectionCount(), 1);

  client->Kill();
  ASSERT_TRUE(Eventually([&] { return owner.disconnects.load() > 0; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(owner.disconnects.load(), 1);
  EXPECT_EQ(owner.countAtNotice.load(), 0);  // left the list before the owner was told
  EXPECT_EQ(listener->GetConnectionCount(), 0);
}

TEST(TcpListenerConcurrency, CapRefusesConnectionsBeyondTheLimitByClosing) {
  Owner owner;
  std::unique_ptr<OXTcpListener> listener = StartedListener(owner);
  ASSERT_NE(listener, nullptr);
  EXPECT_EQ(listener->GetMaxConnections(), OXTcpListener::DEFAULT_MAX_CONNECTIONS);
  listener->SetMaxConnections(2);

  std::unique_ptr<RawFrameClient> first(new RawFrameClient(listener->GetPort()));
  RawFrameClient second(listener->GetPort());
  EXPECT_TRUE(Greeted(*first));
  EXPECT_TRUE(Greeted(second));
  RawFrameClient third(listener->GetPort());
  EXPECT_EQ(FailureCode([&] { third.NextText(); }), "SOCKET_CHANNEL_DISCONNECTED");
  EXPECT_EQ(owner.established.load(), 2);

  // A place freed is a place offered again.
  first.reset();
  ASSERT_TRUE(Eventually([&] { return listener->GetConnectionCount() == 1; }));
  RawFrameClient fourth(listener->GetPort());
  EXPECT_TRUE(Greeted(fourth));
  EXPECT_TRUE(Echoes(second, "second still works"));
  EXPECT_EQ(listener->GetConnectionCount(), 2);
}

// A client connected from a loopback source address; -1 when it failed.
int ConnectFrom(const char* source, unsigned short port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in from = {};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = inet_addr(source);
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = inet_addr("127.0.0.1");
  if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof(from)) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The first frame on fd is the greeting (false: the listener closed it).
bool GreetedFd(int fd) {
  std::string text;
  char c;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 30000) <= 0 || recv(fd, &c, 1, 0) != 1) return false;
    if (c == '\0') break;
    text += c;
  }
  std::unique_ptr<OXPack> pack(OXPack::Parse(text));
  return pack != nullptr && pack->kind == "push" && pack->command == "SERVICE_READY";
}

// An address the owner bounds itself is taken also when the cap is reached;
// the others are refused.
TEST(TcpListenerConcurrency, CapExemptAddressIsTakenAtTheCap) {
  Owner owner;
  std::unique_ptr<OXTcpListener> listener = StartedListener(owner);
  ASSERT_NE(listener, nullptr);
  listener->SetMaxConnections(1);
  listener->SetCapExempt([](const std::string& address) { return address == "127.0.0.9"; });
  const int stranger = ConnectFrom("127.0.0.2", listener->GetPort());
  ASSERT_GE(stranger, 0);
  EXPECT_TRUE(GreetedFd(stranger));
  const int exempt = ConnectFrom("127.0.0.9", listener->GetPort());
  ASSERT_GE(exempt, 0);
  EXPECT_TRUE(GreetedFd(exempt));
  const int other = ConnectFrom("127.0.0.3", listener->GetPort());
  ASSERT_GE(other, 0);
  EXPECT_FALSE(GreetedFd(other));
  EXPECT_EQ(listener->GetConnectionCount(), 2);
  for (int fd : {stranger, exempt, other}) close(fd);
}

// The process runs out of descriptors while a client waits to be accepted:
// the listener keeps its listening socket, pauses between its tries instead
// of spinning, and takes the client that waited once descriptors are free.
// The console's listener and the heartbeat listener are both this class.
TEST(TcpListenerConcurrency, NoDescriptorsPauseTheAcceptOnTheSameSocket) {
  SocketEvents events;
  Owner owner;
  std::unique_ptr<OXTcpListener> listener = StartedListener(owner);
  ASSERT_NE(listener, nullptr);
  // While the table is full only code that ran before runs (the
  // undefined-behaviour checks want a descriptor the first time they meet a
  // type): a client comes and goes first.
  {
    RawFrameClient warm(listener->GetPort());
    ASSERT_TRUE(Greeted(warm));
  }
  ASSERT_TRUE(Eventually([&] { return owner.disconnects.load() == 1 && listener->GetConnectionCount() == 0; }));
  ASSERT_TRUE(Eventually([&] { return events.Count("侦听端口成功！") >= 1; }));
  const int opened = events.Count("初始化套接字成功!");
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons(listener->GetPort());
  to.sin_addr.s_addr = inet_addr("127.0.0.1");
  const int early = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int late = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(early, 0);
  ASSERT_GE(late, 0);

  tarrow_test::DescriptorFill fill;
  const size_t taken = fill.Taken();
  const auto start = Clock::now();
  // The accept waiting now holds its descriptor already: the first client
  // gets it; the next one finds none and waits in the listen queue.
  const int earlyConnected = connect(early, reinterpret_cast<sockaddr*>(&to), sizeof(to));
  const int lateConnected = connect(late, reinterpret_cast<sockaddr*>(&to), sizeof(to));
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (listener->GetAcceptPauses() < 4 && events.Count("初始化套接字成功!") == opened && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const long pauses = listener->GetAcceptPauses();
  const long long elapsed = MsSince(start);
  fill.Release();

  ASSERT_GT(taken, 0u);
  ASSERT_EQ(earlyConnected, 0);
  ASSERT_EQ(lateConnected, 0);
  EXPECT_GE(pauses, 4);
  // One try per pause: a spinning loop makes thousands in that time.
  EXPECT_LE(pauses, elapsed / OXServerSocket::RESOURCE_PAUSE_MS + 2) << elapsed << " ms";
  EXPECT_TRUE(GreetedFd(early));
  EXPECT_TRUE(GreetedFd(late)) << "the client that waited is taken";
  EXPECT_EQ(owner.established.load(), 3);
  EXPECT_EQ(events.Count("初始化套接字成功!"), opened) << "the listening socket was never opened again";
  EXPECT_TRUE(listener->IsListening());
  close(early);
  close(late);
}

// A lost connection leaves the count at once, also while the one lost before
// it cannot be deleted yet (its owner is still busy with its loss).
TEST(TcpListenerConcurrency, LostConnectionLeavesTheCountBeforeEarlierOnesAreDeleted) {
  Owner owner;
  std::unique_ptr<OXTcpListener> listener = StartedListener(owner);
  ASSERT_NE(listener, nullptr);
  std::unique_ptr<RawFrameClient> first(new RawFrameClient(listener->GetPort()));
  std::unique_ptr<RawFrameClient> second(new RawFrameClient(listener->GetPort()));
  ASSERT_TRUE(Greeted(*first));
  ASSERT_TRUE(Greeted(*second));

  owner.HoldNotices();
  first.reset();
  EXPECT_TRUE(Eventually([&] { return owner.disconnects.load() == 1; }, 10));
  second.reset();
  EXPECT_TRUE(Eventually([&] { return listener->GetConnectionCount() == 0; }, 10));
  owner.ReleaseNotices();
  EXPECT_TRUE(Eventually([&] { return owner.disconnects.load() == 2; }));
}

TEST(TcpListenerConcurrency, BusyPortKeepsTheThreadRetryingUntilItIsFree) {
  SocketEvents events;
  std::unique_ptr<OXServerSocket> blocker = ListeningServerSocket();
  ASSERT_NE(blocker, nullptr);
  const unsigned short port = blocker->GetPort();

  Owner owner;
  OXTcpListener listener(port, &owner, &owner);
  EXPECT_EQ(listener.StartListen(), 0);  // the thread runs
  EXPECT_FALSE(listener.IsListening());  // but the bind failed
  const std::string reason = "OXTcpListener Exceptions:尝试绑定端口:" + std::to_string(port) +
                             " 失败，请修改TCP/IP侦听端口配置，WSAErrorCode=98";
  EXPECT_TRUE(Eventually([&] { return events.Has(reason); }, 10));

  blocker.reset();
  ASSERT_TRUE(Eventually([&] { return listener.IsListening(); }, 10));
  RawFrameClient client(port);
  EXPECT_TRUE(Greeted(client));
}

TEST(TcpListenerConcurrency, ResetListenPortMovesOnlyNewClients) {
  Owner owner;
  std::unique_ptr<OXTcpListener> listener = StartedListener(owner);
  ASSERT_NE(listener, nullptr);
  const unsigned short oldPort = listener->GetPort();
  RawFrameClient early(oldPort);
  ASSERT_TRUE(Greeted(early));

  EXPECT_TRUE(listener->ResetListenPort(oldPort));

  std::unique_ptr<OXServerSocket> busy = ListeningServerSocket();
  ASSERT_NE(busy, nullptr);
  EXPECT_FALSE(listener->ResetListenPort(busy->GetPort()));
  EXPECT_EQ(listener->GetPort(), oldPort);
  {
    RawFrameClient stillOld(oldPort);
    EXPECT_TRUE(Greeted(stillOld));
  }

  unsigned short newPort = 0;
  for (int attempt = 0; attempt < 50 && newPort == 0; ++attempt) {
    const unsigned short candidate = UnusedLoopbackPort();
    if (listener->ResetListenPort(candidate)) newPort = candidate;
  }
  ASSERT_NE(newPort, 0);
  EXPECT_EQ(listener->GetPort(), newPort);
  RawFrameClient moved(newPort);
  EXPECT_TRUE(Greeted(moved));
  EXPECT_EQ(FailureCode([&] { RawFrameClient refused(oldPort); }), "SOCKET_REJECTED");
  EXPECT_TRUE(Echoes(early, "accepted before the move"));
}

// Moving the listener while the event bus is full neither waits for the bus
// nor leaves a descriptor behind, whether the new port can be bound or not
// (the socket's notices are dropped while the bus is full).
TEST(TcpListenerConcurrency, ResetListenPortOnAFullEventBus) {
  SocketEvents events;
  Owner owner;
  std::unique_ptr<OXTcpListener> listener = StartedListener(owner);
  ASSERT_NE(listener, nullptr);
  const unsigned short oldPort = listener->GetPort();
  std::unique_ptr<OXServerSocket> busy = ListeningServerSocket();
  ASSERT_NE(busy, nullptr);
  // The notices of both sockets are through: nothing else posts from here on.
  ASSERT_TRUE(Eventually([&] { return events.Count("侦听端口成功！") == 2; }));

  unsigned short newPort = 0;
  {
    FullEventBus full;
    const int descriptors = OpenDescriptors();
    EXPECT_FALSE(listener->ResetListenPort(busy->GetPort()));
    EXPECT_EQ(OpenDescriptors(), descriptors);
    EXPECT_EQ(listener->GetPort(), oldPort);
    for (int attempt = 0; attempt < 5 && newPort == 0; ++attempt) {
      const unsigned short candidate = UnusedLoopbackPort();
      if (listener->ResetListenPort(candidate)) newPort = candidate;
    }
    ASSERT_NE(newPort, 0);
    EXPECT_EQ(OpenDescriptors(), descriptors);  // the old socket went, the new one came
  }
  RawFrameClient moved(newPort);
  EXPECT_TRUE(Greeted(moved));
}

TEST(TcpListenerConcurrency, StopListenKeepsConnectionsUntilDisconnectAll) {
  Owner owner;
  std::unique_ptr<OXTcpListener> listener = StartedListener(owner);
  ASSERT_NE(listener, nullptr);
  const unsigned short port = listener->GetPort();
  RawFrameClient one(port);
  RawFrameClient two(port);
  ASSERT_TRUE(Greeted(one));
  ASSERT_TRUE(Greeted(two));

  listener->StopListen();
  EXPECT_FALSE(listener->IsListening());
  EXPECT_EQ(FailureCode([&] { RawFrameClient late(port); }), "SOCKET_REJECTED");
  EXPECT_TRUE(Echoes(one, "still up"));

  listener->DisconnectAllConnection();
  EXPECT_EQ(FailureCode([&] { one.NextText(); }), "SOCKET_CHANNEL_DISCONNECTED");
  EXPECT_EQ(FailureCode([&] { two.NextText(); }), "SOCKET_CHANNEL_DISCONNECTED");
  ASSERT_TRUE(Eventually([&] { return owner.disconnects.load() == 2; }));
  EXPECT_EQ(listener->GetConnectionCount(), 0);
}

TEST(TcpListenerConcurrency, DestructorClosesEveryConnection) {
  Owner owner;
  const tarrow_test::ThreadSnapshot before;
  std::unique_ptr<OXTcpListener> listener = StartedListener(owner);
  ASSERT_NE(listener, nullptr);
  std::vector<std::unique_ptr<RawFrameClient>> clients;
  for (int i = 0; i < 3; ++i) {
    clients.emplace_back(new RawFrameClient(listener->GetPort()));
    ASSERT_TRUE(Greeted(*clients.back()));
  }
  // The accept thread and the three receive threads read (a receive thread
  // stopped before its first read gives no disconnect notice).
  ASSERT_TRUE(before.WaitUntilNewThreadsWaitForInput(4, 30000));
  const auto started = Clock::now();
  listener.reset();
  EXPECT_LT(MsSince(started), 10000);
  for (auto& client : clients) EXPECT_EQ(FailureCode([&] { client->NextText(); }), "SOCKET_CHANNEL_DISCONNECTED");
  EXPECT_EQ(owner.disconnects.load(), 3);
}

TEST(TcpListenerConcurrency, ClientsComingAndGoingInParallel) {
  Owner owner;
  std::unique_ptr<OXTcpListener> listener = StartedListener(owner);
  ASSERT_NE(listener, nullptr);
  const int threads = 4;
  const int rounds = 4;
  std::atomic<int> answered{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (int r = 0; r < rounds; ++r) {
        TcpOXConnection connection(nullptr, nullptr);
        try {
          connection.Connect("127.0.0.1", listener->GetPort());
          std::unique_ptr<std::string> answer(connection.Request("ECHO", std::to_string(t * 100 + r), 10000));
          if (answer != nullptr && *answer == std::to_string(t * 100 + r)) answered.fetch_add(1);
        } catch (Exception* e) {
          delete e;
        }
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  EXPECT_EQ(answered.load(), threads * rounds);
  ASSERT_TRUE(Eventually([&] { return owner.disconnects.load() == threads * rounds; }));
  EXPECT_EQ(listener->GetConnectionCount(), 0);
  EXPECT_EQ(owner.established.load(), threads * rounds);
}

}  // namespace
