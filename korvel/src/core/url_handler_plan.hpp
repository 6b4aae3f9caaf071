#pragma once
// Which desktop entry opens the program's URL schemes, decided from what the desktop reports.
// A package installs an entry of its own (named by the identifier) that handles the schemes; a
// program run from a build tree or a copied folder has none and writes a per-user entry that
// names its own file. Nothing may be left that opens a program file which is gone.
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvel::detail {

struct SchemeFacts {
  std::string scheme;
  // The installed entry exists and lists the scheme.
  bool installed_handles = false;
  // The desktop id of the scheme's default handler, empty when it has none. Asked only where
  // the answer matters (the per-user entry must be in place before the desktop is asked about it).
  std::string default_id;
};

struct UrlHandlerFacts {
  std::string installed_id;  // "<identifier>.desktop"
  std::string own_id;        // the per-user entry's id
  std::vector<SchemeFacts> schemes;
  // The per-user entry as it is on disk: absent, or the program file its Exec names and whether
  // that file still exists, and whether it is what this program would write.
  bool own_present = false;
  std::optional<std::string> own_program;
  bool own_program_exists = false;
  bool own_names_this_program = false;
  bool own_up_to_date = false;
};

enum class MakeDefault { Own, Installed };

struct UrlHandlerPlan {
  bool write_own = false;
  bool remove_own = false;
  // Schemes whose default handler is to change, and to which entry.
  std::vector<std::pair<std::string, MakeDefault>> defaults;
};

// Whether the per-user entry is needed at all: some scheme has no installed entry.
bool own_entry_needed(const UrlHandlerFacts& facts);
UrlHandlerPlan plan_url_handler(const UrlHandlerFacts& facts);

}  // namespace korvel::detail
