#include "app/application.hpp"
#include "app/entry.hpp"
#include "core/memory.hpp"

int main(int argc, char** argv) {
  wc::limit_allocator_slack();
  if (wc::app::wants_restore_lid(argc, argv)) {
    wc::app::restore_lid_settings();
    return 0;
  }
  return wc::app::run_application();
}
