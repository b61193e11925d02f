// Style sheets the window adds to every document of its view, at the user's level of the
// cascade: fields that stay selectable, and, while the find bar is open, the marks of find.
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "browser_essentials.hpp"
#include "deskview/platform/object_data.hpp"
#include "field_selection_css.hpp"
#include "find_marks_css.hpp"
#include "toolkit_owners.hpp"

namespace deskview::gtk {
namespace {

constexpr platform::ObjectDataKey<UserStyleSheetPtr> kFindMarks{"deskview-find-marks"};

UserStyleSheetPtr user_sheet(std::string_view css) {
  const std::string source(css);
  return UserStyleSheetPtr::adopt(webkit_user_style_sheet_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                              WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr));
}

WebKitUserContentManager* content_of(WebKitWebView* view) { return webkit_web_view_get_user_content_manager(view); }

}  // namespace

void add_field_selection(WebKitWebView* view) {
  webkit_user_content_manager_add_style_sheet(content_of(view), user_sheet(embedded::field_selection_css).get());
}

void show_find_marks(WebKitWebView* view) {
  if (kFindMarks.get(view)) return;
  UserStyleSheetPtr sheet = user_sheet(embedded::find_marks_css);
  webkit_user_content_manager_add_style_sheet(content_of(view), sheet.get());
  // The view keeps the sheet until hide_find_marks() takes it off again.
  kFindMarks.attach(view, std::make_unique<UserStyleSheetPtr>(std::move(sheet)));
}

void hide_find_marks(WebKitWebView* view) {
  const std::unique_ptr<UserStyleSheetPtr> sheet = kFindMarks.take(view);
  if (!sheet) return;
  webkit_user_content_manager_remove_style_sheet(content_of(view), sheet->get());
}

}  // namespace deskview::gtk
