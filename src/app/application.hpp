#pragma once
// The running application: the one place where subsystems are built and joined together.
#include <memory>

namespace wc::app {

// Builds and runs the application until it is asked to end; answers the process exit code.
// A second start hands over to the running instance and answers 0.
int run_application();

}  // namespace wc::app
