/*
 * Builds textures, sound clips, shaders, materials, sprite atlases and bundle manifests from
 * bytes, text or plain calls, and checks what they then report. Broken input given to a Decode or
 * FromText call is expected to yield null instead of an exception, while bad arguments to
 * constructors and setters throw. The refusal tests walk a table of inputs and label a failure
 * with the case at hand; apart from the manifest test, they also look for the logged error that
 * names the asset. Textures, materials and manifests are also written out and read back.
 */
#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <cmath>

#include "engine/assets/AssetBundleManifest.h"
#include "engine/assets/AudioClip.h"
#include "engine/assets/Material.h"
#include "engine/assets/Shader.h"
#include "engine/assets/SpriteAtlas.h"
#include "engine/assets/Texture2D.h"
#include "engine/core/Errors.h"
#include "engine/core/Log.h"
#include "engine/tests/AssetFixtures.h"
#include "engine/tests/AudioFixtures.h"

namespace engine {
namespace {

using namespace testassets;

TEST(Texture, PngRoundTripKeepsSizeAndBottomLeftOrigin) {
  // The second colour passed to Png is expected at (0, 0) and the first at (4, 2). PNG stores its
  // top row first, so decoding has to flip the rows for y = 0 to be the bottom one.
  const std::string png = Png(5, 3, {1, 2, 3, 255}, {255, 0, 0, 128});
  auto t = Texture2D::Decode("Star", png);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->Name(), "Star");
  EXPECT_EQ(t->Width(), 5);
  EXPECT_EQ(t->Height(), 3);
  EXPECT_EQ(t->GetPixel(0, 0), (Color32{255, 0, 0, 128}));
  EXPECT_EQ(t->GetPixel(4, 2), (Color32{1, 2, 3, 255}));
  // Clamped reads at the edges.
  EXPECT_EQ(t->GetPixel(-3, -3), t->GetPixel(0, 0));
  // One entry per pixel: 5 * 3 = 15.
  EXPECT_EQ(t->GetPixels32().size(), 15u);
}

TEST(Texture, DecodesJpg) {
  std::vector<uint8_t> rgb(8 * 8 * 3, 200);
  std::string jpg;
  stbi_write_jpg_to_func(
      [](void* ctx, void* data, int size) {
        // The writer may hand over the file in several pieces, so the bytes are appended to the
        // string behind ctx, not assigned.
        static_cast<std::string*>(ctx)->append(static_cast<char*>(data), size);
      },
      &jpg, 8, 8, 3, rgb.data(), 90);
  auto t = Texture2D::Decode("Photo", jpg);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->Width(), 8);
  // JPEG is lossy, so the stored 200 is accepted anywhere from 196 to 204.
  EXPECT_NEAR(t->GetPixel(3, 3).r, 200, 4);
}

TEST(Texture, RefusesWhatIsNoImage) {
  // A PNG header that promises 100000 x 100000 pixels must be refused before decoding.
  std::string huge = Png(2, 2);
  // A PNG holds its width in bytes 16 to 19 and its height in bytes 20 to 23, high byte first.
  // Both become 0x000186A0, which is 100000, while the pixel data stays that of a 2 x 2 image.
  huge[16] = 0;
  huge[17] = 1;
  huge[18] = static_cast<char>(0x86);
  huge[19] = static_cast<char>(0xA0);
  huge[20] = 0;
  huge[21] = 1;
  huge[22] = static_cast<char>(0x86);
  huge[23] = static_cast<char>(0xA0);
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"text", "hello, not a picture"},
      {"truncated png", Png(16, 16).substr(0, 40)},
      {"oversized png", huge},
      {"gif", "GIF89a\x01\x00\x01\x00"},
  };
  for (const auto& c : cases) {
    LogCapture log;
    EXPECT_EQ(Texture2D::Decode("Bad", c.bytes), nullptr) << c.what;
    EXPECT_TRUE(log.Contains(LogType::Error, "Texture 'Bad' cannot be read")) << c.what;
    // LoadImage fills an existing texture, so a refusal must also leave the size it had before.
    Texture2D keep(1, 1);
    EXPECT_FALSE(keep.LoadImage(c.bytes)) << c.what;
    EXPECT_EQ(keep.Width(), 1) << c.what;
  }
}

TEST(Texture, FormatsPixelsApplyAndArguments) {
  Texture2D rgb(2, 2, TextureFormat::RGB24, true);
  // RGB24 has no alpha channel: a pixel reads as opaque, and the alpha of 0 written below comes
  // back as 255.
  EXPECT_EQ(rgb.GetPixel(1, 1).a, 255);
  rgb.SetPixel(1, 0, {9, 8, 7, 0});
  EXPECT_EQ(rgb.GetPixel(1, 0), (Color32{9, 8, 7, 255}));
  rgb.SetPixel(5, 5, {1, 1, 1, 1});  // outside: ignored
  // The chain for 2 x 2 is 2 x 2 and 1 x 1, hence 2 levels.
  EXPECT_EQ(rgb.MipmapCount(), 2);
  rgb.Apply();
  rgb.Apply(false);
  EXPECT_EQ(rgb.ApplyCount(), 2);
  auto back = Texture2D::Decode("rgb", rgb.EncodeToPNG());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->GetPixel(1, 0), (Color32{9, 8, 7, 255}));
  EXPECT_THROW(Texture2D(0, 4), ArgumentOutOfRangeError);
  // A 2 x 2 texture needs exactly 4 pixels, so an array of 3 is refused.
  EXPECT_THROW(rgb.SetPixels32(std::vector<Color32>(3)), ArgumentError);
  // The larger side is halved, rounding down, until it reaches 1: 640, 320, 160, 80, 40, 20, 10,
  // 5, 2, 1 makes 10 levels.
  EXPECT_EQ(Texture2D(640, 480, TextureFormat::RGBA32, true).MipmapCount(), 10);
}

TEST(AudioClipHeader, LengthFromWavAndOgg) {
  // The expected length is data bytes / (channels * bytes per sample) / rate. For the stereo case
  // 176400 / (2 * 2) = 44100 frames, or 1 s at 44100 Hz. The unpatched case has 8000 bytes
  // present, so 4000 frames at 8000 Hz give 0.5 s whatever its size field claims.
  const struct {
    const char* what;
    std::string bytes;
    float length;
    int channels;
    int frequency;
  } cases[] = {
      {"pcm16 stereo", Wav(2, 44100, 16, 44100 * 4), 1.0f, 2, 44100},
      {"pcm8 mono", Wav(1, 8000, 8, 4000), 0.5f, 1, 8000},
      {"float32 mono", Wav(1, 16000, 32, 16000 * 4 * 3, 3), 3.0f, 1, 16000},
      {"chunk before fmt", Wav(1, 8000, 16, 16000, 1, true), 1.0f, 1, 8000},
      // A data size that runs past the end counts only the bytes present.
      {"unpatched size", Wav(1, 8000, 16, 8000, 1, false, 0xFFFFFFFF), 0.5f, 1, 8000},
      {"ogg", testaudio::DataFile("tone-stereo-44100.ogg"), 0.2f, 2, 44100},
  };
  for (const auto& c : cases) {
    auto clip = AudioClip::Decode("Sound", c.bytes);
    ASSERT_NE(clip, nullptr) << c.what;
    EXPECT_NEAR(clip->Length(), c.length, 1e-4) << c.what;
    EXPECT_EQ(clip->Channels(), c.channels) << c.what;
    EXPECT_EQ(clip->Frequency(), c.frequency) << c.what;
  }
}

TEST(AudioClipHeader, RefusesDamagedHeaders) {
  // A RIFF file whose only chunk is an empty data chunk. The size of 12 covers "WAVE" (4 bytes)
  // and the chunk's name and size (8 bytes).
  std::string noFmt = "RIFF";
  Le(noFmt, 12, 4);
  noFmt += "WAVEdata";
  Le(noFmt, 0, 4);
  // The Ogg literal is given its length of 6 because it contains a zero byte, where a plain
  // conversion to std::string would stop.
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"mp3", "ID3\x03\x00\x00\x00\x00\x00\x00"},
      {"adpcm wav", Wav(1, 8000, 4, 100, 2)},
      {"wav without fmt", noFmt},
      {"wav with zero channels", Wav(0, 8000, 16, 100)},
      {"ogg header only", std::string("OggS\0\x02", 6)},
  };
  for (const auto& c : cases) {
    LogCapture log;
    EXPECT_EQ(AudioClip::Decode("Bad", c.bytes), nullptr) << c.what;
    EXPECT_TRUE(log.Contains(LogType::Error, "Audio clip 'Bad' cannot be read")) << c.what;
  }
  EXPECT_THROW(AudioClip("x", 10, 0, 44100), ArgumentOutOfRangeError);
}

TEST(Shaders, BuiltInsRegisterAndFind) {
  auto lines = Shader::Find("Helper/DrawLines");
  ASSERT_NE(lines, nullptr);
  // Finding a name twice must return the same shader object, since pointers are compared here.
  EXPECT_EQ(lines, Shader::Find("Helper/DrawLines"));
  EXPECT_EQ(Shader::Find("helper/drawlines"), nullptr);  // names are exact
  EXPECT_EQ(Shader::Find("Custom/Glow"), nullptr);
  auto glow = Shader::Register("Custom/Glow", 2);
  EXPECT_EQ(Shader::Find("Custom/Glow"), glow);
  EXPECT_EQ(Shader::Register("Custom/Glow", 5)->PassCount(), 2);  // the first entry stays
  // A registered shader survives Destroy, so other holders of the shared entry keep a live one.
  glow->Destroy();
  EXPECT_TRUE(glow->IsAlive());
  EXPECT_THROW(Shader::Register("", 1), ArgumentError);
  EXPECT_THROW(Shader::Register("Custom/None", 0), ArgumentError);
}

TEST(Materials, DocumentPropertiesPassesAndRoundTrip) {
  // A property's JSON form decides its kind: a number is a float, an array is read back as a
  // colour and an object as a vector. Components missing from the object become 0, so "_Offset"
  // reads as (1, 2, 0, 0).
  auto m = Material::FromText("Glass", R"({"shader": "UI/Default",
      "properties": {"_Color": [1, 0.5, 0, 1], "_Cutoff": 0.25, "_Offset": {"x": 1, "y": 2}}})");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->GetShader()->Name(), "UI/Default");
  EXPECT_EQ(m->GetMainColor(), (Color{1, 0.5f, 0, 1}));
  EXPECT_FLOAT_EQ(m->GetFloat("_Cutoff"), 0.25f);
  EXPECT_EQ(m->GetVector("_Offset"), (Vector4{1, 2, 0, 0}));
  EXPECT_FALSE(m->HasProperty("_MainTex"));
  EXPECT_EQ(m->GetMainTexture(), nullptr);
  EXPECT_EQ(m->GetFloat("_Color"), 0.0f);  // another kind reads as the default
  // No pass is active until SetPass succeeds. Pass 1 is then refused because indexes start at 0
  // and this shader has no second pass.
  EXPECT_EQ(m->ActivePass(), -1);
  EXPECT_TRUE(m->SetPass(0));
  EXPECT_FALSE(m->SetPass(1));
  auto copy = Material::FromText("Copy", m->ToText());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->PropertyNames(), m->PropertyNames());
  EXPECT_EQ(copy->GetVector("_Offset"), m->GetVector("_Offset"));
  // A clone owns its property values: changing "_Cutoff" in it must not reach the material it came
  // from.
  auto clone = Material::Clone(*m);
  clone->SetFloat("_Cutoff", 1);
  EXPECT_FLOAT_EQ(m->GetFloat("_Cutoff"), 0.25f);
  EXPECT_THROW(Material(nullptr), ArgumentNullError);
}

TEST(Materials, RefusesBadDocuments) {
  // In order: nothing at all, a root that is no object, no shader, an unknown shader, a property
  // of an unsupported kind, and a vector component that is no number.
  for (const char* text : {"", "[1]", R"({"properties": {}})", R"({"shader": "No/Such"})",
                           R"({"shader": "UI/Default", "properties": {"_A": "text"}})",
                           R"({"shader": "UI/Default", "properties": {"_V": {"x": "one"}}})"}) {
    LogCapture log;
    EXPECT_EQ(Material::FromText("Bad", text), nullptr) << text;
    EXPECT_TRUE(log.Contains(LogType::Error, "Material 'Bad' cannot be read")) << text;
  }
}

TEST(Atlases, SpritesFromADocumentAndRefusals) {
  auto texture = std::make_shared<Texture2D>(64, 32);
  // Stands in for the lookup of a texture by the name in the document. It knows only "Shop.png",
  // so the "Missing.png" case below gets null and the atlas must be refused.
  auto local = [&](const std::string& entry) { return entry == "Shop.png" ? texture : nullptr; };
  auto atlas = SpriteAtlas::FromText("Shop", R"({"texture": "Shop.png", "sprites": [
      {"name": "Coin", "rect": [0, 0, 32, 32], "pivot": [0, 1], "border": [1, 2, 3, 4]},
      {"name": "Gem", "rect": [32, 0, 32, 16], "pixelsPerUnit": 50}]})",
                                     local);
  ASSERT_NE(atlas, nullptr);
  EXPECT_EQ(atlas->SpriteCount(), 2);
  auto coin = atlas->GetSprite("Coin");
  ASSERT_NE(coin, nullptr);
  // Asking again must return the same sprite, not a second one cut from the same rectangle.
  EXPECT_EQ(coin, atlas->GetSprite("Coin"));
  EXPECT_EQ(coin->Texture(), texture);
  EXPECT_EQ(coin->Pivot(), (Vector2{0, 1}));
  EXPECT_EQ(coin->Border(), (Vector4{1, 2, 3, 4}));
  EXPECT_EQ(atlas->GetSprite("Gem")->Size(), (Vector2{32, 16}));
  EXPECT_FLOAT_EQ(atlas->GetSprite("Gem")->PixelsPerUnit(), 50);
  EXPECT_EQ(atlas->GetSprite("Ruby"), nullptr);
  // The atlas takes its sprites down with it: the test still holds a pointer to the coin, yet the
  // coin is no longer alive.
  atlas->Destroy();
  EXPECT_FALSE(coin->IsAlive());
  EXPECT_EQ(atlas->GetSprite("Gem"), nullptr);

  // The rectangle at x = 40 with width 32 ends at 72, past the 64 pixel texture. The other sprite
  // faults are a repeated name, a width of 0 and a missing name.
  for (
      const char* text :
      {R"({"sprites": []})", R"({"texture": "Missing.png"})", R"({"texture": 5})",
       R"({"texture": "Shop.png", "sprites": [{"name": "A", "rect": [40, 0, 32, 32]}]})",
       R"({"texture": "Shop.png", "sprites": [{"name": "A", "rect": [0, 0, 1, 1]}, {"name": "A", "rect": [0, 0, 2, 2]}]})",
       R"({"texture": "Shop.png", "sprites": [{"name": "A", "rect": [0, 0, 0, 1]}]})",
       R"({"texture": "Shop.png", "sprites": [{"rect": [0, 0, 1, 1]}]})", "not json"}) {
    LogCapture log;
    EXPECT_EQ(SpriteAtlas::FromText("Bad", text, local), nullptr) << text;
    EXPECT_TRUE(log.Contains(LogType::Error, "SpriteAtlas 'Bad' cannot be read")) << text;
  }
}

TEST(Manifests, AllDependenciesAreTransitiveOnceAndCycleSafe) {
  auto m = AssetBundleManifest::FromText("m", R"({"bundles": {
      "ui/main.prefab.ab": ["ui/atlases/shop.spriteatlas.ab", "textures/icons.ab"],
      "ui/atlases/shop.spriteatlas.ab": ["ui/atlases.ab"],
      "textures/icons.ab": [], "ui/atlases.ab": ["textures/icons.ab"],
      "a.ab": ["b.ab"], "b.ab": ["a.ab"]}})");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->GetAllAssetBundles().size(), 6u);
  // The icons bundle is reached both directly and through the atlases bundle, but is listed once.
  // The comparison is exact, so the order of the result is checked as well.
  EXPECT_EQ(m->GetAllDependencies("ui/main.prefab.ab"),
            (std::vector<std::string>{"textures/icons.ab", "ui/atlases.ab",
                                      "ui/atlases/shop.spriteatlas.ab"}));
  EXPECT_EQ(m->GetDirectDependencies("ui/atlases.ab"),
            (std::vector<std::string>{"textures/icons.ab"}));
  // The two bundles depend on each other. The walk has to end, and the bundle asked about is left
  // out of its own list.
  EXPECT_EQ(m->GetAllDependencies("a.ab"), (std::vector<std::string>{"b.ab"}));
  EXPECT_TRUE(m->GetAllDependencies("unknown.ab").empty());
  auto again = AssetBundleManifest::FromText("again", m->ToText());
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->GetAllDependencies("ui/main.prefab.ab"),
            m->GetAllDependencies("ui/main.prefab.ab"));
  for (const char* text : {"{}", R"({"bundles": []})", R"({"bundles": {"a.ab": "b.ab"}})",
                           R"({"bundles": {"a.ab": [1]}})"}) {
    LogCapture log;
    EXPECT_EQ(AssetBundleManifest::FromText("bad", text), nullptr) << text;
  }
}

}  // namespace
}  // namespace engine
