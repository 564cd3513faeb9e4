/*
 * Checks finding, measuring, sending keys to and capturing a game window, all against a
 * FakeDesktop. A test fills the fake's window list, calls the function with that desktop, then
 * looks at the result and at what the fake recorded. For captures the bench installs a factory
 * that hands out counting sessions; their shared log shows how many were made and released and on
 * which threads. A capture goes from the caller through captureWith to the CaptureThread, which
 * owns the session.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "gamewindow/gamewindow.hpp"
#include "gamewindow/internal.hpp"
#include "platform/fake.hpp"

namespace tessaro::gamewindow {
namespace {

using platform::FakeDesktop;
using platform::point;
using platform::rect;

// The client area is 16 narrower and 39 lower than the outer rectangle and starts 8 to the right
// and 31 down. That leaves borders of 8 and a title bar of 31, so 800 x 600 outside is 784 x 561
// inside.
FakeDesktop::Window window(platform::Handle h, std::u16string title, int w = 800, int hgt = 600) {
  FakeDesktop::Window win;
  win.handle = h;
  win.title = std::move(title);
  win.outer = rect{100, 50, 100 + w, 50 + hgt};
  win.client = rect{0, 0, w - 16, hgt - 39};
  win.clientOrigin = point{108, 81};
  return win;
}

std::vector<platform::Handle> handles(const std::vector<Window>& list) {
  std::vector<platform::Handle> out;
  for (const Window& w : list) out.push_back(w.Handle);
  return out;
}

TEST(List, KeepsVisibleTitledForeignWindowsOfAtLeast200x200InOrder) {
  FakeDesktop d;
  d.windows = {window(1, u"Gothic"), window(2, u"versteckt"), window(3, u""), window(4, u"eigenes"),
               window(5, u"schmal", 150, 600), window(6, u"knapp", 200, 200), window(7, u"flach", 600, 199),
               window(8, u"ohne Rahmen"), window(9, u"Schlösser – ÄÖÜ")};
  // The index is one less than the handle: windows[1] is the hidden window with handle 2,
  // windows[3] gets the desktop's own process, and windows[7] loses its outer rectangle.
  d.windows[1].visible = false;
  d.windows[3].process = d.process;
  d.windows[7].outer.reset();
  const std::vector<Window> list = List(d);
  // Handle 6 is exactly 200 x 200 and stays, while 150 in width or 199 in height is one side too
  // small and enough to drop out.
  EXPECT_EQ(handles(list), (std::vector<platform::Handle>{1, 6, 9}));
  EXPECT_EQ(list.back().Title, "Schlösser – ÄÖÜ");
}

TEST(List, LongTitlesArriveCutTo511Units) {
  FakeDesktop d;
  d.windows = {window(1, std::u16string(600, u'x'))};
  EXPECT_EQ(List(d).at(0).Title, std::string(511, 'x'));
}

// Windows 2 and 3 both contain the word, and the one earlier in the list is returned. The umlauts
// show that upper and lower case are matched beyond ASCII too.
TEST(Find, MatchesAPartOfTheTitleInAnyCaseAndTheFirstWins) {
  FakeDesktop d;
  d.windows = {window(1, u"Editor"), window(2, u"GOTHIC II - Die Nacht des Raben"), window(3, u"gothic Startmenü"),
               window(4, u"ÄRGER IM SCHLOSS")};
  EXPECT_EQ(Find("Gothic", d).value().Handle, 2u);
  EXPECT_EQ(Find("startMENÜ", d).value().Handle, 3u);
  EXPECT_EQ(Find("ärger im", d).value().Handle, 4u);
  // An empty search text is part of every title and would pick just any window, so it is refused
  // with its own message.
  EXPECT_EQ(Find("", d).error().message(), "kein Fenstertitel angegeben");
  EXPECT_EQ(Find("Risen", d).error().message(), "kein sichtbares Fenster mit \"Risen\" im Titel");
}

TEST(Bounds, IsTheClientAreaOnTheScreenNotTheOuterRectangle) {
  FakeDesktop d;
  d.windows = {window(1, u"Gothic", 1296, 759)};  // 1280 x 720 inside an 8-pixel border and a title bar
  // 1296 - 16 = 1280 and 759 - 39 = 720. From the client origin (108, 81) this ends at (1388,
  // 801); the outer rectangle would start at (100, 50).
  EXPECT_EQ((Window{1, "Gothic"}).Bounds(d).value(), (Rect{{108, 81}, {1388, 801}}));

  struct Case {
    std::optional<rect> client;
    std::optional<point> origin;
    const char* message;
  };
  // An absent value stands for a query that failed, and each of the two has its own message. The
  // third case has the position Windows gives minimised windows; the fourth shows that a height of
  // zero alone makes the area empty.
  for (const Case& c : {Case{std::nullopt, point{0, 0}, "Fensterfläche nicht lesbar"},
                        Case{rect{0, 0, 10, 10}, std::nullopt, "Fensterlage nicht lesbar"},
                        Case{rect{0, 0, 0, 0}, point{-32000, -32000}, "Fensterfläche ist leer"},
                        Case{rect{0, 0, 640, 0}, point{0, 0}, "Fensterfläche ist leer"}}) {
    d.windows[0].client = c.client;
    d.windows[0].clientOrigin = c.origin;
    EXPECT_EQ((Window{1, "Gothic"}).Bounds(d).error().message(), c.message);
  }
}

TEST(PostKey, PostsDownAndUpWithTheScanCodeInBits16To23) {
  FakeDesktop d;
  d.windows = {window(7, u"Gothic")};
  const Window w{7, "Gothic"};
  ASSERT_TRUE(w.PostKey('W', d).has_value());
  ASSERT_EQ(d.posted.size(), 2u);
  EXPECT_EQ(d.posted[0].message, wmKeyDown);
  EXPECT_EQ(d.posted[0].wParam, std::uintptr_t{'W'});
  // Scan code 0x11 sits in bits 16 to 23 and the repeat count 1 in the low word. The key-up below
  // adds bits 30 and 31, which mark a key that was down and is now released.
  EXPECT_EQ(d.posted[0].lParam, 0x00110001);
  EXPECT_EQ(d.posted[1].message, wmKeyUp);
  EXPECT_EQ(d.posted[1].lParam, static_cast<std::intptr_t>(0xC0110001u));

  // A key without a scan code is posted with 0 there.
  d.scanCodes.erase('Q');
  ASSERT_TRUE(w.PostKey('Q', d).has_value());
  EXPECT_EQ(d.posted[2].lParam, 1);

  // Only the capital letters A to Z are accepted. '@' and '[' are their direct neighbours in ASCII
  // and so test both ends of the range.
  for (const std::uint8_t key : {std::uint8_t{'w'}, std::uint8_t{'1'}, std::uint8_t{'@'}, std::uint8_t{'['}})
    EXPECT_EQ(w.PostKey(key, d).error().message(), std::string("Taste '") + char(key) + "' wird nicht unterstützt");
  EXPECT_EQ(d.posted.size(), 4u) << "refused keys post nothing";
}

TEST(PostKey, NamesTheHalfThatWasNotQueued) {
  FakeDesktop d;
  d.windows = {window(7, u"Gothic")};
  d.refusePostFrom = 1;
  EXPECT_EQ((Window{7, ""}).PostKey('A', d).error().message(),
            "Taste 'A' an das Fenster: Die Nachrichtenwarteschlange ist voll.");
  // The first call queued nothing. Now the key-down goes through and the key-up is refused, so the
  // message speaks of releasing the key.
  d.refusePostFrom = 2;
  EXPECT_EQ((Window{7, ""}).PostKey('D', d).error().message(),
            "Taste 'D' loslassen: Die Nachrichtenwarteschlange ist voll.");
  EXPECT_EQ(d.posted.size(), 1u) << "the key-down is already queued";
}

// A capture session that counts, remembers its size and the threads it ran on.
struct SessionLog {
  // Guards the set of threads in on(). The counters are changed after on() has returned, and rely
  // on the sessions staying on one thread.
  std::mutex mutex;
  int made = 0;
  int closed = 0;
  int fetches = 0;
  std::set<std::thread::id> threads;
  // Counted from 1 across all sessions that share the log, so 0 makes none fail.
  int failFetch = 0;  // the n-th fetch fails
  void on() {
    std::lock_guard l(mutex);
    threads.insert(std::this_thread::get_id());
  }
};

class CountingSession final : public platform::CaptureSession {
 public:
  CountingSession(SessionLog& log, int w, int h) : log_(log), w_(w), h_(h) {
    log_.on();
    ++log_.made;
  }
  ~CountingSession() override {
    log_.on();
    ++log_.closed;
  }
  Result<Image> fetch() override {
    log_.on();
    if (++log_.fetches == log_.failFetch) return fail(Error("das Fenster hat in 1,5 Sekunden kein Bild geliefert"));
    // The image starts at (0, 0). Tests that expect it at the client position therefore show that
    // the position is added after the fetch.
    return Image(Rect{{0, 0}, {w_, h_}}, Colour{1, 2, 3, 255});
  }

 private:
  SessionLog& log_;
  int w_, h_;
};

struct CaptureBench {
  CaptureBench() {
    desktop.windows = {window(5, u"Gothic", 656, 519)};  // client 640 x 480 at (108, 81)
    // The factory holds a pointer to this bench, so the bench must stay where it was built. It
    // reads refuseOpen on each call, which lets a test switch the refusal on and off.
    desktop.capture = [this](platform::Handle, int w, int h) -> Result<std::unique_ptr<platform::CaptureSession>> {
      if (refuseOpen) return fail(Error("das Fenster lässt sich nicht aufnehmen (0x80070005)"));
      return std::unique_ptr<platform::CaptureSession>(new CountingSession(log, w, h));
    };
  }
  Result<Image> capture() {
    // The thread is passed as a function and not as an object, so it is created only if
    // captureWith really asks for it.
    return captureWith([this]() -> CaptureThread& { return thread(); }, desktop, Window{5, "Gothic"});
  }
  CaptureThread& thread() {
    if (!thread_) thread_ = std::make_unique<CaptureThread>(desktop);
    return *thread_;
  }
  void resize(int w, int h) { desktop.windows[0].client = rect{0, 0, w, h}; }

  FakeDesktop desktop;
  SessionLog log;
  bool refuseOpen = false;
  // Declared last and so destroyed first: the thread releases its session into log and uses
  // desktop, and both must still exist then.
  std::unique_ptr<CaptureThread> thread_;
};

TEST(CaptureThread, KeepsOneSessionPerSizeAndGivesImagesAtTheClientPosition) {
  CaptureBench b;
  const Image first = b.capture().value();
  EXPECT_EQ(first.bounds(), (Rect{{108, 81}, {748, 561}}));
  ASSERT_TRUE(b.capture().has_value());
  EXPECT_EQ(b.log.made, 1) << "an unchanged size reuses the session";
  EXPECT_EQ(b.log.fetches, 2);

  b.resize(800, 600);
  EXPECT_EQ(b.capture().value().bounds(), (Rect{{108, 81}, {908, 681}}));
  EXPECT_EQ(b.log.made, 2);
  EXPECT_EQ(b.log.closed, 1) << "the old size's session is released first";
  EXPECT_EQ(b.desktop.opened.back().width, 800);

  // Destroying the thread first makes the counts below final, as its last session is released on
  // the way out.
  b.thread_.reset();
  EXPECT_EQ(b.log.closed, 2) << "the owner releases the last session";
  EXPECT_EQ(b.log.threads.size(), 1u) << "made, used and released on the capture thread alone";
  EXPECT_EQ(b.log.threads.count(std::this_thread::get_id()), 0u);
  EXPECT_EQ(b.desktop.captureThreadInits, 1);
}

TEST(CaptureThread, AFailedFetchOrOpenKeepsNoSession) {
  CaptureBench b;
  b.log.failFetch = 2;
  ASSERT_TRUE(b.capture().has_value());
  EXPECT_EQ(b.capture().error().message(), "das Fenster hat in 1,5 Sekunden kein Bild geliefert");
  EXPECT_EQ(b.log.closed, 1);
  ASSERT_TRUE(b.capture().has_value());
  EXPECT_EQ(b.log.made, 2) << "the next request makes a new session";

  b.refuseOpen = true;
  // The new size calls for a new session. The old one is released even though opening its
  // successor fails, so the count of closed sessions rises to 2.
  b.resize(300, 300);
  EXPECT_EQ(b.capture().error().message(), "das Fenster lässt sich nicht aufnehmen (0x80070005)");
  EXPECT_EQ(b.log.closed, 2);
  b.refuseOpen = false;
  ASSERT_TRUE(b.capture().has_value());
  // A refused open creates no CountingSession, so this is the third one made and not the fourth.
  EXPECT_EQ(b.log.made, 3);
}

TEST(CaptureThread, AMinimisedWindowFailsBeforeAnyCaptureObjectIsMade) {
  CaptureBench b;
  b.resize(0, 0);
  EXPECT_EQ(b.capture().error().message(), "Fensterfläche ist leer");
  EXPECT_FALSE(b.thread_) << "no thread was needed";
  EXPECT_TRUE(b.desktop.opened.empty());
}

TEST(CaptureThread, ServesConcurrentCallersOneAfterTheOther) {
  CaptureBench b;
  std::atomic<int> ok{0};
  // Created before the callers start, because the bench's lazy creation takes no lock. The callers
  // then use Request directly, with one fixed size, so 4 times 25 requests share a single session.
  CaptureThread& t = b.thread();
  std::vector<std::thread> callers;
  for (int i = 0; i < 4; ++i)
    callers.emplace_back([&] {
      for (int k = 0; k < 25; ++k)
        if (t.Request(5, 64, 48).has_value()) ++ok;
    });
  for (auto& c : callers) c.join();
  EXPECT_EQ(ok.load(), 100);
  EXPECT_EQ(b.log.made, 1);
  EXPECT_EQ(b.log.fetches, 100);
}

}  // namespace
}  // namespace tessaro::gamewindow
