// Scenes: named sets of root objects, loaded from JSON documents of the application package
// ("scenes/<name>.json"). Loading a scene in Single mode destroys every object of the loaded
// scenes except those kept across loads; the scene-loaded event fires after the new objects'
// Awake and OnEnable and before their Start.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace engine {

class SceneObject;
class World;

enum class LoadSceneMode : int { Single = 0, Additive = 1 };

class Scene {
 public:
  Scene(World* world, std::string name, int handle) : world_(world), name_(std::move(name)), handle_(handle) {}
  const std::string& Name() const { return name_; }
  const std::string& Path() const { return path_; }
  int Handle() const { return handle_; }
  bool IsLoaded() const { return loaded_; }
  std::vector<std::shared_ptr<SceneObject>> RootObjects() const;

 private:
  friend class World;
  friend class SceneManager;
  World* world_;
  std::string name_;
  std::string path_;
  int handle_;
  bool loaded_ = true;
};

class SceneManager {
 public:
  using Source = std::function<std::optional<std::string>(const std::string& name)>;
  using LoadedListener = std::function<void(Scene&, LoadSceneMode)>;

  static Scene* ActiveScene();
  // Loads the named scene at the end of this frame. Unknown or malformed scenes are logged
  // errors and change nothing.
  static void LoadScene(const std::string& name, LoadSceneMode mode = LoadSceneMode::Single);
  // Loads at once from a JSON document; null (with a logged error) when it does not parse.
  static Scene* LoadSceneFromText(const std::string& name, const std::string& json,
                                  LoadSceneMode mode = LoadSceneMode::Single);
  // Loads the named scene from the source at once (the first scene, tests).
  static Scene* LoadSceneNow(const std::string& name, LoadSceneMode mode = LoadSceneMode::Single);
  // Where scene documents come from; the player installs the application package's scenes/.
  static void SetSource(Source source);
  static int AddLoadedListener(LoadedListener listener);
  static void RemoveLoadedListener(int id);
  // Keeps a root object (or the root of the given object) alive across scene loads.
  static void KeepAcrossLoads(SceneObject& object);
  // The scene document of a loaded scene, as JSON text.
  static std::string SaveSceneToText(const Scene& scene);
};

}  // namespace engine
