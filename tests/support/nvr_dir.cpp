/*
 * Creates a uniquely named scratch folder and redirects the global NVR paths and configuration
 * name to it, changing those globals only once the folders exist.
 */
#include "support/nvr_dir.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

#include "core/config.h"
#include "core/paths.h"

namespace tavo_test {

std::filesystem::path nvr_dir_make(const char *prefix)
{
    // mkdtemp replaces the X characters in place, so the template must be a writable string.
    std::string tmpl = std::string("/tmp/") + prefix + "_XXXXXX";
    if (!mkdtemp(tmpl.data()))
        return {};
    const std::filesystem::path root = tmpl;
    std::error_code ec;
    std::filesystem::create_directories(root / "nvr" / "default", ec);
    if (ec)
        return {};
    snprintf(nvr_path, sizeof(nvr_path), "%s/nvr/", root.c_str());
    snprintf(nvr_default_path, sizeof(nvr_default_path), "%s/nvr/default/", root.c_str());
    snprintf(config_name, sizeof(config_name), "test");
    return root;
}

} // namespace tavo_test
