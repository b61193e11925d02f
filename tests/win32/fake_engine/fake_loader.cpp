// A fake of the engine's loader library (WebView2Loader.dll) for tests under Wine. It exports the
// loader's two functions and hands out recording COM objects built on the SDK's own header: the
// environment, the controller, the view, its settings and profile, frames, and the event
// arguments the host reads. Every call the host makes that matters is written to a call log.
//
// Environment:
//   FAKE_ENGINE_LOG      the call log, one line per call (appended)
//   FAKE_ENGINE_DIR      a folder that receives each document-start script as script<N>.js
//   FAKE_ENGINE_EVENTS   a file of events raised once the view has navigated, one per line, with
//                        tab-separated fields:
//                          message <source> <text>        a page message from the top document
//                          frame_message <source> <text>  a new frame, then a message from it
//                          burst <n> <source> <text>      n messages from the top document at once
//                          navigate <uri>                 the page navigates the top document
//                          frame_navigate <uri> [<referrer> [user]]
//                                                         the page navigates a frame: its request's
//                                                         Referer, and "user" for the user's gesture
//                          network down [<status>]        web addresses fail to load (with this
//                                                         COREWEBVIEW2_WEB_ERROR_STATUS; 12, cannot
//                                                         connect, when none is given)
//                          network up                     web addresses load again
//                          mark <text>                    writes "Mark <text>" to the call log
//                          frame <uri>                    a new frame navigates to uri
//                          frame_permission <n> <uri>     frame n asks for a permission
//                          permission <uri>               the top document asks for a permission
//                          download <uri> [top [<referrer> [user]]]
//                                                         a download starts; "top": as the response
//                                                         to a top-level navigation to uri, whose
//                                                         request names the referrer, by the user's
//                                                         gesture with "user"
//                          frame_download <n> <uri> [<referrer> [user]]
//                                                         frame n navigates to uri, which turns into
//                                                         a download
//                          probe                          logs the frame window's children
//                          click_back                     presses the off-site bar's button
//                          new_window <uri>               a new-window request
//                          close                          the page asks to close its window
//                          process_failed <kind number>   an engine process failed
//                          resource <uri>                 a resource request
//                          until <text> [<n>]             the next event waits until the call log
//                                                         holds n lines (1 unless given) with text
//                          wait <ms>                      a pause before the next event
//                          resize <width> <height>        the frame gets this outer size
//                          minimize, restore              the frame is minimised or restored
//                          placement                      logs the frame's rectangle, client size,
//                                                         maximised state, the primary monitor's
//                                                         rectangle and work area, and the DPI
//                          theme dark|light               the user switches the apps' colour mode:
//                                                         the registry value, then the shell's
//                                                         "ImmersiveColorSet" broadcast
//                          end_session                    an installer asks the program to close:
//                                                         WM_QUERYENDSESSION, then WM_ENDSESSION,
//                                                         both with ENDSESSION_CLOSEAPP
//   FAKE_ENGINE_HIDE     interface names, comma-separated, that QueryInterface refuses (an older
//                        runtime)
//   FAKE_ENGINE_FAIL     method names, comma-separated, that fail with E_FAIL
//   FAKE_ENGINE_NO_RUNTIME  when set, the version query finds no runtime
//   FAKE_ENGINE_OFFLINE  when set, web addresses fail to load from the start (as network down),
//                        with the status it names, if any
//
// In message texts, "{key}" stands for the bridge key that the first document-start script
// carries (the relay's), "{n}" for a burst message's number and "\n" for a line feed.
//
// A navigation raises NavigationStarting (FrameNavigationStarting for a frame); unless a handler
// cancelled it, the document commits (Source, SourceChanged) and NavigationCompleted follows, a
// failure while the network is down.
// Completions and events are delivered through the calling thread's message queue, as the real
// runtime does.
//
// Two system calls of the executable are recorded as well, by replacing their entries in its
// import table when the fake is loaded: DwmSetWindowAttribute ("Dwm.SetWindowAttribute <attribute>
// <value>") and RegisterApplicationRestart ("Kernel.RegisterApplicationRestart <command line>
// <flags>").
#include <windows.h>
#include <shlwapi.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "webview2_stubs.h"
#include "webview2_uuids.h"

namespace {

using namespace webview2_stubs;

// An unset variable and one set to empty text both give "", so callers test only empty().
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The first call measures the UTF-8 length including the terminator, so the string gets n - 1
// bytes; for example L"ab" gives n = 3 and a 2-byte result. A null pointer becomes the text
// "(null)" so log lines stay readable.
std::string narrow(const wchar_t* w) {
  if (!w) return "(null)";
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) ::WideCharToMultiByte(CP_UTF8, 0, w, -1, out.data(), n, nullptr, nullptr);
  return out;
}

// The reverse of narrow: the same two-pass measure-then-convert, where an empty input gives n = 1
// and so an empty result.
std::wstring widen(const std::string& s) {
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
  std::wstring out(n > 0 ? n - 1 : 0, L'\0');
  if (n > 1) ::MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, out.data(), n);
  return out;
}

// COM callers free returned strings with CoTaskMemFree, so the buffer comes from CoTaskMemAlloc
// and includes the terminator; "GET" takes 4 wide characters, 8 bytes.
HRESULT co_string(const std::string& s, LPWSTR* out) {
  if (!out) return E_POINTER;
  const std::wstring w = widen(s);
  *out = static_cast<LPWSTR>(::CoTaskMemAlloc((w.size() + 1) * sizeof(wchar_t)));
  if (!*out) return E_OUTOFMEMORY;
  std::memcpy(*out, w.c_str(), (w.size() + 1) * sizeof(wchar_t));
  return S_OK;
}

// Empty items are dropped, so "a,,b," gives {a, b} and an unset variable gives the empty set.
std::set<std::string> split_set(const std::string& text) {
  std::set<std::string> out;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ','))
    if (!item.empty()) out.insert(item);
  return out;
}

// Every line logged so far, for the events that wait for one.
std::vector<std::string>& logged() {
  // A function-local static, so the list exists before any other static needs it.
  static std::vector<std::string> lines;
  return lines;
}

// The line goes into memory first, so "until" events can see it even when no log file is set. The
// path is read once, and the file is reopened for each line so every line is on disk at once;
// binary mode keeps "\n" from becoming CRLF.
void log(const std::string& line) {
  logged().push_back(line);
  static const std::string path = env("FAKE_ENGINE_LOG");
  if (path.empty()) return;
  std::ofstream out(path, std::ios::app | std::ios::binary);
  out << line << "\n";
}

// The list is read once, on the first call; every hit is logged as "<method> -> E_FAIL" so a
// scenario can see where the failure was injected.
bool fails(const char* method) {
  static const std::set<std::string> names = split_set(env("FAKE_ENGINE_FAIL"));
  if (!names.count(method)) return false;
  log(std::string(method) + " -> E_FAIL");
  return true;
}

// kInterfaces pairs interface names with their IIDs; an IID that is not in that table is never
// hidden.
bool hidden(REFIID iid) {
  static const std::set<std::string> names = split_set(env("FAKE_ENGINE_HIDE"));
  for (const auto& [name, id] : kInterfaces)
    if (*id == iid) return names.count(name) > 0;
  return false;
}

// Runs tasks from the thread's message queue, each in a message of its own.
class Queue {
 public:
  // The task is boxed on the heap and freed by run after it executes. With a delay, the box's
  // address doubles as the timer id and is remembered in pending; otherwise it rides in a WM_APP
  // message's lparam. Immediate tasks run in the order they were posted.
  static void post(std::function<void()> task, UINT delay_ms = 0) {
    HWND w = window();
    auto* boxed = new std::function<void()>(std::move(task));
    if (delay_ms) {
      pending().push_back(boxed);
      ::SetTimer(w, reinterpret_cast<UINT_PTR>(boxed), delay_ms, nullptr);
    } else {
      ::PostMessageW(w, WM_APP, 0, reinterpret_cast<LPARAM>(boxed));
    }
  }

 private:
  // Boxes whose timers have not fired yet.
  static std::deque<std::function<void()>*>& pending() {
    static std::deque<std::function<void()>*> p;
    return p;
  }
  // Deletes the box only after the task has run, so a task may post further tasks from inside
  // itself.
  static void run(std::function<void()>* task) {
    (*task)();
    delete task;
  }
  // Tasks run only while the thread that created the queue window pumps messages.
  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == WM_APP) {
      run(reinterpret_cast<std::function<void()>*>(lparam));
      return 0;
    }
    // Timers repeat until killed, so the timer is killed first and the task runs once; the box
    // leaves pending before it is deleted.
    if (msg == WM_TIMER) {
      ::KillTimer(hwnd, wparam);
      auto* task = reinterpret_cast<std::function<void()>*>(wparam);
      pending().erase(std::remove(pending().begin(), pending().end(), task), pending().end());
      run(task);
      return 0;
    }
    return ::DefWindowProcW(hwnd, msg, wparam, lparam);
  }
  // A message-only window, created on first use on whichever thread posts first, and kept for the
  // life of the process.
  static HWND window() {
    static HWND hwnd = [] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = proc;
      wc.hInstance = ::GetModuleHandleW(nullptr);
      wc.lpszClassName = L"fake-engine-queue";
      ::RegisterClassW(&wc);
      return ::CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    }();
    return hwnd;
  }
};

// Reference counting for a fake whose interfaces form one chain ending in Top; `accepts` lists
// the IIDs of the chain. Hidden interfaces are refused.
template <class Top>
class Fake : public Top {
 public:
  // The count starts at 1, so whoever calls new owns one reference and must Release it.
  explicit Fake(std::vector<const IID*> accepts) : accepts_(std::move(accepts)) {}
  virtual ~Fake() = default;
  // IUnknown is always granted, even when every other interface is hidden. Each accepted IID
  // returns the same Top pointer, which works because the interfaces form a single inheritance
  // chain.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    bool ok = iid == IID_IUnknown;
    for (const IID* a : accepts_) ok = ok || (*a == iid && !hidden(iid));
    if (!ok) return E_NOINTERFACE;
    *out = static_cast<Top*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  // The object deletes itself when the last reference goes.
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (!left) delete this;
    return left;
  }

 private:
  std::vector<const IID*> accepts_;
  std::atomic<ULONG> refs_{1};
};

// Adds a reference only to a non-null pointer and returns it, so it can be used inside an
// assignment.
template <class T>
T* add_ref(T* p) {
  if (p) p->AddRef();
  return p;
}

// Event handlers the host registered, kept with a reference.
template <class H>
class Handlers {
 public:
  // The token is the handler's 1-based place in the list: the first registration gets 1, the
  // second 2.
  HRESULT add(H* handler, EventRegistrationToken* token) {
    if (!handler || !token) return E_POINTER;
    list_.push_back(add_ref(handler));
    token->value = static_cast<INT64>(list_.size());
    return S_OK;
  }
  // Handlers are invoked in registration order, with the same arguments, and their results are not
  // checked.
  template <class... A>
  void raise(A... args) {
    for (H* h : list_) h->Invoke(args...);
  }
  // Gives back the reference that add took for each handler.
  ~Handlers() {
    for (H* h : list_) h->Release();
  }

 private:
  std::vector<H*> list_;
};

// --- settings and profile ---------------------------------------------------------------------

#define FAKE_BOOL_PUT(name)                                         \
  HRESULT STDMETHODCALLTYPE put_##name(BOOL value) override {       \
    log("Settings.put_" #name " " + std::to_string(value ? 1 : 0)); \
    return S_OK;                                                    \
  }

// Grants all nine settings interfaces, so any settings version the host asks for is available
// unless FAKE_ENGINE_HIDE names it; every BOOL put is logged as 0 or 1.
class FakeSettings final : public Fake<StubICoreWebView2Settings9> {
 public:
  FakeSettings()
      : Fake({&IID_ICoreWebView2Settings, &IID_ICoreWebView2Settings2, &IID_ICoreWebView2Settings3,
              &IID_ICoreWebView2Settings4, &IID_ICoreWebView2Settings5, &IID_ICoreWebView2Settings6,
              &IID_ICoreWebView2Settings7, &IID_ICoreWebView2Settings8, &IID_ICoreWebView2Settings9}) {}
  FAKE_BOOL_PUT(IsScriptEnabled)
  FAKE_BOOL_PUT(IsWebMessageEnabled)
  FAKE_BOOL_PUT(AreDefaultScriptDialogsEnabled)
  FAKE_BOOL_PUT(IsStatusBarEnabled)
  FAKE_BOOL_PUT(AreDevToolsEnabled)
  FAKE_BOOL_PUT(AreDefaultContextMenusEnabled)
  FAKE_BOOL_PUT(AreHostObjectsAllowed)
  FAKE_BOOL_PUT(IsZoomControlEnabled)
  FAKE_BOOL_PUT(IsBuiltInErrorPageEnabled)
  FAKE_BOOL_PUT(AreBrowserAcceleratorKeysEnabled)
  FAKE_BOOL_PUT(IsPasswordAutosaveEnabled)
  FAKE_BOOL_PUT(IsGeneralAutofillEnabled)
  FAKE_BOOL_PUT(IsPinchZoomEnabled)
  FAKE_BOOL_PUT(IsSwipeNavigationEnabled)
  FAKE_BOOL_PUT(IsReputationCheckingRequired)
  FAKE_BOOL_PUT(IsNonClientRegionSupportEnabled)
  HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR value) override {
    // A null agent string is logged as "(null)".
    log("Settings.put_UserAgent " + narrow(value));
    return S_OK;
  }
};

class FakeProfile final : public Fake<StubICoreWebView2Profile> {
 public:
  // Only the preferred colour scheme is recorded.
  FakeProfile() : Fake({&IID_ICoreWebView2Profile}) {}
  HRESULT STDMETHODCALLTYPE put_PreferredColorScheme(COREWEBVIEW2_PREFERRED_COLOR_SCHEME value) override {
    // Any value other than dark or light is logged as "auto".
    log(std::string("Profile.put_PreferredColorScheme ") + (value == COREWEBVIEW2_PREFERRED_COLOR_SCHEME_DARK ? "dark"
                                                            : value == COREWEBVIEW2_PREFERRED_COLOR_SCHEME_LIGHT
                                                                ? "light"
                                                                : "auto"));
    return S_OK;
  }
};

// --- event arguments --------------------------------------------------------------------------

class FakeMessageArgs final : public Fake<StubICoreWebView2WebMessageReceivedEventArgs> {
 public:
  // A page message as the events file describes it: its source address and its text, with
  // placeholders already filled in.
  FakeMessageArgs(std::string source, std::string text)
      : Fake({&IID_ICoreWebView2WebMessageReceivedEventArgs}), source_(std::move(source)), text_(std::move(text)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* value) override { return co_string(source_, value); }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* value) override { return co_string(text_, value); }

 private:
  std::string source_, text_;
};

class FakeNewWindowArgs final : public Fake<StubICoreWebView2NewWindowRequestedEventArgs> {
 public:
  // Records what the host's handler did, so raise can log "handled" and whether a window was
  // supplied.
  explicit FakeNewWindowArgs(std::string uri) : Fake({&IID_ICoreWebView2NewWindowRequestedEventArgs}), uri_(uri) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* value) override { return co_string(uri_, value); }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    handled = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* value) override {
    // Only whether a window was supplied is noted; the object itself is not kept.
    new_window = value != nullptr;
    return S_OK;
  }
  BOOL handled = FALSE;
  bool new_window = false;

 private:
  std::string uri_;
};

class FakeProcessFailedArgs final : public Fake<StubICoreWebView2ProcessFailedEventArgs> {
 public:
  // The kind is the number from the events file, cast as it is.
  explicit FakeProcessFailedArgs(int kind) : Fake({&IID_ICoreWebView2ProcessFailedEventArgs}), kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* value) override {
    *value = static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(kind_);
    return S_OK;
  }

 private:
  int kind_;
};

class FakeRequest final : public Fake<StubICoreWebView2WebResourceRequest> {
 public:
  // A request for uri; its method is always GET.
  explicit FakeRequest(std::string uri) : Fake({&IID_ICoreWebView2WebResourceRequest}), uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* value) override { return co_string(uri_, value); }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* value) override { return co_string("GET", value); }

 private:
  std::string uri_;
};

class FakeResponse final : public Fake<StubICoreWebView2WebResourceResponse> {
 public:
  // Keeps a reference to the content stream, which the destructor releases.
  FakeResponse(IStream* content, int status, std::string reason, std::string headers)
      : Fake({&IID_ICoreWebView2WebResourceResponse}),
        content_(add_ref(content)),
        status_(status),
        reason_(std::move(reason)),
        headers_(std::move(headers)) {}
  ~FakeResponse() override {
    if (content_) content_->Release();
  }
  // "<status> <reason> | <headers> | <body as hex>"
  std::string describe() const {
    std::string body;
    if (content_) {
      char buf[4096];
      ULONG got = 0;
      LARGE_INTEGER zero{};
      content_->Seek(zero, STREAM_SEEK_SET, nullptr);
      static const char* hex = "0123456789abcdef";
      while (SUCCEEDED(content_->Read(buf, sizeof(buf), &got)) && got > 0) {
        for (ULONG i = 0; i < got; ++i) {
          body += hex[(static_cast<unsigned char>(buf[i]) >> 4) & 15];
          body += hex[static_cast<unsigned char>(buf[i]) & 15];
        }
      }
    }
    std::string headers = headers_;
    for (auto& c : headers)
      if (c == '\r') c = ' ';
    for (auto& c : headers)
      if (c == '\n') c = ';';
    return std::to_string(status_) + " " + reason_ + " | " + headers + " | " + body;
  }

 private:
  IStream* content_;
  int status_;
  std::string reason_, headers_;
};

class FakeResourceArgs final : public Fake<StubICoreWebView2WebResourceRequestedEventArgs> {
 public:
  // The request is owned by these arguments and released with them; every request reports the
  // document resource context.
  explicit FakeResourceArgs(std::string uri)
      : Fake({&IID_ICoreWebView2WebResourceRequestedEventArgs}), request_(new FakeRequest(std::move(uri))) {}
  ~FakeResourceArgs() override {
    request_->Release();
    if (response) response->Release();
  }
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** value) override {
    *value = add_ref(request_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* value) override {
    *value = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
    return S_OK;
  }
  // A second response replaces the first and releases it. The value is taken to be a FakeResponse,
  // as FakeEnvironment::CreateWebResourceResponse makes; a null value leaves no response.
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* value) override {
    if (response) response->Release();
    response = static_cast<FakeResponse*>(add_ref(value));
    return S_OK;
  }
  // Public, so raise can describe the host's answer after the handlers return.
  FakeResponse* response = nullptr;

 private:
  FakeRequest* request_;
};

// A navigation request's headers: its Referer, when it has one, and nothing else.
class FakeRequestHeaders final : public Fake<StubICoreWebView2HttpRequestHeaders> {
 public:
  explicit FakeRequestHeaders(std::string referrer)
      : Fake({&IID_ICoreWebView2HttpRequestHeaders}), referrer_(std::move(referrer)) {}
  // True only for the name "Referer", in any case, and only when a referrer was given.
  HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* value) override {
    *value = is_referer(name) && !referrer_.empty();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) override {
    // Any other header, or a missing Referer, is reported with E_INVALIDARG.
    if (!is_referer(name) || referrer_.empty()) return E_INVALIDARG;
    return co_string(referrer_, value);
  }

 private:
  static bool is_referer(LPCWSTR name) { return name && _wcsicmp(name, L"Referer") == 0; }
  std::string referrer_;
};

// A navigation about to start: its address, and what the engine tells of who asked for it.
struct Asked {
  std::string referrer;         // the Referer header; empty for none
  bool user_initiated = false;  // by the user's gesture
};

class FakeNavigationStartingArgs final : public Fake<StubICoreWebView2NavigationStartingEventArgs> {
 public:
  // The id ties this start to its completion. The navigation is never reported as redirected, and
  // cancel is public so the caller can read the handlers' decision.
  FakeNavigationStartingArgs(std::string uri, UINT64 id, Asked asked = {})
      : Fake({&IID_ICoreWebView2NavigationStartingEventArgs}),
        uri_(std::move(uri)),
        id_(id),
        asked_(std::move(asked)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* value) override { return co_string(uri_, value); }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
    *value = asked_.user_initiated ? TRUE : FALSE;
    return S_OK;
  }
  // Each call makes a new headers object, whose initial reference passes to the caller.
  HRESULT STDMETHODCALLTYPE get_RequestHeaders(ICoreWebView2HttpRequestHeaders** value) override {
    *value = new FakeRequestHeaders(asked_.referrer);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* value) override {
    *value = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* value) override {
    *value = cancel;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
    cancel = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* value) override {
    *value = id_;
    return S_OK;
  }
  BOOL cancel = FALSE;

 private:
  std::string uri_;
  UINT64 id_;
  Asked asked_;
};

class FakeNavigationCompletedArgs final : public Fake<StubICoreWebView2NavigationCompletedEventArgs> {
 public:
  // ok and status become IsSuccess and WebErrorStatus; id matches the starting arguments of the
  // same navigation.
  FakeNavigationCompletedArgs(bool ok, int status, UINT64 id)
      : Fake({&IID_ICoreWebView2NavigationCompletedEventArgs}), ok_(ok), status_(status), id_(id) {}
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* value) override {
    *value = ok_ ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* value) override {
    *value = static_cast<COREWEBVIEW2_WEB_ERROR_STATUS>(status_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* value) override {
    *value = id_;
    return S_OK;
  }

 private:
  bool ok_;
  int status_;
  UINT64 id_;
};

class FakeSourceChangedArgs final : public Fake<StubICoreWebView2SourceChangedEventArgs> {
 public:
  // Every commit raised here is a new document.
  explicit FakeSourceChangedArgs(bool new_document)
      : Fake({&IID_ICoreWebView2SourceChangedEventArgs}), new_document_(new_document) {}
  HRESULT STDMETHODCALLTYPE get_IsNewDocument(BOOL* value) override {
    *value = new_document_ ? TRUE : FALSE;
    return S_OK;
  }

 private:
  bool new_document_;
};

class FakePermissionArgs final : public Fake<StubICoreWebView2PermissionRequestedEventArgs2> {
 public:
  // Every request asks for notifications and is not user-initiated. state and handled are public
  // so permission() can read what the handlers decided.
  explicit FakePermissionArgs(std::string uri)
      : Fake({&IID_ICoreWebView2PermissionRequestedEventArgs, &IID_ICoreWebView2PermissionRequestedEventArgs2}),
        uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* value) override { return co_string(uri_, value); }
  HRESULT STDMETHODCALLTYPE get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* value) override {
    *value = COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
    *value = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_PERMISSION_STATE* value) override {
    *value = state;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE value) override {
    state = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) override {
    *value = handled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    handled = value;
    return S_OK;
  }
  COREWEBVIEW2_PERMISSION_STATE state = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
  BOOL handled = FALSE;

 private:
  std::string uri_;
};

// Any state other than deny or allow is logged as "default".
std::string permission_state(COREWEBVIEW2_PERMISSION_STATE state) {
  return state == COREWEBVIEW2_PERMISSION_STATE_DENY    ? "deny"
         : state == COREWEBVIEW2_PERMISSION_STATE_ALLOW ? "allow"
                                                        : "default";
}

class FakeDownloadOperation final : public Fake<StubICoreWebView2DownloadOperation> {
 public:
  // A download operation that reports only its address.
  explicit FakeDownloadOperation(std::string uri) : Fake({&IID_ICoreWebView2DownloadOperation}), uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* value) override { return co_string(uri_, value); }

 private:
  std::string uri_;
};

class FakeDownloadArgs final : public Fake<StubICoreWebView2DownloadStartingEventArgs> {
 public:
  // The operation is owned by these arguments and released with them; cancel is public so
  // download() can log "cancelled" or "saved".
  explicit FakeDownloadArgs(std::string uri)
      : Fake({&IID_ICoreWebView2DownloadStartingEventArgs}), operation_(new FakeDownloadOperation(std::move(uri))) {}
  ~FakeDownloadArgs() override { operation_->Release(); }
  HRESULT STDMETHODCALLTYPE get_DownloadOperation(ICoreWebView2DownloadOperation** value) override {
    *value = add_ref(static_cast<ICoreWebView2DownloadOperation*>(operation_));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* value) override {
    *value = cancel;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
    cancel = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    handled = value;
    return S_OK;
  }
  BOOL cancel = FALSE;
  BOOL handled = FALSE;

 private:
  FakeDownloadOperation* operation_;
};

// Class names longer than 127 characters are cut off.
std::wstring class_name(HWND hwnd) {
  wchar_t name[128] = {};
  ::GetClassNameW(hwnd, name, 128);
  return name;
}

std::wstring window_text(HWND hwnd) {
  wchar_t text[512] = {};
  ::GetWindowTextW(hwnd, text, 512);
  return text;
}

// The bridge key the relay script carries, once the host has added it.
std::string bridge_key;

// A message text of the events file with its placeholders filled in.
std::string message_text(std::string text, const std::string& n = {}) {
  auto fill = [&text](const std::string& name, const std::string& value) {
    for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size()))
      text.replace(at, name.size(), value);
  };
  fill("{key}", bridge_key);
  fill("{n}", n);
  fill("\\n", "\n");
  return text;
}

bool web_address(const std::string& uri) { return uri.rfind("http://", 0) == 0 || uri.rfind("https://", 0) == 0; }

// --- frames -----------------------------------------------------------------------------------

class FakeFrame final : public Fake<StubICoreWebView2Frame3> {
 public:
  // number is the frame's 1-based place in the view's frames_, and it names the frame in log
  // lines.
  explicit FakeFrame(int number)
      : Fake({&IID_ICoreWebView2Frame, &IID_ICoreWebView2Frame2, &IID_ICoreWebView2Frame3}), number_(number) {}
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2FrameNavigationStartingEventHandler* h,
                                                   EventRegistrationToken* token) override {
    return navigations.add(h, token);
  }
  HRESULT STDMETHODCALLTYPE add_PermissionRequested(ICoreWebView2FramePermissionRequestedEventHandler* h,
                                                    EventRegistrationToken* token) override {
    return permissions.add(h, token);
  }
  HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2FrameNavigationCompletedEventHandler* h,
                                                    EventRegistrationToken* token) override {
    return completions.add(h, token);
  }
  // Frame n's navigation to `uri`: it starts as `asked` tells, then commits or (for a navigation
  // that turns into a download) ends without a document.
  void navigate(const std::string& uri, UINT64 id, const Asked& asked, bool commits) {
    // Starting and completion are both raised at once, on this call. The completion follows
    // whether or not a handler set Cancel; only commits decides success, and CONNECTION_ABORTED
    // marks a navigation that became a download.
    auto* args = new FakeNavigationStartingArgs(uri, id, asked);
    navigations.raise(static_cast<ICoreWebView2Frame*>(this),
                      static_cast<ICoreWebView2NavigationStartingEventArgs*>(args));
    args->Release();
    auto* done =
        new FakeNavigationCompletedArgs(commits, commits ? 0 : COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED, id);
    completions.raise(static_cast<ICoreWebView2Frame*>(this),
                      static_cast<ICoreWebView2NavigationCompletedEventArgs*>(done));
    done->Release();
  }
  // Public, so the view can raise these lists directly.
  Handlers<ICoreWebView2FrameNavigationStartingEventHandler> navigations;
  Handlers<ICoreWebView2FrameNavigationCompletedEventHandler> completions;
  Handlers<ICoreWebView2FramePermissionRequestedEventHandler> permissions;
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2FrameWebMessageReceivedEventHandler* h,
                                                   EventRegistrationToken* token) override {
    // Only the message registration is logged, since scenarios wait on it before sending frame
    // messages.
    log("Frame" + std::to_string(number_) + ".add_WebMessageReceived");
    return messages.add(h, token);
  }
  HRESULT STDMETHODCALLTYPE add_Destroyed(ICoreWebView2FrameDestroyedEventHandler* h,
                                          EventRegistrationToken* token) override {
    return destroyed.add(h, token);
  }
  // Logged with the frame's number, for example "Frame2.PostWebMessageAsString hi".
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override {
    log("Frame" + std::to_string(number_) + ".PostWebMessageAsString " + narrow(text));
    return S_OK;
  }
  Handlers<ICoreWebView2FrameWebMessageReceivedEventHandler> messages;
  Handlers<ICoreWebView2FrameDestroyedEventHandler> destroyed;

 private:
  int number_;
};

class FakeFrameCreatedArgs final : public Fake<StubICoreWebView2FrameCreatedEventArgs> {
 public:
  // Takes no reference of its own; the view's frames_ keeps the frame alive while these arguments
  // exist.
  explicit FakeFrameCreatedArgs(FakeFrame* frame) : Fake({&IID_ICoreWebView2FrameCreatedEventArgs}), frame_(frame) {}
  HRESULT STDMETHODCALLTYPE get_Frame(ICoreWebView2Frame** value) override {
    *value = add_ref(frame_);
    return S_OK;
  }

 private:
  FakeFrame* frame_;
};

// --- the view ---------------------------------------------------------------------------------

std::vector<std::vector<std::string>> read_events() {
  // The whole file is read at once, when the events begin. A trailing CR is dropped so CRLF files
  // work, and blank lines are skipped. Fields split on tabs, so an empty field between two tabs is
  // kept as "".
  std::vector<std::vector<std::string>> events;
  const std::string path = env("FAKE_ENGINE_EVENTS");
  if (path.empty()) return events;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    std::vector<std::string> fields;
    std::stringstream fs(line);
    std::string field;
    while (std::getline(fs, field, '\t')) fields.push_back(field);
    events.push_back(fields);
  }
  return events;
}

// Forward declarations, because the view uses these before they are defined.
class FakeEnvironment;
class FakeWebView;
std::string rect_text(const RECT& r);

// The newest view: events go to it, also after the host made a new one. Its frame is the window
// its controller was made in.
FakeWebView* current_view = nullptr;
// Set by each controller creation; probe, placement, resize, theme and session events act on this
// window.
HWND current_parent = nullptr;
// The events file is read and started only once per process, on the first Navigate of any view.
bool events_started = false;
void run_events(std::shared_ptr<std::vector<std::vector<std::string>>> events, std::size_t i, ULONGLONG deadline = 0);

// Each new view makes itself current_view, so events go to the newest one.
class FakeWebView final : public Fake<StubICoreWebView2_13> {
 public:
  explicit FakeWebView(FakeEnvironment* env)
      : Fake({&IID_ICoreWebView2, &IID_ICoreWebView2_2, &IID_ICoreWebView2_3, &IID_ICoreWebView2_4,
              &IID_ICoreWebView2_5, &IID_ICoreWebView2_6, &IID_ICoreWebView2_7, &IID_ICoreWebView2_8,
              &IID_ICoreWebView2_9, &IID_ICoreWebView2_10, &IID_ICoreWebView2_11, &IID_ICoreWebView2_12,
              &IID_ICoreWebView2_13}),
        env_(env) {
    current_view = this;
  }
  ~FakeWebView() override {
    // Cleared only if still current, so destroying an older view does not detach a newer one. Each
    // frame's reference is given back.
    if (current_view == this) current_view = nullptr;
    settings_->Release();
    profile_->Release();
    for (auto* f : frames_) f->Release();
  }

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** value) override {
    *value = add_ref(settings_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Profile(ICoreWebView2Profile** value) override {
    *value = add_ref(profile_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* value) override { return co_string(source_, value); }

  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) override {
    // When failing, the script is neither numbered nor saved, and the completion handler is never
    // called.
    if (fails("WebView.AddScriptToExecuteOnDocumentCreated")) return E_FAIL;
    // Scripts are numbered from 1 per view, in call order; the number names both the saved file
    // and the completion's script id.
    const int n = ++scripts_;
    const std::string dir = env("FAKE_ENGINE_DIR");
    if (!dir.empty()) {
      std::ofstream out(dir + "\\script" + std::to_string(n) + ".js", std::ios::binary);
      out << narrow(script);
    }
    log("WebView.AddScriptToExecuteOnDocumentCreated script" + std::to_string(n) + ".js");
    // Only a view's first script is searched for the key. The key is the text between the marker
    // and the next quote; if no quote follows, the rest of the script is taken.
    if (n == 1) {
      const std::string text = narrow(script);
      const std::string marker = "var KEY = \"";
      if (const auto at = text.find(marker); at != std::string::npos) {
        const auto from = at + marker.size();
        bridge_key = text.substr(from, text.find('"', from) - from);
      }
    }
    // The handler is kept alive until the posted completion has run, then released there.
    add_ref(done);
    Queue::post([done, n] {
      done->Invoke(S_OK, (L"script-" + std::to_wstring(n)).c_str());
      done->Release();
    });
    return S_OK;
  }

  // The navigation itself happens later on the queue; Navigate only logs and returns.
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    const std::string target = narrow(uri);
    log("WebView.Navigate " + target);
    // The navigation starts after Navigate has returned, as the runtime does it.
    AddRef();
    Queue::post([this, target] {
      go(target);
      Release();
    });
    // The events task is posted after the navigation task, so the first navigation has already run
    // when the first event is raised.
    if (!events_started) {
      events_started = true;
      auto events = std::make_shared<std::vector<std::vector<std::string>>>(read_events());
      Queue::post([events] { run_events(events, 0); });
    }
    return S_OK;
  }
  // The HTML is only saved and logged; the document always commits at about:blank.
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) override {
    const int n = ++strings_;
    const std::string dir = env("FAKE_ENGINE_DIR");
    if (!dir.empty()) {
      std::ofstream out(dir + "\\string" + std::to_string(n) + ".html", std::ios::binary);
      out << narrow(html);
    }
    log("WebView.NavigateToString string" + std::to_string(n) + ".html");
    AddRef();
    Queue::post([this] {
      go("about:blank");
      Release();
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Stop() override {
    log("WebView.Stop");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reload() override {
    log("WebView.Reload");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler*) override {
    log("WebView.ExecuteScript " + narrow(script));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override {
    log("WebView.PostWebMessageAsString " + narrow(text));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT ctx) override {
    log("WebView.AddWebResourceRequestedFilter " + narrow(uri) + " " + std::to_string(ctx));
    return S_OK;
  }

  // Events: the handler is kept and the registration logged.
#define FAKE_EVENT(name, handlers)                                                                                 \
  HRESULT STDMETHODCALLTYPE add_##name(ICoreWebView2##name##EventHandler* h, EventRegistrationToken* t) override { \
    log("WebView.add_" #name);                                                                                     \
    return handlers.add(h, t);                                                                                     \
  }
  // Each registration is logged as "WebView.add_<event>" and the handler is kept.
  FAKE_EVENT(WebMessageReceived, messages_)
  FAKE_EVENT(NewWindowRequested, new_windows_)
  FAKE_EVENT(WindowCloseRequested, closes_)
  FAKE_EVENT(ProcessFailed, failures_)
  FAKE_EVENT(WebResourceRequested, resources_)
  FAKE_EVENT(FrameCreated, frames_created_)
  FAKE_EVENT(NavigationStarting, starting_)
  FAKE_EVENT(NavigationCompleted, completed_)
  FAKE_EVENT(SourceChanged, source_changed_)
  FAKE_EVENT(PermissionRequested, permissions_)
#undef FAKE_EVENT
  HRESULT STDMETHODCALLTYPE add_DownloadStarting(ICoreWebView2DownloadStartingEventHandler* h,
                                                 EventRegistrationToken* t) override {
    log("WebView.add_DownloadStarting");
    return downloads_.add(h, t);
  }

  // The frame's handlers see the request first. The view's handlers get the same arguments object,
  // so they see any state a frame handler set. The final state is logged under who, "top" or
  // "Frame<n>".
  void permission(FakeFrame* frame, const std::string& uri, const std::string& who) {
    auto* args = new FakePermissionArgs(uri);
    if (frame)
      frame->permissions.raise(static_cast<ICoreWebView2Frame*>(frame),
                               static_cast<ICoreWebView2PermissionRequestedEventArgs2*>(args));
    // Unless a frame's handler took it, the request goes on to the view's.
    if (!args->handled)
      permissions_.raise(static_cast<ICoreWebView2*>(this),
                         static_cast<ICoreWebView2PermissionRequestedEventArgs*>(args));
    log("PermissionRequested " + who + " " + uri + " -> " + permission_state(args->state));
    args->Release();
  }

  // A download; `top`: the response to a top-level navigation that `asked` tells of.
  void download(const std::string& uri, bool top, const Asked& asked) {
    // id stays 0 when there is no top-level navigation, because no start or completion is raised
    // then.
    UINT64 id = 0;
    if (top) {
      // A top-level download uses a new navigation id; the handlers' Cancel on this start is not
      // read.
      id = ++navigations_;
      auto* starting = new FakeNavigationStartingArgs(uri, id, asked);
      starting_.raise(static_cast<ICoreWebView2*>(this),
                      static_cast<ICoreWebView2NavigationStartingEventArgs*>(starting));
      starting->Release();
    }
    // The navigation that became a download ends without a new document, with the status the
    // runtime gives it, before the download is announced.
    if (top) complete(uri, false, COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED, id);
    auto* args = new FakeDownloadArgs(uri);
    downloads_.raise(static_cast<ICoreWebView2*>(this), static_cast<ICoreWebView2DownloadStartingEventArgs*>(args));
    log("DownloadStarting " + uri + (args->cancel ? " cancelled" : " saved"));
    args->Release();
  }

  // Logs the frame window's direct children: class, visibility, place and text.
  static void probe() {
    // Each child's rectangle is mapped into the frame's client coordinates, and one level of
    // grandchildren is listed under it.
    for (HWND child = ::GetWindow(current_parent, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
      RECT r{};
      ::GetWindowRect(child, &r);
      ::MapWindowPoints(nullptr, current_parent, reinterpret_cast<POINT*>(&r), 2);
      log("Child " + narrow(class_name(child).c_str()) + (::IsWindowVisible(child) ? " shown " : " hidden ") +
          rect_text(r) + " " + narrow(window_text(child).c_str()));
      for (HWND inner = ::GetWindow(child, GW_CHILD); inner; inner = ::GetWindow(inner, GW_HWNDNEXT))
        log("  " + narrow(class_name(inner).c_str()) + " " + narrow(window_text(inner).c_str()));
    }
  }

  // GetClientRect always starts at 0,0, so client.right and client.bottom are the width and
  // height. The monitor holding point 0,0 is the primary one.
  static void placement() {
    RECT frame{}, client{};
    ::GetWindowRect(current_parent, &frame);
    ::GetClientRect(current_parent, &client);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    ::GetMonitorInfoW(::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &monitor);
    log("Placement frame " + rect_text(frame) + " client " + std::to_string(client.right) + "x" +
        std::to_string(client.bottom) + " maximized " + std::to_string(::IsZoomed(current_parent) ? 1 : 0) +
        " monitor " + rect_text(monitor.rcMonitor) + " work " + rect_text(monitor.rcWork) + " dpi " +
        std::to_string(::GetDpiForWindow(current_parent)));
  }

  static void switch_theme(const std::string& mode) {
    // Any mode other than "dark" writes 1, meaning light.
    const DWORD light = mode == "dark" ? 0 : 1;
    ::RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                      L"AppsUseLightTheme", REG_DWORD, &light, sizeof(light));
    log("Theme " + mode);
    // The broadcast waits at most 5 seconds per window and skips hung ones, so a stuck window
    // cannot stall the events.
    DWORD_PTR result = 0;
    ::SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"ImmersiveColorSet"),
                          SMTO_ABORTIFHUNG, 5000, &result);
  }

  static void end_session() {
    // The answer to the query decides the wParam of WM_ENDSESSION. The last log line shows whether
    // the frame window still exists afterwards.
    const LRESULT agreed = ::SendMessageW(current_parent, WM_QUERYENDSESSION, 0, ENDSESSION_CLOSEAPP);
    log("EndSession query -> " + std::to_string(agreed));
    ::SendMessageW(current_parent, WM_ENDSESSION, agreed ? TRUE : FALSE, ENDSESSION_CLOSEAPP);
    log("EndSession ended, frame " + std::string(::IsWindow(current_parent) ? "open" : "destroyed"));
  }

  // Presses the first Button found inside the first child of class "deskview-offsite-bar";
  // BM_CLICK sends the click through the button's own handling.
  static void click_back() {
    for (HWND child = ::GetWindow(current_parent, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
      if (class_name(child) != L"deskview-offsite-bar") continue;
      for (HWND inner = ::GetWindow(child, GW_CHILD); inner; inner = ::GetWindow(inner, GW_HWNDNEXT)) {
        if (_wcsicmp(class_name(inner).c_str(), L"Button") == 0) {
          log("Click " + narrow(window_text(inner).c_str()));
          ::SendMessageW(inner, BM_CLICK, 0, 0);
          return;
        }
      }
    }
    log("Click: no off-site bar button");
  }
  HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                        EventRegistrationToken* t) override {
    log("WebView.add_FrameNavigationStarting");
    return frame_starting_.add(h, t);
  }

  // A navigation of the top document, by the host or the page.
  void go(const std::string& uri) {
    // Ids come from one counter shared with frame navigations and downloads, so each navigation in
    // a view gets a distinct id starting at 1.
    const UINT64 id = ++navigations_;
    auto* args = new FakeNavigationStartingArgs(uri, id);
    starting_.raise(static_cast<ICoreWebView2*>(this), static_cast<ICoreWebView2NavigationStartingEventArgs*>(args));
    const bool cancelled = args->cancel;
    args->Release();
    log("NavigationStarting " + uri + (cancelled ? " cancelled" : ""));
    // A cancelled start never commits: Source stays the same and no SourceChanged is raised.
    if (cancelled) return complete(uri, false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, id);
    // The document commits: the engine's error page for a failure, at the failed address.
    source_ = uri;
    auto* changed = new FakeSourceChangedArgs(true);
    source_changed_.raise(static_cast<ICoreWebView2*>(this),
                          static_cast<ICoreWebView2SourceChangedEventArgs*>(changed));
    changed->Release();
    // A failure while offline comes after the commit, so Source already holds the failed address.
    if (offline && web_address(uri)) return complete(uri, false, offline_status, id);
    complete(uri, true, 0, id);
  }

  // The log line comes before the handlers run, so it is in the log even if a handler triggers
  // more events.
  void complete(const std::string& uri, bool ok, int status, UINT64 id) {
    log("NavigationCompleted " + uri + (ok ? " ok" : " failed " + std::to_string(status)));
    auto* args = new FakeNavigationCompletedArgs(ok, status, id);
    completed_.raise(static_cast<ICoreWebView2*>(this), static_cast<ICoreWebView2NavigationCompletedEventArgs*>(args));
    args->Release();
  }

  // Any non-empty value starts the views offline; the setting is shared by all views and changed
  // by "network" events.
  static inline bool offline = !env("FAKE_ENGINE_OFFLINE").empty();
  // A non-numeric or zero value gives CANNOT_CONNECT; "7" gives 7.
  static inline int offline_status = std::atoi(env("FAKE_ENGINE_OFFLINE").c_str())
                                         ? std::atoi(env("FAKE_ENGINE_OFFLINE").c_str())
                                         : COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT;

  // Raises one event of the events file; returns the pause before the next one.
  UINT raise(const std::vector<std::string>& e) {
    // A missing field reads as "", so short lines act as if their trailing fields were empty. An
    // unknown kind does nothing and the events go on without a pause.
    auto field = [&](std::size_t n) { return n < e.size() ? e[n] : std::string(); };
    // Fields n and n + 1: the navigation's Referer and "user" for the user's gesture.
    auto asked = [&](std::size_t n) { return Asked{field(n), field(n + 1) == "user"}; };
    UINT delay = 0;
    const std::string kind = field(0);
    if (kind == "message") {
      auto* args = new FakeMessageArgs(field(1), message_text(field(2)));
      messages_.raise(static_cast<ICoreWebView2*>(this), static_cast<ICoreWebView2WebMessageReceivedEventArgs*>(args));
      args->Release();
    } else if (kind == "burst") {
      // A count of zero, a negative count or a non-numeric count sends nothing; otherwise {n} runs
      // from 1 to count.
      const int count = std::atoi(field(1).c_str());
      for (int n = 1; n <= count; ++n) {
        auto* args = new FakeMessageArgs(field(2), message_text(field(3), std::to_string(n)));
        messages_.raise(static_cast<ICoreWebView2*>(this),
                        static_cast<ICoreWebView2WebMessageReceivedEventArgs*>(args));
        args->Release();
      }
    } else if (kind == "navigate") {
      go(field(1));
    } else if (kind == "frame_navigate") {
      // Only the view's FrameNavigationStarting is raised: no frame handlers, no commit and no
      // completion follow.
      auto* args = new FakeNavigationStartingArgs(field(1), ++navigations_, asked(2));
      frame_starting_.raise(static_cast<ICoreWebView2*>(this),
                            static_cast<ICoreWebView2NavigationStartingEventArgs*>(args));
      log("FrameNavigationStarting " + field(1) + (args->cancel ? " cancelled" : ""));
      args->Release();
    } else if (kind == "network") {
      // Any word other than "down" brings the network back; without a status, the earlier status
      // is kept.
      offline = field(1) == "down";
      if (!field(2).empty()) offline_status = std::atoi(field(2).c_str());
      log("Network " + field(1));
    } else if (kind == "mark") {
      log("Mark " + field(1));
    } else if (kind == "frame") {
      // FrameCreated is raised before the frame navigates, so handlers the host adds on creation
      // see that navigation.
      auto* frame = new FakeFrame(static_cast<int>(frames_.size()) + 1);
      frames_.push_back(frame);
      auto* created = new FakeFrameCreatedArgs(frame);
      frames_created_.raise(static_cast<ICoreWebView2*>(this),
                            static_cast<ICoreWebView2FrameCreatedEventArgs*>(created));
      created->Release();
      frame->navigate(field(1), ++navigations_, {}, true);
      log("Frame" + std::to_string(frames_.size()) + " at " + field(1));
    } else if (kind == "frame_permission") {
      // A non-numeric value or an n outside 1..frames_.size() makes the event do nothing.
      const std::size_t n = static_cast<std::size_t>(std::atoi(field(1).c_str()));
      if (n >= 1 && n <= frames_.size()) permission(frames_[n - 1], field(2), "Frame" + field(1));
    } else if (kind == "permission") {
      permission(nullptr, field(1), "top");
    } else if (kind == "download") {
      download(field(1), field(2) == "top", asked(3));
    } else if (kind == "frame_download") {
      // The download is announced even when n names no frame; only the frame's navigation is
      // skipped.
      const std::size_t n = static_cast<std::size_t>(std::atoi(field(1).c_str()));
      if (n >= 1 && n <= frames_.size()) frames_[n - 1]->navigate(field(2), ++navigations_, asked(3), false);
      download(field(2), false, {});
    } else if (kind == "probe") {
      probe();
    } else if (kind == "click_back") {
      click_back();
    } else if (kind == "frame_message") {
      // The new frame is not navigated; its message is raised on the frame's own handlers right
      // after creation.
      auto* frame = new FakeFrame(static_cast<int>(frames_.size()) + 1);
      frames_.push_back(frame);
      auto* created = new FakeFrameCreatedArgs(frame);
      frames_created_.raise(static_cast<ICoreWebView2*>(this),
                            static_cast<ICoreWebView2FrameCreatedEventArgs*>(created));
      created->Release();
      auto* args = new FakeMessageArgs(field(1), message_text(field(2)));
      frame->messages.raise(static_cast<ICoreWebView2Frame*>(frame),
                            static_cast<ICoreWebView2WebMessageReceivedEventArgs*>(args));
      args->Release();
    } else if (kind == "new_window") {
      auto* args = new FakeNewWindowArgs(field(1));
      new_windows_.raise(static_cast<ICoreWebView2*>(this),
                         static_cast<ICoreWebView2NewWindowRequestedEventArgs*>(args));
      log("NewWindowRequested " + field(1) + " handled=" + std::to_string(args->handled ? 1 : 0) +
          " window=" + (args->new_window ? "given" : "none"));
      args->Release();
    } else if (kind == "close") {
      // WindowCloseRequested carries no arguments object.
      closes_.raise(static_cast<ICoreWebView2*>(this), static_cast<IUnknown*>(nullptr));
    } else if (kind == "process_failed") {
      auto* args = new FakeProcessFailedArgs(std::atoi(field(1).c_str()));
      failures_.raise(static_cast<ICoreWebView2*>(this), static_cast<ICoreWebView2ProcessFailedEventArgs*>(args));
      args->Release();
    } else if (kind == "resource") {
      auto* args = new FakeResourceArgs(field(1));
      resources_.raise(static_cast<ICoreWebView2*>(this),
                       static_cast<ICoreWebView2WebResourceRequestedEventArgs*>(args));
      // The response is described after the handlers return; no handler answer is logged as "no
      // response".
      log("WebResourceRequested " + field(1) + " -> " + (args->response ? args->response->describe() : "no response"));
      args->Release();
    } else if (kind == "wait") {
      // The pause is returned to run_events, which delays the next event by it.
      delay = static_cast<UINT>(std::atoi(field(1).c_str()));
    } else if (kind == "resize") {
      // Only the outer size changes; position, z-order and activation stay as they are.
      log("Frame.resize " + field(1) + "x" + field(2));
      ::SetWindowPos(current_parent, nullptr, 0, 0, std::atoi(field(1).c_str()), std::atoi(field(2).c_str()),
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    } else if (kind == "placement") {
      placement();
    } else if (kind == "theme") {
      switch_theme(field(1));
    } else if (kind == "end_session") {
      end_session();
    } else if (kind == "minimize" || kind == "restore") {
      // SW_RESTORE also restores a maximised frame.
      log("Frame." + kind);
      ::ShowWindow(current_parent, kind == "minimize" ? SW_MINIMIZE : SW_RESTORE);
    }
    return delay;
  }

 private:
  // The environment that made this view; it is kept without a reference.
  FakeEnvironment* env_;
  // Each view owns one settings and one profile object, released in the destructor.
  FakeSettings* settings_ = new FakeSettings();
  FakeProfile* profile_ = new FakeProfile();
  // The address of the last committed top document, returned by get_Source.
  std::string source_;
  int scripts_ = 0;
  int strings_ = 0;
  // Incremented before use, so the first id is 1.
  UINT64 navigations_ = 0;
  Handlers<ICoreWebView2NavigationStartingEventHandler> starting_;
  Handlers<ICoreWebView2NavigationStartingEventHandler> frame_starting_;
  Handlers<ICoreWebView2NavigationCompletedEventHandler> completed_;
  Handlers<ICoreWebView2SourceChangedEventHandler> source_changed_;
  Handlers<ICoreWebView2PermissionRequestedEventHandler> permissions_;
  Handlers<ICoreWebView2DownloadStartingEventHandler> downloads_;
  // One reference per frame, given back when the view is destroyed.
  std::vector<FakeFrame*> frames_;
  Handlers<ICoreWebView2WebMessageReceivedEventHandler> messages_;
  Handlers<ICoreWebView2NewWindowRequestedEventHandler> new_windows_;
  Handlers<ICoreWebView2WindowCloseRequestedEventHandler> closes_;
  Handlers<ICoreWebView2ProcessFailedEventHandler> failures_;
  Handlers<ICoreWebView2WebResourceRequestedEventHandler> resources_;
  Handlers<ICoreWebView2FrameCreatedEventHandler> frames_created_;
};

// How often an "until" event looks at the log, and how long it looks at most.
constexpr UINT kUntilPollMs = 20;
// 30 seconds at 20 ms polls comes to about 1500 looks before an "until" gives up.
constexpr ULONGLONG kUntilLimitMs = 30000;

// "until <text> [n]": the events wait until the log holds n lines (1 unless given) that contain
// <text>, the sign that what an earlier event set off has happened. Past the limit the wait is
// logged as failed and the events go on, so that the scenario fails on what is missing.
bool until_seen(const std::vector<std::string>& e) {
  // A missing text field matches every line. A count of 0 or one that is not a number is met at
  // once, since seen >= 0 always holds.
  const std::string& text = e.size() > 1 ? e[1] : std::string();
  const std::size_t wanted = e.size() > 2 ? static_cast<std::size_t>(std::atoi(e[2].c_str())) : 1;
  std::size_t seen = 0;
  for (const auto& line : logged()) seen += line.find(text) != std::string::npos ? 1 : 0;
  return seen >= wanted;
}

// Each event runs in a message of its own, so the host's own queued work can run between events.
// An "until" keeps the deadline set on its first look through every retry; the next event starts
// with none.
void run_events(std::shared_ptr<std::vector<std::vector<std::string>>> events, std::size_t i, ULONGLONG deadline) {
  if (i >= events->size()) return;
  const auto& event = (*events)[i];
  if (!event.empty() && event[0] == "until") {
    const ULONGLONG now = ::GetTickCount64();
    if (!deadline) deadline = now + kUntilLimitMs;
    if (!until_seen(event)) {
      if (now < deadline) return Queue::post([events, i, deadline] { run_events(events, i, deadline); }, kUntilPollMs);
      log("Until " + (event.size() > 1 ? event[1] : std::string()) + ": not seen");
    }
    return Queue::post([events, i] { run_events(events, i + 1); });
  }
  UINT delay = 0;
  // Without a view the event is skipped but the chain goes on. The extra reference keeps the view
  // alive while an event leads the host to release it.
  if (current_view) {
    current_view->AddRef();
    delay = current_view->raise((*events)[i]);
    current_view->Release();
  }
  // The next event follows after the pause a "wait" returned, or at once.
  Queue::post([events, i] { run_events(events, i + 1); }, delay);
}

// Formatted as "left,top,right,bottom".
std::string rect_text(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom);
}

class FakeController final : public Fake<StubICoreWebView2Controller> {
 public:
  // The controller takes over the view's initial reference from new and gives it back when
  // destroyed.
  FakeController(HWND parent, FakeWebView* view) : Fake({&IID_ICoreWebView2Controller}), parent_(parent), view_(view) {}
  ~FakeController() override { view_->Release(); }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    RECT client{};
    ::GetClientRect(parent_, &client);
    // Marks bounds that equal the parent's client rectangle, so scenarios can check the view fills
    // the window.
    log("Controller.put_Bounds " + rect_text(bounds) + (::EqualRect(&bounds, &client) ? " (the client area)" : ""));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL value) override {
    log("Controller.put_IsVisible " + std::to_string(value ? 1 : 0));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
    log("Controller.MoveFocus " + std::to_string(reason));
    return S_OK;
  }
  // Accepted without logging.
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** value) override {
    *value = add_ref(static_cast<ICoreWebView2*>(view_));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    log("Controller.Close");
    return S_OK;
  }

 private:
  HWND parent_;
  FakeWebView* view_;
};

class FakeControllerOptions final : public Fake<StubICoreWebView2ControllerOptions> {
 public:
  // Only private mode is recorded; create ignores the options object.
  FakeControllerOptions() : Fake({&IID_ICoreWebView2ControllerOptions}) {}
  HRESULT STDMETHODCALLTYPE put_IsInPrivateModeEnabled(BOOL value) override {
    log("ControllerOptions.put_IsInPrivateModeEnabled " + std::to_string(value ? 1 : 0));
    return S_OK;
  }
};

class FakeEnvironment final : public Fake<StubICoreWebView2Environment10> {
 public:
  // Grants ten environment interfaces, each one hideable through FAKE_ENGINE_HIDE.
  FakeEnvironment()
      : Fake({&IID_ICoreWebView2Environment, &IID_ICoreWebView2Environment2, &IID_ICoreWebView2Environment3,
              &IID_ICoreWebView2Environment4, &IID_ICoreWebView2Environment5, &IID_ICoreWebView2Environment6,
              &IID_ICoreWebView2Environment7, &IID_ICoreWebView2Environment8, &IID_ICoreWebView2Environment9,
              &IID_ICoreWebView2Environment10}) {}

  HRESULT STDMETHODCALLTYPE
  CreateCoreWebView2Controller(HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) override {
    log("Environment.CreateCoreWebView2Controller");
    return create(parent, done);
  }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2ControllerOptions(ICoreWebView2ControllerOptions** value) override {
    *value = new FakeControllerOptions();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  CreateCoreWebView2ControllerWithOptions(HWND parent, ICoreWebView2ControllerOptions*,
                                          ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) override {
    log("Environment.CreateCoreWebView2ControllerWithOptions");
    return create(parent, done);
  }
  // The response's initial reference passes to the caller; FakeResourceArgs relies on this type
  // when the response is set.
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** out) override {
    *out = new FakeResponse(content, status, narrow(reason), narrow(headers));
    return S_OK;
  }

 private:
  // current_parent is set even when creation then fails. Each success makes a new view, which
  // becomes current_view.
  HRESULT create(HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) {
    RECT client{};
    ::GetClientRect(parent, &client);
    log("Environment.parent client area " + rect_text(client));
    current_parent = parent;
    add_ref(done);
    // The controller fails in its completion, as the runtime reports it.
    if (fails("Environment.CreateController")) {
      Queue::post([done] {
        done->Invoke(E_FAIL, nullptr);
        done->Release();
      });
      return S_OK;
    }
    // After the handler returns, the controller's initial reference is released, so the host must
    // AddRef it to keep it.
    auto* controller = new FakeController(parent, new FakeWebView(this));
    Queue::post([done, controller] {
      done->Invoke(S_OK, controller);
      done->Release();
      controller->Release();
    });
    return S_OK;
  }
};

// get is one of the options' string getters; a failed call logs "(failed)", and a returned string
// is freed after it is converted.
std::string option_text(ICoreWebView2EnvironmentOptions* options,
                        HRESULT (STDMETHODCALLTYPE ICoreWebView2EnvironmentOptions::*get)(LPWSTR*)) {
  LPWSTR raw = nullptr;
  if (FAILED((options->*get)(&raw))) return "(failed)";
  std::string text = narrow(raw);
  ::CoTaskMemFree(raw);
  return text;
}

// --- recorded system calls of the executable ---------------------------------------------------

// Replaces the executable's import of `function` from `dll` with `replacement`; the original goes
// to `original`. False when the executable does not import it.
bool hook_import(const char* dll, const char* function, void* replacement, void** original) {
  auto* base = reinterpret_cast<BYTE*>(::GetModuleHandleW(nullptr));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const auto& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (!dir.VirtualAddress) return false;
  for (auto* imp = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); imp->Name; ++imp) {
    if (_stricmp(reinterpret_cast<const char*>(base + imp->Name), dll) != 0) continue;
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(
        base + (imp->OriginalFirstThunk ? imp->OriginalFirstThunk : imp->FirstThunk));
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imp->FirstThunk);
    for (; names->u1.AddressOfData; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* by_name = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(by_name->Name), function) != 0) continue;
      DWORD old = 0;
      // The slot's page is made writable for the write, then its old protection is put back.
      if (!::VirtualProtect(&slots->u1.Function, sizeof(slots->u1.Function), PAGE_READWRITE, &old)) return false;
      *original = reinterpret_cast<void*>(slots->u1.Function);
      slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
      ::VirtualProtect(&slots->u1.Function, sizeof(slots->u1.Function), old, &old);
      return true;
    }
  }
  return false;
}

using SetWindowAttribute = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
using RegisterRestart = HRESULT(WINAPI*)(PCWSTR, DWORD);
// Null until hooked; the recorders then log without calling through.
SetWindowAttribute real_set_window_attribute = nullptr;
RegisterRestart real_register_restart = nullptr;

HRESULT WINAPI recorded_set_window_attribute(HWND hwnd, DWORD attribute, LPCVOID value, DWORD size) {
  // The value is shown only when it is BOOL-sized and non-null; anything else logs "?".
  std::string text = size == sizeof(BOOL) && value ? std::to_string(*static_cast<const BOOL*>(value)) : "?";
  log("Dwm.SetWindowAttribute " + std::to_string(attribute) + " " + text);
  return real_set_window_attribute ? real_set_window_attribute(hwnd, attribute, value, size) : E_NOTIMPL;
}

HRESULT WINAPI recorded_register_restart(PCWSTR command_line, DWORD flags) {
  char hex[16];
  // Flags are logged in hex, so 10 is written "0xa".
  std::snprintf(hex, sizeof(hex), "0x%lx", static_cast<unsigned long>(flags));
  log("Kernel.RegisterApplicationRestart " +
      (command_line ? "\"" + narrow(command_line) + "\"" : std::string("(none)")) + " " + hex);
  // Without an original, the call is reported as done.
  return real_register_restart ? real_register_restart(command_line, flags) : S_OK;
}

// Results are not checked; an executable that does not import a function keeps calling it
// directly.
void record_system_calls() {
  hook_import("dwmapi.dll", "DwmSetWindowAttribute", reinterpret_cast<void*>(&recorded_set_window_attribute),
              reinterpret_cast<void**>(&real_set_window_attribute));
  hook_import("kernel32.dll", "RegisterApplicationRestart", reinterpret_cast<void*>(&recorded_register_restart),
              reinterpret_cast<void**>(&real_register_restart));
}

// Writing the original back moves our pointer into ours, which is then discarded.
void restore_system_calls() {
  void* ours = nullptr;
  if (real_set_window_attribute)
    hook_import("dwmapi.dll", "DwmSetWindowAttribute", reinterpret_cast<void*>(real_set_window_attribute), &ours);
  if (real_register_restart)
    hook_import("kernel32.dll", "RegisterApplicationRestart", reinterpret_cast<void*>(real_register_restart), &ours);
}

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  // Import slots are replaced on load, before the executable makes any call through them.
  if (reason == DLL_PROCESS_ATTACH) record_system_calls();
  // Unloaded before the process ends: the executable's entries point at the system again.
  if (reason == DLL_PROCESS_DETACH) restore_system_calls();
  return TRUE;
}

__declspec(dllexport) HRESULT STDAPICALLTYPE
    GetAvailableCoreWebView2BrowserVersionString(PCWSTR folder, LPWSTR* version) {
  // The folder is logged first, so the query appears in the log even when it then fails.
  log(std::string("Loader.GetAvailableCoreWebView2BrowserVersionString ") + (folder ? narrow(folder) : "(no folder)"));
  if (!version) return E_POINTER;
  *version = nullptr;
  // Any non-empty value reports that no runtime is installed.
  if (!env("FAKE_ENGINE_NO_RUNTIME").empty()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  // Otherwise a fixed version string is returned, owned by the caller.
  return co_string("144.0.3719.77", version);
}

__declspec(dllexport) HRESULT STDAPICALLTYPE
    CreateCoreWebView2EnvironmentWithOptions(PCWSTR folder, PCWSTR user_data, ICoreWebView2EnvironmentOptions* options,
                                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  // The folder and the user data folder are logged before the handler is checked.
  log(std::string("Loader.CreateCoreWebView2EnvironmentWithOptions ") + (folder ? narrow(folder) : "(no folder)"));
  log("Options.UserDataFolder " + (user_data ? narrow(user_data) : std::string("(none)")));
  if (!done) return E_POINTER;
  if (options) {
    log("Options.AdditionalBrowserArguments " +
        option_text(options, &ICoreWebView2EnvironmentOptions::get_AdditionalBrowserArguments));
    log("Options.Language " + option_text(options, &ICoreWebView2EnvironmentOptions::get_Language));
    log("Options.TargetCompatibleBrowserVersion " +
        option_text(options, &ICoreWebView2EnvironmentOptions::get_TargetCompatibleBrowserVersion));
    // Extension support is logged only when the options object offers the sixth interface; TRUE
    // stands when the getter leaves it unchanged.
    ICoreWebView2EnvironmentOptions6* six = nullptr;
    if (SUCCEEDED(options->QueryInterface(IID_ICoreWebView2EnvironmentOptions6, reinterpret_cast<void**>(&six)))) {
      BOOL on = TRUE;
      six->get_AreBrowserExtensionsEnabled(&on);
      log("Options.AreBrowserExtensionsEnabled " + std::to_string(on ? 1 : 0));
      six->Release();
    }
  }
  // An injected failure is synchronous: no environment is made and the handler is never called.
  if (fails("Loader.CreateCoreWebView2EnvironmentWithOptions")) return E_FAIL;
  done->AddRef();
  auto* environment = new FakeEnvironment();
  // The environment's initial reference is released after the handler returns, so the host keeps
  // it only by adding its own.
  Queue::post([done, environment] {
    done->Invoke(S_OK, environment);
    done->Release();
    environment->Release();
  });
  return S_OK;
}

}  // extern "C"
