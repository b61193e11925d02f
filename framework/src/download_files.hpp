// The file-system side of saving downloads (POSIX): the final name a complete download takes,
// the clean-up of temporaries a killed run left behind, and the locks that keep a running
// instance's temporaries from another instance's clean-up. No toolkit: unit-tested without a
// display.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "deskview/platform/posix.hpp"

namespace deskview::downloads {

// The engine writes a download's data beside its destination, under the destination's name with
// this suffix, and moves it over the destination when it is complete.
inline constexpr std::string_view kEngineSuffix = ".wkdownload";
// How many "name (n).ext" alternatives a download tries before it gives up.
inline constexpr unsigned kMaxAlternatives = 10000;

// Moves the complete temporary file to the first free name of "name", "name (1)", ... in
// `folder`. Never replaces an existing file: the kernel refuses a taken name atomically, so two
// downloads of the same name end under two names. Without a name: `error` holds the errno that
// stopped it, EEXIST when every alternative is taken.
std::optional<std::string> claim_final_name(const std::string& temporary, const std::string& folder,
                                            const std::string& name, int& error);

// Removes the temporaries of downloads that a killed run left behind: only regular files of
// this application's own temporary naming.
void remove_stale_temporaries(const std::string& folder, const std::string& identifier);

// Running instances hold a shared lock on each download folder they keep temporaries in, from
// before their first temporary there until they end; the kernel drops it with the process.
// Clean-up at start needs the exclusive lock: while another instance runs, every temporary
// stays, as it may be that instance's download in progress.
class FolderHolds {
 public:
  enum class Cleaned { Yes, HeldByAnother, NoFolder };
  // Removes stale temporaries from `folder` unless another instance holds it, and holds it.
  Cleaned clean_and_hold(const std::string& folder, const std::string& identifier);
  // Holds `folder` before a temporary is made in it: waits while another instance cleans it up.
  // The errno of a file system without locks (none can lock it, so none cleans it up either);
  // 0 otherwise.
  int hold(const std::string& folder);

 private:
  void keep(platform::UniqueFd fd);

  struct Held {
    platform::UniqueFd fd;
    dev_t dev;
    ino_t ino;
  };
  std::vector<Held> held_;
};

}  // namespace deskview::downloads
