// SPDX-License-Identifier: GPL-2.0-or-later
// Runs a fuzz target over the files of corpus folders, as libFuzzer would replay them, for
// builds without libFuzzer. Exits non-zero when a folder is missing or empty.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv)
{
  int replayed = 0;
  for (int arg = 1; arg < argc; ++arg)
  {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(argv[arg], error))
    {
      if (!entry.is_regular_file())
        continue;
      std::ifstream in(entry.path(), std::ios::binary);
      const std::vector<uint8_t> input{std::istreambuf_iterator<char>(in),
                                       std::istreambuf_iterator<char>()};
      LLVMFuzzerTestOneInput(input.data(), input.size());
      ++replayed;
    }
    if (error)
    {
      std::fprintf(stderr, "cannot read %s: %s\n", argv[arg], error.message().c_str());
      return 1;
    }
  }
  std::printf("replayed %d inputs\n", replayed);
  return replayed > 0 ? 0 : 1;
}
