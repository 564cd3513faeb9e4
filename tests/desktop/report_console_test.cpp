// The program's lines on a console window: the standard streams go through the desktop as UTF-16
// where it says they are a console, and as UTF-8 bytes wherever a file was chosen.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "app/report.hpp"
#include "app/app.hpp"
#include "platform/fake.hpp"

namespace tessaro {
namespace {

using platform::Stream;

TEST(ReportConsole, StandardStreamsThatAreAConsoleGetUtf16) {
  platform::FakeDesktop d;
  d.console[Stream::Output] = true;
  d.console[Stream::Error] = true;
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  app::setConsoleDesktop(&d);
  app::printOutText("Beobachtung läuft\n");
  const app::Session session;
  app::reportLine(session, "m_test|Pfad %s", "C:\\Путь\\größe");
  app::printErrText("kaputt \xC3\n");
  // A file set for the lines takes the bytes; the console gets nothing of them.
  app::setReportOutput(file);
  app::printOutText("in die Datei: ä");
  app::setReportOutput(nullptr);
  app::setConsoleDesktop(nullptr);

  EXPECT_EQ(d.consoleText[Stream::Output], u"Beobachtung läuft\nPfad C:\\Путь\\größe\n");
  EXPECT_EQ(d.consoleText[Stream::Error], u"kaputt \\xc3\n") << "a broken byte arrives readable, as in a file";
  std::rewind(file);
  char buf[64] = {};
  const std::size_t n = std::fread(buf, 1, sizeof buf, file);
  std::fclose(file);
  EXPECT_EQ(std::string(buf, n), "in die Datei: ä");
}

}  // namespace
}  // namespace tessaro
