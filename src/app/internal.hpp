#pragma once
// The steps of a run and the watch loop, for the package's own files and its tests.

#include <map>
#include <optional>

#include "app/program.hpp"
#include "workflow/workflow.hpp"

namespace tessaro::app {

// Sets the grabber's region and grabs in it under one lock, so that tasks sharing the grabber
// never grab in each other's region. Without quiet times it grabs once.
struct Still {
  Duration quiet;
  Duration timeout;
};
Result<Image> grabAt(const Tools& t, Rect region, std::optional<Still> still = std::nullopt);
void setSource(const Tools& t, capture::SourceFunc source);
// A lock read in `image`, a grab of `region`, that reaches the region's edge is read once more in
// a grab of the widened region; the reading with more plates is kept, with its picture.
void readBeyondEdges(const Tools& t, const vision::Config& reading, const Rect& region, std::optional<Still> still,
                     Image& image, vision::Lock& lock);

// The interface settings, their defaults when the file cannot be read.
uiserver::Settings settingsOr(const std::filesystem::path& baseDir);

// The part of the game window's title to look for ("Gothic" when the settings leave it empty).
std::string gameWindowTitle(const uiserver::Settings& settings);
void findGameWindow(const Tools& t);
// Captures through the system, or the grabber's screen when window capture is off.
void chooseSource(const Tools& t);
Result<learning::Snapshot> readGeometry(const learning::Reader& read, const learning::Logger& log);
int readDifficulty(const Tools& t, const learning::Snapshot& snapshot);
void report(const vision::Lock& lock);
void summarise(const workflow::Result& result);

// The key function of a run: sendKey, logged.
learning::Presser keyFunction(const Tools& t);
// reportLine as a Logger.
learning::Logger reportLogger();

}  // namespace tessaro::app
