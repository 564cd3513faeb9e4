#pragma once
// What was learned about one lock, kept in knowledge/<name>.json so that a later attempt
// measures only what is still missing.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace tessaro::knowledge {

struct Move {
  int Plate = 0;  // 1-based
  int Dir = 0;    // +1 or -1
  bool operator==(const Move&) const = default;
};

// A move that moved nothing, with the positions at the moment it was tried.
struct Blocked {
  knowledge::Move Move;
  std::vector<int> State;
  bool operator==(const Blocked&) const = default;
};

// The known lock. Plate keys are plate numbers in decimal ("1", "2", ...).
struct Lock {
  std::string Name;
  std::vector<int> Start;
  std::map<std::string, std::vector<int>> Effects;
  std::vector<knowledge::Move> Replay;
  std::vector<knowledge::Blocked> Blocked;
  int Damage = 0;  // entries ever added to Blocked; Discard keeps it
  std::map<std::string, bool> Confirmed;

  std::optional<std::vector<int>> Effect(int plate) const;
  void SetEffect(int plate, const std::vector<int>& row);
  void DropEffect(int plate);
  bool Complete(int plates) const;
  std::vector<int> Missing(int plates) const;
  // Rows usable by the solver (exactly `plates` entries) and zero rows elsewhere, with the
  // plates whose rows were usable.
  struct Partial {
    std::vector<std::vector<int>> matrix;
    std::vector<int> allowed;  // the plates the solver may move: those with a usable row
  };
  Partial PartialMatrix(int plates) const;
  bool IsConfirmed(int plate) const;
  void SetConfirmed(int plate);
  void AddReplay(knowledge::Move move);
  bool WasBlocked(knowledge::Move move, const std::vector<int>& state) const;
  void AddBlocked(knowledge::Move move, const std::vector<int>& state);
  // Forgets rows, replay and blocked moves; confirmations, damage, name and start stay.
  void Discard();

  bool operator==(const Lock&) const = default;
};

Lock NewLock(const std::string& name, const std::vector<int>& start);

// No file gives no lock and no error: the lock is new.
Result<std::optional<Lock>> Load(const std::filesystem::path& dir, const std::string& name);
Status Save(const std::filesystem::path& dir, const Lock& lock);
Status Delete(const std::filesystem::path& dir, const std::string& name);
std::filesystem::path pathFor(const std::filesystem::path& dir, const std::string& name);

// The file's text as Save writes it.
std::string encode(const Lock& lock);

}  // namespace tessaro::knowledge
