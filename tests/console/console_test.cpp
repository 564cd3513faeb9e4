#include <gtest/gtest.h>

#include "console/console.hpp"
#include "platform/fake.hpp"

namespace tessaro::console {
namespace {

using platform::FakeDesktop;
using platform::Stream;
using Calls = std::vector<std::string>;

TEST(Attach, UsesTheParentsConsoleElseANewOneAndKeepsRedirectedStreams) {
  struct Case {
    bool parent;
    bool alloc;
    std::map<Stream, bool> redirected;
    Calls calls;
    bool own = false;  // a console program: it has its console from the start
  };
  const Calls all = {"CONOUT$ stdout", "CONOUT$ stderr", "CONIN$ stdin"};
  auto with = [](Calls head, const Calls& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  for (const Case& c : {
           Case{true, true, {}, with({"AttachConsole"}, all)},
           Case{false, true, {}, with({"AttachConsole", "AllocConsole"}, all)},
           Case{false, false, {}, {"AttachConsole", "AllocConsole"}},
           // tessaro.exe -watch > run.txt: the file keeps the output, errors still reach the console.
           Case{true, true, {{Stream::Output, true}}, {"AttachConsole", "CONOUT$ stderr", "CONIN$ stdin"}},
           Case{true, true, {{Stream::Output, true}, {Stream::Error, true}, {Stream::Input, true}}, {"AttachConsole"}},
           // Started from a shell without console, output to a file: no console window takes the game's focus.
           Case{false, true, {{Stream::Output, true}, {Stream::Error, true}}, {"AttachConsole"}},
           // Only the output goes to a file: the console made for the errors leaves that file alone.
           Case{false, true, {{Stream::Output, true}}, {"AttachConsole", "AllocConsole", "CONOUT$ stderr", "CONIN$ stdin"}},
           // tessaro.com from cmd: the console it was started in stays bound as it is.
           Case{true, true, {}, {"AttachConsole", "AllocConsole"}, true},
           Case{true, true, {{Stream::Output, true}}, {"AttachConsole", "AllocConsole"}, true},
       }) {
    FakeDesktop d;
    d.hasParentConsole = c.parent;
    d.canAllocConsole = c.alloc;
    d.redirected = c.redirected;
    d.ownConsole = c.own;
    Attach(d);
    EXPECT_EQ(d.consoleCalls, c.calls);
  }
}

TEST(Attach, ASecondCallBindsNothingAgain) {
  FakeDesktop d;
  d.hasParentConsole = true;
  Attach(d);
  Attach(d);
  EXPECT_EQ(d.consoleCalls, (Calls{"AttachConsole", "CONOUT$ stdout", "CONOUT$ stderr", "CONIN$ stdin",
                                   "AttachConsole", "AllocConsole"}));
}

TEST(Write, ReachesAConsoleAsUtf16AndLeavesOtherStreamsAlone) {
  FakeDesktop d;
  d.console[Stream::Error] = true;
  EXPECT_TRUE(Write(Stream::Error, "Beobachtung läuft: C:\\Путь\\größe ß 路径 🙂\n", d));
  EXPECT_EQ(d.consoleText[Stream::Error], u"Beobachtung läuft: C:\\Путь\\größe ß 路径 🙂\n");
  // A file or a pipe takes the UTF-8 bytes from the caller; a broken text is the caller's to mend.
  EXPECT_FALSE(Write(Stream::Output, "Beobachtung läuft", d));
  EXPECT_FALSE(Write(Stream::Error, "kaputt \xC3", d));
  EXPECT_FALSE(d.consoleText.contains(Stream::Output));
  EXPECT_EQ(d.consoleText[Stream::Error], u"Beobachtung läuft: C:\\Путь\\größe ß 路径 🙂\n");
}

TEST(Hinweis, ShowsAnInformationBoxUnlessATextIsNotUtf8) {
  FakeDesktop d;
  Hinweis("Tessaro", "Es läuft noch eine ältere Fassung (1.0).\n\nBitte beenden.", d);
  ASSERT_EQ(d.boxes.size(), 1u);
  EXPECT_EQ(d.boxes[0].title, u"Tessaro");
  EXPECT_EQ(d.boxes[0].text, u"Es läuft noch eine ältere Fassung (1.0).\n\nBitte beenden.");
  EXPECT_EQ(d.boxes[0].style, 64u);
  Hinweis("Tessaro", "kaputt \xC3", d);
  Hinweis("\xFF", "gut", d);
  EXPECT_EQ(d.boxes.size(), 1u);
}

}  // namespace
}  // namespace tessaro::console
