// Owners of the web view's and the toolkit's reference-counted objects that are no GObjects, of
// the platform layer's one family (deskview/platform/glib.hpp).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "deskview/platform/glib.hpp"

namespace deskview::gtk {

using UserScriptPtr =
    platform::Owner<platform::RefCountedTraits<WebKitUserScript, webkit_user_script_ref, webkit_user_script_unref>>;
using UserStyleSheetPtr = platform::Owner<
    platform::RefCountedTraits<WebKitUserStyleSheet, webkit_user_style_sheet_ref, webkit_user_style_sheet_unref>>;
using SecurityOriginPtr = platform::Owner<
    platform::RefCountedTraits<WebKitSecurityOrigin, webkit_security_origin_ref, webkit_security_origin_unref>>;
using ScriptMessageReplyPtr =
    platform::Owner<platform::RefCountedTraits<WebKitScriptMessageReply, webkit_script_message_reply_ref,
                                               webkit_script_message_reply_unref>>;
using PangoAttrListPtr =
    platform::Owner<platform::RefCountedTraits<PangoAttrList, pango_attr_list_ref, pango_attr_list_unref>>;

}  // namespace deskview::gtk
