#include "app/bridge_script.h"

namespace velaro::app {

// Until the page functions are wired this only knows the hosts; it defines
// nothing on any page.
const std::string_view kBridgeScript = R"JS((function(){var hosts=__VLN_HOSTS__;void hosts;})();)JS";

}  // namespace velaro::app
