// Keys and their target: every key of a run goes through sendKey, which holds it back once the
// game is out of sight or a stop was asked for; and the watch round each key, which tells the
// run when the picture has come to rest.

#include <memory>

#include "app/internal.hpp"
#include "app/logfile.hpp"

namespace tessaro::app {

Status sendKey(const Tools& t, std::uint8_t key) {
  if (t.session.run.abgebrochen.load()) return fail(errAngehalten);
  if (const auto why = awayReason(t)) return fail(errorf("m_app_spiel_weg_grund|%s: %w", *why, errSpielWeg));
  forgetStill(t);
  if (const auto window = t.session.run.gameWindow()) return window->PostKey(key, t.desktop);
  return t.sender.Press(key);
}

learning::Presser keyFunction(const Tools& t) {
  return [&t](std::uint8_t key) -> Status {
    if (auto st = sendKey(t, key); !st) {
      // Held back, not lost: the game was out of sight.
      if (isError(st.error(), errSpielWeg)) logLine("Taste %q zurückgehalten: %v", key, st.error());
      else logLine("Taste %q FEHLGESCHLAGEN: %v", key, st.error());
      return st;
    }
    logLine("Taste %q gesendet", key);
    return {};
  };
}

std::uint8_t resetKeyOf(std::string_view text) {
  if (text.empty()) return 'R';
  if (text == " ") return 0;
  return static_cast<std::uint8_t>(text.front());
}

learning::KeyWatch keyWatch(const Tools& t, std::shared_ptr<capture::FramePace> pace) {
  struct Watched {
    Rect region;
    Image before;
    capture::Change expected = capture::Change::slide;
  };
  auto watched = std::make_shared<Watched>();
  learning::KeyWatch watch;
  watch.Before = [&t, watched](std::uint8_t key) {
    watched->expected = learning::IsSelectKey(key) ? capture::Change::once : capture::Change::slide;
    watched->region = lockArea(t);
    auto image = grabAt(t, watched->region);
    watched->before = image ? std::move(*image) : Image{};
  };
  watch.After = [&t, watched, pace](Duration atMost) -> std::optional<Duration> {
    const Time sent = t.clock.now();
    const auto grab = [&]() -> Result<Image> {
      if (t.session.run.abgebrochen.load()) return fail(errAngehalten);
      return grabAt(t, watched->region);
    };
    auto settling = capture::WaitSettled(grab, watched->before, sent, watched->expected, *pace, atMost, t.clock);
    if (!settling) {
      // Without pictures the pause is what it was; a stop needs no pause at all.
      if (!t.session.run.abgebrochen.load())
        if (const Duration left = sent + atMost - t.clock.now(); left > Duration::zero()) t.clock.sleep(left);
      return std::nullopt;
    }
    if (settling->took) {
      rememberStill(t, watched->region, settling->frame);
      logLine("Bild nach %s wieder ruhig", std::chrono::round<std::chrono::milliseconds>(*settling->took));
    } else {
      logLine("Bild in %s nicht zur Ruhe gekommen oder unverändert", atMost);
    }
    return settling->took;
  };
  watch.Changed = [&t, watched]() -> std::optional<bool> {
    if (watched->before.empty()) return std::nullopt;
    auto now = grabAt(t, watched->region);
    if (!now) return std::nullopt;
    return capture::differs(watched->before, *now);
  };
  return watch;
}

}  // namespace tessaro::app
