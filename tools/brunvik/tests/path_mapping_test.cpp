// The mapping between folder trees and object names: conversions, the folder
// walk on a real temporary tree, and the download placement with its
// containment rule against hostile names.
#include "tools/brunvik/path_mapping.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "testing/support.h"

namespace fs = std::filesystem;

namespace brunvik {
namespace {

// Every path below `root`, relative to it, links not followed.
std::set<std::string> TreeOf(const std::string& root) {
  // Collected in a set, so the comparisons below do not depend on the order the walk visits
  // entries.
  std::set<std::string> out;
  // A recursive_directory_iterator built without options does not descend through links to
  // folders, so a link shows up as an entry but what it points at is never listed.
  for (fs::recursive_directory_iterator it(root), end; it != end; ++it) {
    // symlink_status keeps a link to a folder from getting the trailing "/". Only real folders end
    // in "/", which tells "in/dest/" apart from a file named "in/dest".
    out.insert(fs::relative(it->path(), root).generic_string() +
               (fs::is_directory(it->symlink_status()) ? "/" : ""));
  }
  return out;
}

TEST(ConvertPathTest, TurnsSeparatorsIntoAtAndBack) {
  // Each input goes through both functions. Toward remote, both '/' and '\\' become '@', one for
  // one with no collapsing, so "/x//y\\" gives "@x@@y@". Toward local, only '@' becomes '/'.
  struct Case {
    std::string in, remote, local;
  } cases[] = {
      {"", "", ""},
      {"sub/a", "sub@a", "sub/a"},
      {"a\\b", "a@b", "a\\b"},
      {"/x//y\\", "@x@@y@", "/x//y\\"},
      {"x@y", "x@y", "x/y"},
      {std::string("n\0@\xff", 4), std::string("n\0@\xff", 4), std::string("n\0/\xff", 4)},
  };
  // The last case is built with an explicit length of 4, so the embedded NUL and the 0xff byte
  // stay in the string; both pass through unchanged.
  for (const auto& c : cases) {
    EXPECT_EQ(ConvertPathToRemote(c.in), c.remote) << "input: " << c.in;
    EXPECT_EQ(ConvertPathToLocal(c.in), c.local) << "input: " << c.in;
  }
}

// The table of examples, both directions: folder uploads on a real tree, and
// where each listed name lands below destination d. (A single file keeps the
// remote name unchanged; the transfers' tests check that row.)
TEST(MappingExamplesTest, UploadNamesAndDownloadPaths) {
  // Kind picks the function under test: kFolderFile walks a real folder holding one file, and
  // kListed maps one listed object name.
  struct Case {
    enum Kind { kFolderFile, kListed } kind;
    std::string remote;  // remote name or prefix
    std::string input;   // folder upload: file below the folder; listed: object
    std::string expected;  // object name, or local path ("" = refused)
  } cases[] = {
      {Case::kFolderFile, "r", "sub/a", "r@sub@a"},
      {Case::kFolderFile, "r", "x@y", "r@x@y"},
      {Case::kFolderFile, "r/", "a\\b", "r/@a@b"},
      {Case::kFolderFile, "", "a", "@a"},
      {Case::kListed, "r", "r@sub@a", "d/sub/a"},
      {Case::kListed, "r@", "r@sub@a", "d/sub/a"},
      {Case::kListed, "r@sub", "r@sub@a", "d/a"},
      {Case::kListed, "r", "r@x@y", "d/x/y"},
      {Case::kListed, "docs", "docs/notes", ""},
      {Case::kListed, "docs/", "docs/notes", "d/notes"},
      {Case::kListed, "r", "r@@x", ""},
      {Case::kListed, "r", "r@..@x", ""},
      {Case::kListed, "r", "r", "d/"},
      {Case::kListed, "r", "rx@f", "d/x/f"},
      {Case::kListed, "r", "r@a@..@b", "d/a/../b"},
      {Case::kListed, "r", "r@a\\..\\..\\b", "d/a\\..\\..\\b"},
  };
  // In the kListed rows, "rx@f" under prefix "r" gives d/x/f, because the prefix is cut off as raw
  // bytes. "docs/notes" under "docs" is refused because the remainder "/notes" is absolute.
  for (const auto& c : cases) {
    SCOPED_TRACE("remote " + c.remote + ", input " + c.input);
    switch (c.kind) {
      case Case::kFolderFile: {
        // Each folder case gets a fresh temporary folder, so the walk sees exactly the one file of
        // that row.
        zorv_testing::TempDir dir;
        // For a top-level input such as "a" or "a\\b", parent_path is empty and only the temporary
        // folder itself is named. On this platform a backslash is part of a file name.
        fs::create_directories(fs::path(dir.path()) / fs::path(c.input).parent_path());
        dir.Write(c.input, "x");
        std::vector<std::string> names;
        // The remote name is joined with '@' even when it is empty, so remote "" and file "a" give
        // "@a".
        WalkFolder(dir.path(), c.remote, [&](const UploadItem& item) {
          names.push_back(item.object_name);
          EXPECT_EQ(item.path, dir.path() + "/" + c.input);
        });
        EXPECT_EQ(names, std::vector<std::string>{c.expected});
        break;
      }
      case Case::kListed: {
        // An empty expected value marks a refused row, and for those no local path is compared.
        const DownloadTarget t = MapDownload(c.input, c.remote, "d");
        EXPECT_EQ(t.refused, c.expected.empty()) << t.reason;
        if (!t.refused) {
          EXPECT_EQ(t.local_path, c.expected);
        }
        break;
      }
    }
  }
}

// The destination is joined as written: "d/" gives "d/a" and not "d//a", and an empty destination
// gives the bare relative path. A name that does not start with the prefix throws rather than
// being refused.
TEST(MapDownloadTest, JoinsWithTheDestinationAsWritten) {
  EXPECT_EQ(MapDownload("r@a", "r", "d/").local_path, "d/a");
  EXPECT_EQ(MapDownload("r@a", "r", "").local_path, "a");
  EXPECT_EQ(MapDownload("r", "r", "").local_path, "");
  EXPECT_THROW(MapDownload("r", "rx", "d"), std::runtime_error);
}

// A name ending in a separator, ".", "..", or equal to the prefix leaves no file name, so it names
// a folder without being refused. "r@a@.." lands on d itself. ".b" is an ordinary file name.
TEST(MapDownloadTest, NamesThatGiveNoFileNameAFolder) {
  for (const std::string name : {"r", "r@", "r@a@", "r@a@.", "r@a@..", "r@a@b@@"}) {
    const DownloadTarget t = MapDownload(name, "r", "d");
    EXPECT_FALSE(t.refused) << name;
    EXPECT_TRUE(t.names_folder) << name;
  }
  EXPECT_FALSE(MapDownload("r@a@.b", "r", "d").names_folder);
}

// Hostile names: each is refused (or placed inside), and nothing of it
// appears outside the destination folder, nor inside it when refused.
TEST(ContainmentTest, HostileNamesNeverReachOutside) {
  struct Case {
    std::string name;
    bool refused;
  } cases[] = {
      {"r@..@x", true},
      {"r@@x", true},
      {"r@..@..@etc@x", true},
      {"r/../x", true},
      {"r@a/../../x", true},
      {"r@a@..@..@x", true},
      {"r/x", true},  // absolute remainder /x
      {"r@.@..@x", true},
      {std::string("r@..\0@x", 7), true},
      {std::string("r@a\0b", 5), true},
      {"r@a\\..\\..\\x", false},  // a backslash is an ordinary byte of a name here
      {"r@..x", false},
      {"r@a@.@..@b", false},
      {"r@a//b", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("object " + c.name);
    // A fresh outer folder per case, with the destination two levels below it, so that anything
    // escaping one or two levels shows up in TreeOf(outer).
    zorv_testing::TempDir outer;
    const std::string dest = outer.path() + "/in/dest";
    fs::create_directories(dest);
    const DownloadTarget t = MapDownload(c.name, "r", dest);
    EXPECT_EQ(t.refused, c.refused) << t.reason;
    if (!t.refused) {
      // A negative handle from folder.get() means the folder was not opened, as the link test
      // below relies on.
      TargetFolder folder = OpenTargetFolder(dest, t);
      ASSERT_GE(folder.folder.get(), 0);
      EXPECT_TRUE(folder.through_link.empty());
      EXPECT_FALSE(folder.file_name.empty());
      // The path opened by name is the lexical one, inside the destination.
      EXPECT_EQ(folder.checked_path, fs::path(t.local_path).lexically_normal().string());
      // rfind with position 0 is a prefix test: the checked path must start with dest + "/".
      EXPECT_EQ(folder.checked_path.rfind(dest + "/", 0), 0u) << folder.checked_path;
    }
    const std::set<std::string> tree = TreeOf(outer.path());
    // A refused name must leave the tree exactly as it was made: only in/ and in/dest/.
    if (c.refused) {
      EXPECT_EQ(tree, (std::set<std::string>{"in/", "in/dest/"})) << "created for a refused name";
    }
    for (const auto& path : tree) {
      EXPECT_TRUE(path == "in/" || path.rfind("in/dest/", 0) == 0) << path;
    }
  }
}

// The destination does not exist yet. Opening the target creates new/dest/a/b and returns "c" as
// the file name, but does not create the file.
TEST(ContainmentTest, CreatesMissingFoldersBelowTheDestination) {
  zorv_testing::TempDir outer;
  const std::string dest = outer.path() + "/new/dest";
  TargetFolder folder = OpenTargetFolder(dest, MapDownload("r@a@b@c", "r", dest));
  ASSERT_GE(folder.folder.get(), 0);
  EXPECT_EQ(folder.file_name, "c");
  EXPECT_TRUE(fs::is_directory(dest + "/a/b"));
  EXPECT_FALSE(fs::exists(dest + "/a/b/c"));
}

// A link already inside the destination folder is not followed, so a name
// that passes through it cannot write where the link points.
TEST(ContainmentTest, LinksInsideTheDestinationAreNotFollowed) {
  zorv_testing::TempDir outer;
  const std::string dest = outer.path() + "/dest";
  const std::string elsewhere = outer.path() + "/elsewhere";
  fs::create_directories(dest + "/real");
  fs::create_directories(elsewhere);
  // An absolute link "out" leads outside the destination, and a relative link "inner" stays inside
  // it. Both count as links on the way.
  fs::create_directory_symlink(elsewhere, dest + "/out");
  fs::create_directory_symlink("real", dest + "/inner");

  // All of these pass the lexical check. "r@real@..@out@x" reduces to out/x, and "r@out@" names
  // the link itself. Refusal comes only when the folder is opened.
  for (const std::string name : {"r@out@x", "r@out@sub@x", "r@real@..@out@x", "r@inner@x", "r@out@"}) {
    SCOPED_TRACE(name);
    const DownloadTarget t = MapDownload(name, "r", dest);
    ASSERT_FALSE(t.refused);
    TargetFolder folder = OpenTargetFolder(dest, t);
    EXPECT_FALSE(folder.through_link.empty());
    EXPECT_LT(folder.folder.get(), 0);
  }
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_TRUE(fs::is_empty(dest + "/real"));

  // out/.. is lexically nothing, so the file goes straight into the
  // destination; the path to open is the checked one, never out/../x.
  for (const std::string name : {"r@out@..@x", "r@out@.@..@real@x", "r@a@..@out@..@x"}) {
    SCOPED_TRACE(name);
    TargetFolder folder = OpenTargetFolder(dest, MapDownload(name, "r", dest));
    EXPECT_TRUE(folder.through_link.empty());
    EXPECT_GE(folder.folder.get(), 0);
    EXPECT_EQ(folder.checked_path, dest + (name == "r@out@.@..@real@x" ? "/real/x" : "/x"));
  }
  EXPECT_FALSE(fs::exists(dest + "/a"));
  // This name climbs above the destination even lexically. Opening the target made for it throws
  // invalid_argument.
  EXPECT_THROW(OpenTargetFolder(dest, MapDownload("r@out@..@..@x", "r", dest)), std::invalid_argument);

  // The destination folder itself may be a link: it is the user's choice.
  fs::create_directory_symlink(dest + "/real", outer.path() + "/via");
  // The folder is opened below the first argument, via, and the link is followed, so s is created
  // under real. The "x" given to MapDownload plays no part here.
  TargetFolder folder = OpenTargetFolder(outer.path() + "/via", MapDownload("r@s@f", "r", "x"));
  EXPECT_TRUE(folder.through_link.empty());
  EXPECT_TRUE(fs::is_directory(dest + "/real/s"));
}

// A plain file named d stands where a folder must go. Opening throws filesystem_error, and the
// file keeps its bytes.
TEST(ContainmentTest, AFileWhereAFolderMustGoIsAnError) {
  zorv_testing::TempDir dir;
  dir.Write("d", "file");
  EXPECT_THROW(OpenTargetFolder(dir.path(), MapDownload("r@d@y", "r", dir.path())),
               fs::filesystem_error);
  EXPECT_EQ(zorv_testing::ReadFile(dir.path() + "/d"), "file");
}

// ---- the folder walk --------------------------------------------------------

std::vector<UploadItem> Walk(const std::string& folder, const std::string& remote) {
  std::vector<UploadItem> items;
  WalkFolder(folder, remote, [&](const UploadItem& item) { items.push_back(item); });
  return items;
}

// The expected set shows which entries yield items. A link to a file yields one named by the
// target's path relative to the top, so link-out climbs as "r@..@outside". The folder link, the
// dangling link, the fifo and the empty folders yield nothing.
TEST(FolderWalkTest, RegularFilesAndLinksToThemOnly) {
  zorv_testing::TempDir outer;
  const std::string top = outer.path() + "/top";
  fs::create_directories(top + "/sub/deep");
  fs::create_directories(top + "/empty/nested");
  fs::create_directories(top + "/other");
  std::ofstream(top + "/a") << "a";
  std::ofstream(top + "/.hidden") << "h";
  std::ofstream(top + "/sub/b") << "b";
  std::ofstream(top + "/sub/deep/c") << "c";
  std::ofstream(top + "/other/o") << "o";
  std::ofstream(outer.path() + "/outside") << "x";
  fs::create_symlink("sub/b", top + "/link-in");
  fs::create_symlink(outer.path() + "/outside", top + "/link-out");
  fs::create_directory_symlink("other", top + "/link-dir");
  fs::create_symlink("missing", top + "/dangling");
  ASSERT_EQ(::mkfifo((top + "/fifo").c_str(), 0600), 0);

  const auto items = Walk(top, "r");
  std::set<std::pair<std::string, std::string>> got;
  for (const auto& item : items) got.insert({item.path, item.object_name});
  EXPECT_EQ(got, (std::set<std::pair<std::string, std::string>>{
                     {top + "/a", "r@a"},
                     {top + "/.hidden", "r@.hidden"},
                     {top + "/sub/b", "r@sub@b"},
                     {top + "/sub/deep/c", "r@sub@deep@c"},
                     {top + "/other/o", "r@other@o"},
                     {top + "/link-in", "r@sub@b"},
                     {top + "/link-out", "r@..@outside"},
                 }));
  // link-in and sub/b share an object name but have different paths, so the set holds 7 pairs.
  // Equal sizes mean that no pair came twice.
  EXPECT_EQ(items.size(), got.size()) << "each entry once";

  // Depth first: the entries of sub/ come together, deep/ inside them.
  std::vector<int> in_sub;
  // The two items below sub/ (sub/b and sub/deep/c) must be neighbours in the walk's order.
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].path.rfind(top + "/sub/", 0) == 0) in_sub.push_back(static_cast<int>(i));
  }
  ASSERT_EQ(in_sub.size(), 2u);
  EXPECT_EQ(in_sub[1] - in_sub[0], 1);
}

TEST(FolderWalkTest, AFolderWithoutFilesYieldsNothing) {
  zorv_testing::TempDir dir;
  fs::create_directories(dir.path() + "/a/b/c");
  fs::create_symlink("a", dir.path() + "/l");
  EXPECT_TRUE(Walk(dir.path(), "r").empty());
}

// The top link is followed. Item paths keep the via/ spelling, while object names are taken
// relative to the top.
TEST(FolderWalkTest, ALinkToAFolderAsTheTopIsWalkedLikeTheFolder) {
  zorv_testing::TempDir dir;
  fs::create_directories(dir.path() + "/real/s");
  dir.Write("real/s/f", "f");
  fs::create_directory_symlink(dir.path() + "/real", dir.path() + "/via");
  EXPECT_TRUE(IsFolderUpload(dir.path() + "/via"));
  const auto items = Walk(dir.path() + "/via", "r");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].object_name, "r@s@f");
  EXPECT_EQ(items[0].path, dir.path() + "/via/s/f");
}

// A missing path and a path below a file both answer false. A loop of links throws instead.
TEST(FolderWalkTest, SingleFileOrFolder) {
  zorv_testing::TempDir dir;
  fs::create_directories(dir.path() + "/f");
  const std::string file = dir.Write("x", "x");
  EXPECT_TRUE(IsFolderUpload(dir.path() + "/f"));
  EXPECT_FALSE(IsFolderUpload(file));
  EXPECT_FALSE(IsFolderUpload(dir.path() + "/missing"));
  EXPECT_FALSE(IsFolderUpload(file + "/below-a-file"));
  fs::create_symlink("loop2", dir.path() + "/loop1");
  fs::create_symlink("loop1", dir.path() + "/loop2");
  EXPECT_THROW(IsFolderUpload(dir.path() + "/loop1"), fs::filesystem_error);
}

// Unlike IsFolderUpload, a missing top throws here.
TEST(FolderWalkTest, AnEntryWhoseTypeCannotBeReadEndsTheWalk) {
  zorv_testing::TempDir dir;
  fs::create_directories(dir.path() + "/top");
  fs::create_symlink("loop2", dir.path() + "/top/loop1");
  fs::create_symlink("loop1", dir.path() + "/top/loop2");
  EXPECT_THROW(Walk(dir.path() + "/top", "r"), fs::filesystem_error);
  EXPECT_THROW(Walk(dir.path() + "/missing", "r"), fs::filesystem_error);
}

// Runs `body` in a child process as an unprivileged user when this process is
// root (root may open any folder whatever its mode). Returns the child's status.
template <typename Body>
int AsUnprivileged(Body body) {
  // setgid comes before setuid, because once the user id is dropped the group can no longer be
  // changed. Exit status 99 reports that the switch failed.
  pid_t pid = ::fork();
  if (pid == 0) {
    // _exit skips the exit handlers the child inherited from the test process.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(99);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // 100 stands for a child that did not exit normally, for example one killed by a signal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST(FolderWalkTest, ASubFolderThatCannotBeOpenedEndsTheWalk) {
  zorv_testing::TempDir dir;
  const std::string top = dir.path() + "/top";
  fs::create_directories(top + "/locked");
  std::ofstream(top + "/locked/secret") << "s";
  // The temporary folder and top are opened to everyone, so user 65534 can reach locked and find
  // it closed.
  fs::permissions(dir.path(), fs::perms::all);
  fs::permissions(top, fs::perms::all);
  fs::permissions(top + "/locked", fs::perms::none);
  const int status = AsUnprivileged([&] {
    try {
      Walk(top, "r");
      return 1;
    } catch (const fs::filesystem_error& e) {
      // 0 only for permission_denied, 2 for any other filesystem error, and 1 if the walk finished
      // without throwing.
      return e.code() == std::errc::permission_denied ? 0 : 2;
    }
  });
  // The owner gets its rights back before any check can end the test.
  fs::permissions(top + "/locked", fs::perms::owner_all);
  if (status == 99) GTEST_SKIP() << "cannot switch to an unprivileged user to test permissions";
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace brunvik
