#pragma once

#include <gtest/gtest.h>

#include <string>

namespace test
{
  // What `f` wrote to standard output.
  template <typename F>
  std::string captured(F&& f)
  {
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
  }
}
