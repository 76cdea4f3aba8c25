// The registry file: where it is, its text, damage, what may stand in its
// place, its size, and changes made by several threads and processes at once.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "standin_hooks.h"
#include "tests/platform/registry/registry_writer/start_writer.h"
#include "tests/support/class_key_name.h"
#include "tests/support/program_run.h"
#include "tests/support/registry_fixture.h"
#include "tests/support/test_module/test_module_ids.h"
#include "tests/support/test_thread.h"

namespace {

TEST_F(RegistryFixture, TheFileAndItsFolderAppearWithTheFirstChange) {
  const std::string path = Folder() + "/not/yet/registry";
  UseRegistry(path);
  HKEY key = nullptr;
  char name[8];
  DWORD size = sizeof(name);
  EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "Anything", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegEnumKeyExA(HKEY_CLASSES_ROOT, 0, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  EXPECT_FALSE(std::filesystem::exists(Folder() + "/not"));

  ASSERT_EQ(RegSetValueA(HKEY_CLASSES_ROOT, "First", REG_SZ, "one", 0), ERROR_SUCCESS);
  EXPECT_EQ(ReadFile(path), "vellora-registry 1\nnext-id 2\nkey 1 \"First\"\n  value \"\" sz \"one\"\nend\n");
}

// The documented example, written by hand, is read as written; the next
// change writes the file back in the same form.
TEST_F(RegistryFixture, AHandWrittenFileIsReadAndWrittenBackInTheSameForm) {
  const std::string written =
      "vellora-registry 1\n"
      "next-id 9\n"
      "value \"RootValue\" dword 0x0000002a\n"
      "key 1 \"CLSID\"\n"
      "  key 2 \"{0DD7B044-4226-4740-87E0-BB92C13564AB}\"\n"
      "    value \"\" sz \"Vellora \\\"quoted\\\" \\\\ \\x09 tab\"\n"
      "    key 3 \"InprocServer32\"\n"
      "      value \"\" sz \"/usr/lib/libvellora.so\"\n"
      "      value \"ThreadingModel\" sz \"Both\"\n"
      "key 7 \"Other\"\n"
      "  value \"Blob\" binary 00ff10\n"
      "  value \"Empty\" binary -\n"
      "  value \"Odd\" type 7 6100620000\n"
      "end\n";
  WriteFile(RegistryPath(), written);
  EXPECT_EQ(Text(HKEY_CLASSES_ROOT, "CLSID\\{0DD7B044-4226-4740-87E0-BB92C13564AB}", ""),
            "Vellora \"quoted\" \\ \t tab");
  EXPECT_EQ(Text(HKEY_CLASSES_ROOT, "clsid\\{0dd7b044-4226-4740-87e0-bb92c13564ab}\\InprocServer32", ""),
            "/usr/lib/libvellora.so");
  EXPECT_EQ(Value(HKEY_CLASSES_ROOT, nullptr, "RootValue"),
            std::make_pair(DWORD{REG_DWORD}, std::vector<BYTE>{42, 0, 0, 0}));
  EXPECT_EQ(Value(HKEY_CLASSES_ROOT, "Other", "Odd"),
            std::make_pair(DWORD{REG_MULTI_SZ}, std::vector<BYTE>{'a', 0, 'b', 0, 0}));

  HKEY made = nullptr;
  ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, "Other\\New", &made), ERROR_SUCCESS);
  RegCloseKey(made);
  std::string expected = written;
  expected.replace(expected.find("next-id 9"), 9, "next-id 10");
  expected.insert(expected.find("end\n"), "  key 9 \"New\"\n");
  EXPECT_EQ(ReadFile(RegistryPath()), expected);
}

// Every call answers ERROR_BADDB, nothing crashes, and the file keeps its bytes.
void ExpectDamageReported(const std::string& path, const std::string& bytes, const std::string& label) {
  HKEY key = nullptr;
  char name[16];
  DWORD size = sizeof(name);
  const std::vector<std::pair<const char*, std::function<LSTATUS()>>> calls = {
      {"open", [&] { return RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID", 0, KEY_READ, &key); }},
      {"create", [&] { return RegCreateKeyA(HKEY_CLASSES_ROOT, "CLSID\\New", &key); }},
      {"enumerate",
       [&] { return RegEnumKeyExA(HKEY_CLASSES_ROOT, 0, name, &size, nullptr, nullptr, nullptr, nullptr); }},
      {"set", [&] { return RegSetValueA(HKEY_CLASSES_ROOT, "CLSID", REG_SZ, "x", 0); }},
      {"query", [&] { return RegQueryValueExA(HKEY_CLASSES_ROOT, "v", nullptr, nullptr, nullptr, nullptr); }},
      {"delete", [&] { return RegDeleteKeyA(HKEY_CLASSES_ROOT, "CLSID"); }},
  };
  for (const auto& [call, run] : calls) {
    size = sizeof(name);
    EXPECT_EQ(run(), ERROR_BADDB) << label << ": " << call;
  }
  EXPECT_EQ(RegistryFixture::ReadFile(path), bytes) << label;
}

TEST_F(RegistryFixture, ADamagedFileAnswersBadDbAndIsLeftAsItIs) {
  const std::string valid =
      "vellora-registry 1\nnext-id 3\nkey 1 \"CLSID\"\n  key 2 \"A\"\n    value \"v\" dword 0x00000001\nend\n";
  const std::vector<std::pair<std::string, std::string>> damaged = {
      {"garbage", std::string("\x7f"
                              "ELF\x02\x01\x01\0\0\0 binary garbage",
                              26)},
      {"text garbage", "hello\nworld\n"},
      {"other version", "vellora-registry 2\nnext-id 1\nend\n"},
      {"text after the end", valid + "key 3 \"Late\"\n"},
      {"carriage returns", "vellora-registry 1\r\nnext-id 1\r\nend\r\n"},
      {"unknown escape", "vellora-registry 1\nnext-id 2\nkey 1 \"a\\qb\"\nend\n"},
      {"same key twice", "vellora-registry 1\nnext-id 3\nkey 1 \"A\"\nkey 2 \"a\"\nend\n"},
      {"same id twice", "vellora-registry 1\nnext-id 3\nkey 1 \"A\"\nkey 1 \"B\"\nend\n"},
      {"id not below next-id", "vellora-registry 1\nnext-id 2\nkey 2 \"A\"\nend\n"},
      {"level skipped", "vellora-registry 1\nnext-id 3\nkey 1 \"A\"\n    key 2 \"B\"\nend\n"},
      {"value of a closed key",
       "vellora-registry 1\nnext-id 3\nkey 1 \"A\"\n  key 2 \"B\"\n  value \"v\" binary -\nend\n"},
      {"short dword", "vellora-registry 1\nnext-id 2\nkey 1 \"A\"\n  value \"v\" dword 0x001\nend\n"},
      {"odd hex", "vellora-registry 1\nnext-id 2\nkey 1 \"A\"\n  value \"v\" binary 0a1\nend\n"},
      {"backslash in a key name", "vellora-registry 1\nnext-id 2\nkey 1 \"A\\\\B\"\nend\n"},
      {"next-id past the ids' limit", "vellora-registry 1\nnext-id 18446744073709551614\nkey 1 \"A\"\nend\n"},
  };
  for (const auto& [label, bytes] : damaged) {
    WriteFile(RegistryPath(), bytes);
    ExpectDamageReported(RegistryPath(), bytes, label);
  }
  // Cut anywhere, even at a line's end, the file is known to be incomplete.
  for (size_t length = 0; length < valid.size(); ++length) {
    const std::string cut = valid.substr(0, length);
    WriteFile(RegistryPath(), cut);
    char name[16];
    DWORD size = sizeof(name);
    ASSERT_EQ(RegEnumKeyExA(HKEY_CLASSES_ROOT, 0, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_BADDB)
        << "cut at " << length;
  }
  WriteFile(RegistryPath(), valid.substr(0, valid.size() / 2));
  ExpectDamageReported(RegistryPath(), valid.substr(0, valid.size() / 2), "cut in half");
  WriteFile(RegistryPath(), valid);
  EXPECT_TRUE(KeyExists("CLSID\\A"));
}

TEST_F(RegistryFixture, TheEnvironmentChoosesTheFileAndAnOpenKeyStaysWithItsFile) {
  const std::string first = RegistryPath();
  const std::string second = Folder() + "/second";
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, "OnlyInFirst", &key), ERROR_SUCCESS);

  UseRegistry(second);
  EXPECT_FALSE(KeyExists("OnlyInFirst"));
  EXPECT_EQ(RegSetValueA(key, nullptr, REG_SZ, "still first", 0), ERROR_SUCCESS);
  EXPECT_FALSE(std::filesystem::exists(second));

  UseRegistry(first);
  EXPECT_EQ(Text(HKEY_CLASSES_ROOT, "OnlyInFirst", ""), "still first");
  RegCloseKey(key);
}

// Sets or clears an environment variable for the length of a scope.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const char* value) : name_(name) {
    if (const char* previous = getenv(name)) {
      previous_ = previous;
    }
    value != nullptr ? setenv(name, value, 1) : unsetenv(name);
  }
  ~ScopedEnvironment() { previous_ ? setenv(name_, previous_->c_str(), 1) : unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> previous_;
};

std::string CurrentRegistryPath() {
  char path[4096];
  const DWORD length = StandinRegistryFilePath(path, sizeof(path));
  return length < sizeof(path) ? std::string(path, length) : std::string();
}

TEST_F(RegistryFixture, WithoutVelloraRegistryTheFileIsTheUsersOwn) {
  struct Case {
    const char* registry;
    const char* dataHome;
    const char* home;
    std::string expected;
  };
  const std::string home = Folder() + "/home";
  const std::string data = Folder() + "/data";
  const std::vector<Case> cases = {
      {"/set/registry", data.c_str(), home.c_str(), "/set/registry"},
      {"", data.c_str(), home.c_str(), data + "/vellora/registry"},
      {nullptr, "relative/data", home.c_str(), home + "/.local/share/vellora/registry"},
      {nullptr, nullptr, home.c_str(), home + "/.local/share/vellora/registry"},
  };
  for (const Case& given : cases) {
    ScopedEnvironment registry("VELLORA_REGISTRY", given.registry);
    ScopedEnvironment dataHome("XDG_DATA_HOME", given.dataHome);
    ScopedEnvironment homeFolder("HOME", given.home);
    EXPECT_EQ(CurrentRegistryPath(), given.expected);
  }
  ScopedEnvironment registry("VELLORA_REGISTRY", nullptr);
  ScopedEnvironment dataHome("XDG_DATA_HOME", data.c_str());
  ASSERT_EQ(RegSetValueA(HKEY_CLASSES_ROOT, "Mine", REG_SZ, "here", 0), ERROR_SUCCESS);
  EXPECT_NE(ReadFile(data + "/vellora/registry").find("key 1 \"Mine\""), std::string::npos);
}

// Names the keys that churn leaves behind: the even ones.
void ExpectChurnResult(const std::string& prefix, int count) {
  HKEY parent = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "Concurrent", 0, KEY_READ, &parent), ERROR_SUCCESS);
  for (int at = 0; at < count; ++at) {
    const std::string name = prefix + "-" + std::to_string(at);
    const std::string server = name + "\\InprocServer32";
    if (at % 2 == 0) {
      EXPECT_EQ(RegistryFixture::Text(parent, name.c_str(), ""), name);
      EXPECT_EQ(RegistryFixture::Text(parent, server.c_str(), ""), name);
      EXPECT_EQ(RegistryFixture::Text(parent, server.c_str(), "ThreadingModel"), "Both");
    } else {
      HKEY gone = nullptr;
      EXPECT_EQ(RegOpenKeyExA(parent, name.c_str(), 0, KEY_READ, &gone), ERROR_FILE_NOT_FOUND) << name;
    }
  }
  RegCloseKey(parent);
}

TEST_F(RegistryFixture, ProcessesChangingTheRegistryTogetherLoseNothing) {
  constexpr int kCount = 30;
  ASSERT_EQ(RegSetValueA(HKEY_CLASSES_ROOT, "Before", REG_SZ, "kept", 0), ERROR_SUCCESS);
  const pid_t first = StartWriter({"churn", "first", std::to_string(kCount)});
  const pid_t second = StartWriter({"churn", "second", std::to_string(kCount)});
  EXPECT_EQ(WaitWriter(first), 0);
  EXPECT_EQ(WaitWriter(second), 0);
  ExpectChurnResult("first", kCount);
  ExpectChurnResult("second", kCount);
  EXPECT_EQ(Text(HKEY_CLASSES_ROOT, "Before", ""), "kept");
  HKEY parent = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "Concurrent", 0, KEY_READ, &parent), ERROR_SUCCESS);
  EXPECT_EQ(Subkeys(parent).size(), static_cast<size_t>(kCount));
  RegCloseKey(parent);
}

TEST_F(RegistryFixture, ThreadsChangingTheRegistryTogetherLoseNothing) {
  constexpr int kThreads = 4;
  constexpr int kKeys = 25;
  std::vector<std::unique_ptr<TestThread>> threads;
  for (int thread = 0; thread < kThreads; ++thread) {
    threads.push_back(std::make_unique<TestThread>([thread] {
      for (int at = 0; at < kKeys; ++at) {
        const std::string name = "Threads\\t" + std::to_string(thread) + "-" + std::to_string(at);
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, name.c_str(), &key), ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueA(key, nullptr, REG_SZ, name.c_str(), 0), ERROR_SUCCESS);
        ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);
        if (at % 2 == 1) {
          ASSERT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, name.c_str()), ERROR_SUCCESS);
        }
      }
    }));
  }
  threads.clear();  // joins them
  for (int thread = 0; thread < kThreads; ++thread) {
    for (int at = 0; at < kKeys; at += 2) {
      const std::string name = "Threads\\t" + std::to_string(thread) + "-" + std::to_string(at);
      EXPECT_EQ(Text(HKEY_CLASSES_ROOT, name.c_str(), ""), name);
    }
  }
  HKEY parent = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "Threads", 0, KEY_READ, &parent), ERROR_SUCCESS);
  EXPECT_EQ(Subkeys(parent).size(), static_cast<size_t>(kThreads * ((kKeys + 1) / 2)));
  RegCloseKey(parent);
}

// Key ids count up and never wrap: a file whose ids are used up takes no new
// key, refuses nothing else, and is left readable. (One that claims ids past
// the limit is damage: see above.)
TEST_F(RegistryFixture, KeyIdsNeverWrap) {
  WriteFile(RegistryPath(), "vellora-registry 1\nnext-id 9223372036854775807\nkey 1 \"A\"\nend\n");
  CreateKey("A\\Last");
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, "A\\Beyond", &key), ERROR_BADDB);
  EXPECT_EQ(RegSetValueA(HKEY_CLASSES_ROOT, "B\\C", REG_SZ, "needs two keys", 0), ERROR_BADDB);
  EXPECT_EQ(RegSetValueA(HKEY_CLASSES_ROOT, "A", REG_SZ, "still changes", 0), ERROR_SUCCESS);
  EXPECT_EQ(ReadFile(RegistryPath()),
            "vellora-registry 1\nnext-id 9223372036854775808\nkey 1 \"A\"\n  value \"\" sz \"still changes\"\n"
            "  key 9223372036854775807 \"Last\"\nend\n");
  EXPECT_TRUE(KeyExists("A\\Last"));
  EXPECT_FALSE(KeyExists("A\\Beyond"));
  EXPECT_FALSE(KeyExists("B"));
}

// Every change is read back before it replaces the file. One whose file
// would not read back (here, one larger than a registry file may be) fails
// and leaves the file as it was, so that no later call finds it damaged.
TEST_F(RegistryFixture, AChangeWhoseFileWouldNotReadBackIsRefused) {
  ASSERT_EQ(RegSetValueA(HKEY_CLASSES_ROOT, "Kept", REG_SZ, "before", 0), ERROR_SUCCESS);
  const std::string before = ReadFile(RegistryPath());
  const std::vector<BYTE> huge(8 * 1024 * 1024 + 1, 0xAB);  // written as hex: just over 16 MB
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "Kept", 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  constexpr LSTATUS kRegistryIoFailed = 1016;
  EXPECT_EQ(RegSetValueExA(key, "Huge", 0, REG_BINARY, huge.data(), static_cast<DWORD>(huge.size())),
            kRegistryIoFailed);
  RegCloseKey(key);
  EXPECT_EQ(ReadFile(RegistryPath()), before);
  EXPECT_EQ(Text(HKEY_CLASSES_ROOT, "Kept", ""), "before");
}

// regsvr, stopped after `seconds` (exit status 124): a call that blocks is a
// failure of its own, not a test that never ends.
ProgramRun Regsvr(const std::string& arguments, long seconds = 20) {
  return RunProgram("timeout " + std::to_string(seconds) + " " + REGSVR_PATH, arguments);
}

// Only a regular file is a registry. A FIFO, a device or a folder in its
// place is refused with a reason, at once (a FIFO is never opened to wait
// for a writer, a device never read without end), by the calls and by
// regsvr; a file larger than any registry file is damage, refused unread.
TEST_F(RegistryFixture, OnlyARegularFileOfBoundedSizeIsARegistry) {
  constexpr LSTATUS kNotRegistryFile = 1017;
  const std::string fifo = Folder() + "/fifo";
  const std::string folder = Folder() + "/folder";
  const std::string large = Folder() + "/large";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  WriteFile(large, "vellora-registry 1\nnext-id 1\nend\n");
  ASSERT_EQ(truncate(large.c_str(), 16 * 1024 * 1024 + 1), 0);  // sparse: nothing to read but zeros

  struct Case {
    std::string path;
    LSTATUS status;
    std::string name;
    bool changeable;  // a change may be tried: its lock file lands beside it in the test's folder
  };
  const std::vector<Case> cases = {
      {fifo, kNotRegistryFile, "ERROR_NOT_REGISTRY_FILE", true},
      {folder, kNotRegistryFile, "ERROR_NOT_REGISTRY_FILE", true},
      {"/dev/zero", kNotRegistryFile, "ERROR_NOT_REGISTRY_FILE", false},
      {large, ERROR_BADDB, "ERROR_BADDB", true},
  };
  const std::string probe = RealPath(REGISTRY_PROBE_PATH);
  for (const Case& given : cases) {
    UseRegistry(given.path);
    const ProgramRun listing = Regsvr("--list");
    EXPECT_EQ(listing.exitStatus, 5) << given.path << ":\n" << listing.output;
    EXPECT_NE(listing.output.find("cannot read the registry " + given.path + ": error " + std::to_string(given.status) +
                                  " " + given.name),
              std::string::npos)
        << given.path << ":\n"
        << listing.output;
    if (given.changeable) {
      const ProgramRun registration = Regsvr(probe);
      EXPECT_EQ(registration.exitStatus, 5) << given.path << ":\n" << registration.output;
      EXPECT_NE(registration.output.find("HRESULT_FROM_WIN32(" + given.name + ")"), std::string::npos)
          << given.path << ":\n"
          << registration.output;
    }
    if (listing.exitStatus != 5) {
      continue;  // this process would block as regsvr did
    }
    HKEY key = nullptr;
    char name[16];
    DWORD size = sizeof(name);
    EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "Any", 0, KEY_READ, &key), given.status) << given.path;
    EXPECT_EQ(RegEnumKeyExA(HKEY_CLASSES_ROOT, 0, name, &size, nullptr, nullptr, nullptr, nullptr), given.status)
        << given.path;
    if (given.changeable) {
      EXPECT_EQ(RegSetValueA(HKEY_CLASSES_ROOT, "Any", REG_SZ, "x", 0), given.status) << given.path;
    }
  }
  struct stat info;
  ASSERT_EQ(stat(fifo.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode)) << "the FIFO stays a FIFO";
  EXPECT_EQ(std::filesystem::file_size(large), 16u * 1024 * 1024 + 1);
}

// The registry reuses what it parsed while the file is unchanged; a file
// rewritten in place at once, to the same size (so with the same inode, and
// with the same times on a file system whose clock ticks more slowly than
// this loop runs), is still read anew every time.
TEST_F(RegistryFixture, ARewriteOfTheSameSizeAtOnceIsSeen) {
  for (int round = 0; round < 200; ++round) {
    const std::string value = round % 2 == 0 ? "even" : "odd!";
    WriteFile(RegistryPath(), "vellora-registry 1\nnext-id 2\nkey 1 \"Key\"\n  value \"\" sz \"" + value + "\"\nend\n");
    ASSERT_EQ(Text(HKEY_CLASSES_ROOT, "Key", ""), value) << "round " << round;
  }
}

// A time limit that a loop checks as it goes, so that work whose cost grows
// with the square of its size fails within the limit instead of running for
// hours.
class Deadline {
 public:
  explicit Deadline(std::chrono::seconds limit) : end_(std::chrono::steady_clock::now() + limit) {}
  bool Passed() const { return std::chrono::steady_clock::now() > end_; }
  long SecondsLeft() const {
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(end_ - std::chrono::steady_clock::now());
    return std::max(1L, static_cast<long>(left.count()));
  }

 private:
  std::chrono::steady_clock::time_point end_;
};

// What 100,000 values may take: seconds are needed, a fraction of this. The
// sanitizers slow every call down several times over.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::chrono::seconds kManyValuesBudget(120);
#else
constexpr std::chrono::seconds kManyValuesBudget(30);
#endif

std::string ManyValuesFile(int count) {
  std::string text = "vellora-registry 1\nnext-id 2\nkey 1 \"Many\"\n";
  char line[64];
  for (int at = 0; at < count; ++at) {
    std::snprintf(line, sizeof(line), "  value \"v%d\" dword 0x%08x\n", at, static_cast<unsigned>(at));
    text += line;
  }
  return text + "end\n";
}

// 100,000 values under one key (3.5 MB), each read by name here, a module
// registered by regsvr, and the whole listed by regsvr: each call costs time
// in proportion to the file's size at most, so all of it finishes in seconds.
// With a cost that grows with the square of the values (a search of the
// key's values for each one parsed or read, a parse for each call), the
// budget runs out long before.
TEST_F(RegistryFixture, AHundredThousandValuesAreReadRegisteredAndListedInSeconds) {
  constexpr int kValues = 100000;
  WriteFile(RegistryPath(), ManyValuesFile(kValues));
  const Deadline deadline(kManyValuesBudget);
  HKEY many = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "Many", 0, KEY_READ, &many), ERROR_SUCCESS);
  for (int at = 0; at < kValues; ++at) {
    const std::string name = "v" + std::to_string(at);
    DWORD type = REG_NONE;
    DWORD value = 0;
    DWORD size = sizeof(value);
    ASSERT_EQ(RegQueryValueExA(many, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size),
              ERROR_SUCCESS);
    ASSERT_EQ(value, static_cast<DWORD>(at));
    ASSERT_FALSE(deadline.Passed()) << "read by name up to " << name;
  }
  RegCloseKey(many);

  const std::string probe = RealPath(REGISTRY_PROBE_PATH);
  const ProgramRun registration = Regsvr(probe, deadline.SecondsLeft());
  ASSERT_EQ(registration.exitStatus, 0) << "124: out of time\n" << registration.output;
  const ProgramRun listing = Regsvr("--list", deadline.SecondsLeft());
  ASSERT_EQ(listing.exitStatus, 0) << "124: out of time";
  EXPECT_EQ(std::count(listing.output.begin(), listing.output.end(), '\n'), kValues + 5)
      << "the file's name, the root, Many, its values, RegistryProbe and its value";
  EXPECT_NE(listing.output.find("  Many\n    v0  REG_DWORD  0x00000000 (0)\n"), std::string::npos);
  EXPECT_NE(listing.output.find("    v99999  REG_DWORD  0x0001869f (99999)\n  RegistryProbe\n"), std::string::npos);
  EXPECT_EQ(Text(HKEY_CLASSES_ROOT, "RegistryProbe", ""), probe) << "another process's change, seen here";
  EXPECT_FALSE(deadline.Passed());
}

// Six processes register one module (its server keys and its filter data)
// thirty times each, all at once: every registration succeeds, as each change
// of the file, the filter mapper's included, is one transaction; none of them
// removes what another wrote, and the module ends up registered whole.
TEST_F(RegistryFixture, ProcessesRegisteringOneModuleAtOnceAllSucceed) {
  constexpr int kProcesses = 6;
  constexpr int kEach = 30;
  const std::string module = RealPath(TEST_MODULE_PATH);
  std::vector<pid_t> writers;
  for (int at = 0; at < kProcesses; ++at) {
    writers.push_back(StartWriter({"register", module, std::to_string(kEach)}));
  }
  for (pid_t writer : writers) {
    EXPECT_EQ(WaitWriter(writer), 0);
  }
  const std::string classKey = ClassKeyName(CLSID_TestObject);
  EXPECT_EQ(Text(HKEY_CLASSES_ROOT, (classKey + "\\InprocServer32").c_str(), ""), module);
  const std::string instance =
      ClassKeyName(CLSID_LegacyAmFilterCategory) + "\\Instance\\" + classKey.substr(classKey.find('{'));
  EXPECT_EQ(Text(HKEY_CLASSES_ROOT, instance.c_str(), "FriendlyName"), "Test Object");
  EXPECT_TRUE(KeyExists(instance + "\\Pins"));
}

}  // namespace
