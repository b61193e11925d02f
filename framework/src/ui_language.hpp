// Which of the framework's message catalogs serves a user's interface languages, where the
// framework picks the catalog itself (Windows; Linux leaves the choice to gettext).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace deskview::i18n {

// The catalog, among `catalogs` (named as in po/LINGUAS: "zh_CN", "de"), that a user of the
// language `tag` reads ("zh-CN", "zh-Hant-HK", "de_AT"; case and "_" or "-" do not matter):
//  - Chinese by its script, else its region: zh-Hans*, zh-CN, zh-SG and plain zh to zh_CN;
//    zh-Hant*, zh-TW, zh-HK and zh-MO to zh_TW;
//  - otherwise the catalog of the language and region, else of the language alone;
//  - English, the language of the source texts, when no catalog is English's: "" (no catalog).
// Nothing when no catalog serves it.
std::optional<std::string> catalog_for(std::string_view tag, const std::vector<std::string>& catalogs);

struct UiLanguage {
  std::string tag;      // the language the engine shows its own texts and asks pages for; "" for none
  std::string catalog;  // the framework's catalog; "" for the English source texts
};

// The language for a user's interface languages in order of preference (language tags): the
// first that a catalog or the English source texts serve, for the framework's texts and the
// engine alike, so that the two agree. When none is served, the engine still gets the first
// language, and the framework's texts stay English.
UiLanguage choose_ui_language(const std::vector<std::string>& preferred, const std::vector<std::string>& catalogs);

}  // namespace deskview::i18n
