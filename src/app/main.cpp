#include "app/application.hpp"
#include "app/entry.hpp"

int main(int argc, char** argv) {
  if (wc::app::wants_restore_lid(argc, argv)) {
    wc::app::restore_lid_settings();
    return 0;
  }
  return wc::app::run_application();
}
