// Any bytes as a stored preferences file: the reader either refuses them with a reason or
// yields a document whose saved text reads back to the same document, and typed reads of it
// never fail.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/io/PrefsDocument.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;
  auto doc = engine::PrefsDocument::Parse(text, &error);
  if (!doc) {
    if (error.empty()) std::abort();  // a refusal always says why
    return 0;
  }
  for (const char* key : {"ingametime", "a", "", "volume"}) {
    (void)doc->Int(key);
    (void)doc->Float(key);
    (void)doc->String(key);
  }
  const std::string saved = doc->Serialize();
  auto again = engine::PrefsDocument::Parse(saved, &error);
  if (!again || again->Serialize() != saved || again->Size() != doc->Size()) std::abort();
  // A write on top must stay readable too.
  again->SetString("k", text);
  again->SetFloat("f", static_cast<float>(size) / 3.0f);
  if (!engine::PrefsDocument::Parse(again->Serialize(), &error)) std::abort();
  return 0;
}
