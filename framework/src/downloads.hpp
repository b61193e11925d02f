// Portable rules for saving the page's downloads: which documents may start one, where it goes,
// what the file is called, and how the bar shows its size. The GTK backend applies them
// (gtk/downloads_gtk.cpp); nothing here touches the file system.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "deskview/result.hpp"
#include "deskview/url.hpp"
#include "path_ops.hpp"

namespace deskview::downloads {

// The folder downloads are saved to: the desktop's download folder from the user-dirs file,
// else "Downloads" in the home folder.
Result<std::string> download_folder(const paths::DirectoryEnv& env);

// What is known about the document that starts a download. The engine names the frame of none
// of them, so each kind of start is judged by what it does give.
struct Start {
  enum class By {
    TopResponse,    // a response to a navigation of the top document (an attachment, a file type
                    // the view does not show)
    FrameResponse,  // the same for a frame's navigation
    Link,           // a link with a download attribute, which the engine honours only for an
                    // address of the link's own origin, or a blob: or data: address
  };
  By by = By::Link;
  std::string address;          // the download's address
  std::string top_document;     // the view's committed top document
  std::string referrer;         // of the navigation behind a frame's response; empty when unknown
  bool foreign_frames = false;  // a frame of another origin loaded since the top document did
};

// Whether the site's own documents started the download: the top document is the site's, and
// a top-level response: while frames of other origins are in the page, the navigation came from
//   a document of the site's (its referrer): a frame of the same site may send the whole window
//   to an address of its own;
// a frame's response: its address is the site's, and the same holds for its referrer;
// a link: a blob: or http(s) address of the site's (only the site's documents can make those);
//   a data: address, which names no origin, only while no frame of another origin is in the page.
// A referrer is the engine's record of the document that asked for the navigation; a page can
// leave it out, never make it name another origin than its own.
bool may_download(const Start& start, const std::optional<Origin>& site_origin);

// Whether the engine decodes a body sent with this Content-Encoding (the header as sent):
// libsoup decodes it when every coding the header lists is one it knows ("gzip", "x-gzip",
// "deflate", "br", matched exactly), and otherwise hands the body on as it came. A coding the
// engine does not decode therefore counts as none: what arrives is the body as sent.
bool engine_decodes(std::string_view content_encoding);

// Whether a response says that its connection stays open after it (its Connection header, as
// sent, lists "keep-alive" and not "close").
bool declares_persistent(std::string_view connection);

// What the engine says of a download that it ended well.
struct Arrival {
  std::uint64_t received = 0;   // bytes the engine delivered, after any decoding
  std::uint64_t announced = 0;  // the response's Content-Length; 0 when it gave none
  std::string coding;           // its Content-Encoding header, as sent
  std::string connection;       // its Connection header, as sent
  bool secure = false;          // it came over TLS (an https address)
};

// Whether the body is whole, as far as the engine lets it be told.
enum class BodyCheck {
  Whole,
  CutShort,   // fewer (or more) bytes than announced arrived
  Unchecked,  // a decoded body whose coded length the engine did not hold to its announcement
  Undecoded,  // a decoded body of which nothing came out
};

// A response that announced its length must have delivered all of it: a server that closes the
// connection early otherwise leaves a cut file that looks complete.
// - Without a coding the engine decodes, the bytes that arrived are compared with the length.
// - A decoded body is longer than the coded one the length counts, and the engine gives no
//   count of the coded bytes. It holds them to the length itself, and fails a short body, on a
//   connection that stays open after the response (HTTP/1.1's default, or "Connection:
//   keep-alive") and on HTTP/2, whose frames end a body; on one the server closes, it reads to
//   the end and says nothing (libsoup's leniency for wrong lengths). The engine tells neither
//   the protocol version nor the coded bytes received, so:
//   - "Connection: close" (with or without keep-alive) is a closed connection: unchecked;
//   - "Connection: keep-alive" is an open one: whole;
//   - no Connection header is HTTP/1.1 or HTTP/2 over TLS, where a server of HTTP/1.0 is no
//     longer met, and so whole on a secure response; on a plain one it may be HTTP/1.0, which
//     closes the connection: unchecked.
// A response without a length (chunked, or read to the connection's end) is whole: nothing is
// there to compare.
BodyCheck check_body(const Arrival& arrival);

// The name a download is saved under, from the name the site suggests, made the same way on
// every system: only its last path part; without control, invisible direction-changing
// characters and bytes that are not UTF-8; with "_" for each of : * ? " < > |; without leading
// dots or spaces and trailing dots or spaces; "_" before a name that a system reserves for a
// device (CON, NUL, COM1, ... with any extension); at most kMaxNameBytes bytes, cut at a
// character boundary before the extension (".tar.gz" whole); kFallbackName when nothing is left.
inline constexpr std::size_t kMaxNameBytes = 200;
inline constexpr char kFallbackName[] = "download";
std::string safe_file_name(std::string_view suggested);

// Where the extension of a name begins: its last dot-separated part when that is short and
// alphanumeric, with up to two short parts before it that hold a letter ("x.tar.gz",
// "y.min.js"), never the whole name. name.size() when it has none.
std::size_t extension_start(std::string_view name);

// The n-th alternative to a name already taken: "name (n).tar.gz"; the name itself for n == 0.
std::string numbered_name(std::string_view name, unsigned n);

// Temporary files hold a download's data until it is complete, in the same folder as its final
// name: "." + identifier + ".download-" + token + ".part". Only names of this form are ever
// removed as stale temporaries of a killed run.
std::string temporary_name(std::string_view identifier, std::string_view token);
bool is_temporary_name(std::string_view file_name, std::string_view identifier);
inline constexpr std::size_t kTokenLength = 12;

// "512 bytes", "1.5 KB", "12.3 MB", "1.2 GB" (powers of 1000).
std::string format_size(std::uint64_t bytes);

}  // namespace deskview::downloads
