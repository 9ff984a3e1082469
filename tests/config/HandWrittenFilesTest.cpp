// Configuration files as an operator writes them with a text editor and the
// daemon loads them at its start (LoadAll): one final line feed is read as
// absent in every file; a typo refuses the start naming the line and its
// text, and the file stays as it was; the console's checks hold for the
// resource records of the files; every file the daemon writes loads again,
// at the edges of its fields' types.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ConfigManagerFixture.h"
#include "config/AlarmExecConfig.h"
#include "config/ConfigStringFormator.h"
#include "config/CustomAlarmConfig.h"
#include "config/GlobalConfig.h"
#include "config/HeartBeatGlobalConfig.h"
#include "config/HeartBeatLinkConfig.h"
#include "config/Scsi3SupportProbe.h"
#include "config/SendEmailAlarmConfig.h"
#include "framework/FileManager.h"

using namespace Oxbrindale::Velmora::Config;
using tarrow_test::ConfigManagerFixture;

namespace {

using Lines = std::vector<std::string>;

const char kCut[] = "存储结构数据错误，无法从序列化数据中反序列化存储数据!";

std::string Join(const Lines& lines) { return ConfigManagerFixture::Join(lines); }
Lines Concat(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Common lines of a resource record the console accepts, with id.
Lines Common(const std::string& id) {
  return {id, "web", "1000", "3", "2", "7", "5000", "6000", "0", "", "", "0", "60000", "1"};
}

// A resource record of each kind the console accepts.
std::string Resource(int kind, const std::string& id = "3") {
  switch (kind) {
    case 0: return Join(Concat(Common(id), {"0123456789abcdef0123456789abcdef", "/opt/pre", "/opt/post", "0", "/mnt/data"}));
    case 1: return Join(Concat(Common(id), {"192.0.2.10", "255.255.255.0", "eth0", "192.0.2.1|192.0.2.2"}));
    case 2: return Join(Concat(Common(id), {"node-a", "x", "4"}));
    case 3: return Join(Concat(Common(id), {"httpd"}));
    case 4: return Join(Concat(Common(id), {"1234|0", "/usr/bin/app", "-d"}));
    case 5: return Join(Concat(Common(id), {"/opt/start", "a", "/opt/stop", "b", "9"}));
    case 6: return Join(Concat(Common(id), {"share", "rw", "u1|u2"}));
    case 8: return Join(Concat(Common(id), {"r0", "/mnt/r0"}));
  }
  return "";
}

std::string Tree(const std::string& id, const std::string& relations) {
  return Join({id, "web" + id, "true", "true", "false", "true", "{5A0C3E21-7B44-4D19-9E62-0F1D2C3B4A5" + id + "}", "9",
               relations});
}

const std::string kMirror = Join({"C", "10", "s3cret", "0", "r0", "1", "0", "1700000000123",
                                  "nodeA|volA|192.0.2.1|7788|0||0", "nodeB|volB|192.0.2.2|7788|1|metaB|0"});

std::string AlarmText() {
  Lines lines = {"smtp.example.org", "25", "user", "pw", "a@example.org", "报警", "x@y|z@w"};
  for (int kind = 0; kind <= 16; ++kind) {
    lines.push_back(std::to_string(kind));
    lines.push_back(kind == 16 ? "" : "0|1");  // the last line empty, as the daemon writes it
  }
  return Join(lines);
}

// Every file of configs/ that the daemon reads, as the daemon writes it,
// and how a manager renders what it loaded from it.
struct File {
  std::string name;
  std::string text;
  std::function<std::string(ConfigManager&)> render;
};

template <class T>
std::string RenderList(std::vector<T*>* list) {
  Lines texts;
  for (T* record : *list) texts.push_back(record->ToString());
  return Join(texts);
}

std::vector<File> DaemonFiles() {
  std::vector<File> files = {
      {"configs/global_config.cfg",
       Join({"18562", "80", GlobalConfig::DEFAULT_DIGEST, "0cc175b9c0f1b6a831c399e269772661",
             GlobalConfig::DEFAULT_DIGEST, "true", "10000", "15000", "0", "quorum-1", "pair text"}),
       [](ConfigManager& m) { return m.GetGC()->ToString(); }},
      {"configs/hb.cfg", Join({"15538", "3", "2000", "4000", "0", "192.0.2.1", "80", "0", "1", "0", "link", "192.0.2.2", "", "ka", ""}),
       [](ConfigManager& m) {
         return m.GetHeartBeatGlobalConfig()->ToString() + "\n" + RenderList(m.GetHeartBeatLinkConfig());
       }},
      {"configs/alarm.cfg", AlarmText(),
       [](ConfigManager& m) {
         return m.GetSendEmailAlarmConfig()->ToString() + "\n" + RenderList(m.GetAlarmExecConfig());
       }},
      {"configs/custom_alarm.cfg", "/usr/bin/notify\n-m {$content$}",
       [](ConfigManager& m) { return m.GetCustomAlarmConfig()->ToString(); }},
      {"configs/disk_volume_config.cfg", Resource(0), [](ConfigManager& m) { return RenderList(m.GetDiskVolumeConfig()); }},
      {"configs/ip_config.cfg", Resource(1) + "\n" + Resource(1, "4"), [](ConfigManager& m) { return RenderList(m.GetIPConfig()); }},
      {"configs/alias_config.cfg", Resource(2), [](ConfigManager& m) { return RenderList(m.GetAliasConfig()); }},
      {"configs/service_config.cfg", Resource(3), [](ConfigManager& m) { return RenderList(m.GetServiceConfig()); }},
      {"configs/program_config.cfg", Resource(4), [](ConfigManager& m) { return RenderList(m.GetProgramConfig()); }},
      {"configs/custom_config.cfg", Resource(5), [](ConfigManager& m) { return RenderList(m.GetCustomConfig()); }},
      {"configs/file_share_config.cfg", Resource(6), [](ConfigManager& m) { return RenderList(m.GetFileShareConfig()); }},
      {"configs/drbd_res_config.cfg", Resource(8), [](ConfigManager& m) { return RenderList(m.GetDrbdResConfig()); }},
      // The last tree has no relations: its text ends with its empty ninth line.
      {"configs/resource_tree_config.cfg",
       Tree("1", "0N3N0|M1N3N1|0M1N4N2|M2N3N3|1M3N3N4|M4N3N5|1,2M5N3N6|M6N3N7|M8N3N8|") + "\n" + Tree("2", ""),
       [](ConfigManager& m) { return RenderList(m.GetResourceTreeConfig()); }},
      {"configs/drbd_mirror_config.dcnf", kMirror, [](ConfigManager& m) { return RenderList(m.GetDrbdMirrorConfig()); }},
  };
  return files;
}

class HandWrittenFiles : public ConfigManagerFixture {
 protected:
  void Write(const std::string& file, const std::string& text) {
    ASSERT_TRUE(FileManager::SaveFile(dir.File(file), text));
  }
  std::string Read(const std::string& file) { return FileManager::LoadFile(dir.File(file)); }

  // LoadAll's message; "" when it loaded.
  static std::string LoadAll(ConfigManager& store) { return tarrow_test::LoadAllRefusal(store); }
};

// An editor's final line feed (LF or CR LF) behind the last line of every
// file loads as the daemon's own file: the same records, no .bad file, no
// notice, and nothing is rewritten.
TEST_F(HandWrittenFiles, FinalLineFeedLoadsAsTheDaemonsOwnFile) {
  for (const char* end : {"", "\n", "\r\n"}) {
    SCOPED_TRACE(std::string("ending ") + (*end == '\0' ? "none" : *end == '\n' ? "LF" : "CR LF"));
    std::vector<File> files = DaemonFiles();
    for (const File& file : files) Write(file.name, file.text + end);
    ConfigManager store;
    ASSERT_EQ("", LoadAll(store));
    EXPECT_TRUE(store.TakeNotices().empty());
    for (const File& file : files) {
      SCOPED_TRACE(file.name);
      EXPECT_EQ(file.text, file.render(store));
      EXPECT_EQ(file.text + end, Read(file.name)) << "the file was rewritten";
      EXPECT_FALSE(Exists(file.name + ".bad"));
    }
    EXPECT_EQ("quorum-1", store.GetGC()->GetQuorumDiskId());
    EXPECT_EQ("/usr/bin/notify", store.GetCustomAlarmConfig()->GetProgram());
  }
}

// A typo refuses the file: LoadAll names the file, the line and its text,
// and the file stays as it was (no .bad, no defaults written over it).
TEST_F(HandWrittenFiles, TyposRefuseTheFileNamingLineAndText) {
  const std::string bad = "行的值“";
  struct Case {
    const char* what;
    const char* file;
    std::string text;
    std::string reason;
  };
  const Case cases[] = {
      // Structure: the record, its first line and the line it lacks.
      {"a second final line feed", "configs/ip_config.cfg", Resource(1) + "\n\n",
       std::string("第2条记录（第19行起）缺少第20行：") + kCut},
      {"a link cut short", "configs/hb.cfg", "15538\n3\n2000\n4000\n0\n192.0.2.1\n80\n1\n1\n0\npeer\n127.0",
       std::string("第2条记录（第8行起）缺少第13行：") + kCut},
      {"a tree cut short", "configs/resource_tree_config.cfg", Tree("1", "") + "\n" + Join({"2", "web2", "true"}),
       std::string("第2条记录（第10行起）缺少第13行：") + kCut},
      // Flags are "true" or "false".
      {"tree flag ture", "configs/resource_tree_config.cfg", Join({"1", "web", "ture", "true", "false", "true", "g", "0", ""}),
       "第3行的开关值“ture”应为“true”或“false”！"},
      {"tree flag 1", "configs/resource_tree_config.cfg", Join({"1", "web", "true", "true", "1", "true", "g", "0", ""}),
       "第5行的开关值“1”应为“true”或“false”！"},
      {"global flag True", "configs/global_config.cfg",
       Join({"18562", "80", "d", "d", "d", "True", "10000", "15000", "0", "", ""}), "第6行的开关值“True”应为“true”或“false”！"},
      // A tree's relation is whole and names a record of its kind.
      {"relation without its separators", "configs/resource_tree_config.cfg", Tree("1", "1N3N0"),
       "第9行的资源关系“1N3N0”格式不正确，应为“类型N配置编号N树内编号|依赖的树内编号,…”！"},
      {"relation with a number too few", "configs/resource_tree_config.cfg", Tree("1", "1N3|"),
       "第9行的资源关系“1N3|”格式不正确，应为“类型N配置编号N树内编号|依赖的树内编号,…”！"},
      {"empty relation between two", "configs/resource_tree_config.cfg", Tree("1", "1N3N0|MM1N3N1|"),
       "第9行的资源关系“”格式不正确，应为“类型N配置编号N树内编号|依赖的树内编号,…”！"},
      {"relation naming no record", "configs/resource_tree_config.cfg", Tree("1", "1N9N0|"),
       "第1条记录（第1行起）第9行的资源关系“1N9N0|”所指的资源不存在：configs/ip_config.cfg 中没有编号为9的记录！"},
      {"second tree naming no record", "configs/resource_tree_config.cfg", Tree("1", "") + "\n" + Tree("2", "4N1N0|"),
       "第2条记录（第10行起）第18行的资源关系“4N1N0|”所指的资源不存在：configs/program_config.cfg 中没有编号为1的记录！"},
      {"relation of no kind", "configs/resource_tree_config.cfg", Tree("1", "7N1N0|"),
       "第1条记录（第1行起）第9行的资源关系“7N1N0|”的资源类型7不存在！"},
      // A mirror's host line holds seven fields.
      {"host line of six fields", "configs/drbd_mirror_config.dcnf",
       Join({"C", "10", "s", "0", "r0", "1", "0", "0", "a|b|c|1|0|m", "a|b|c|1|0|m|0"}),
       "第9行的主机设置“a|b|c|1|0|m”应有7个以“|”分隔的字段！"},
      {"host line of eight fields", "configs/drbd_mirror_config.dcnf",
       Join({"C", "10", "s", "0", "r0", "1", "0", "0", "a|b|c|1|0|m|0", "a|b|c|1|0|m|0|x"}),
       "第10行的主机设置“a|b|c|1|0|m|0|x”应有7个以“|”分隔的字段！"},
      // The console's checks of the resource records.
      {"check interval 50", "configs/ip_config.cfg",
       Join(Concat({"3", "web", "50", "3", "2", "7", "5000", "6000", "0", "", "", "0", "60000", "1"},
                   {"192.0.2.10", "255.255.255.0", "eth0", ""})),
       "第1条记录（第1行起）第3" + bad + "50”不可用：检测间隔不能小于100MS！"},
      {"second record tries 0", "configs/program_config.cfg",
       Resource(4) + "\n" + Join(Concat({"4", "app", "1000", "3", "0", "7", "5000", "6000", "0", "", "", "0", "60000", "1"},
                                        {"0|0", "/usr/bin/app", ""})),
       "第2条记录（第18行起）第22" + bad + "0”不可用：最大尝试次数不能小于1次！"},
      {"empty name", "configs/service_config.cfg",
       Join(Concat({"3", "", "1000", "3", "2", "7", "5000", "6000", "0", "", "", "0", "60000", "1"}, {"httpd"})),
       "第1条记录（第1行起）第2" + bad + "”不可用：资源名称不能为空！"},
      {"custom test without its program", "configs/custom_config.cfg",
       Join(Concat({"3", "c", "1000", "3", "2", "7", "5000", "6000", "1", "", "", "500", "60000", "1"},
                   {"/opt/start", "", "/opt/stop", "", "0"})),
       "第1条记录（第1行起）第10" + bad + "”不可用：自定义测试程序路径为空！"},
      {"failure reset 99", "configs/drbd_res_config.cfg",
       Join(Concat({"3", "d", "1000", "3", "2", "7", "5000", "6000", "0", "", "", "0", "99", "1"}, {"r0", "/mnt/r0"})),
       "第1条记录（第1行起）第13" + bad + "99”不可用：重置失败错误时间不能小于100MS！"},
      {"alias of 16 bytes", "configs/alias_config.cfg", Join(Concat(Common("3"), {"node-aaaaaaaaaaa", "x", "4"})),
       "第1条记录（第1行起）第15" + bad + "node-aaaaaaaaaaa”不可用：计算机别名长度必须在15位以内！"},
      {"alias with a blank", "configs/alias_config.cfg", Join(Concat(Common("3"), {"node a", "x", "4"})),
       "第1条记录（第1行起）第15" + bad + "node a”不可用：计算机别名不能包含引号、花括号、分号、竖线或空白字符！"},
      {"lock method 3", "configs/disk_volume_config.cfg",
       Join(Concat(Common("3"), {"0123456789abcdef0123456789abcdef", "", "", "3", "/mnt/data"})),
       "第1条记录（第1行起）第18" + bad + "3”不可用：指定了错误的LockMethod！"},
      {"no mount point", "configs/disk_volume_config.cfg",
       Join(Concat(Common("3"), {"0123456789abcdef0123456789abcdef", "", "", "0", ""})),
       "第1条记录（第1行起）第19" + bad + "”不可用：盘符挂载预设点不能为空，否则卷将无法被访问到。"},
      // The custom alarm program: two lines.
      {"custom alarm without its parameter line", "configs/custom_alarm.cfg", "/usr/bin/notify",
       "第2行缺失：自定义告警配置应有两行（程序路径、参数）！"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ConfigManager store;  // nothing loaded yet
    Write(c.file, c.text);
    EXPECT_EQ(std::string("配置文件 ") + c.file + " 无法加载：" + c.reason, LoadAll(store));
    EXPECT_EQ(c.text, Read(c.file)) << "the refused file was changed";
    EXPECT_FALSE(Exists(std::string(c.file) + ".bad"));
    EXPECT_TRUE(store.TakeNotices().empty());
    ASSERT_EQ(0, ::unlink(dir.File(c.file).c_str()));
  }
}

// The disk volume's checks at load never run its SCSI-3 test (which
// registers on the disk and clears its reservations).
TEST_F(HandWrittenFiles, DiskVolumeLoadRunsNoSupportTest) {
  std::atomic<int> probes{0};
  Scsi3SupportProbe::Set([&](const std::string&) {
    ++probes;
    return true;
  });
  for (const char* method : {"1", "2"}) {
    const std::string text = Join(Concat(Common("3"), {"0123456789abcdef0123456789abcdef", "", "", method, "/mnt/data"}));
    Write("configs/disk_volume_config.cfg", text);
    ConfigManager store;
    EXPECT_EQ("", LoadAll(store));
    EXPECT_EQ(text, RenderList(store.GetDiskVolumeConfig()));
  }
  Scsi3SupportProbe::Set(nullptr);
  EXPECT_EQ(0, probes.load());
}

// Every record kind at the edges of its fields' types goes through the
// daemon's own save and loads again, strictly, to the same record; the
// DRBD mirror's fields written with the other sign than read included.
TEST_F(HandWrittenFiles, EveryKindRoundTripsThroughTheDaemonsSaveAtItsEdges) {
  const std::string i32min = "-2147483648", i32max = "2147483647", u32max = "4294967295";
  const std::string i16min = "-32768", i16max = "32767";
  // The common lines with every number at the low or the high end of its type.
  auto common = [&](const std::string& id, bool low) {
    const std::string i32 = low ? i32min : i32max, i16 = low ? i16min : i16max, u32 = low ? "0" : u32max;
    return Lines{id, "n", i32, i32, i32, i32, i32, i32, i16, "p", "a", i32, u32, i16};
  };
  struct Case {
    const char* what;
    const char* file;
    std::string text;      // as written into the file
    std::string saved;     // what the daemon's save writes; "" for text
    std::function<void(ConfigManager&)> change;  // before the save; may be empty
    std::function<void(ConfigManager&)> save;
    std::function<std::string(ConfigManager&)> render;
  };
  auto saveAndRender = [](auto get, auto save) {
    return std::make_pair(std::function<void(ConfigManager&)>(save), std::function<std::string(ConfigManager&)>(
                                                                         [get](ConfigManager& m) { return RenderList(get(m)); }));
  };
  auto ip = saveAndRender([](ConfigManager& m) { return m.GetIPConfig(); }, [](ConfigManager& m) { m.SaveIPConfig(); });
  auto program =
      saveAndRender([](ConfigManager& m) { return m.GetProgramConfig(); }, [](ConfigManager& m) { m.SaveProgramConfig(); });
  auto service =
      saveAndRender([](ConfigManager& m) { return m.GetServiceConfig(); }, [](ConfigManager& m) { m.SaveServiceConfig(); });
  auto custom =
      saveAndRender([](ConfigManager& m) { return m.GetCustomConfig(); }, [](ConfigManager& m) { m.SaveCustomConfig(); });
  auto disk = saveAndRender([](ConfigManager& m) { return m.GetDiskVolumeConfig(); },
                            [](ConfigManager& m) { m.SaveDiskVolumeConfig(); });
  auto share = saveAndRender([](ConfigManager& m) { return m.GetFileShareConfig(); },
                             [](ConfigManager& m) { m.SaveFileShareConfig(); });
  auto drbd =
      saveAndRender([](ConfigManager& m) { return m.GetDrbdResConfig(); }, [](ConfigManager& m) { m.SaveDrbdResConfig(); });
  auto alias =
      saveAndRender([](ConfigManager& m) { return m.GetAliasConfig(); }, [](ConfigManager& m) { m.SaveAliasResConfig(); });
  auto tree = saveAndRender([](ConfigManager& m) { return m.GetResourceTreeConfig(); },
                            [](ConfigManager& m) { m.SaveResourceTreeConfig(); });
  auto mirror = saveAndRender([](ConfigManager& m) { return m.GetDrbdMirrorConfig(); },
                              [](ConfigManager& m) { m.SaveDrbdMirrorConfig(); });
  std::function<void(ConfigManager&)> saveHb = [](ConfigManager& m) { m.SaveHeartBeatConfig(); };
  std::function<std::string(ConfigManager&)> renderHb = [](ConfigManager& m) {
    return m.GetHeartBeatGlobalConfig()->ToString() + "\n" + RenderList(m.GetHeartBeatLinkConfig());
  };
  std::function<void(ConfigManager&)> saveAlarm = [](ConfigManager& m) { m.SaveAlarmConfig(); };
  std::function<std::string(ConfigManager&)> renderAlarm = [](ConfigManager& m) {
    return m.GetSendEmailAlarmConfig()->ToString() + "\n" + RenderList(m.GetAlarmExecConfig());
  };
  auto setHost = [](int16_t mode, int64_t index) {
    return std::function<void(ConfigManager&)>([mode, index](ConfigManager& m) {
      DrbdMirrorConfig* record = (*m.GetDrbdMirrorConfig())[0];
      __DrbdHostProperty host = record->GetHostA();
      host.metaDiskMode = mode;
      host.metaDiskIndex = index;
      record->SetHostA(host);
    });
  };
  auto mirrorWith = [](const std::string& policy, const std::string& hostA) {
    return Join({"C", "-2147483648", "s", "2147483647", "r0", policy, "4294967295", "18446744073709551615", hostA,
                 "b|d|c|-2147483648|0||0"});
  };
  std::string alarmLow = Join({"", "0", "", "", "", "", ""}), alarmHigh = Join({"s", "65535", "u", "p", "f", "n", "r|q"});
  for (int kind = 0; kind <= 16; ++kind) {
    alarmLow += "\n" + (kind == 0 ? i32min : std::to_string(kind)) + "\n" + i32min + "|" + i32max;
    alarmHigh += "\n" + (kind == 16 ? i32max : std::to_string(kind)) + "\n";
  }
  const Case cases[] = {
      {"address, low", "configs/ip_config.cfg", Join(Concat(common(i32min, true), {"a", "m", "i", ""})), "", {}, ip.first, ip.second},
      {"address, high", "configs/ip_config.cfg", Join(Concat(common(i32max, false), {"a", "m", "i", "r|s"})), "", {}, ip.first, ip.second},
      {"program", "configs/program_config.cfg",
       Join(Concat(common("0", true), {"4294967295|4294967295", "p", "a"})) + "\n" +
           Join(Concat(common("1", false), {"0|0", "", ""})),
       "", {}, program.first, program.second},
      {"service", "configs/service_config.cfg", Join(Concat(common("0", true), {"s"})), "", {}, service.first, service.second},
      {"custom", "configs/custom_config.cfg",
       Join(Concat(common("0", true), {"a", "b", "c", "d", i32min})) + "\n" +
           Join(Concat(common("1", false), {"", "", "", "", i32max})),
       "", {}, custom.first, custom.second},
      {"disk volume", "configs/disk_volume_config.cfg",
       Join(Concat(common("0", true), {"d", "s", "t", "0", ""})) + "\n" +
           Join(Concat(common("1", false), {"d", "", "", u32max, "/a|/b"})),
       "", {}, disk.first, disk.second},
      {"file share", "configs/file_share_config.cfg", Join(Concat(common("0", true), {"a", "b", "u|v"})), "", {}, share.first, share.second},
      {"DRBD resource", "configs/drbd_res_config.cfg", Join(Concat(common("0", true), {"r", "/m"})), "", {}, drbd.first, drbd.second},
      {"alias", "configs/alias_config.cfg",
       Join(Concat(common("0", true), {"a", "b", i32min})) + "\n" +
           Join(Concat(common("1", false), {"", "", i32max})),
       "", {}, alias.first, alias.second},
      {"trees", "configs/resource_tree_config.cfg",
       Join({"0", "t", "false", "false", "false", "false", "g", "0", "0N0N0|"}) + "\n" +
           Join({u32max, "u", "true", "true", "true", "true", "h", u32max,
                 u32max + "N" + u32max + "N" + u32max + "|0," + u32max + "M1N2N3|"}),
       "", {}, tree.first, tree.second},
      {"heartbeat, low", "configs/hb.cfg",
       Join({"1", "1", "100", "100", "0", "", "1", i32min, i32min, i16min, "", "", "", "", ""}), "", {}, saveHb, renderHb},
      {"heartbeat, high", "configs/hb.cfg",
       Join({"65535", "1000", "60000", "300000", "1", "a|b", "65535", i32max, i32max, i16max, "n", "a", "s", "k", "l"}),
       "", {}, saveHb, renderHb},
      {"alarms, low", "configs/alarm.cfg", alarmLow, "", {}, saveAlarm, renderAlarm},
      {"alarms, high", "configs/alarm.cfg", alarmHigh, "", {}, saveAlarm, renderAlarm},
      // The mirror: the policy is read unsigned and written signed, the
      // host's mode read unsigned and written signed, its index read
      // signed and written unsigned.
      {"mirror, low", "configs/drbd_mirror_config.dcnf", mirrorWith("0", "a|v|c|2147483647|0||0"), "", {}, mirror.first, mirror.second},
      {"mirror, policy 65535", "configs/drbd_mirror_config.dcnf", mirrorWith("65535", "a|v|c|1|0||0"),
       mirrorWith("-1", "a|v|c|1|0||0"), {}, mirror.first, mirror.second},
      {"mirror, policy 32768", "configs/drbd_mirror_config.dcnf", mirrorWith("32768", "a|v|c|1|0||0"),
       mirrorWith("-32768", "a|v|c|1|0||0"), {}, mirror.first, mirror.second},
      {"mirror, mode 65535 and index -1", "configs/drbd_mirror_config.dcnf", mirrorWith("1", "a|v|c|1|65535|m|-1"),
       mirrorWith("1", "a|v|c|1|-1|m|18446744073709551615"), {}, mirror.first, mirror.second},
      {"mirror, index of 64 bits", "configs/drbd_mirror_config.dcnf", mirrorWith("1", "a|v|c|1|1|m|9223372036854775808"),
       "", {}, mirror.first, mirror.second},
      {"mirror, mode and index set at their lows", "configs/drbd_mirror_config.dcnf", mirrorWith("1", "a|v|c|1|0|m|0"),
       mirrorWith("1", "a|v|c|1|-32768|m|9223372036854775808"), setHost(INT16_MIN, INT64_MIN), mirror.first, mirror.second},
      {"mirror, mode and index set at their highs", "configs/drbd_mirror_config.dcnf", mirrorWith("1", "a|v|c|1|0|m|0"),
       mirrorWith("1", "a|v|c|1|32767|m|9223372036854775807"), setHost(INT16_MAX, INT64_MAX), mirror.first, mirror.second},
      {"mirror, policy set at its high", "configs/drbd_mirror_config.dcnf", mirrorWith("1", "a|v|c|1|0|m|0"),
       mirrorWith("-1", "a|v|c|1|0|m|0"),
       [](ConfigManager& m) { (*m.GetDrbdMirrorConfig())[0]->SetSplitBrainPolicy(UINT16_MAX); }, mirror.first, mirror.second},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Write(c.file, c.text);
    ConfigManager first;
    std::string loaded;
    try {
      loaded = c.render(first);
    } catch (Exception* e) {
      ADD_FAILURE() << "the file did not load: " << e->message;
      delete e;
      continue;
    }
    if (!c.change) {
      EXPECT_EQ(c.saved.empty() ? c.text : c.saved, loaded);
    }
    if (c.change) c.change(first);
    const std::string before = c.render(first);
    c.save(first);
    const std::string saved = Read(c.file);
    EXPECT_EQ(c.saved.empty() ? c.text : c.saved, saved);
    ConfigManager again;
    try {
      EXPECT_EQ(before, c.render(again)) << "the saved file reads back to other values";
    } catch (Exception* e) {
      ADD_FAILURE() << "the daemon's own file does not load again: " << e->message;
      delete e;
    }
    ASSERT_EQ(0, ::unlink(dir.File(c.file).c_str()));
  }
  // The custom alarm program and the global settings, written by their saves.
  CustomAlarmConfig* alarmProgram = manager.GetCustomAlarmConfig();
  alarmProgram->SetProgram("/usr/bin/notify");
  manager.SaveCustomAlarmConfig();
  GlobalConfig* global = manager.GetGC();
  global->SetConsolePort(65535);
  global->SetNetTestPort(0);
  global->SetFlag(false);
  global->SetStartDelay(UINT32_MAX);
  global->SetTakeoverWait(UINT32_MAX);
  global->SetStopFailAction(2);
  manager.SaveCrtGC();
  ConfigManager again;
  ASSERT_EQ("", LoadAll(again));
  EXPECT_EQ(alarmProgram->ToString(), again.GetCustomAlarmConfig()->ToString());
  EXPECT_EQ(global->ToString(), again.GetGC()->ToString());
  EXPECT_FALSE(again.GetGC()->IsFromDefaults());
}

}  // namespace
