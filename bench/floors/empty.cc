// A process that starts and ends with the C++ runtime loaded (built with
// --no-as-needed so that libstdc++ is mapped even though nothing uses it).
#include <string>

int main(int argc, char** argv) {
  std::string first(argc > 0 ? argv[0] : "");
  return first.empty() ? 1 : 0;
}
