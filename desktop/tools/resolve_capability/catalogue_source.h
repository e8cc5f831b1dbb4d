// Readers of the build-time inputs: the permission catalogue (a compact text table) and a capability
// (a JSON document).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "manifest/command_permissions.h"

namespace vyk::tools {

// One manifest as the catalogue file lists it.
struct ManifestSource {
  std::string name;
  std::vector<std::string> commands;
  std::vector<std::string> defaultMembers;
};

// Parses the catalogue text; throws CatalogueError naming the line of a malformed entry.
std::vector<ManifestSource> parse_catalogue(std::string_view text);

// Builds the manifest table from parsed sources, checking that every default-set member names an
// existing permission or set.
ManifestTable build_manifests(const std::vector<ManifestSource>& sources);

// Parses a capability document; throws CatalogueError on a malformed one.
Capability parse_capability(std::string_view json);

}  // namespace vyk::tools
