// tessaro-tool read: reads a saved capture as the program would, prints the reading as JSON and
// writes what was seen next to the file (FILE-gesehen.png).

#include <cctype>
#include <filesystem>

#include "core/files.hpp"
#include "core/format.hpp"
#include "core/json.hpp"
#include "core/png.hpp"
#include "tool.hpp"
#include "vision/vision.hpp"

namespace tessaro::tools {

namespace {

Json pointJson(Point p) { return Json{{"x", p.X}, {"y", p.Y}}; }

std::vector<std::string> textsOf(const std::vector<Phrase>& phrases) {
  std::vector<std::string> out;
  for (const Phrase& p : phrases) out.push_back(p.text());
  return out;
}

// The difficulty is passed in because it is measured on the picture once the lock is found and is
// not a field of the lock. Plates and their holes keep the order the reading gave them.
Json readingJson(const vision::Lock& lock, int difficulty) {
  Json plates = Json::array();
  for (const vision::Plate& p : lock.Plates) {
    // Starting as an array keeps a plate without holes an empty list in the output instead of a
    // null.
    Json holes = Json::array();
    for (const Point& h : p.Slots) holes.push_back(pointJson(h));
    Json j;
    j["index"] = p.Index;
    j["position"] = p.Position;
    j["pin"] = pointJson(p.Pin);
    j["holes"] = holes;
    j["bar"] = p.Bar;
    j["tint"] = p.Tint;
    j["uncertain"] = p.Uncertain;
    j["seated"] = p.Seated;
    plates.push_back(j);
  }
  Json j;
  j["plates"] = plates;
  j["active"] = lock.Active;
  j["slots"] = lock.Slots;
  j["scale"] = lock.Scale;
  j["step"] = Json{{"x", lock.Step.X}, {"y", lock.Step.Y}};
  j["choice"] = Json{{"toleranz", lock.Choice.Toleranz},
                     {"guete", lock.Choice.Guete},
                     {"verworfen", jsonList(textsOf(lock.Choice.Verworfen))}};
  j["difficulty"] = difficulty;
  j["reduction"] = lock.Reduction;
  j["enlargement"] = lock.Enlargement;
  // The key is left out when the levels were not changed, so whoever consumes the JSON must take
  // its absence for that case, not for an error.
  if (lock.Levels.Changed())
    j["levels"] = Json{{"black", {lock.Levels.Black[0], lock.Levels.Black[1], lock.Levels.Black[2]}},
                       {"metal", {lock.Levels.Metal[0], lock.Levels.Metal[1], lock.Levels.Metal[2]}},
                       {"mapped", lock.Levels.Set},
                       {"saturation", lock.Levels.Saturation},
                       {"smoothed", lock.Levels.Smooth}};
  return j;
}

// FILE.png -> FILE-gesehen.png (any other name just gets the suffix).
std::string overlayName(const std::string& file) {
  std::string stem = file;
  // A name of four characters or fewer keeps everything: a file called just .png becomes
  // .png-gesehen.png rather than losing its whole name.
  if (stem.size() > 4) {
    std::string ext = stem.substr(stem.size() - 4);
    // tolower is undefined for negative values, which bytes above 127 have where char is signed,
    // hence the cast. Only this copy is lower-cased, so LOCK.PNG gives LOCK-gesehen.png with the
    // stem's own case kept.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".png") stem.resize(stem.size() - 4);
  }
  return stem + "-gesehen.png";
}

constexpr Option options[] = {{"plates"}, {"slots"}, {"reduction"}, {"enlargement"}};

}  // namespace

// Returns 2 for unusable arguments, 1 when the file cannot be loaded, read as a lock or given its
// overlay, and 0 once both outputs are written. The options are checked before the file is opened,
// so a typing mistake costs no decoding.
int readCommand(const Args& args, std::ostream& out, std::ostream& err) {
  const auto opts = Options::parse(args, options, optionRules);
  if (!opts) {
    err << "read: " << opts.error().message() << "\n";
    return 2;
  }
  if (opts->helpAsked()) return commandHelp("read", out);
  if (opts->plain().size() != 1) {
    err << "read: " << format("genau eine Bilddatei erwartet, nicht %d", opts->plain().size()) << "\n";
    return 2;
  }
  vision::Config cfg;
  // The small upper limits keep the later casts from long long to int lossless.
  const auto plates = opts->integer("plates", 0, 0, 12);
  const auto slots = opts->integer("slots", 0, 0, 14);
  const auto reduction = opts->integer("reduction", 0, 1, 8);  // 0: as the program picks it for the picture
  // The values are dereferenced further down without another check, so each result must pass here;
  // the first one in error ends the command.
  for (const auto* r : {&plates, &slots, &reduction})
    if (!*r) {
      err << "read: " << r->error().message() << "\n";
      return 2;
    }
  // Not taken from the picture's height: captures are often cut-outs of a larger display.
  const auto enlargement = opts->real("enlargement", 1, 1, 3);
  if (!enlargement) {
    err << "read: " << enlargement.error().message() << "\n";
    return 2;
  }
  cfg.Enlargement = *enlargement;
  cfg.Plates = static_cast<int>(*plates);
  cfg.Slots = static_cast<int>(*slots);

  const std::string& file = opts->plain()[0];
  const Result<Image> img = readPng(pathFromText(file));
  if (!img) {
    err << "read: " << img.error().message() << "\n";
    return 1;
  }
  // A capture is of the whole display or game window, whose height the program picks the reduction by.
  cfg.Reduction = *reduction > 0 ? static_cast<int>(*reduction) : vision::ReductionFor(img->bounds().Dy());
  const Result<vision::Lock> lock = vision::Read(*img, cfg);
  if (!lock) {
    err << "read: " << format("kein Schloss gelesen: %v", lock.error()) << "\n";
    return 1;
  }
  // The JSON goes out before the overlay is written: if that write fails, the reading has already
  // been printed although the exit code is 1.
  out << jsonText(readingJson(*lock, vision::ReadDifficulty(*img, *lock)));
  const std::string seen = overlayName(file);
  if (auto written = writePng(pathFromText(seen), vision::Overlay(*img, *lock)); !written) {
    err << "read: " << written.error().message() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace tessaro::tools
