// `keel lint SRC`: luacheck over the content's modules, told what the host gives the scripts
// (the exported classes and enums as read-only globals, the entry globals as globals the
// scripts define) so that what it reports is the developer's own: a misspelt global, an unused
// variable, a shadowed local. Test files (*_test.lua) are checked with the test face's globals
// as well. The names come from the same listing as `keel api`, never from a list of our own.
#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "app/ApiReference.h"
#include "app/Subcommands.h"
#include "lua/ScriptTests.h"

namespace keel::app {
namespace {

namespace fs = std::filesystem;

// Tries each PATH entry in turn and returns the first candidate the process may execute, or an
// empty string. An empty entry means the current directory: with "/usr/bin::/bin" the candidates
// for luacheck are /usr/bin/luacheck, ./luacheck and /bin/luacheck.
std::string FindOnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    const size_t colon = dirs.find(':', start);
    const std::string dir = dirs.substr(start, colon - start);
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return "";
}

struct Outcome {
  // Stays -1 when the pipe or the fork fails, which the caller reads as a failed run.
  int exitCode = -1;
  int lines = 0;  // reports printed
};

// Runs `argv`, copying its standard output to ours line by line.
Outcome RunAndCount(const std::vector<std::string>& argv) {
  int pipeFds[2];
  Outcome out;
  if (::pipe(pipeFds) != 0) return out;
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    return out;
  }
  if (pid == 0) {
    ::dup2(pipeFds[1], STDOUT_FILENO);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    // The pointers borrow the strings of argv, and execv needs the null at the end. It returns
    // only on failure; _exit then leaves without flushing the stream buffers copied from the
    // parent.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  // The parent's own write end has to be closed by now, or the loop below would wait forever for
  // an end of file after the child is gone.
  std::FILE* in = ::fdopen(pipeFds[0], "r");
  char buffer[4096];
  while (in && std::fgets(buffer, sizeof buffer, in)) {
    std::cout << buffer;
    ++out.lines;
  }
  if (in) std::fclose(in);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A death by signal maps above the normal codes, so signal 9 gives 137, and a failed execv gives
  // 127; the caller refuses both as over 2.
  out.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return out;
}

bool IsTest(const fs::path& p) {
  const std::string name = p.filename().string();
  const std::string suffix = "_test.lua";
  // The name must be longer than the suffix: "_test.lua" alone counts as an ordinary module, while
  // "a_test.lua" (10 characters) is compared from position 1 and matches.
  return name.size() > suffix.size() &&
         name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

Subcommand AddLintCommand(CLI::App& app) {
  auto src = std::make_shared<std::string>();
  CLI::App* cmd = app.add_subcommand(
      "lint", "check the scripts of SRC with luacheck, the host's globals declared");
  cmd->add_option("SRC", *src, "content source (its Lua/ folder), or a folder of scripts")
      ->required()
      ->check(CLI::ExistingDirectory);
  return {cmd, [src] {
            const std::string luacheck = FindOnPath("luacheck");
            if (luacheck.empty()) {
              std::cerr << "keel lint: luacheck is not installed (make deps installs the "
                           "lua-check package)\n";
              return 1;
            }
            std::error_code ec;
            const fs::path root = fs::is_directory(fs::path(*src) / "Lua", ec)
                                      ? fs::path(*src) / "Lua"
                                      : fs::path(*src);
            std::vector<std::string> modules, tests;
            for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
                 it.increment(ec)) {
              const std::string name = it->path().filename().string();
              // Hidden files are skipped and hidden folders are not entered; recursion has to be
              // turned off before the loop's increment would descend.
              if (!name.empty() && name.front() == '.') {
                if (it->is_directory()) it.disable_recursion_pending();
                continue;
              }
              if (!it->is_regular_file() || it->path().extension() != ".lua") continue;
              (IsTest(it->path()) ? tests : modules).push_back(it->path().generic_string());
            }
            if (modules.empty() && tests.empty()) {
              std::cerr << "keel lint: no .lua files under " << root.generic_string() << "\n";
              return 1;
            }
            // Directory iteration has no fixed order; sorting keeps the reports in the same order
            // from run to run.
            std::sort(modules.begin(), modules.end());
            std::sort(tests.begin(), tests.end());

            // What the host gives: the first part of every exported name, and the globals it
            // calls (defined by the scripts, so settable).
            const ScriptApi api = CollectScriptApi();
            // Engine.Vector3 gives Engine, and the set keeps one copy; for a name without a dot
            // find returns npos, so substr keeps it whole.
            std::set<std::string> exported;
            for (const auto& c : api.exports.classes)
              exported.insert(c.name.substr(0, c.name.find('.')));
            for (const auto& e : api.exports.enums)
              exported.insert(e.name.substr(0, e.name.find('.')));
            std::vector<std::string> entry;
            for (const auto& g : api.globals) {
              const std::string name = g.name;
              entry.push_back(name.rfind("_G.", 0) == 0 ? name.substr(3) : name);
            }

            auto check = [&](const std::vector<std::string>& files, bool withTestFace) {
              std::vector<std::string> argv = {luacheck};
              // Files go before the options because --globals and --read-globals take every value
              // up to the next option and would swallow file names placed after them.
              argv.insert(argv.end(), files.begin(), files.end());
              // The plain formatter prints one line per report, which is what lets RunAndCount
              // count reports as lines.
              for (const char* o : {"--std", "luajit", "--formatter", "plain", "--codes"})
                argv.emplace_back(o);
              argv.emplace_back("--globals");
              argv.insert(argv.end(), entry.begin(), entry.end());
              argv.emplace_back("--read-globals");
              argv.insert(argv.end(), exported.begin(), exported.end());
              if (withTestFace) {
                const auto& face = lua::ScriptTestGlobals();
                argv.insert(argv.end(), face.begin(), face.end());
              }
              return RunAndCount(argv);
            };
            int reports = 0;
            bool failed = false;
            // Two runs, so that a module using a test global is still reported; an empty group is
            // skipped, since luacheck needs at least one file.
            for (const auto* files : {&modules, &tests}) {
              if (files->empty()) continue;
              const Outcome o = check(*files, files == &tests);
              reports += o.lines;
              // Exit 1 or 2 means luacheck ran and reported something, so the loop goes on to the
              // other group; above 2 or negative means the run itself failed, and no summary is
              // printed.
              if (o.exitCode > 2 || o.exitCode < 0) {
                std::cerr << "keel lint: luacheck failed (exit " << o.exitCode << ")\n";
                return 1;
              }
              failed = failed || o.exitCode != 0;
            }
            std::cout << fmt::format("keel lint: {} files, {} problems\n",
                                     modules.size() + tests.size(), reports)
                      << std::flush;
            return failed ? 1 : 0;
          }};
}

}  // namespace keel::app
