// File operations, transfers, the viewer, opening, clipboard and drag.
#include "app/app.hpp"
#include "app/model.hpp"

namespace ks_app {

void App::wire_files() {}

}  // namespace ks_app
