// Port numbers given to adapters: the udev rules, the links, the refusals,
// on a fixture tree that the library lists.
#include "cli/port_assign.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "host/port_list.h"
#include "sysfs_tree.h"

namespace tavix::cli {

using host::FindPort;
using host::ListedPort;
using host::ListPorts;
using host::SameDevice;

namespace {

namespace fs = std::filesystem;
using testing::SysfsTree;

// The whole file as text. A file that cannot be opened gives an empty string, so a search in it
// then fails the test.
std::string Read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The typical machine, listed through the library.
class PortAssignTest : public ::testing::Test {
 protected:
  // The order matters: the tree is filled and the two roots are set before ListPorts runs, or the
  // list would not be that of the fixture. TAVIX_PORT_DIR is cleared so that a setting in the
  // caller's environment plays no part.
  PortAssignTest() {
    tree.AddTypicalMachine();
    ::setenv("TAVIX_SYSFS_ROOT", tree.sys().c_str(), 1);
    ::setenv("TAVIX_DEV_ROOT", tree.dev().c_str(), 1);
    ::unsetenv("TAVIX_PORT_DIR");
    // Rules and links both go below the fixture's own folders, so the machine that runs the tests
    // keeps its rules and devices untouched.
    places.rulesDir = tree.root() + "/rules.d";
    places.devDir = tree.dev();
    fs::create_directories(places.rulesDir);
    ports = ListPorts();
  }
  // The environment belongs to the whole process, so the roots are cleared for the tests that run
  // after this one.
  ~PortAssignTest() override {
    ::unsetenv("TAVIX_SYSFS_ROOT");
    ::unsetenv("TAVIX_DEV_ROOT");
  }
  std::string Dev(const std::string& name) const {
    return tree.dev() + "/" + name;
  }

  SysfsTree tree;
  UdevPlaces places;
  // A snapshot taken by the constructor. A test that changes the tree must call ListPorts again
  // before it relies on the change.
  std::vector<ListedPort> ports;
};

// The three cases are the three ways to know an adapter again: by serial number, by USB socket
// when it has no serial number, and by kernel name for a port matched by neither.
TEST_F(PortAssignTest, TheRuleMatchesWhatTellsTheAdapterApart) {
  const struct {
    const char* name;
    const char* how;
    const char* match;  // the line that names the link
  } cases[] = {
      {"ttyUSB0", "serial number A1B2C3",
       "SUBSYSTEM==\"tty\", ENV{.TAVIX_COM3_IF}==\"00\", "
       "ATTRS{idVendor}==\"0403\", ATTRS{idProduct}==\"6001\", "
       "ATTRS{serial}==\"A1B2C3\", SYMLINK+=\"tavix/COM3\""},
      {"ttyUSB1", "USB socket 1-1.4:1.0 (it has no serial number)",
       "SUBSYSTEM==\"tty\", KERNELS==\"1-1.4:1.0\", SYMLINK+=\"tavix/COM3\""},
      {"ttyAMA0", "kernel name ttyAMA0",
       "SUBSYSTEM==\"tty\", KERNEL==\"ttyAMA0\", SYMLINK+=\"tavix/COM3\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ListedPort* p = FindPort(ports, c.name);
    ASSERT_NE(p, nullptr);
    std::string how;
    const std::string rule = UdevRule(*p, 3, ports, &how);
    EXPECT_EQ(how, c.how);
    // The newline is part of the search, so the expected text must run to the end of its line: a
    // further key after SYMLINK would fail here.
    EXPECT_NE(rule.find(std::string(c.match) + "\n"), std::string::npos)
        << rule;
    // Looking backwards from position 0 finds the text only at the very start, so the rule must
    // open with its comment line.
    EXPECT_EQ(rule.rfind("# COM3: ", 0), 0u) << rule;
  }
}

// The copy keeps the serial number of kFtdi and differs in name and socket. UdevRule can see the
// clash only because it is given the whole list, which is why the ports are listed again after the
// twin is added.
TEST_F(PortAssignTest, TwoAdaptersWithOneSerialNumberAreMatchedBySocket) {
  SysfsTree::Usb twin = testing::kFtdi;
  twin.tty = "ttyUSB2";
  twin.socket = "1-1.6";
  twin.byId = "";
  twin.byPath = "";
  tree.AddUsb(twin);
  ports = ListPorts();
  std::string how;
  const std::string rule =
      UdevRule(*FindPort(ports, "ttyUSB2"), 4, ports, &how);
  EXPECT_EQ(how, "USB socket 1-1.6:1.0 (its serial number is not unique)");
  EXPECT_NE(rule.find("KERNELS==\"1-1.6:1.0\""), std::string::npos) << rule;
}

// A udev match value treats *, ?, [ and | as patterns, % and $ as
// substitutions (%k, $kernel, $attr{...}), and a backslash before the
// closing quote runs the value on; the library's list shows a control
// character as a space. Such a serial number cannot be matched as itself,
// so the rule names the socket instead.
TEST_F(PortAssignTest, SerialNumbersUdevWouldReadAsPatternsAreNotMatched) {
  // The tab and the space are both here because the list turns "G\tH" into "G H": by the time a
  // rule is made the tab can no longer be told from a space, so a space rules out a match as well.
  const char* serials[] = {"*",   "A1?",     "B[12]",         "C|D",
                           "E\\", "F\"G",    "G\tH",          "J K",
                           "%k",  "$kernel", "$attr{serial}", "L$$"};
  int socket = 1;
  for (const char* serial : serials) {
    SCOPED_TRACE(serial);
    SysfsTree::Usb odd = testing::kFtdi;
    odd.tty = "ttyUSB" + std::to_string(10 + socket);
    // The adapters stay in the tree from one pass to the next, so each gets its own name and
    // socket: the first is ttyUSB11 at 2-1, the second ttyUSB12 at 2-2.
    odd.socket = "2-" + std::to_string(socket++);
    odd.serial = serial;
    odd.product = "Board\\";  // the comment line must not run on either
    odd.byId = "";
    odd.byPath = "";
    tree.AddUsb(odd);
    ports = ListPorts();
    const ListedPort* p = FindPort(ports, odd.tty);
    ASSERT_NE(p, nullptr);
    // What the list should show for this serial number; only the one with a tab differs from what
    // was written to the tree.
    std::string listed = serial;
    std::replace(listed.begin(), listed.end(), '\t', ' ');
    ASSERT_EQ(p->serial, listed);
    std::string how;
    const std::string rule = UdevRule(*p, 6, ports, &how);
    EXPECT_EQ(how, "USB socket " + odd.socket +
                       ":1.0 (its serial number holds characters a udev "
                       "rule cannot match exactly)");
    EXPECT_NE(rule.find("KERNELS==\"" + odd.socket + ":1.0\""),
              std::string::npos)
        << rule;
    // The whole rule is searched, its comment line included: no serial match may remain, and the
    // backslash that ends the product name must be gone too.
    EXPECT_EQ(rule.find("serial"), std::string::npos) << rule;
    EXPECT_EQ(rule.find('\\'), std::string::npos) << rule;
  }
}

TEST_F(PortAssignTest, TheRulesFileIsReadableByAllWhateverTheUmask) {
  // With 077 a newly created file would lose its group and other bits, so only a mode set
  // explicitly can give the 0644 expected below. The old mask is put back before the check, as it
  // holds for the whole process.
  const mode_t before = ::umask(077);
  const Assigned a = AssignUdev(3, Dev("ttyUSB0"), ports, places, false);
  ::umask(before);
  EXPECT_EQ(fs::status(a.written).permissions(),
            fs::perms::owner_read | fs::perms::owner_write |
                fs::perms::group_read | fs::perms::others_read);
}

TEST_F(PortAssignTest, AssignWritesTheRuleAndTheLinkAndUnassignRemovesThem) {
  const Assigned a = AssignUdev(3, Dev("ttyUSB0"), ports, places, false);
  // The port number is part of the file name, so each number has a rules file of its own, which
  // can be removed without touching another's.
  const fs::path rule = fs::path(places.rulesDir) / "99-tavix-COM3.rules";
  const fs::path link = fs::path(tree.dev()) / "tavix" / "COM3";
  EXPECT_EQ(a.written, rule.string());
  EXPECT_EQ(a.link, link.string());
  EXPECT_FALSE(a.reloaded);  // not the system's rules folder
  EXPECT_NE(Read(rule).find("ATTRS{serial}==\"A1B2C3\""), std::string::npos);
  // The target is relative to the folder of the link: from tavix/ one step up leads to ttyUSB0 in
  // the same device folder.
  EXPECT_EQ(fs::read_symlink(link), "../ttyUSB0");
  EXPECT_TRUE(SameDevice(link, Dev("ttyUSB0")));
  // Nothing half-written is left beside them.
  EXPECT_EQ(std::distance(fs::directory_iterator(places.rulesDir),
                          fs::directory_iterator()),
            1);

  // Starts as true so that the false expected below can only have been written by UnassignUdev.
  bool reloaded = true;
  EXPECT_EQ(UnassignUdev(3, places, &reloaded),
            (std::vector<std::string>{rule.string(), link.string()}));
  EXPECT_FALSE(reloaded);
  EXPECT_FALSE(fs::exists(rule));
  EXPECT_FALSE(fs::is_symlink(link));
  // With both the rule and the link gone, a second removal is an error, not a silent success.
  EXPECT_THROW(UnassignUdev(3, places, &reloaded), AssignError);
}

TEST_F(PortAssignTest, RefusesWithAReason) {
  // Takes COM5 first, so that the third case below meets a number in use.
  AssignUdev(5, "ttyACM0", ports, places, false);
  std::ofstream(tree.root() + "/plain-file");
  const struct {
    int n;
    std::string device;
    const char* says;
  } cases[] = {
      {0, "ttyUSB0", "outside 1 to 63"},
      {64, "ttyUSB0", "outside 1 to 63"},
      {5, "ttyUSB0", "COM5 is already assigned"},
      {6, tree.root() + "/plain-file", "is not a serial port"},
      {6, "ttyS5", "is not a serial port"},  // a placeholder
      {6, Dev("ttyS0"), "is the kernel's console"},
  };
  // The cases run without force, and each must throw: returning normally is counted as a failure,
  // and the message must hold the reason given in the table.
  for (const auto& c : cases) {
    try {
      AssignUdev(c.n, c.device, ports, places, false);
      ADD_FAILURE() << c.n << " " << c.device << " was assigned";
    } catch (const AssignError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos)
          << e.what();
    }
  }
  // Three of the refused cases asked for COM6, so a rule written before the checks were done would
  // show up here.
  EXPECT_FALSE(fs::exists(fs::path(places.rulesDir) / "99-tavix-COM6.rules"));
  // --force takes a number that is taken, and the console.
  EXPECT_NO_THROW(AssignUdev(5, "ttyUSB0", ports, places, true));
  EXPECT_EQ(fs::read_symlink(tree.dev() + "/tavix/COM5"), "../ttyUSB0");
  EXPECT_NO_THROW(AssignUdev(6, "ttyS0", ports, places, true));
}

// A folder holds only links, with no udev rule to find the adapter again, so the link must point
// at a name that stays with the adapter or its socket and not at ttyUSB0 itself.
TEST_F(PortAssignTest, AFolderGetsALinkToTheStableName) {
  const std::string folder = tree.root() + "/my-ports";
  const Assigned a = AssignFolder(3, "ttyUSB0", ports, folder, false);
  EXPECT_EQ(a.link, folder + "/COM3");
  EXPECT_EQ(fs::read_symlink(folder + "/COM3").string(),
            FindPort(ports, "ttyUSB0")->by_id);
  EXPECT_TRUE(SameDevice(folder + "/COM3", Dev("ttyUSB0")));
  // Without a by-id link, the by-path link.
  AssignFolder(4, "ttyUSB1", ports, folder, false);
  EXPECT_EQ(fs::read_symlink(folder + "/COM4").string(),
            FindPort(ports, "ttyUSB1")->by_path);

  // Without a serial number, the by-id name udev makes is one that every
  // identical adapter shares: the by-path link all the same.
  fs::create_symlink(
      "../../ttyUSB1",
      tree.dev() + "/serial/by-id/usb-1a86_USB_Serial-if00-port0");
  // The by-id name is picked up when the ports are listed, so the new link counts only after a new
  // listing. The next line makes sure that it was seen; without it the by-path result would prove
  // nothing.
  ports = ListPorts();
  ASSERT_FALSE(FindPort(ports, "ttyUSB1")->by_id.empty());
  AssignFolder(5, "ttyUSB1", ports, folder, false);
  EXPECT_EQ(fs::read_symlink(folder + "/COM5").string(),
            FindPort(ports, "ttyUSB1")->by_path);

  // COM3 already points at ttyUSB0: without force that is refused, with force the link is
  // replaced.
  EXPECT_THROW(AssignFolder(3, "ttyACM0", ports, folder, false), AssignError);
  EXPECT_NO_THROW(AssignFolder(3, "ttyACM0", ports, folder, true));
  EXPECT_TRUE(SameDevice(folder + "/COM3", Dev("ttyACM0")));

  EXPECT_EQ(UnassignFolder(3, folder),
            (std::vector<std::string>{folder + "/COM3"}));
  EXPECT_THROW(UnassignFolder(3, folder), AssignError);
  // Anything but a link is not ours to replace or remove.
  std::ofstream(folder + "/COM7") << "mine";
  // Force replaces a link but not a regular file, and the text read back at the end shows that
  // neither call touched it.
  EXPECT_THROW(AssignFolder(7, "ttyACM0", ports, folder, true), AssignError);
  EXPECT_THROW(UnassignFolder(7, folder), AssignError);
  EXPECT_EQ(Read(folder + "/COM7"), "mine");
}

TEST_F(PortAssignTest, ToolListMatchesTheLibraryFields) {
  const ListedPort* p = FindPort(ports, "ttyUSB0");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->path, Dev("ttyUSB0"));
  EXPECT_EQ(p->vid, "0403");
  EXPECT_EQ(p->latency_timer_ms, 16);
  EXPECT_EQ(p->kind, "usb");
  EXPECT_TRUE(FindPort(ports, "ttyS0")->console);
  // /dev/null exists as a device but is not in the list of ports, and FindPort answers that with a
  // null pointer.
  EXPECT_EQ(FindPort(ports, "/dev/null"), nullptr);
}

}  // namespace
}  // namespace tavix::cli
