#include "core/url_handler_plan.hpp"

namespace korvel::detail {

bool own_entry_needed(const UrlHandlerFacts& facts) {
  for (const auto& s : facts.schemes)
    if (!s.installed_handles) return true;
  return false;
}

UrlHandlerPlan plan_url_handler(const UrlHandlerFacts& facts) {
  UrlHandlerPlan plan;
  for (const auto& s : facts.schemes) {
    if (s.installed_handles) {
      // The package's entry opens the links: a launch through it hands the link to whichever
      // copy of the program runs (one instance per session), so nothing of the user's names a
      // program file that the package's removal, or a deleted build tree, could take away.
      if (s.default_id != facts.installed_id) plan.defaults.emplace_back(s.scheme, MakeDefault::Installed);
      continue;
    }
    if (s.default_id != facts.own_id) plan.defaults.emplace_back(s.scheme, MakeDefault::Own);
  }
  if (own_entry_needed(facts)) {
    plan.write_own = !facts.own_up_to_date;
  } else if (facts.own_present) {
    // Left over from an earlier start: gone with its program, or naming this program, which
    // needs it no more. One naming another copy that still exists is that copy's.
    plan.remove_own = !facts.own_program || !facts.own_program_exists || facts.own_names_this_program;
  }
  return plan;
}

}  // namespace korvel::detail
