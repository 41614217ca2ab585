// Tavix.dll as a Windows application meets it: loaded with LoadLibrary, its
// exports resolved by name and by ordinal, and driven end to end against
// tavix-sim on COM ports that Wine maps to the simulator's pseudo-terminals.
//
//   tavix_wine_tests exports
//   tavix_wine_tests device --port N [simulator options]
//   tavix_wine_tests unpadded --port N [simulator options]
//   tavix_wine_tests refuse --port N
//   tavix_wine_tests silent --port N
//   tavix_wine_tests search --id ID --expect N
//   tavix_wine_tests describe --port N --empty M
//   tavix_wine_tests paths --port N --silent M [simulator options]
//   tavix_wine_tests list --expect N,M,...
//
// `device`, `unpadded` and `paths` take the simulator's own --id, --info,
// --ain,
// --ain-channels, --aout-channels and --di, so that one list of options sets
// up the simulator and tells this program what to expect. Findings go to
// standard error; standard output carries nothing but what Tavix_FCom
// writes, for the caller to compare. Exit status 0 when every check passed.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tavix.h"
#include "timing.h"

namespace {

// ---------------------------------------------------------------- checks

class Checks {
 public:
  // The name stays in force until the next call and prefixes the failures reported in between, so
  // a suite opens a group before the checks that belong to it.
  void Group(const std::string& name) {
    group_ = name;
    std::fprintf(stderr, "[ %s ]\n", name.c_str());
  }

  // A failure is counted and reported but does not end the run. The result is handed back so that
  // a caller can guard steps that depend on it, as with a handle that must be valid before it is
  // used. Output goes to standard error because standard output is compared by the caller.
  bool True(bool ok, const std::string& what, int line) {
    ++checks_;
    if (!ok) {
      ++failures_;
      std::fprintf(stderr, "  FAILED (line %d) %s: %s\n", line, group_.c_str(),
                   what.c_str());
    }
    return ok;
  }

  // Both sides arrive widened to 64 bits by CHECK_EQ, so an unsigned count and a signed result
  // compare by value: an int32_t of -1 stays -1 and does not equal a DWORD of 0xFFFFFFFF.
  bool Eq(std::int64_t got, std::int64_t want, const std::string& what,
          int line) {
    return True(got == want,
                what + ": got " + std::to_string(got) + ", want " +
                    std::to_string(want),
                line);
  }

  // A wait that must have lasted about `nominalMs`; the window is wide, as
  // Wine adds its own delays.
  bool Took(double ms, double lowMs, double highMs, const std::string& what,
            int line) {
    // Both limits are inclusive. The message cuts the times to whole milliseconds while the
    // comparison uses the full value, so 799.9 ms fails a limit of 800 and is reported as 799.
    return True(ms >= lowMs && ms <= highMs,
                what + ": took " + std::to_string(static_cast<int>(ms)) +
                    " ms, want " + std::to_string(static_cast<int>(lowMs)) +
                    " to " + std::to_string(static_cast<int>(highMs)),
                line);
  }

  // A skip counts neither as a check nor as a failure, so it shows in the output without changing
  // the exit status.
  void Skip(const std::string& what, const std::string& why) {
    std::fprintf(stderr, "  skipped: %s (%s)\n", what.c_str(), why.c_str());
  }

  int Finish() const {
    std::fprintf(stderr, "%d checks, %d failed\n", checks_, failures_);
    return failures_ == 0 ? 0 : 1;
  }

 private:
  std::string group_;
  int checks_ = 0;
  int failures_ = 0;
};

// Macros rather than functions, for the text of the expression and the line of the caller. The
// condition is evaluated once, so a call with side effects may stand in it, and the result can
// drive an if.
#define CHECK(c, cond) (c).True((cond), #cond, __LINE__)
#define CHECK_EQ(c, got, want)                                            \
  (c).Eq(static_cast<std::int64_t>(got), static_cast<std::int64_t>(want), \
         #got, __LINE__)

// Timing starts at construction, so an instance is declared directly before the call it measures.
// The steady clock keeps the measure independent of changes to the system time.
class Stopwatch {
 public:
  double Ms() const {
    return std::chrono::duration<double, std::milli>(
               std::chrono::steady_clock::now() - start_)
        .count();
  }

 private:
  std::chrono::steady_clock::time_point start_ =
      std::chrono::steady_clock::now();
};

// Wine's ntdll exports wine_get_version and the one of Windows does not. GetModuleHandleA adds no
// reference to the module, so there is nothing to release.
bool UnderWine() {
  const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr &&
         GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// ---------------------------------------------------------------- the DLL

using ComIniFn = TavixPort(TAVIX_CALL*)(int32_t, int32_t);
using CloseComFn = int32_t(TAVIX_CALL*)(TavixPort);
using FComFn = int32_t(TAVIX_CALL*)(int32_t, int32_t);
using InfoFn = int32_t(TAVIX_CALL*)(TavixPort, int32_t*, int32_t*);
using ADFn = int32_t(TAVIX_CALL*)(TavixPort, int32_t, int32_t, int32_t,
                                  int32_t);
using ADVFn = double(TAVIX_CALL*)(int32_t, int32_t);
using PortFn = int32_t(TAVIX_CALL*)(TavixPort);
using PortArgFn = int32_t(TAVIX_CALL*)(TavixPort, int32_t);
using PortArg2Fn = int32_t(TAVIX_CALL*)(TavixPort, int32_t, int32_t);
using PortArg3Fn = int32_t(TAVIX_CALL*)(TavixPort, int32_t, int32_t, int32_t);
using VersionFn = const char*(TAVIX_CALL*)();
using DescribeFn = int32_t(TAVIX_CALL*)(const char*, int32_t, char*, int32_t);
using PortPathFn = int32_t(TAVIX_CALL*)(int32_t, char*, int32_t);
using ComIniPathFn = TavixPort(TAVIX_CALL*)(const char*, int32_t);
using ListPortsFn = int32_t(TAVIX_CALL*)(char*, int32_t);

struct Export {
  const char* name;
  WORD ordinal;
};

// The ordinals are part of the interface for clients that import by number, and so are fixed.
// Exports() checks each entry both ways and expects the gaps, such as 5 to 9, to be empty up to
// 64. A new export therefore needs its entry here, or it is reported as unexpected.
constexpr Export kExports[] = {
    {"Tavix_ComIni", 1},
    {"Tavix_FCom", 2},
    {"Tavix_Info", 3},
    {"Tavix_CloseCom", 4},
    {"Tavix_AD", 10},
    {"Tavix_ADV", 11},
    {"Tavix_CAL", 12},
    {"Tavix_DA", 20},
    {"Tavix_DA_Data", 21},
    {"Tavix_DA_Update", 22},
    {"Tavix_RDA", 23},
    {"Tavix_DI", 30},
    {"Tavix_DO", 31},
    {"Tavix_RDO", 32},
    {"Tavix_EEP_RD", 40},
    {"Tavix_EEP_WR", 41},
    {"Tavix_PortPath", 42},
    {"Tavix_ComIniPath", 43},
    {"Tavix_ListPorts", 44},
    {"Tavix_Version", 45},
    {"Tavix_DescribeOpenFailure", 46},
    {"Tavix_ScanTargets", 47},
};

// Nothing checks F against the function behind the pointer: a wrong signature or calling
// convention shows only when it is called. A null stays null, which Complete() relies on.
template <class F>
F As(FARPROC p) {
  // Through the generic function pointer type, which GCC lets convert to
  // any other without a warning.
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(p));
}

// GetProcAddress takes an ordinal in the low word of its name argument with the higher bits zero.
// Widening the WORD through ULONG_PTR gives exactly that.
FARPROC ByOrdinal(HMODULE dll, WORD ordinal) {
  return GetProcAddress(
      dll, reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(ordinal)));
}

// Every function, resolved by name; the exports check compares each with
// its ordinal.
struct Api {
  // The pointers are good only while the DLL stays loaded, so they must be resolved again after a
  // FreeLibrary and a new load. Tavix_DescribeOpenFailure has no member here; Describe() looks it
  // up itself.
  ComIniFn ComIni;
  FComFn FCom;
  InfoFn Info;
  CloseComFn CloseCom;
  ADFn AD;
  ADVFn ADV;
  PortFn CAL;
  PortArg3Fn DA;
  PortArg3Fn DA_Data;
  PortFn DA_Update;
  PortArgFn RDA;
  PortFn DI;
  PortArgFn DO;
  PortFn RDO;
  PortArgFn EEP_RD;
  PortArg2Fn EEP_WR;
  VersionFn Version;
  PortPathFn PortPath;
  ComIniPathFn ComIniPath;
  ListPortsFn ListPorts;
};

// A name that is not found leaves a null member and reports nothing; the caller decides through
// Complete() whether to go on.
Api Resolve(HMODULE dll) {
  auto f = [dll](const char* name) { return GetProcAddress(dll, name); };
  // The struct has no initialisers, so a member added to it must also be assigned below, or
  // Complete() would read an indeterminate pointer.
  Api a;
  a.ComIni = As<ComIniFn>(f("Tavix_ComIni"));
  a.FCom = As<FComFn>(f("Tavix_FCom"));
  a.Info = As<InfoFn>(f("Tavix_Info"));
  a.CloseCom = As<CloseComFn>(f("Tavix_CloseCom"));
  a.AD = As<ADFn>(f("Tavix_AD"));
  a.ADV = As<ADVFn>(f("Tavix_ADV"));
  a.CAL = As<PortFn>(f("Tavix_CAL"));
  a.DA = As<PortArg3Fn>(f("Tavix_DA"));
  a.DA_Data = As<PortArg3Fn>(f("Tavix_DA_Data"));
  a.DA_Update = As<PortFn>(f("Tavix_DA_Update"));
  a.RDA = As<PortArgFn>(f("Tavix_RDA"));
  a.DI = As<PortFn>(f("Tavix_DI"));
  a.DO = As<PortArgFn>(f("Tavix_DO"));
  a.RDO = As<PortFn>(f("Tavix_RDO"));
  a.EEP_RD = As<PortArgFn>(f("Tavix_EEP_RD"));
  a.EEP_WR = As<PortArg2Fn>(f("Tavix_EEP_WR"));
  a.Version = As<VersionFn>(f("Tavix_Version"));
  a.PortPath = As<PortPathFn>(f("Tavix_PortPath"));
  a.ComIniPath = As<ComIniPathFn>(f("Tavix_ComIniPath"));
  a.ListPorts = As<ListPortsFn>(f("Tavix_ListPorts"));
  return a;
}

// The list is kept by hand: a new member of Api needs a line here too, or its absence from the DLL
// would surface only as a call through null.
bool Complete(const Api& a) {
  const void* fns[] = {reinterpret_cast<void*>(a.ComIni),
                       reinterpret_cast<void*>(a.FCom),
                       reinterpret_cast<void*>(a.Info),
                       reinterpret_cast<void*>(a.CloseCom),
                       reinterpret_cast<void*>(a.AD),
                       reinterpret_cast<void*>(a.ADV),
                       reinterpret_cast<void*>(a.CAL),
                       reinterpret_cast<void*>(a.DA),
                       reinterpret_cast<void*>(a.DA_Data),
                       reinterpret_cast<void*>(a.DA_Update),
                       reinterpret_cast<void*>(a.RDA),
                       reinterpret_cast<void*>(a.DI),
                       reinterpret_cast<void*>(a.DO),
                       reinterpret_cast<void*>(a.RDO),
                       reinterpret_cast<void*>(a.EEP_RD),
                       reinterpret_cast<void*>(a.EEP_WR),
                       reinterpret_cast<void*>(a.Version),
                       reinterpret_cast<void*>(a.PortPath),
                       reinterpret_cast<void*>(a.ComIniPath),
                       reinterpret_cast<void*>(a.ListPorts)};
  for (const void* p : fns) {
    if (p == nullptr) return false;
  }
  return true;
}

// ---------------------------------------------------------------- options

struct Options {
  // An option given several times keeps its values in order. Number() uses the last of them, All()
  // hands out the whole list.
  std::map<std::string, std::vector<std::string>> values;

  bool Has(const std::string& key) const { return values.count(key) != 0; }
  long Number(const std::string& key, long fallback) const {
    auto it = values.find(key);
    if (it == values.end()) return fallback;
    // Base 0 reads the prefix, so "0x10" is 16 and "010" is 8. The list is not empty when the key
    // exists, because Parse() creates a key only by adding a value to it.
    return std::strtol(it->second.back().c_str(), nullptr, 0);
  }
  const std::vector<std::string>& All(const std::string& key) const {
    // Static, because the function returns a reference and the empty list has to outlive the call.
    static const std::vector<std::string> kNone;
    auto it = values.find(key);
    return it == values.end() ? kNone : it->second;
  }
};

// Reads key and value pairs from behind the mode in argv[1]. A last key without a value is
// dropped: with "device --port 3 --id", the loop takes --port and stops at --id. Keys are not
// checked, so options meant for the simulator alone do no harm here.
Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 2; i + 1 < argc; i += 2) {
    o.values[argv[i]].push_back(argv[i + 1]);
  }
  return o;
}

// What the simulator reports, from its own options and defaults.
struct Profile {
  int port;
  int32_t id;
  int32_t info;
  int32_t di;
  int ainChannels;
  int aoutChannels;
  std::map<int, int32_t> ain;  // fixed codes by channel; the rest 0x8000
};

// The fallbacks have to equal the simulator's own defaults, since an option left out reaches
// neither program and both then go by their default.
Profile ProfileOf(const Options& o) {
  Profile p;
  p.port = static_cast<int>(o.Number("--port", 0));
  p.id = static_cast<int32_t>(o.Number("--id", 1));
  p.info = static_cast<int32_t>(o.Number("--info", 0x0100));
  p.di = static_cast<int32_t>(o.Number("--di", 0));
  p.ainChannels = static_cast<int>(o.Number("--ain-channels", 16));
  p.aoutChannels = static_cast<int>(o.Number("--aout-channels", 16));
  // Each value has the form channel=code, so "--ain 3=0x1234" sets ain[3] to 0x1234. A channel
  // named twice keeps the later code.
  for (const std::string& a : o.All("--ain")) {
    const auto eq = a.find('=');
    p.ain[std::atoi(a.substr(0, eq).c_str())] =
        static_cast<int32_t>(std::strtol(a.substr(eq + 1).c_str(), nullptr, 0));
  }
  return p;
}

// Gives the code to expect on a channel: the one fixed by --ain, or 0x8000 for a channel that was
// not named.
int32_t InputCode(const Profile& p, int channel) {
  auto it = p.ain.find(channel);
  return it == p.ain.end() ? 0x8000 : it->second;
}

// ---------------------------------------------------------------- suites

HMODULE Load(Checks& c) {
  // The message is built on success too, and its error number means something only when the load
  // failed. The caller owns the reference and gives it back with FreeLibrary.
  const HMODULE dll = LoadLibraryA("Tavix.dll");
  c.True(dll != nullptr,
         "LoadLibrary(Tavix.dll), error " + std::to_string(GetLastError()),
         __LINE__);
  return dll;
}

// Runs on a second thread, whose start and end bring thread notifications to the DLL. The function
// pointer travels as the thread's argument and the outcome as its exit code, 0 for a match.
// 0.30517578125 is 625/2048, which a double holds exactly, so == is a fair test.
DWORD WINAPI ThreadBody(LPVOID arg) {
  const auto adv = reinterpret_cast<ADVFn>(arg);
  return adv(3, 32768) == 0.30517578125 ? 0 : 1;
}

// Tavix_PortPath's text, or "" when it gives none.
std::string PortPathOf(const Api& a, int32_t port) {
  char buffer[64];
  // The returned length counts the terminator. A length above 64 means that the name did not fit
  // and the buffer was left alone, so the uninitialised array must not be read in that case.
  const int32_t n = a.PortPath(port, buffer, sizeof buffer);
  return n > 0 && n <= static_cast<int32_t>(sizeof buffer) ? buffer : "";
}

int Exports() {
  Checks c;
  c.Group("load and resolve every export by name and by ordinal");
  HMODULE dll = Load(c);
  if (dll == nullptr) return c.Finish();
  for (const Export& e : kExports) {
    const FARPROC byName = GetProcAddress(dll, e.name);
    const FARPROC byOrdinal = ByOrdinal(dll, e.ordinal);
    c.True(byName != nullptr, std::string(e.name) + " by name", __LINE__);
    c.True(byOrdinal != nullptr,
           std::string(e.name) + " by ordinal " + std::to_string(e.ordinal),
           __LINE__);
    // Two nulls would compare equal here, but the two checks before have then failed already.
    c.True(byName == byOrdinal,
           std::string(e.name) + ": name and ordinal " +
               std::to_string(e.ordinal) + " give the same function",
           __LINE__);
  }

  c.Group("nothing else is exported");
  // Goes past the highest ordinal listed, 47, to catch additions behind it. Ordinal 0 is left out
  // because it would reach GetProcAddress as a null pointer.
  for (WORD ordinal = 0; ordinal <= 64; ++ordinal) {
    bool used = false;
    for (const Export& e : kExports) used = used || e.ordinal == ordinal;
    if (used || ordinal == 0) continue;
    c.True(ByOrdinal(dll, ordinal) == nullptr,
           "ordinal " + std::to_string(ordinal) + " is empty", __LINE__);
  }
  // "_Tavix_ADV@8" is the 32-bit stdcall decoration, 8 being the bytes of two int32_t arguments.
  // The lower-case spelling is there because export names are case-sensitive.
  for (const char* name : {"DllMain", "Tavix_ADV@8", "_Tavix_ADV@8",
                           "_Tavix_ADV", "Tavix_ComIni@8", "tavix_adv"}) {
    c.True(GetProcAddress(dll, name) == nullptr,
           std::string(name) + " is not exported", __LINE__);
  }

  const Api a = Resolve(dll);
  // Stops here if a pointer is null, since the checks below call through them.
  if (!c.True(Complete(a), "every export resolved", __LINE__)) {
    return c.Finish();
  }

  c.Group("calls through the resolved functions");
  // Exact bits, the same as every other build gives.
  const struct {
    int32_t range, code;
    double mv;
  } kAdv[] = {
      {0, 32768, 2500.038147554742}, {0, -1, -0.07629510948348212},
      {3, 32768, 0.30517578125},     {1, 65535, 10000.0},
      {2, 0, -4999.847412109375},
  };
  for (const auto& v : kAdv) {
    c.True(a.ADV(v.range, v.code) == v.mv,
           "Tavix_ADV(" + std::to_string(v.range) + ", " +
               std::to_string(v.code) + ")",
           __LINE__);
  }
  // The version the build was configured with.
  const char* version = a.Version();
  c.True(
      version != nullptr && std::strcmp(version, TAVIX_EXPECTED_VERSION) == 0,
      std::string("Tavix_Version() is \"") + (version ? version : "NULL") +
          "\", want \"" TAVIX_EXPECTED_VERSION "\"",
      __LINE__);
  // Compares the pointers, not the characters: a caller may keep the first one.
  c.True(a.Version() == version, "Tavix_Version() gives the same text again",
         __LINE__);
  CHECK_EQ(c, a.CloseCom(-1), -1);

  c.Group("Tavix_PortPath: the device namespace name, whole or not at all");
  const std::string com3 = "\\\\.\\COM3";
  const std::string com12 = "\\\\.\\COM12";
  c.True(PortPathOf(a, 3) == com3, "port 3: " + PortPathOf(a, 3), __LINE__);
  c.True(PortPathOf(a, 12) == com12, "port 12: " + PortPathOf(a, 12), __LINE__);
  // The length query: \\.\COM12 has 9 characters, so 10 with the terminator. The 8-byte buffer
  // below is too short for it, gets the same 10 back and must keep its old content.
  CHECK_EQ(c, a.PortPath(12, nullptr, 0), com12.size() + 1);
  char shortBuffer[8] = "same";
  CHECK_EQ(c, a.PortPath(12, shortBuffer, sizeof shortBuffer),
           com12.size() + 1);
  c.True(std::strcmp(shortBuffer, "same") == 0, "a short buffer is untouched",
         __LINE__);
  // Ports that Wine maps to nothing, and names no system has.
  for (int32_t port : {0, -1, 1, 2, 40, 62, 1000}) {
    c.Eq(a.ComIni(port, 9600), -1,
         "Tavix_ComIni(" + std::to_string(port) + ") of a missing port",
         __LINE__);
  }

  c.Group("DllMain: thread and process notifications");
  HANDLE thread = CreateThread(nullptr, 0, ThreadBody,
                               reinterpret_cast<LPVOID>(a.ADV), 0, nullptr);
  if (c.True(thread != nullptr, "CreateThread", __LINE__)) {
    CHECK_EQ(c, WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    // Starts at 99 so that a failed GetExitCodeThread is not taken for the success code 0.
    DWORD code = 99;
    GetExitCodeThread(thread, &code);
    CHECK_EQ(c, code, 0);
    CloseHandle(thread);
  }
  c.True(FreeLibrary(dll) != FALSE, "FreeLibrary", __LINE__);
  // Holds because this suite took one reference and has just given it back. From here on the
  // pointers in a and the version text are no longer valid, which is why the second load resolves
  // afresh.
  c.True(GetModuleHandleA("Tavix.dll") == nullptr, "unloaded", __LINE__);
  dll = Load(c);
  if (dll != nullptr) {
    const Api again = Resolve(dll);
    c.True(Complete(again) && again.ADV(3, 32768) == 0.30517578125,
           "loaded again and callable", __LINE__);
    c.True(FreeLibrary(dll) != FALSE, "FreeLibrary again", __LINE__);
  }
  return c.Finish();
}

// Every device command on a working device, through the COM port.
void DeviceCommands(Checks& c, const Api& a, TavixPort h, const Profile& p) {
  c.Group("identification");
  // -7 is a preset that differs from the values expected, so an output the call did not write is
  // noticed.
  int32_t id = -7;
  int32_t info = -7;
  CHECK_EQ(c, a.Info(h, &id, &info), 0);
  CHECK_EQ(c, id, p.id);
  CHECK_EQ(c, info, p.info);

  c.Group("analog input and calibration");
  for (int ch = 0; ch < p.ainChannels; ++ch) {
    // Reads each channel the simulator was given, so both the codes fixed by --ain and the 0x8000
    // of the others are covered.
    c.Eq(a.AD(h, ch, 0, 0, 1), InputCode(p, ch),
         "Tavix_AD channel " + std::to_string(ch), __LINE__);
  }
  // Only the low byte of the channel travels; setting, flag and count do not
  // change a fixed input.
  const int last = p.ainChannels - 1;
  // With the default 16 channels this passes 256 + 15 = 271, or 0x10F, whose low byte is 15. The
  // line after it uses the channel count itself, which is the first number that does not exist, as
  // channels count from 0.
  CHECK_EQ(c, a.AD(h, 256 + last, 3, 1, 200), InputCode(p, last));
  CHECK_EQ(c, a.AD(h, p.ainChannels, 0, 0, 1), TAVIX_ERR_REFUSED);
  CHECK_EQ(c, a.CAL(h), 0);

  c.Group("analog output");
  CHECK_EQ(c, a.DA(h, 1, 0, 0x1234), 0);
  CHECK_EQ(c, a.RDA(h, 1), 0x1234);
  CHECK_EQ(c, a.DA(h, 2, 0, 0x1ABCD), 0);  // the low 16 bits
  CHECK_EQ(c, a.RDA(h, 2), 0xABCD);
  // Tavix_DA takes effect at once, while Tavix_DA_Data only loads a value. Channel 1 therefore
  // still reads 0x1234 from the earlier call and changes to 0x0F0F with the update, so these calls
  // depend on their order.
  CHECK_EQ(c, a.DA_Data(h, 1, 0, 0x0F0F), 0);
  CHECK_EQ(c, a.RDA(h, 1), 0x1234);  // loaded, not yet applied
  CHECK_EQ(c, a.DA_Update(h), 0);
  CHECK_EQ(c, a.RDA(h, 1), 0x0F0F);
  CHECK_EQ(c, a.DA(h, p.aoutChannels, 0, 1), TAVIX_ERR_REFUSED);
  CHECK_EQ(c, a.RDA(h, p.aoutChannels), TAVIX_ERR_REFUSED);

  c.Group("digital input and output");
  CHECK_EQ(c, a.DI(h), p.di);
  CHECK_EQ(c, a.DO(h, 0x1A5), 0);  // the low 8 bits
  CHECK_EQ(c, a.RDO(h), 0xA5);
  // Shows that a write replaces the outputs instead of adding to them: 0xA5 combined with 0x3C
  // would read back as 0xBD.
  CHECK_EQ(c, a.DO(h, 0x3C), 0);
  CHECK_EQ(c, a.RDO(h), 0x3C);

  c.Group("configuration memory");
  // Relies on nothing having written to 0x0200 in this simulator run; the addresses written below
  // are others.
  CHECK_EQ(c, a.EEP_RD(h, 0x0200), 0xFFFF);  // erased
  CHECK_EQ(c, a.EEP_WR(h, 0x0102, 0xBEEF), 0);
  CHECK_EQ(c, a.EEP_RD(h, 0x0102), 0xBEEF);
  CHECK_EQ(c, a.EEP_RD(h, 0x10102), 0xBEEF);  // the low 16 bits
  // Uses the highest address and a value wider than 16 bits: 0x10042 is stored as 0x0042.
  CHECK_EQ(c, a.EEP_WR(h, 0xFFFF, 0x10042), 0);
  CHECK_EQ(c, a.EEP_RD(h, 0xFFFF), 0x0042);
}

// The reverse of the cast that turns a TavixPort into a HANDLE elsewhere in this program. Both go
// through intptr_t, which keeps the sign.
TavixPort PortOf(HANDLE h) {
  return static_cast<TavixPort>(reinterpret_cast<std::intptr_t>(h));
}

// Handles that are no serial port, passed by mistake or gone stale: no
// command frame lands in them, and Tavix_CloseCom leaves them open.
void ForeignHandles(Checks& c, const Api& a) {
  c.Group("handles that are no serial port");
  char folder[MAX_PATH];
  char file[MAX_PATH];
  GetTempPathA(MAX_PATH, folder);
  // With 0 as its third argument the call picks a unique name and creates the file itself.
  // CREATE_ALWAYS then opens that file emptied, so a size other than 0 at the end means that a
  // command wrote to it.
  GetTempFileNameA(folder, "tvx", 0, file);
  const HANDLE log = CreateFileA(file, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                 CREATE_ALWAYS, 0, nullptr);
  HANDLE pipeRead = nullptr;
  HANDLE pipeWrite = nullptr;
  CHECK(c, CreatePipe(&pipeRead, &pipeWrite, nullptr, 0) != FALSE);
  const HANDLE nul = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
  const struct {
    const char* name;
    HANDLE h;
  } foreign[] = {{"file", log}, {"pipe", pipeWrite}, {"NUL", nul}};
  for (const auto& f : foreign) {
    const std::string name = f.name;
    if (!c.True(f.h != INVALID_HANDLE_VALUE && f.h != nullptr,
                "a handle of the " + name, __LINE__)) {
      // Goes on to the next kind of handle, as the calls below would prove nothing on an invalid
      // one.
      continue;
    }
    const TavixPort t = PortOf(f.h);
    c.Eq(a.EEP_WR(t, 0x0010, 0x1234), -1, "Tavix_EEP_WR on the " + name,
         __LINE__);
    c.Eq(a.DI(t), -1, "Tavix_DI on the " + name, __LINE__);
    c.Eq(a.CloseCom(t), -1, "Tavix_CloseCom on the " + name, __LINE__);
    // GetHandleInformation succeeds on an open handle only, which tells whether the refused
    // Tavix_CloseCom closed it all the same.
    DWORD flags = 0;
    c.True(GetHandleInformation(f.h, &flags) != FALSE,
           "the " + name + " is still open", __LINE__);
  }
  c.Eq(GetFileSize(log, nullptr), 0, "bytes written into the file", __LINE__);
  // Starts at 1 so that a peek that fails to fill it in is not read as an empty pipe.
  DWORD waiting = 1;
  CHECK(c, PeekNamedPipe(pipeRead, nullptr, 0, nullptr, &waiting, nullptr) !=
               FALSE);
  c.Eq(waiting, 0, "bytes written into the pipe", __LINE__);
  // The file was opened with share mode 0, so it has to be closed before it can be deleted.
  // Nothing opens a new handle between here and the last check, as Windows may give a freed handle
  // value out again.
  for (const HANDLE h : {log, pipeRead, pipeWrite, nul}) CloseHandle(h);
  DeleteFileA(file);
  // A handle closed already names nothing.
  c.Eq(a.CloseCom(PortOf(log)), -1, "Tavix_CloseCom on a closed handle",
       __LINE__);
}

// Prepares the port with unusual settings, opens it through the DLL, compares the line block and
// timeouts, then runs the commands and finally closes and reopens. With padded set, the whole
// command set runs; without it, a few commands are timed, as short replies cost about a second
// each.
int Device(const Options& o, bool padded) {
  Checks c;
  const Profile p = ProfileOf(o);
  HMODULE dll = Load(c);
  if (dll == nullptr) return c.Finish();
  const Api a = Resolve(dll);
  if (!c.True(Complete(a), "every export resolved", __LINE__)) {
    return c.Finish();
  }

  c.Group("open COM" + std::to_string(p.port));
  if (p.port >= 10) {
    // Why Tavix_ComIni opens \\.\COMn: the bare name of a port from 10 up
    // names no device.
    const std::string bare = "COM" + std::to_string(p.port);
    HANDLE raw = CreateFileA(bare.c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                             nullptr, OPEN_EXISTING, 0, nullptr);
    c.True(raw == INVALID_HANDLE_VALUE, "CreateFileA(\"" + bare + "\") fails",
           __LINE__);
    // Only reached when the check above failed; an open handle would otherwise hold the port
    // against the opens below.
    if (raw != INVALID_HANDLE_VALUE) CloseHandle(raw);
  }
  // Settings the library leaves alone, put on the port beforehand through
  // Tavix_PortPath's name: the handle finds them, so the name is its device.
  const std::string path = PortPathOf(a, p.port);
  c.True(path == "\\\\.\\COM" + std::to_string(p.port),
         "Tavix_PortPath: " + path, __LINE__);
  HANDLE raw = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                           nullptr, OPEN_EXISTING, 0, nullptr);
  if (!c.True(raw != INVALID_HANDLE_VALUE, "CreateFileA(" + path + ")",
              __LINE__)) {
    return c.Finish();
  }
  DCB before{};
  // GetCommState needs the structure's length filled in before the call.
  before.DCBlength = sizeof before;
  CHECK(c, GetCommState(raw, &before) != FALSE);
  // Rate, byte size and parity are set to values that the open must replace. The XON and XOFF
  // characters differ from the customary 0x11 and 0x13, so finding them later shows that the open
  // kept what was there.
  before.BaudRate = 4800;
  before.ByteSize = 7;
  before.Parity = EVENPARITY;
  before.XonChar = 0x12;
  before.XoffChar = 0x14;
  CHECK(c, SetCommState(raw, &before) != FALSE);
  // Reads the block back because a driver may adjust what it was given; the comparison below is
  // with what the port really holds.
  CHECK(c, GetCommState(raw, &before) != FALSE);
  // Has to come before Tavix_ComIni, which needs the port to itself.
  CloseHandle(raw);

  const TavixPort h = a.ComIni(p.port, 9600);
  if (!c.True(h != -1, "Tavix_ComIni", __LINE__)) return c.Finish();

  c.Group("line block and timeouts of the handle");
  // The handle is the kernel handle's value, good for this process's calls.
  const HANDLE native = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(h));
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (CHECK(c, GetCommState(native, &dcb) != FALSE)) {
    // The first four fields are those the open sets; the rest must equal what the port held
    // before.
    CHECK_EQ(c, dcb.BaudRate, 9600);
    CHECK_EQ(c, dcb.ByteSize, 8);
    CHECK_EQ(c, dcb.Parity, NOPARITY);
    CHECK_EQ(c, dcb.StopBits, ONESTOPBIT);
    CHECK_EQ(c, dcb.fBinary, before.fBinary);
    CHECK_EQ(c, dcb.XonChar, before.XonChar);
    CHECK_EQ(c, dcb.XoffChar, before.XoffChar);
    CHECK_EQ(c, dcb.fOutxCtsFlow, before.fOutxCtsFlow);
    CHECK_EQ(c, dcb.fRtsControl, before.fRtsControl);
    CHECK_EQ(c, dcb.fOutX, before.fOutX);
    CHECK_EQ(c, dcb.fInX, before.fInX);
  }
  COMMTIMEOUTS t{};
  if (CHECK(c, GetCommTimeouts(native, &t) != FALSE)) {
    const tavix::sys::Timeouts& want = tavix::sys::kPortTimeouts;
    CHECK_EQ(c, t.ReadIntervalTimeout, want.readInterval);
    CHECK_EQ(c, t.ReadTotalTimeoutMultiplier, want.readTotalMultiplier);
    CHECK_EQ(c, t.ReadTotalTimeoutConstant, want.readTotalConstant);
    CHECK_EQ(c, t.WriteTotalTimeoutMultiplier, want.writeTotalMultiplier);
    CHECK_EQ(c, t.WriteTotalTimeoutConstant, want.writeTotalConstant);
  }

  if (padded) {
    DeviceCommands(c, a, h, p);
  } else {
    // Short replies end the 6-byte read only by the interval timeout, about
    // a second after their last byte; a full 6-byte reply ends it at once.
    c.Group("reads ended by the interval timeout");
    Stopwatch s;
    // The value check matters as much as the time: a read that got no reply would end after about
    // 1.6 s, which also lies within the window.
    CHECK_EQ(c, a.DI(h), p.di);
    c.Took(s.Ms(), 800, 4000, "Tavix_DI, a 4-byte reply", __LINE__);
    Stopwatch s2;
    CHECK_EQ(c, a.CAL(h), 0);
    c.Took(s2.Ms(), 800, 4000, "Tavix_CAL, a 2-byte reply", __LINE__);
    // Identification returns a full 6-byte reply and so does not wait for the interval timeout;
    // its time is not checked.
    int32_t id = -7;
    int32_t info = -7;
    CHECK_EQ(c, a.Info(h, &id, &info), 0);
    CHECK_EQ(c, id, p.id);
  }

  c.Group("exclusive open");
  if (UnderWine()) {
    c.Skip("a second Tavix_ComIni of an open port returns -1",
           "Wine does not enforce share mode 0 on COM ports");
  } else {
    // The refused second open must not disturb the first handle, hence the command on it right
    // after.
    CHECK_EQ(c, a.ComIni(p.port, 9600), -1);
    CHECK_EQ(c, a.DI(h), p.di);  // the first handle still works
  }

  c.Group("line settings the driver refuses");
  if (UnderWine()) {
    c.Skip("Tavix_ComIni with a baud rate the driver refuses returns -1",
           "Wine accepts every rate on a pseudo-terminal");
  } else {
    // The port is closed again, so that the next open succeeds (below).
    CHECK_EQ(c, a.ComIni(p.port, -9600), -1);
  }

  ForeignHandles(c, a);

  c.Group("close and open again");
  // The second close must fail because the first one released the handle. Opening again at another
  // rate then shows that the port itself was given up as well.
  CHECK_EQ(c, a.CloseCom(h), 0);
  CHECK_EQ(c, a.CloseCom(h), -1);  // closed already
  const TavixPort again = a.ComIni(p.port, 19200);
  if (c.True(again != -1, "Tavix_ComIni after the close", __LINE__)) {
    CHECK_EQ(c, a.DI(again), p.di);
    CHECK_EQ(c, a.CloseCom(again), 0);
  }
  CHECK_EQ(c, a.CloseCom(-1), -1);
  FreeLibrary(dll);
  return c.Finish();
}

// Every command on a device that answers each with the refusal marker.
int Refuse(const Options& o) {
  Checks c;
  const int port = static_cast<int>(o.Number("--port", 0));
  HMODULE dll = Load(c);
  if (dll == nullptr) return c.Finish();
  const Api a = Resolve(dll);
  c.Group("a device that refuses every command, COM" + std::to_string(port));
  const TavixPort h = a.ComIni(port, 9600);
  if (!c.True(h != -1, "Tavix_ComIni", __LINE__)) return c.Finish();
  int32_t id = -7;
  int32_t info = -7;
  CHECK_EQ(c, a.Info(h, &id, &info), TAVIX_ERR_REFUSED);
  // A refusal leaves both outputs as the caller set them, so -7 must still be there.
  CHECK_EQ(c, id, -7);  // untouched
  CHECK_EQ(c, info, -7);
  // The arguments are ordinary ones, so that the refusal comes from the device's answer and not
  // from a channel or address out of range.
  CHECK_EQ(c, a.AD(h, 0, 0, 0, 1), TAVIX_ERR_REFUSED);
  CHECK_EQ(c, a.CAL(h), TAVIX_ERR_REFUSED);
  CHECK_EQ(c, a.DA(h, 0, 0, 1), TAVIX_ERR_REFUSED);
  CHECK_EQ(c, a.DA_Data(h, 0, 0, 1), TAVIX_ERR_REFUSED);
  CHECK_EQ(c, a.DA_Update(h), TAVIX_ERR_REFUSED);
  CHECK_EQ(c, a.RDA(h, 0), TAVIX_ERR_REFUSED);
  CHECK_EQ(c, a.DI(h), TAVIX_ERR_REFUSED);
  CHECK_EQ(c, a.DO(h, 1), TAVIX_ERR_REFUSED);
  CHECK_EQ(c, a.RDO(h), TAVIX_ERR_REFUSED);
  CHECK_EQ(c, a.EEP_RD(h, 0), TAVIX_ERR_REFUSED);
  CHECK_EQ(c, a.EEP_WR(h, 0, 1), TAVIX_ERR_REFUSED);
  CHECK_EQ(c, a.CloseCom(h), 0);
  FreeLibrary(dll);
  return c.Finish();
}

// A device that never answers: each call gives up after the read timeout.
// A silent device's exchange, in the milliseconds the stopwatch gives.
constexpr double kSilentMs =
    static_cast<double>(tavix::kSilentReplyTime.count());

int Silent(const Options& o) {
  Checks c;
  const int port = static_cast<int>(o.Number("--port", 0));
  HMODULE dll = Load(c);
  if (dll == nullptr) return c.Finish();
  const Api a = Resolve(dll);
  c.Group("a silent device, COM" + std::to_string(port));
  const TavixPort h = a.ComIni(port, 9600);
  if (!c.True(h != -1, "Tavix_ComIni", __LINE__)) return c.Finish();
  int32_t id = -7;
  int32_t info = -7;
  Stopwatch s;
  CHECK_EQ(c, a.Info(h, &id, &info), TAVIX_ERR_LINK);
  // With a silent reply time of 1600 ms the window is 1300 to 4000 ms: little room below, since
  // ending early would mean the timeout was not kept, and more above for the delays of the system.
  c.Took(s.Ms(), kSilentMs - 300, kSilentMs + 2400,
         "Tavix_Info, the read timeout", __LINE__);
  CHECK_EQ(c, id, -7);
  CHECK_EQ(c, info, -7);
  // A fresh stopwatch, so that the second command is not charged with the time of the first.
  Stopwatch s2;
  CHECK_EQ(c, a.RDO(h), TAVIX_ERR_LINK);
  c.Took(s2.Ms(), kSilentMs - 300, kSilentMs + 2400,
         "Tavix_RDO, the read timeout", __LINE__);
  CHECK_EQ(c, a.CloseCom(h), 0);
  FreeLibrary(dll);
  return c.Finish();
}

// Tavix_FCom alone, so that standard output holds only what it writes.
int Search(const Options& o) {
  Checks c;
  const auto id = static_cast<int32_t>(o.Number("--id", 0));
  const auto expect = static_cast<int32_t>(o.Number("--expect", 0));
  HMODULE dll = Load(c);
  if (dll == nullptr) return c.Finish();
  const Api a = Resolve(dll);
  c.Group("Tavix_FCom(" + std::to_string(id) + ")");
  // The expected value is a port number, or -1 when no port should match; the comparison covers
  // both.
  CHECK_EQ(c, a.FCom(id, 9600), expect);
  // Pushes out what is still buffered in this program's standard output before further calls are
  // made.
  std::fflush(stdout);
  if (expect != -1) {
    // Every port of the search is closed again, the one found included.
    const TavixPort h = a.ComIni(expect, 9600);
    int32_t got = -7;
    int32_t info = 0;
    if (c.True(h != -1, "Tavix_ComIni on the port found", __LINE__)) {
      CHECK_EQ(c, a.Info(h, &got, &info), 0);
      CHECK_EQ(c, got, id);
      CHECK_EQ(c, a.CloseCom(h), 0);
    }
  }
  FreeLibrary(dll);
  return c.Finish();
}

// Tavix_ComIniPath under both Windows names of a port: the open of
// Tavix_ComIni, on the device `--port` and the silent one `--silent`.
int Paths(const Options& o) {
  Checks c;
  const Profile p = ProfileOf(o);
  const int silent = static_cast<int>(o.Number("--silent", 0));
  HMODULE dll = Load(c);
  if (dll == nullptr) return c.Finish();
  const Api a = Resolve(dll);
  if (!c.True(Complete(a), "every export resolved", __LINE__)) {
    return c.Finish();
  }
  const std::string bare = "COM" + std::to_string(p.port);
  // Unlike a plain CreateFileA with a bare name, Tavix_ComIniPath must take both forms, also for
  // ports from 10 up.
  for (const std::string& name : {bare, "\\\\.\\" + bare}) {
    c.Group("Tavix_ComIniPath(\"" + name + "\")");
    const TavixPort h = a.ComIniPath(name.c_str(), 19200);
    // A form that does not open is counted as failed and the other one is still tried.
    if (!c.True(h != -1, "opened", __LINE__)) continue;
    const HANDLE native =
        reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(h));
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (CHECK(c, GetCommState(native, &dcb) != FALSE)) {
      CHECK_EQ(c, dcb.BaudRate, 19200);
      CHECK_EQ(c, dcb.ByteSize, 8);
      CHECK_EQ(c, dcb.Parity, NOPARITY);
      CHECK_EQ(c, dcb.StopBits, ONESTOPBIT);
    }
    COMMTIMEOUTS t{};
    if (CHECK(c, GetCommTimeouts(native, &t) != FALSE)) {
      // Written out as numbers instead of taken from kPortTimeouts, so a change to those constants
      // shows up here.
      CHECK_EQ(c, t.ReadIntervalTimeout, 1000);
      CHECK_EQ(c, t.ReadTotalTimeoutMultiplier, 100);
      CHECK_EQ(c, t.ReadTotalTimeoutConstant, 1000);
      CHECK_EQ(c, t.WriteTotalTimeoutMultiplier, 100);
      CHECK_EQ(c, t.WriteTotalTimeoutConstant, 1000);
    }
    int32_t id = -7;
    int32_t info = -7;
    CHECK_EQ(c, a.Info(h, &id, &info), 0);
    CHECK_EQ(c, id, p.id);
    CHECK_EQ(c, info, p.info);
    if (UnderWine()) {
      c.Skip("a second open of the held port returns -1",
             "Wine does not enforce share mode 0 on COM ports");
    } else {
      CHECK_EQ(c, a.ComIniPath(name.c_str(), 9600), -1);
      CHECK_EQ(c, a.ComIni(p.port, 9600), -1);
    }
    // Needed before the next round, which opens the same port under its other name.
    CHECK_EQ(c, a.CloseCom(h), 0);
  }

  c.Group("names that open nothing");
  for (const char* name : {"", "COM250", "\\\\.\\COM250", "NOSUCHPORT"}) {
    c.Eq(a.ComIniPath(name, 9600), -1,
         std::string("Tavix_ComIniPath(\"") + name + "\")", __LINE__);
  }
  c.Eq(a.ComIniPath(nullptr, 9600), -1, "Tavix_ComIniPath(NULL)", __LINE__);

  c.Group("the read timeout of a silent device, COM" + std::to_string(silent));
  const std::string quiet = "COM" + std::to_string(silent);
  const TavixPort h = a.ComIniPath(quiet.c_str(), 9600);
  if (c.True(h != -1, "Tavix_ComIniPath(" + quiet + ")", __LINE__)) {
    int32_t id = -7;
    int32_t info = -7;
    Stopwatch s;
    CHECK_EQ(c, a.Info(h, &id, &info), TAVIX_ERR_LINK);
    // The six-byte read gives up after 1000 + 6 * 100 = 1600 ms; the window allows 300 ms less and
    // 2400 ms more.
    c.Took(s.Ms(), 1300, 4000, "Tavix_Info, 1.6 s read timeout", __LINE__);
    CHECK_EQ(c, a.CloseCom(h), 0);
  }
  FreeLibrary(dll);
  return c.Finish();
}

// Tavix_ListPorts: the ports the system's serial-port map has, the numbers
// `--expect` ("3,12,63") among them with their number; whole or not at all.
int List(const Options& o) {
  Checks c;
  HMODULE dll = Load(c);
  if (dll == nullptr) return c.Finish();
  const Api a = Resolve(dll);
  c.Group("Tavix_ListPorts");
  // A null buffer of size 0 asks for the length. It counts the terminator, so an empty list gives
  // 1 and anything below that is an error.
  const int32_t n = a.ListPorts(nullptr, 0);
  if (!c.True(n >= 1, "the length of the list", __LINE__)) return c.Finish();
  std::string text(static_cast<std::size_t>(n), '#');
  // With n equal to 1 there is no shorter buffer to try. Otherwise a buffer one byte short must
  // return the full length again and leave the '#' fill as it was.
  if (n > 1) {
    CHECK_EQ(c, a.ListPorts(&text[0], n - 1), n);
    c.True(text == std::string(static_cast<std::size_t>(n), '#'),
           "a short buffer stays untouched", __LINE__);
  }
  CHECK_EQ(c, a.ListPorts(&text[0], n), n);
  // Drops the terminator that the call wrote as the last character, so the loop sees the lines
  // alone.
  text.resize(static_cast<std::size_t>(n) - 1);
  std::map<std::string, std::string> comOf;  // path -> its number field
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (!c.True(end != std::string::npos, "every line ends in a line end",
                __LINE__)) {
      break;
    }
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    std::fprintf(stderr, "  %s\n", line.c_str());
    std::vector<std::string> fields;
    std::size_t from = 0;
    for (;;) {
      const std::size_t tab = line.find('\t', from);
      // On the last field tab is npos, and the oversized count is cut at the end of the line.
      // Empty fields are kept, so "a", tab, tab, "b" gives three fields and the count of 14 stays
      // meaningful.
      fields.push_back(line.substr(from, tab - from));
      if (tab == std::string::npos) break;
      from = tab + 1;
    }
    // A line of another length is counted as failed and left out of the map, where its fields
    // could not be relied on.
    if (!CHECK_EQ(c, fields.size(), 14)) continue;
    comOf[fields[0]] = fields[1];
  }
  std::string expect =
      o.values.count("--expect") ? o.All("--expect").back() : std::string();
  // For "3,12,63" the start moves from 0 to 2, 5 and 8. The last number has no comma, so the end
  // of the text stands in for one, and 8 lies past the size of 7 and ends the loop.
  for (std::size_t from = 0; from < expect.size();) {
    std::size_t comma = expect.find(',', from);
    if (comma == std::string::npos) comma = expect.size();
    const std::string number = expect.substr(from, comma - from);
    from = comma + 1;
    // The path and the number field must agree: "COM12" has to be listed, and with "12" as its
    // number.
    const auto it = comOf.find("COM" + number);
    c.True(it != comOf.end() && it->second == number,
           "COM" + number + " listed with its number", __LINE__);
  }
  FreeLibrary(dll);
  return c.Finish();
}

// Why a port does not open, as the DLL tells it: a port the system does
// not know, one this program holds, one free (`--port`), and `--empty`, a
// number with nothing behind it.
int Describe(const Options& o) {
  Checks c;
  const int port = static_cast<int>(o.Number("--port", 0));
  const int empty = static_cast<int>(o.Number("--empty", 0));
  HMODULE dll = Load(c);
  if (dll == nullptr) return c.Finish();
  const Api a = Resolve(dll);
  // Looked up here because Api has no member for it.
  const auto describe =
      As<DescribeFn>(GetProcAddress(dll, "Tavix_DescribeOpenFailure"));
  if (!c.True(describe != nullptr, "Tavix_DescribeOpenFailure", __LINE__)) {
    return c.Finish();
  }
  // Fetches the explanation in two steps, length first and then text, and checks the short-buffer
  // rule on the way. The port is looked at again by each call, so its state must not change in
  // between. A length of 0 or less gives an empty text, which then fails the checks on its
  // beginning.
  auto text = [&](const std::string& path) {
    const int32_t n = describe(path.c_str(), 9600, nullptr, 0);
    std::string t(n > 0 ? static_cast<std::size_t>(n) : 0, '#');
    if (n > 1) {
      // One byte short: nothing written; then the whole text.
      CHECK_EQ(c, describe(path.c_str(), 9600, t.data(), n - 1), n);
      c.True(t == std::string(static_cast<std::size_t>(n), '#'),
             "a short buffer stays untouched", __LINE__);
      CHECK_EQ(c, describe(path.c_str(), 9600, t.data(), n), n);
      t.resize(static_cast<std::size_t>(n) - 1);
    }
    std::fprintf(stderr, "  %s\n", t.c_str());
    return t;
  };
  auto starts = [](const std::string& t, const std::string& head) {
    // Compares at most the length of the head, so a text shorter than the head counts as no match.
    return t.compare(0, head.size(), head) == 0;
  };
  const std::string mine = "\\\\.\\COM" + std::to_string(port);
  const std::string none = "\\\\.\\COM" + std::to_string(empty);

  c.Group("a port the system does not know");
  std::string t = text(none);
  c.True(starts(t, "cannot open " + none + ": missing"), t, __LINE__);
  // The explanation is followed by a list of the port numbers on a line of its own.
  c.True(t.find("\nPort numbers here:") != std::string::npos, t, __LINE__);

  c.Group("a port this program holds, COM" + std::to_string(port));
  const TavixPort h = a.ComIni(port, 9600);
  if (c.True(h != -1, "Tavix_ComIni", __LINE__)) {
    const TavixPort second = a.ComIni(port, 9600);
    // Tries the second open first instead of skipping whenever Wine is found: a Wine that did
    // refuse it would go through the real check below. The extra handle has to be closed, or the
    // port would stay held after the first is released.
    if (second != -1 && UnderWine()) {
      a.CloseCom(second);
      c.Skip("a held port is in use",
             "Wine does not enforce share mode 0 on COM ports");
    } else {
      t = text(mine);
      c.True(starts(t, "cannot open " + mine + ": in use"), t, __LINE__);
    }
    CHECK_EQ(c, a.CloseCom(h), 0);
  }
  c.Group("the same port, free again: the look leaves it usable");
  t = text(mine);
  // The port opens by now, so neither "missing" nor "in use" applies and the text is expected to
  // name the line settings.
  c.True(starts(t, "cannot open " + mine + ": it refused the line settings"), t,
         __LINE__);
  // Would fail if the explanation had kept the port open after looking at it.
  const TavixPort again = a.ComIni(port, 9600);
  if (c.True(again != -1, "Tavix_ComIni after the look", __LINE__)) {
    int32_t id = 0;
    int32_t info = 0;
    CHECK_EQ(c, a.Info(again, &id, &info), 0);
    CHECK_EQ(c, a.CloseCom(again), 0);
  }
  FreeLibrary(dll);
  return c.Finish();
}

}  // namespace

int main(int argc, char** argv) {
  // Without arguments the mode is empty, matches no suite and ends in the usage text.
  const std::string mode = argc > 1 ? argv[1] : "";
  const Options o = Parse(argc, argv);
  if (mode == "exports") return Exports();
  if (mode == "device") return Device(o, true);
  if (mode == "unpadded") return Device(o, false);
  if (mode == "refuse") return Refuse(o);
  if (mode == "silent") return Silent(o);
  if (mode == "search") return Search(o);
  if (mode == "paths") return Paths(o);
  if (mode == "list") return List(o);
  if (mode == "describe") return Describe(o);
  std::fprintf(stderr,
               "usage: tavix_wine_tests exports|device|unpadded|refuse|silent|"
               "search|describe|paths|list [options]\n");
  // 2 keeps a wrong call apart from 1, which Finish() returns for failed checks.
  return 2;
}
