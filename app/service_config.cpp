/*
 * Fills a ServiceConfig from the build's URLs and version; the time limits keep their defaults.
 */
#include "service_config.hpp"

#include "app/build_info.hpp"

namespace marrowfen::online {

ServiceConfig defaultServiceConfig() {
    ServiceConfig config;
    config.baseUrl = std::string(app::serviceBaseUrl());
    config.devBaseUrl = std::string(app::serviceBaseUrlDev());
    config.appVersion = std::string(app::appVersion());
    return config;
}

}  // namespace marrowfen::online
