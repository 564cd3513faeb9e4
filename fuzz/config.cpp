// The two hand-edited files, config/tessaro.json and config/ui.json (the first byte picks one):
// loading never crashes, every message and note is a line of UTF-8, and what loads is written
// and loads again as itself, without a note.

#include "config/config.hpp"
#include "config/json.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "fuzz.hpp"
#include "uiserver/settings.hpp"

using namespace tessaro;

namespace {

// The first byte of an input selects one of two routes, and the rest is written as that route's
// file in the scratch folder and loaded. A refused file ends the run once its message has been
// checked; an accepted one is saved in the program's own form, loaded again and compared. Each
// route overwrites its file before loading, so it doesn't read what an earlier input left there.
void checkMessage(const Error& e) {
  FUZZ_CHECK(!e.message().empty());
  FUZZ_CHECK(validUtf8(e.message()), "%s", e.message().c_str());
}

// Each note is one line for the console and the log: UTF-8, the file's path in front.
void checkNotes(const std::vector<Phrase>& notes, const std::filesystem::path& path) {
  for (const Phrase& said : notes) {
    const std::string& note = said.text();
    FUZZ_CHECK(validUtf8(note), "%s", note.c_str());
    FUZZ_CHECK(note.starts_with(pathText(path) + ": "), "%s", note.c_str());
    FUZZ_CHECK(note.find_first_of("\r\n") == std::string::npos, "%s", note.c_str());
  }
}

void technical(const std::filesystem::path& dir, std::string_view bytes) {
  const auto path = dir / "tessaro.json";
  fuzz::writeBytes(path, bytes);
  std::vector<Phrase> notes;
  const auto [cfg, status] = config::Load(path, &notes);
  checkNotes(notes, path);
  if (!status) return checkMessage(status.error());
  const auto written = writeFileAtomic(path, jsonText(config::EncodeConfig(cfg)));
  FUZZ_CHECK(written);
  // The written form is the one the reader expects: no note on it.
  std::vector<Phrase> againNotes;
  const auto [again, againStatus] = config::Load(path, &againNotes);
  FUZZ_CHECK(againStatus, "%s", againStatus.error().message().c_str());
  FUZZ_CHECK(again == cfg, "%s", jsonText(config::EncodeConfig(again)).c_str());
  FUZZ_CHECK(againNotes.empty(), "%s", againNotes.front().text().c_str());
}

void interface(const std::filesystem::path& dir, std::string_view bytes) {
  fuzz::writeBytes(uiserver::settingsPath(dir), bytes);
  std::vector<Phrase> notes;
  const auto loaded = uiserver::LoadSettings(dir, &notes);
  checkNotes(notes, uiserver::settingsPath(dir));
  if (!loaded) return checkMessage(loaded.error());
  FUZZ_CHECK(uiserver::SaveSettings(dir, *loaded));
  std::vector<Phrase> againNotes;
  const auto again = uiserver::LoadSettings(dir, &againNotes);
  FUZZ_CHECK(again, "%s", again.error().message().c_str());
  FUZZ_CHECK(*again == *loaded, "%s", uiserver::EncodeSettings(*again).c_str());
  FUZZ_CHECK(againNotes.empty(), "%s", againNotes.front().text().c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Made once per process; writeBytes creates no folder, so config has to exist beforehand.
  static const std::filesystem::path dir = [] {
    auto d = fuzz::scratch("config");
    std::filesystem::create_directories(d / "config");
    return d;
  }();
  if (size == 0) return 0;
  const std::string_view bytes = fuzz::text(data + 1, size - 1);
  if (data[0] & 1) {
    interface(dir, bytes);
  } else {
    technical(dir, bytes);
  }
  return 0;
}
