#pragma once
// The settings file's JSON form, apart from config.hpp so that only the files that read or write
// the JSON pay for the parser's headers.

#include <vector>

#include "config/config.hpp"
#include "core/json.hpp"

namespace tessaro::config {

// A duration's written form: the compact text ("350ms", "5m0s", "0s").
Json durationToJson(Duration d);
// Reads a JSON text in the compact form (its parse error unchanged) or an integer count of
// nanoseconds; anything else is "Zeitspanne muss \"350ms\" oder eine Zahl sein".
Result<Duration> durationFromJson(const Json& value);

// The keys present in the object overwrite the fields of cfg; null keeps a field. `notes`, when
// given, gets the notes as in Load, without the path.
Status decodeConfig(const Json& object, Config& cfg, std::vector<Phrase>* notes = nullptr);

// The whole record as the file writes it, every key in the order of the fields. The program
// itself never writes the file; this gives players a complete example to edit.
Json EncodeConfig(const Config& cfg);

}  // namespace tessaro::config
