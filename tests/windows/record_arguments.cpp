// A stand-in for krondell.exe: prints the folder it was started in and each
// argument on a line of its own, and ends with status 7, so a test sees
// what it was handed and that its status comes back.
#include <cstdio>
#include <filesystem>

int main(int argc, char** argv) {
  std::printf("folder: %s\n", std::filesystem::current_path().string().c_str());
  for (int i = 1; i < argc; ++i) std::printf("argument: %s\n", argv[i]);
  return 7;
}
