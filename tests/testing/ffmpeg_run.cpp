/*
 * Builds an ffmpeg command, waits for it to end and checks the result. The assertions return only
 * from this function, so a caller that needs the output must check for failure itself.
 */
#include "testing/ffmpeg_run.hpp"

#include <gtest/gtest.h>

#include "core/process.hpp"
#include "core/tools.hpp"

namespace wc::testing {

void run_ffmpeg(const std::vector<std::string>& args) {
  auto command = ffmpeg_command();
  ASSERT_TRUE(command) << "these tests need ffmpeg";
  command->arg("-nostdin").arg("-v").arg("error").arg("-y");
  for (const auto& a : args) command->arg(a);
  auto run = run_to_completion(*command);
  ASSERT_TRUE(run && run->succeeded()) << (run ? run->stderr_bytes : run.error().text());
}

}  // namespace wc::testing
