// A byte_input over a std::FILE opened by the caller.
#pragma once

#include <cstdio>

#include "byte_stream.h"

namespace krondell {

class file_input : public byte_input {
public:
  explicit file_input(std::FILE* file) : file_(file) {}
  std::size_t read(std::uint8_t* buffer, std::size_t size) override { return std::fread(buffer, 1, size, file_); }
  bool failed() const override { return std::ferror(file_) != 0; }

private:
  std::FILE* file_;
};

}  // namespace krondell
