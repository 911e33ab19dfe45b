/*
 * Drives Utils::CopyFile as a frame task over a temporary folder and a loopback HTTP server, then
 * checks which files exist and what they hold. Each case hands source, target and a manifest flag
 * to the static Utils::SetCopyState and only then starts the task on a component, because the task
 * takes its paths from that state. RunCopy then runs frames until the task reports done. Failure
 * cases look at the old target content, the error log or left-over names in the folder.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "engine/core/Log.h"
#include "engine/io/Application.h"
#include "engine/player/Player.h"
#include "engine/scene/Component.h"
#include "engine/scene/SceneObject.h"
#include "engine/tasks/FrameTask.h"
#include "engine/testing/LoopbackHttpServer.h"
#include "engine/testing/TempDir.h"
#include "engine/testing/Wait.h"
#include "util/Utils.h"

namespace {

namespace fs = std::filesystem;

// Tasks are started through a component, so the fixture needs a concrete type to add to its scene
// object; it has no behaviour of its own.
class Host : public engine::Component {
  KEEL_OBJECT(Host, engine::Component)
};

class CopyFileTask : public ::testing::Test {
 protected:
  void SetUp() override {
    obj = engine::SceneObject::Create("Main");
    host = obj->AddComponent<Host>();
  }

  // Starts the copy and runs frames until it ends (or 20 s of real time pass).
  engine::TaskHandle RunCopy() {
    engine::TaskHandle t = host->StartTask(Utils::CopyFile());
    // ASSERT_TRUE cannot be used in a function that returns a value, so a timeout records a
    // failure here and the caller's own checks still run.
    EXPECT_TRUE(keel::testing::RunFramesUntil(player, [&] { return t.IsDone(); }))
        << "copy did not end";
    return t;
  }

  // Names in the folder other than the given ones (left-over temporary files).
  std::vector<std::string> Others(const std::string& folder, std::vector<std::string> expected) {
    std::vector<std::string> out = keel::testing::NamesIn(folder);
    // What remains is the unexpected names only. An empty result does not prove that the expected
    // files exist, so tests check those separately.
    std::erase_if(out, [&](const std::string& name) {
      return std::find(expected.begin(), expected.end(), name) != expected.end();
    });
    return out;
  }

  engine::Player player;
  std::shared_ptr<engine::SceneObject> obj;
  std::shared_ptr<Host> host;
  keel::testing::TempDir dir{"copyfile"};
};

TEST_F(CopyFileTask, CopiesFilesAndPackageEntriesWithTheirManifest) {
  // The package is a plain folder here: the jar: source names the folder before "!/" and the entry
  // below it after, so "!/assets/PackageConfig.xml" has to resolve to this file.
  dir.Write("pkg/assets/PackageConfig.xml", "<list version=\"3\"/>");
  dir.Write("pkg/assets/PackageConfig.xml.manifest", "manifest bytes");
  // The length of 10 (3 control bytes, 6 letters, 1 high byte) is needed because the text starts
  // with a NUL; without it the string would be empty.
  dir.Write("loose.bin", std::string("\0\1\2binary\xFF", 10));
  struct Case {
    std::string src, dst;
    bool manifest;
    std::string want, wantManifest;
  } cases[] = {
      {"jar:file://" + (dir / "pkg") + "!/assets/PackageConfig.xml", dir / "out/a.xml", true,
       "<list version=\"3\"/>", "manifest bytes"},
      {"file://" + (dir / "loose.bin"), dir / "out/b.bin", false,
       std::string("\0\1\2binary\xFF", 10), ""},
      {dir / "loose.bin", dir / "out/c.bin", false, std::string("\0\1\2binary\xFF", 10), ""},
  };
  // The 10 new bytes are shorter than this text, so a copy that wrote over it without truncating
  // would leave a tail and fail the comparison.
  dir.Write("out/b.bin", "an older and longer file that must be replaced whole");
  for (const auto& c : cases) {
    // A fresh capture for each case keeps one case's messages out of the next one's count.
    engine::LogCapture log;
    Utils::SetCopyState(c.src, c.dst, c.manifest);
    RunCopy();
    EXPECT_EQ(dir.Read(c.dst), c.want) << c.src;
    // Compares with the flag itself, so this catches both a manifest that was not copied and one
    // that was not asked for.
    EXPECT_EQ(fs::exists(c.dst + ".manifest"), c.manifest) << c.src;
    if (c.manifest) {
      EXPECT_EQ(dir.Read(c.dst + ".manifest"), c.wantManifest);
    }
    EXPECT_EQ(log.Count(engine::LogType::Error), 0u) << c.src;
  }
  EXPECT_TRUE(Others(dir / "out", {"a.xml", "a.xml.manifest", "b.bin", "c.bin"}).empty());
}

TEST_F(CopyFileTask, OverHttpFromALoopbackServer) {
  keel::testing::LoopbackHttpServer server([](const keel::testing::HttpRequestRecord& r) {
    keel::testing::HttpReply reply;
    // "/solo.xml" is served but "/solo.xml.manifest" falls through to the 404 branch, which gives
    // a readable source with a missing manifest.
    if (r.target == "/list.xml" || r.target == "/solo.xml") {
      reply.body = "served list";
    } else if (r.target == "/list.xml.manifest") {
      reply.body = "served manifest";
    } else {
      reply.status = 404;
      reply.reason = "Not Found";
    }
    return reply;
  });
  Utils::SetCopyState(server.Url("/list.xml"), dir / "list.xml", true);
  RunCopy();
  EXPECT_EQ(dir.Read("list.xml"), "served list");
  EXPECT_EQ(dir.Read("list.xml.manifest"), "served manifest");

  // A missing source, or a present source whose manifest is missing: nothing is written.
  dir.Write("other.xml", "old");
  for (auto [path, manifest] :
       {std::pair<std::string, bool>{"/gone.xml", false}, {"/solo.xml", true}}) {
    engine::LogCapture log;
    // For "/solo.xml" the source itself arrives, yet the target must keep "old", so the target may
    // be replaced only once the manifest has been read as well.
    Utils::SetCopyState(server.Url(path), dir / "other.xml", manifest);
    RunCopy();
    EXPECT_EQ(dir.Read("other.xml"), "old") << path;
    EXPECT_FALSE(fs::exists(dir / "other.xml.manifest")) << path;
    EXPECT_TRUE(log.Contains(engine::LogType::Error, "CopyFile: cannot read")) << path;
    EXPECT_TRUE(log.Contains("404")) << path;
  }
}

TEST_F(CopyFileTask, UnreadableSourcesWriteNothingAndLogAnError) {
  dir.Write("src.txt", "present");
  dir.Write("keep/target.txt", "the previous content");
  struct Case {
    std::string src;
    bool manifest;
  } cases[] = {
      {"file://" + (dir / "missing.txt"), false},
      {"jar:file://" + (dir / "nopkg") + "!/assets/x", false},
      {"file://" + (dir / "src.txt"), true},  // the manifest is missing
  };
  for (const auto& c : cases) {
    engine::LogCapture log;
    Utils::SetCopyState(c.src, dir / "keep/target.txt", c.manifest);
    RunCopy();
    EXPECT_EQ(dir.Read("keep/target.txt"), "the previous content") << c.src;
    EXPECT_FALSE(fs::exists(dir / "keep/target.txt.manifest")) << c.src;
    // Exactly one error: a failed copy is reported once, also when the source was readable and
    // only its manifest was not.
    EXPECT_EQ(log.Count(engine::LogType::Error), 1u) << c.src;
    EXPECT_TRUE(log.Contains(engine::LogType::Error, "CopyFile: cannot read")) << c.src;
  }
  EXPECT_TRUE(Others(dir / "keep", {"target.txt"}).empty());
}

TEST_F(CopyFileTask, UnwritableTargetLeavesNoTemporaryFileBehind) {
  dir.Write("src.txt", "present");
  // The source is readable and a folder stands at the target path, so the failure has to come from
  // the write step and not from the read.
  fs::create_directories(dir / "target-is-a-folder");
  engine::LogCapture log;
  Utils::SetCopyState("file://" + (dir / "src.txt"), dir / "target-is-a-folder", false);
  RunCopy();
  EXPECT_TRUE(fs::is_directory(dir / "target-is-a-folder"));
  EXPECT_TRUE(log.Contains(engine::LogType::Error, "CopyFile: cannot write"));
  // Lists the folder that holds the target, where a temporary file written beside it would show
  // up.
  EXPECT_TRUE(Others(dir.Path(), {"src.txt", "target-is-a-folder"}).empty());
}

TEST_F(CopyFileTask, EmptyPathsEndInTheFrameTheyStart) {
  dir.Write("src.txt", "present");
  for (auto [src, dst] : {std::pair<std::string, std::string>{"file://" + (dir / "src.txt"), ""},
                          {"", dir / "dst.txt"}}) {
    Utils::SetCopyState(src, dst, true);
    // Starts the task without running a frame, so the next check holds only if the copy ends
    // inside StartTask itself.
    engine::TaskHandle t = host->StartTask(Utils::CopyFile());
    EXPECT_TRUE(t.IsDone());
  }
  EXPECT_FALSE(fs::exists(dir / "dst.txt"));
}

TEST_F(CopyFileTask, TheStateIsReadWhenTheTaskStarts) {
  dir.Write("first.txt", "first");
  dir.Write("second.txt", "second");
  Utils::SetCopyState("file://" + (dir / "first.txt"), dir / "one.txt", false);
  engine::TaskHandle t = host->StartTask(Utils::CopyFile());
  // Overwrites the shared state while the first copy may still be pending. Only one.txt may
  // appear, which shows that the running task keeps the paths it started with.
  Utils::SetCopyState("file://" + (dir / "second.txt"), dir / "two.txt", false);
  // Stops the test on a timeout, since the checks below mean nothing for an unfinished copy.
  ASSERT_TRUE(keel::testing::RunFramesUntil(player, [&] { return t.IsDone(); }));
  EXPECT_EQ(dir.Read("one.txt"), "first");
  EXPECT_FALSE(fs::exists(dir / "two.txt"));
}

}  // namespace
