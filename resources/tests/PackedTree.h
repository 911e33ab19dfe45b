// The small content tree the resource tests load from, packed by the real packager:
//   Textures/Icons/  Star.png, Moon.png, Glow.mat      -> textures/icons.ab (one folder bundle)
//   UI/              Main.prefab (names Star.png)      -> ui/main.prefab.ab, depends on icons
//                    Item.prefab (the pool template)   -> ui/item.prefab.ab
//   UI/Atlases/      Shop.png                          -> ui/atlases.ab
//                    Shop.spriteatlas (Coin, Gem)      -> ui/atlases/shop.spriteatlas.ab
//   Config/Table.txt                                   -> config/table.txt.ab
//   Lua/Init.lua                                       -> lua/init.lua.bytes.ab
// A player runs on a virtual clock; the resource manager and the pools start fresh, with the
// package copy as streaming root and an empty persistent root.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "engine/assets/AssetBundle.h"
#include "engine/assets/Texture2D.h"
#include "engine/core/GameContext.h"
#include "engine/player/Player.h"
#include "engine/testing/TempDir.h"
#include "engine/testing/Wait.h"
#include "packager/Packager.h"
#include "resources/ResourceManager.h"
#include "resources/sg/ResourceManager.h"

namespace restest {

inline std::string Png(int w, int h) {
  engine::Texture2D t(w, h);
  return t.EncodeToPNG();
}

inline void WriteTree(const keel::testing::TempDir& dir, const std::string& src,
                      int moonWidth = 8) {
  dir.Write(src + "/Textures/Icons/Star.png", Png(4, 4));
  dir.Write(src + "/Textures/Icons/Moon.png", Png(moonWidth, 8));
  dir.Write(src + "/Textures/Icons/Glow.mat", R"({"shader": "UI/Default"})");
  dir.Write(
      src + "/UI/Main.prefab",
      R"({"name": "Main", "children": [{"name": "Icon"}], "icon": {"$asset": "Textures/Icons/Star.png"}})");
  dir.Write(src + "/UI/Item.prefab", R"({"name": "Item", "children": [{"name": "Label"}]})");
  dir.Write(src + "/UI/Atlases/Shop.png", Png(16, 16));
  dir.Write(src + "/UI/Atlases/Shop.spriteatlas",
            R"({"texture": {"$asset": "UI/Atlases/Shop.png"},
                "sprites": [{"name": "Coin", "rect": [0, 0, 8, 8]}, {"name": "Gem", "rect": [8, 8, 8, 8]}]})");
  dir.Write(src + "/Config/Table.txt", "a,b,c\n");
  dir.Write(src + "/Lua/Init.lua", "print('hello')\n");
}

inline void PackTree(const keel::testing::TempDir& dir, const std::string& src,
                     const std::string& out) {
  packager::PackOptions o;
  o.source = dir / src;
  o.output = dir / out;
  o.progress = nullptr;
  packager::PackResult r = packager::Pack(o);
  ASSERT_TRUE(r.ok) << r.error;
}

class PackedTree : public ::testing::Test {
 protected:
  using RM = ResourceManagement::ResourceManager;

  void SetUp() override {
    WriteTree(dir, "src");
    PackTree(dir, "src", "content");
    Fresh();
  }
  void TearDown() override { game_.reset(); }

  // A new game (its own player and managers) over the packed tree, manifests read.
  void Fresh(RM::Mode mode = RM::Mode::Release, bool loadManifest = true) {
    game_.reset();
    game_ = std::make_unique<Game>();
    RM::Create(mode);
    rm().SetPaths(Streaming(), Persistent());
    if (loadManifest) rm().LoadManifest();
  }
  std::string Streaming() const { return dir / "content/AssetBundles/Android/"; }
  std::string Persistent() const { return dir / "persist/AssetBundles/Android/"; }
  RM& rm() { return RM::instance(); }

  // Runs this game's frames until `done`: the asset worker is a real thread.
  bool RunUntil(const std::function<bool()>& done) {
    return keel::testing::RunFramesUntil(player(), done);
  }
  // Lets every open and load that could still be running finish, for tests that check that
  // no callback comes: frames until no open waits and the asset worker is idle, three times
  // in a row (a finished step may start the next one).
  void Settle() {
    auto idle = [&] {
      return rm().PendingOpens() == 0 && engine::AssetBundle::PendingOperations() == 0;
    };
    for (int quiet = 0; quiet < 3;) {
      ASSERT_TRUE(RunUntil(idle));
      player().RunFrames(2);
      quiet = idle() ? quiet + 1 : 0;
    }
  }
  // Moves the clock so that the next loads get a later time stamp.
  void Tick() { player().Virtual()->Advance(1.0); }
  engine::Player& player() { return game_->player; }

  int Count(const std::string& key) {
    auto r = rm().PrimaryRecord(key);
    if (!r) r = rm().SecondaryRecord(key);
    return r ? r->RefCount() : -100;
  }

  keel::testing::TempDir dir{"keel-res"};

 private:
  struct Game {
    engine::GameContext context;
    engine::Player player;
  };
  std::unique_ptr<Game> game_;
};

}  // namespace restest
