#include <spdlog/cfg/env.h>

#include "app/application.hpp"
#include "app/entry.hpp"
#include "core/memory.hpp"

int main(int argc, char** argv) {
  wc::limit_allocator_slack();
  // SPDLOG_LEVEL=debug shows, among others, how long each setup step took.
  spdlog::cfg::load_env_levels();
  if (wc::app::wants_restore_lid(argc, argv)) {
    wc::app::restore_lid_settings();
    return 0;
  }
  return wc::app::run_application();
}
