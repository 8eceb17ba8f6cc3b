#pragma once
// The options that list a run's decisions, report its outcomes and select
// files by origin and type: --list, --report FILE, --url GLOB, --host HOST
// and --type TYPE.

#include <functional>
#include <optional>
#include <string>

#include "engine/origin_selection.h"

namespace qv::cli {

struct ListingOptions {
  // Print what the run would do, and do nothing.
  bool list = false;
  // The file that the run's report is written to as it goes.
  std::optional<std::string> report;
  OriginSelection selection;
  bool Selects() const {
    return !selection.urlPatterns.empty() || !selection.hosts.empty() || !selection.types.empty();
  }
};

// Takes the option `name` when it is one of these, reading its value
// through `value` and marking a flag through `flag` (each of which throws
// the caller's usage error where the argument does not fit); false when it
// is none of them. A value that is no valid one is told in `error`, in one
// line, and the option is taken all the same.
bool TakeListingOption(const std::string& name, const std::function<std::string()>& value,
                       const std::function<void(bool&)>& flag, ListingOptions& into, std::string* error);

}  // namespace qv::cli
