// The framework's own version, which the page bridge's application module reports.
#pragma once

namespace deskview {
inline constexpr char kFrameworkVersion[] = "0.1.0";
}  // namespace deskview
