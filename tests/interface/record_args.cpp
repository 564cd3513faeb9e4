// A browser that only notes how it was started: one argument a line, appended to the file that
// TESSARO_RECORD_ARGS names. It opens no window.
#include <cstdlib>
#include <fstream>

int main(int argc, char** argv) {
  const char* file = std::getenv("TESSARO_RECORD_ARGS");
  if (file == nullptr) return 1;
  std::ofstream out(file, std::ios::app);
  for (int i = 1; i < argc; ++i) out << argv[i] << '\n';
  return out ? 0 : 1;
}
