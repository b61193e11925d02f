/*
 * Keeps owned resources under numeric ids handed out in rising order, all behind one mutex; close
 * and clear take resources out under the lock and destroy them after releasing it.
 */
#include "deskview/resources.hpp"

#include <vector>

namespace deskview {

ResourceId ResourceTable::add(std::unique_ptr<Resource> resource) {
  std::lock_guard lock(mutex_);
  const ResourceId id = next_++;
  items_.emplace(id, std::move(resource));
  return id;
}

bool ResourceTable::close(ResourceId id) {
  // Declared before the lock so it outlives the lock: the resource's destructor runs without the
  // table's mutex held.
  std::unique_ptr<Resource> taken;
  {
    std::lock_guard lock(mutex_);
    auto it = items_.find(id);
    if (it == items_.end()) return false;
    taken = std::move(it->second);
    items_.erase(it);
  }
  return true;  // released outside the lock
}

void ResourceTable::clear() {
  std::vector<std::unique_ptr<Resource>> taken;
  {
    std::lock_guard lock(mutex_);
    for (auto it = items_.rbegin(); it != items_.rend(); ++it) taken.push_back(std::move(it->second));
    items_.clear();
  }
  taken.clear();  // in order: newest first
}

std::size_t ResourceTable::size() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}

}  // namespace deskview
