// The interface server under load on loopback: event-stream readers that keep up, API
// clients asking as fast as they can, and a publisher, for a bounded time. Prints requests
// per second, latency percentiles, events lost by the readers and the resident memory.
// http_load [seconds] [streams] [clients]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "uiserver/uiserver.hpp"

using namespace tessaro;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

namespace {

// Resident memory in MB (Linux); 0 where the system does not tell.
double residentMb() {
  // The second field of statm counts resident pages, taken here as 4096 bytes each: 2560 pages
  // give 10.0 MB.
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  if (!(statm >> pages >> resident)) return 0;
  return static_cast<double>(resident) * 4096.0 / (1024.0 * 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  // The arguments are positional: to set the clients, the seconds and streams must be given too.
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  const int streams = argc > 2 ? std::atoi(argv[2]) : 50;
  const int clients = argc > 3 ? std::atoi(argv[3]) : 12;
  const auto dir = std::filesystem::temp_directory_path() / ("tessaro-load-" + std::to_string(Steady::now().time_since_epoch().count()));
  std::filesystem::create_directories(dir);

  auto made = uiserver::Server::New(dir, nullptr);
  if (!made) return std::fprintf(stderr, "%s\n", made.error().message().c_str()), 1;
  auto server = *made;
  server->Version = "1.0.3";
  // The exit callback does nothing, so a call to it leaves the benchmark running to its report.
  server->setEnvironment({.desktop = nullptr, .log = [](const std::string&) {}, .exit = [](int) {}});
  if (auto at = server->Listen(0); !at) return std::fprintf(stderr, "%s\n", at.error().message().c_str()), 1;
  // Read after Listen, since port 0 leaves the choice of a free port to the system.
  const std::uint16_t port = server->port();
  const double before = residentMb();

  std::atomic<bool> publishing{true};
  std::atomic<int> published{0};
  // Sized before the threads start and never resized; each reader writes only its own element, so
  // no lock is needed, and the sum is taken after the joins.
  std::vector<int> received(streams, 0);
  std::vector<std::thread> readers;
  std::atomic<int> ready{0};
  for (int i = 0; i < streams; ++i) {
    readers.emplace_back([&, i] {
      auto reader = uiserver::EventReader::Open(port, 5s);
      ++ready;
      if (!reader) return;
      for (;;) {
        auto data = reader->Next(3s);
        if (!data) return;
        if (data->find("\"kind\":\"log\"") != std::string::npos) ++received[i];
        if (data->find("\"kind\":\"quit\"") != std::string::npos) return;
      }
    });
  }
  while (ready < streams) std::this_thread::sleep_for(10ms);
  while (server->openStreams() < streams) std::this_thread::sleep_for(10ms);

  // One deadline for publisher and askers, set once the streams are open so that their setup does
  // not shorten the load.
  const auto end = Steady::now() + std::chrono::seconds(seconds);
  std::thread publisher([&] {
    while (Steady::now() < end) {
      server->Logf("m_fassung|Fassung %s", "1.0.3");
      ++published;
      std::this_thread::sleep_for(10ms);
    }
  });

  std::mutex mutex;
  std::vector<double> latencies;
  std::atomic<int> failed{0};
  std::vector<std::thread> askers;
  const char* targets[] = {"/api/version", "/api/settings", "/", "/api/windows"};
  for (int c = 0; c < clients; ++c) {
    askers.emplace_back([&, c] {
      // Collected per thread and merged once at the end, so waiting for the mutex stays out of the
      // timings.
      std::vector<double> mine;
      for (int n = 0; Steady::now() < end; ++n) {
        const auto t0 = Steady::now();
        // Adding c staggers the clients: client 1 begins with /api/settings, client 2 with "/".
        // The 4 must match the length of targets.
        auto r = uiserver::Fetch(port, uiserver::Request{.method = "GET", .target = targets[(c + n) % 4]}, 5s);
        if (!r || r->status != 200) ++failed;
        // Failed requests are timed as well, so they count in the total and the percentiles.
        mine.push_back(std::chrono::duration<double, std::milli>(Steady::now() - t0).count());
      }
      std::lock_guard lock(mutex);
      latencies.insert(latencies.end(), mine.begin(), mine.end());
    });
  }
  // The order matters: joining the publisher makes the published count final, and only then does
  // quit go out, behind the last log event, to end the readers before they are joined.
  for (auto& t : askers) t.join();
  publisher.join();
  server->Publish("quit", "Beendet.");
  for (auto& t : readers) t.join();
  server->Close();
  server.reset();
  std::this_thread::sleep_for(200ms);
  const double after = residentMb();

  std::sort(latencies.begin(), latencies.end());
  // Needs the sorted list; the index is rounded down: with 200 latencies, p99 takes index 197
  // (0.99 * 199 = 197.01).
  auto at = [&](double q) { return latencies.empty() ? 0.0 : latencies[static_cast<std::size_t>(q * (latencies.size() - 1))]; };
  long lost = 0;
  // Summed over the streams: with 1000 published, readers that got 990 and 1000 give 10. The floor
  // of 0 keeps one reader's surplus from hiding another's loss.
  for (int got : received) lost += std::max(0, published.load() - got);
  std::printf("%d s, %d streams, %d API clients\n", seconds, streams, clients);
  std::printf("requests: %zu (%d failed), %.0f per second\n", latencies.size(), failed.load(),
              static_cast<double>(latencies.size()) / seconds);
  std::printf("latency: p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", at(0.5), at(0.99), at(1.0));
  std::printf("events: %d published, lost by readers that keep up: %ld\n", published.load(), lost);
  std::printf("resident memory: %.1f MB before, %.1f MB after\n", before, after);
  std::filesystem::remove_all(dir);
  return 0;
}
