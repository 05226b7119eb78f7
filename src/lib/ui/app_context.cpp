#include "lib/app_context.hpp"

#include <cstdio>
#include <cstdlib>

#include "lib/ui/generated.hpp"

namespace brisvane::lib {

AppContext build_app_context(AssetTable assets) {
    const auto version = core::parse_semver(generated::package.version);
    if (!version) {
        // The version is a constant of the build: a bad one is a broken build, not a user error.
        std::fprintf(stderr, "invalid package version in the configuration: %.*s\n",
                     static_cast<int>(generated::package.version.size()), generated::package.version.data());
        std::abort();
    }
    return AppContext{
        .config = generated::app_config,
        .assets = std::move(assets),
        .default_icon = &generated::window_icon,
        .package = {generated::package.name, *version, generated::package.authors, generated::package.description,
                    generated::package.package_name},
        .permissions = generated::permission_set,
    };
}

}  // namespace brisvane::lib
