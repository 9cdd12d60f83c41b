// The engine tests end as the tool does, through _exit: the service reads a
// model on a detached thread that the process may outlive (model.h), and a
// test that only looks a recognizer up leaves such a read running. Static
// destructors run by a normal exit would free whisper.cpp's tables under it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  std::fflush(nullptr);
  _exit(status);
}
