// Files that recorder tests write and read back.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace temp_file {

// A path of this test's own: the test's name (a parameterised one's '/'
// turned into '_') and the process id, so that the same test run from
// another build tree at the same time (the sanitizer build beside the
// plain one) writes elsewhere.
inline std::string tempPath(const char *name) {
  std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  for (char &c : test) {
    if (c == '/') c = '_';
  }
  return ::testing::TempDir() + "velkor_" + test + "_" +
         std::to_string(static_cast<long>(::getpid())) + "_" + name;
}

// The file's bytes; none when it cannot be opened.
inline std::vector<uint8_t> readAll(const std::string &path) {
  std::vector<uint8_t> data;
  std::FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return data;
  int c;
  while ((c = std::fgetc(f)) != EOF) data.push_back(static_cast<uint8_t>(c));
  std::fclose(f);
  return data;
}

// The file's bytes as text.
inline std::string readText(const std::string &path) {
  const std::vector<uint8_t> data = readAll(path);
  return std::string(data.begin(), data.end());
}

}  // namespace temp_file
