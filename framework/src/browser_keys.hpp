// The browser keys and mouse buttons a view answers once the page has left them alone, and the
// "n of m" position of the find bar. Portable: the backends map their key codes onto Key.
#pragma once

#include <cstddef>
#include <string>

namespace deskview::browsing {

enum class Key {
  Other,
  F3,
  F5,
  R,
  F,
  P,
  Left,
  Right,
  Escape,
  BrowserBack,
  BrowserForward,
  BrowserRefresh,
  BrowserStop
};

struct Modifiers {
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool meta = false;  // the Super or Meta key
};

enum class Action { None, Reload, ReloadBypassingCache, Back, Forward, Stop, Find, FindNext, FindPrevious, Print };

// The action of a key that the page did not keep. Zoom and developer-tools keys have none.
Action key_action(Key key, Modifiers modifiers);

// The action of a mouse button (X numbering: 8 back, 9 forward).
Action mouse_button_action(unsigned button);

// The keys that an engine keeps from native code whether the page took them or not (the arrow
// keys), each with every set of modifiers that key_action() gives an action: what a script in
// the page reports once the page has left such a key alone. A JSON array of objects {key, ctrl,
// shift, alt, meta, action}, `key` named as the page's key events name it, `action` "back" or
// "forward".
std::string page_kept_keys_json();

// Which match of the find bar's query is the current one, as the engine moves through them and
// wraps around at either end. The engine counts the matches and finds the next one separately,
// in either order.
enum class FindStep { New, Next, Previous };

class FindPosition {
 public:
  // The engine counted `count` matches of the query.
  void counted(std::size_t count);
  // The engine found a match after a step: a new query makes the first match the current one,
  // next and previous move by one and wrap around.
  void found(FindStep step);
  // Nothing matches (or the query is empty).
  void clear() { count_ = index_ = 0; }
  std::size_t count() const { return count_; }
  std::size_t index() const { return index_; }  // 1-based; 0 when nothing matches
 private:
  std::size_t count_ = 0;
  std::size_t index_ = 0;
};

}  // namespace deskview::browsing
