// The application's compiled-in configuration record.
#pragma once

#include "deskview/config.hpp"
#include "deskview/result.hpp"

namespace quillon {

inline constexpr char kProductName[] = "Quillon";
inline constexpr char kMainWindowLabel[] = "main";

// Builds the configuration record: names, version, identifier, the site's origin (parsed from the
// build's site address), the bridge grants, the start page's asset table and the default
// window icon.
deskview::Result<deskview::Config> build_config();

}  // namespace quillon
