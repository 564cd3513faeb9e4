/*
 * Converts a Lock to JSON text and back and keeps one file per lock name. Load checks the name,
 * reads the file and passes the parsed document to decode; Save runs encode and writes to the same
 * path. In between, the Lock methods change rows, confirmations and blocked moves in memory only,
 * so nothing reaches the disk before Save. Effects and Confirmed share the decimal plate keys made
 * by keyOf.
 */
#include "knowledge/knowledge.hpp"

#include <algorithm>

#include "core/files.hpp"
#include "core/format.hpp"
#include "core/json.hpp"

namespace tessaro::knowledge {

namespace fs = std::filesystem;

namespace {

// As text "10" sorts before "2", so walking the maps does not follow plate order; Missing and
// PartialMatrix count the plates instead.
std::string keyOf(int plate) { return std::to_string(plate); }

Json moveJson(const Move& m) {
  Json j = Json::object();
  j["plate"] = m.Plate;
  j["direction"] = m.Dir;
  return j;
}

Status readMove(const Json& value, std::string_view where, Move& out) {
  TRY(jsonObject(value, where));
  if (value.is_null()) return {};
  TRY(jsonField(value, "plate", out.Plate, where));
  TRY(jsonField(value, "direction", out.Dir, where));
  return {};
}

// Fills the lock field by field, so an error leaves it partly filled; Load then throws it away.
Status decode(const Json& doc, Lock& lock) {
  TRY(jsonObject(doc, ""));
  if (doc.is_null()) return {};
  TRY(jsonField(doc, "name", lock.Name));
  TRY(jsonField(doc, "start", lock.Start));
  TRY(jsonField(doc, "effects", lock.Effects));
  // An absent or null list leaves Replay empty, which matches encode writing null for an empty
  // list.
  if (auto it = doc.find("replay"); it != doc.end() && !it->is_null()) {
    if (!it->is_array()) return fail(jsonTypeError("replay", "Liste", *it));
    // Sized in advance so that each entry keeps its index; a null entry stays a default Move.
    lock.Replay.assign(it->size(), Move{});
    for (size_t i = 0; i < it->size(); i++) TRY(readMove((*it)[i], format("replay[%d]", i), lock.Replay[i]));
  }
  if (auto it = doc.find("blocked"); it != doc.end() && !it->is_null()) {
    if (!it->is_array()) return fail(jsonTypeError("blocked", "Liste", *it));
    lock.Blocked.assign(it->size(), Blocked{});
    for (size_t i = 0; i < it->size(); i++) {
      const Json& entry = (*it)[i];
      const std::string where = format("blocked[%d]", i);
      TRY(jsonObject(entry, where));
      if (entry.is_null()) continue;
      if (auto m = entry.find("move"); m != entry.end()) TRY(readMove(*m, where + ".move", lock.Blocked[i].Move));
      TRY(jsonField(entry, "state", lock.Blocked[i].State, where));
    }
  }
  TRY(jsonField(doc, "damage", lock.Damage));
  TRY(jsonField(doc, "confirmed", lock.Confirmed));
  return {};
}

// A lock name becomes a file name: it must not reach outside the knowledge folder.
Status checkName(const std::string& name) {
  // Separators and the colon could lead to another folder or drive, and a NUL would cut the name
  // short in system calls.
  const bool bad = name.empty() || name == "." || name == ".." ||
                   name.find_first_of("/\\:") != std::string::npos || name.find('\0') != std::string::npos;
  if (bad) return fail(errorf("m_knowledge_schlossname_ungueltig|ungültiger Schlossname %q", name));
  return {};
}

}  // namespace

// Returns a copy; no value means never measured, which differs from a stored empty row.
std::optional<std::vector<int>> Lock::Effect(int plate) const {
  const auto it = Effects.find(keyOf(plate));
  if (it == Effects.end()) return std::nullopt;
  return it->second;
}

void Lock::SetEffect(int plate, const std::vector<int>& row) { Effects[keyOf(plate)] = row; }

// The confirmation goes with the row, so a row measured later does not inherit it. SetEffect alone
// leaves it standing.
void Lock::DropEffect(int plate) {
  Effects.erase(keyOf(plate));
  Confirmed.erase(keyOf(plate));
}

bool Lock::Complete(int plates) const { return Missing(plates).empty(); }

// Only the presence of a row counts, not its length, which PartialMatrix checks. With zero plates
// nothing is missing and Complete is true.
std::vector<int> Lock::Missing(int plates) const {
  std::vector<int> missing;
  for (int p = 1; p <= plates; p++) {
    if (!Effects.contains(keyOf(p))) missing.push_back(p);
  }
  return missing;
}

// For 3 plates with full rows for 1 and 3, the matrix is row 1, a zero row and row 3, and allowed
// is {1, 3}. A negative count gives an empty matrix.
Lock::Partial Lock::PartialMatrix(int plates) const {
  std::vector<std::vector<int>> matrix(static_cast<size_t>(std::max(plates, 0)),
                                       std::vector<int>(static_cast<size_t>(std::max(plates, 0)), 0));
  std::vector<int> allowed;
  for (int p = 1; p <= plates; p++) {
    const auto it = Effects.find(keyOf(p));
    if (it == Effects.end() || it->second.size() != static_cast<size_t>(plates)) continue;
    matrix[static_cast<size_t>(p - 1)] = it->second;
    allowed.push_back(p);
  }
  return {std::move(matrix), std::move(allowed)};
}

bool Lock::IsConfirmed(int plate) const {
  const auto it = Confirmed.find(keyOf(plate));
  return it != Confirmed.end() && it->second;
}

void Lock::SetConfirmed(int plate) { Confirmed[keyOf(plate)] = true; }

void Lock::AddReplay(Move move) { Replay.push_back(move); }

bool Lock::WasBlocked(Move move, const std::vector<int>& state) const {
  // The whole state must be equal: the same move tried from other positions does not count as
  // blocked.
  return std::any_of(Blocked.begin(), Blocked.end(),
                     [&](const knowledge::Blocked& b) { return b.Move == move && b.State == state; });
}

void Lock::AddBlocked(Move move, const std::vector<int>& state) {
  // A repeat neither lengthens the list nor raises Damage.
  if (WasBlocked(move, state)) return;
  Blocked.push_back({move, state});
  Damage++;
}

void Lock::Discard() {
  Effects.clear();
  Replay.clear();
  Blocked.clear();
}

Lock NewLock(const std::string& name, const std::vector<int>& start) {
  Lock lock;
  lock.Name = name;
  lock.Start = start;
  return lock;
}

fs::path pathFor(const fs::path& dir, const std::string& name) {
  return dir / pathFromText(name + ".json");
}

std::string encode(const Lock& lock) {
  Json doc = Json::object();
  doc["name"] = lock.Name;
  doc["start"] = jsonList(lock.Start);
  Json effects = Json::object();
  for (const auto& [key, row] : lock.Effects) effects[key] = jsonList(row);
  doc["effects"] = std::move(effects);
  // Starts as null and becomes an array with the first push_back, so an empty list is written as
  // null.
  Json replay = nullptr;
  for (const Move& m : lock.Replay) replay.push_back(moveJson(m));
  doc["replay"] = std::move(replay);
  Json blocked = nullptr;
  for (const auto& b : lock.Blocked) {
    Json entry = Json::object();
    entry["move"] = moveJson(b.Move);
    entry["state"] = jsonList(b.State);
    blocked.push_back(std::move(entry));
  }
  doc["blocked"] = std::move(blocked);
  doc["damage"] = lock.Damage;
  // Left out altogether when empty, unlike the fields above.
  if (!lock.Confirmed.empty()) {
    Json confirmed = Json::object();
    for (const auto& [key, value] : lock.Confirmed) confirmed[key] = value;
    doc["confirmed"] = std::move(confirmed);
  }
  return jsonText(doc);
}

Result<std::optional<Lock>> Load(const fs::path& dir, const std::string& name) {
  TRY(checkName(name));
  const fs::path path = pathFor(dir, name);
  auto bytes = readFile(path);
  if (!bytes) {
    // Only a missing file means a new lock; any other read error is passed on.
    if (isError(bytes.error(), errNotExist)) return std::optional<Lock>();
    return fail(bytes.error());
  }
  const auto inFile = [&](const Error& err) {
    return fail(errorf("m_knowledge_datei_fehler|%s: %w", pathText(path), err));
  };
  auto doc = parseJson(*bytes);
  if (!doc) return inFile(doc.error());
  Lock lock;
  if (auto s = decode(*doc, lock); !s) return inFile(s.error());
  return std::optional<Lock>(std::move(lock));
}

Status Save(const fs::path& dir, const Lock& lock) {
  // Checked before the folder is made, so a bad name leaves nothing on disk.
  TRY(checkName(lock.Name));
  TRY(makeDirs(dir));
  return writeFileAtomic(pathFor(dir, lock.Name), encode(lock));
}

Status Delete(const fs::path& dir, const std::string& name) {
  TRY(checkName(name));
  return removeFile(pathFor(dir, name));
}

}  // namespace tessaro::knowledge
