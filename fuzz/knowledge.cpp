// A knowledge file as it may lie on disk: loading never crashes, and a lock that loads saves
// and loads again as the same lock, under its own name and under another.

#include "fuzz.hpp"
#include "knowledge/knowledge.hpp"

using namespace tessaro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path dir = fuzz::scratch("knowledge");
  fuzz::writeBytes(knowledge::pathFor(dir, "truhe"), fuzz::text(data, size));
  const auto loaded = knowledge::Load(dir, "truhe");
  if (!loaded) {
    FUZZ_CHECK(!loaded.error().message().empty());
    FUZZ_CHECK(validUtf8(loaded.error().message()), "%s", loaded.error().message().c_str());
    return 0;
  }
  FUZZ_CHECK(loaded->has_value(), "an existing file loaded as no lock");
  const knowledge::Lock& lock = **loaded;

  knowledge::Lock renamed = lock;
  renamed.Name = "wieder";
  const auto saved = knowledge::Save(dir, renamed);
  FUZZ_CHECK(saved, "%s", saved.error().message().c_str());
  const auto again = knowledge::Load(dir, "wieder");
  FUZZ_CHECK(again && again->has_value(), "%s", again ? "" : again.error().message().c_str());
  FUZZ_CHECK(**again == renamed, "%s", knowledge::encode(**again).c_str());
  FUZZ_CHECK(knowledge::encode(**again) == knowledge::encode(renamed));

  // Under its own name, where that name can be a file name at all.
  if (lock.Name != "truhe" && knowledge::Save(dir, lock)) {
    const auto own = knowledge::Load(dir, lock.Name);
    FUZZ_CHECK(own && own->has_value() && **own == lock);
    FUZZ_CHECK(knowledge::Delete(dir, lock.Name));
  }
  return 0;
}
