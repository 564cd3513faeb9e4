#pragma once
// The package's own declarations, one section per file that defines them, for the package's
// files and its tests.

#include <atomic>
#include <map>
#include <optional>

#include "app/program.hpp"
#include "workflow/workflow.hpp"

namespace tessaro::app {

// grab.cpp: the shared grabber. A region is set and grabbed in under one lock, so that tasks
// sharing the grabber never grab in each other's region. Without quiet times it grabs once.
struct Still {
  Duration quiet;
  Duration timeout;
};
// A still grab in the region of the newest picture known to be still needs only one grab that
// shows the same picture; every key forgets that picture (forgetStill).
Result<Image> grabAt(const Tools& t, Rect region, std::optional<Still> still = std::nullopt);
void rememberStill(const Tools& t, const Rect& region, const Image& frame);
void forgetStill(const Tools& t);
void setSource(const Tools& t, capture::SourceFunc source);
// Whether the pictures come from the game window's own capture rather than the screen.
bool capturesWindow(const Tools& t);

// keys.cpp: the key function of a run (sendKey, logged), and the watch round each key: it
// watches the focus region (or the search region), and the pace learns the game's frame
// interval from it.
learning::Presser keyFunction(const Tools& t);
learning::KeyWatch keyWatch(const Tools& t, std::shared_ptr<capture::FramePace> pace);

// source.cpp: the game window by its title, and the pictures' source: captures through the
// system, or the grabber's screen when window capture is off.
void findGameWindow(const Tools& t);
void chooseSource(const Tools& t);

// settings.cpp: the interface settings, their defaults when the file cannot be read.
uiserver::Settings settingsOr(Session& session, const std::filesystem::path& baseDir);
// The part of the game window's title to look for ("Gothic" when the settings leave it empty).
std::string gameWindowTitle(const uiserver::Settings& settings);

// snapshot.cpp: a lock read in `image`, a grab of `region`, that reaches the region's edge is
// read once more in a grab of the widened region; the reading with more plates is kept, with
// its picture.
void readBeyondEdges(const Tools& t, const vision::Config& reading, const Rect& region, std::optional<Still> still,
                     Image& image, vision::Lock& lock);
// Where the lock is read: its region from the last good reading, else the search region.
Rect lockArea(const Tools& t);
// The search region of one display (or the game window's, when one is known).
Rect searchRegionOn(const Session& session, platform::Desktop& desktop, const config::Config& cfg, int display);

// run.cpp: the steps of one run that tests look at alone.
Result<learning::Snapshot> readGeometry(const learning::Reader& read, const learning::Logger& log);
int readDifficulty(const Tools& t, const learning::Snapshot& snapshot);
void report(const vision::Lock& lock);
void summarise(const workflow::Result& result);
// reportLine as a Logger.
learning::Logger reportLogger(const Session& session);

// view.cpp: what the page shows of the program's sight (interface mode only; nothing without a
// server): the picture read and the reading in words, or why it failed. The picture is drawn
// only when a page asks for it.
void showReading(const Session& session, const Image& frame, const Result<vision::Lock>& reading);
void showGrabFailure(const Session& session, const Error& err);
// The view's picture: the frame reduced to at most viewWidth across, the reading drawn on it.
inline constexpr int viewWidth = 480;
Image viewPicture(const Image& frame, const vision::Lock* lock);
// The picture test: a grab where the watch would search, read and shown, no key pressed.
void testPicture(const Tools& t);

// health.cpp: what makes the pictures useless, said once per cause with what to do.
// checkWindow before a round's grabs (a minimised game window, one outside the configured region,
// HDR on its display); checkPicture after each grab (one flat colour, a picture that never changes).
inline constexpr int flatPictures = 2;  // in a row before a flat picture counts
inline constexpr int frozenRounds = 6;  // identical search pictures in a row
void checkWindow(const Tools& t);
// The picture's one colour when every sampled pixel has it (within the grain of a compressed or
// dithered grab); nothing when anything at all is drawn. As text: #RRGGBB.
std::optional<Colour> flatColour(const Image& image);
std::string colourText(Colour c);
void checkPicture(const Tools& t, const Image& image, bool read, bool searching);
// What was said, for the diagnosis report.
std::vector<std::string> captureFindings(CaptureHealth& health);

// elevation.cpp: whether gameAboveUs (program.hpp) holds for the window this run's keys would go
// to (the game window, else the one in front); said once per game process.
bool keysBlocked(const Tools& t);

// away.cpp: the game going away during a run. The window the run's keys go to is held from the
// run's start (the game window when one is known, for posted keys; else the window in front,
// which receives typed ones). While it is closed, minimised, or another window is in front of it
// (typed keys) or above it and over its area (posted keys and a screen grab), no key is sent:
// sendKey fails with errSpielWeg.
extern const Error errSpielWeg;
void holdKeyTarget(const Tools& t);
void releaseKeyTarget(KeyTarget& keys);
// Why the held window cannot take keys; none while it can (or when none is held). Once it gave a
// reason, it keeps giving it for the rest of the run, and the watch takes it afterwards, once.
std::optional<Phrase> awayReason(const Tools& t);
std::optional<GameAway> takeGameAway(KeyTarget& keys);
// The title of the window in front when the run stopped because it does not show the lock.
std::optional<std::string> frontWithoutLock(KeyTarget& keys);
// Whether the game the run stopped for is back in view: restored, in front again, or restarted
// (a new window with its title).
bool gameBack(const Tools& t, const GameAway& away);
// Takes the covering window's picture anew while the game stays away: seen first, the window
// may not have drawn itself yet, and its picture then is what lay there before.
void refreshCover(const Tools& t, GameAway& away);
// Waits until a game brought back has had time to draw itself anew, and where a window lay over
// it, until the screen no longer shows that window's picture: a closing window's picture can
// outlive the window. False when ctx ended.
bool awaitRedraw(const Context& ctx, const Tools& t, const GameAway& away);
inline constexpr Duration redrawPause = std::chrono::seconds(1);  // after it is back, before the search
inline constexpr Duration coverRedrawLimit = std::chrono::seconds(5);
inline constexpr Duration coverPoll = std::chrono::milliseconds(100);
// A window just shown may not have drawn itself yet: its picture is taken once it holds still.
inline constexpr Still coverStill{std::chrono::milliseconds(300), std::chrono::seconds(2)};
std::string windowTitle(platform::Desktop& desktop, platform::Handle window);

// writes.cpp: writes that fail, each folder and cause said once in the console and the log, with
// advice where the folder refuses writing.
void sayWriteFailure(Said& said, std::string_view what, const std::filesystem::path& folder, const Error& err);
// What to do where the folder refuses writing; empty elsewhere.
Phrase writeAdvice(const Error& err);

// captures.cpp: saves into captures/ and says a failure as writes.cpp does.
Result<std::filesystem::path> saveCapture(const Tools& t, const Image& image, std::string_view prefix);

}  // namespace tessaro::app
