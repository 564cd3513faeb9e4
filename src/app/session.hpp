#pragma once
// What one program's tasks share, owned in one place: start-up makes a session and hands it to
// the modes, the watcher, each run and the server's environment; a test makes one of its own.
// Tasks that can outlive a stop (a watch that did not end in time) hold a share of it.
//
// Only the process's own output stays outside: the standard streams and the log file
// (report.hpp, logfile.hpp) are one per process whatever runs in it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/geometry.hpp"
#include "core/image.hpp"
#include "gamewindow/gamewindow.hpp"
#include "uiserver/server.hpp"
#include "vision/vision.hpp"

namespace tessaro::app {

inline constexpr std::string_view version = "1.0.3";

// Every key and reading after a stop request (`abgebrochen`) fails with this ("angehalten").
extern const Error errAngehalten;

// The values the program's tasks share: written by the task that watches or runs (and by
// start-up), read by others such as the diagnosis packer in an HTTP request. Each value is
// read and written whole, so a reader sees either the old or the new value, never a torn one.
class RunState {
 public:
  // A stop was requested: no key is sent, no reading starts, every wait of the watch loop ends.
  std::atomic<bool> abgebrochen{false};
  // The window whose capture failed last (0 none): its picture comes from the screen until
  // another window is found, so a system without graphics capture still plays.
  std::atomic<platform::Handle> captureRefused{0};
  // The window whose screen grab came back one flat colour while its own capture showed the
  // game: its pictures come from its capture from then on, whatever the settings say (0 none).
  std::atomic<platform::Handle> captureChosen{0};
  // The display being searched; 0 outside the watch loop.
  std::atomic<int> activeDisplay{0};

  // The game window found last; none when unknown (or not wanted).
  std::optional<gamewindow::Window> gameWindow() const;
  void setGameWindow(std::optional<gamewindow::Window> window);
  // The interface server, present only in interface mode once start-up made it.
  std::shared_ptr<uiserver::Server> uiServer() const;
  void setUiServer(std::shared_ptr<uiserver::Server> server);
  // The lock's region from the last good reading; empty for none.
  Rect focusRegion() const;
  void setFocusRegion(Rect region);
  // The pin positions of the last good reading; empty for none.
  std::vector<int> bekanntePositionen() const;
  void setBekanntePositionen(std::vector<int> positions);
  // The levels the lock in view was read with: its look does not change while it is in view, so
  // its next readings map their pictures with them. None before the first good reading.
  std::optional<vision::Tone> focusLevels() const;
  void setFocusLevels(std::optional<vision::Tone> levels);
  // Clears focusRegion, bekanntePositionen and focusLevels together (before each search grab).
  void clearFocus();
  // The lock name of the last run.
  std::string lastLockName() const;
  void setLastLockName(std::string name);

 private:
  // One small lock for the values that are more than a word; held only to copy them.
  mutable std::mutex mutex_;
  std::shared_ptr<uiserver::Server> server_;
  std::optional<gamewindow::Window> window_;
  Rect focus_;
  std::vector<int> positions_;
  std::optional<vision::Tone> levels_;
  std::string lockName_;
};

// The window a run's keys go to, and the game going away from it (away.cpp).
struct GameAway {
  platform::Handle window = 0;
  std::string title;
  bool posted = false;  // keys posted to the game window rather than typed into the one in front
  Phrase reason;        // why the run stopped, in words
  Image cover;          // what a window over the game showed there, when it was seen
  // The window in front that took the typed keys does not show the lock (an editor beside the
  // game whose window was not found by its title): any window in front that shows it is the game.
  bool showsNoLock = false;
};

struct KeyTarget {
  std::mutex mutex;
  std::optional<GameAway> held;  // the window this run's keys go to
  std::optional<GameAway> away;  // where the last run stopped, until the watch takes it
  // Set while the run stands stopped for that: its context ends with errSpielWeg, so the run
  // gives up at once and keeps what it measured.
  std::atomic<bool> spielWeg{false};
};

// What capture health has seen and said (health.cpp), under its own lock.
struct CaptureHealth {
  std::mutex mutex;
  int flatSeen = 0;  // flat pictures in a row
  bool flatSaid = false;
  platform::Handle captureTried = 0;  // the window whose own capture was tried for a flat grab
  std::uint64_t lastHash = 0;
  int sameSeen = 0;  // search pictures in a row identical to the one before
  bool frozenSaid = false;
  bool minimisedSaid = false;
  bool elsewhereSaid = false;
  bool hdrSaid = false;
  Rect hdrAskedFor;  // the area the system was last asked about
  std::vector<std::string> findings;
};

// The grabber's lock, and the newest picture known to be still with the region it was grabbed
// in (grab.cpp): a reading in the same region needs only one grab that shows the same picture;
// every key forgets it.
struct GrabState {
  std::mutex mutex;
  Rect stillRegion;
  std::optional<Image> still;
};

// What was said once and is not said again while it stays so.
struct Said {
  std::mutex mutex;
  std::set<std::string> writeFailures;  // folder and cause of each failed write
  std::string settingsFile;             // the last failure and notes of the interface settings
  // The game process whose rights were said last; 0 for none.
  std::atomic<std::uint32_t> blockedGame{0};
};

struct Session {
  RunState run;
  KeyTarget keys;
  CaptureHealth health;
  GrabState grab;
  Said said;
  // One picture test at a time: a second click while one runs would grab the same picture again.
  std::atomic<bool> pictureTestBusy{false};
};

}  // namespace tessaro::app
