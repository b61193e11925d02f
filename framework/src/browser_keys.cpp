/*
 * Maps portable keys and mouse buttons to browser actions, derives the arrow-key combinations a
 * page script reports, and tracks the find bar's current match. key_action is the one table of key
 * rules: page_kept_keys_json asks it for every modifier set instead of repeating those rules.
 * FindPosition accepts the engine's count and found reports in either order.
 */
#include "browser_keys.hpp"

#include <utility>

#include "deskview/json.hpp"

namespace deskview::browsing {

Action key_action(Key key, Modifiers m) {
  // Keys with Super or Meta held belong to the desktop.
  if (m.meta) return Action::None;
  // Meta has already returned, so `plain` means no Ctrl, Shift or Alt at all.
  const bool plain = !m.ctrl && !m.shift && !m.alt;
  switch (key) {
    case Key::F5:
      if (m.alt) return Action::None;
      // Ctrl, Shift or both make F5 bypass the cache; Alt with any of them gives nothing, as
      // checked just above.
      if (m.ctrl || m.shift) return Action::ReloadBypassingCache;
      return Action::Reload;
    case Key::R:
      if (!m.ctrl || m.alt) return Action::None;
      return m.shift ? Action::ReloadBypassingCache : Action::Reload;
    case Key::BrowserRefresh: return plain ? Action::Reload : Action::None;
    case Key::Left: return m.alt && !m.ctrl && !m.shift ? Action::Back : Action::None;
    case Key::Right: return m.alt && !m.ctrl && !m.shift ? Action::Forward : Action::None;
    case Key::BrowserBack: return plain ? Action::Back : Action::None;
    case Key::BrowserForward: return plain ? Action::Forward : Action::None;
    case Key::Escape:
    case Key::BrowserStop: return plain ? Action::Stop : Action::None;
    case Key::F: return m.ctrl && !m.shift && !m.alt ? Action::Find : Action::None;
    case Key::F3:
      if (m.ctrl || m.alt) return Action::None;
      return m.shift ? Action::FindPrevious : Action::FindNext;
    case Key::P: return m.ctrl && !m.shift && !m.alt ? Action::Print : Action::None;
    case Key::Other: break;
  }
  return Action::None;
}

Action mouse_button_action(unsigned button) {
  switch (button) {
    case 8: return Action::Back;
    case 9: return Action::Forward;
    default: return Action::None;
  }
}

std::string page_kept_keys_json() {
  struct Kept {
    Key key;
    const char* name;
  };
  json::Array keys;
  for (const Kept k : {Kept{Key::Left, "ArrowLeft"}, Kept{Key::Right, "ArrowRight"}}) {
    for (unsigned bits = 0; bits < 16; ++bits) {
      // Each bit is one modifier in Modifiers' order: 1 ctrl, 2 shift, 4 alt, 8 meta, so the loop
      // tries all 16 sets. With key_action as written, only bits 4 (Alt alone) gives an action:
      // Back for ArrowLeft, Forward for ArrowRight.
      const Modifiers m{(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, (bits & 8) != 0};
      const Action action = key_action(k.key, m);
      if (action != Action::Back && action != Action::Forward) continue;
      keys.push_back(json::Object{{"key", k.name},
                                  {"ctrl", m.ctrl},
                                  {"shift", m.shift},
                                  {"alt", m.alt},
                                  {"meta", m.meta},
                                  {"action", action == Action::Back ? "back" : "forward"}});
    }
  }
  return json::write(json::Value(std::move(keys))).value();
}

void FindPosition::counted(std::size_t count) {
  count_ = count;
  // Zero matches resets the index; a count below the current index moves it to the last match,
  // e.g. index 5 with count 3 becomes 3.
  if (!count)
    index_ = 0;
  else if (index_ > count)
    index_ = count;
}

void FindPosition::found(FindStep step) {
  if (!count_) {
    index_ = 1;  // counted later
    return;
  }
  switch (step) {
    case FindStep::New: index_ = 1; break;
    // Wraps at both ends: with 3 matches, Next from 3 gives 3 % 3 + 1 = 1, and Previous from 1
    // gives 3.
    case FindStep::Next: index_ = index_ % count_ + 1; break;
    case FindStep::Previous: index_ = index_ <= 1 ? count_ : index_ - 1; break;
  }
}

}  // namespace deskview::browsing
