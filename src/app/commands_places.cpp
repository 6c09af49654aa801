// Places, network shares, hotlist, palette, preferences and find.
#include "app/app.hpp"
#include "app/model.hpp"

namespace ks_app {

void App::wire_places() {}

}  // namespace ks_app
