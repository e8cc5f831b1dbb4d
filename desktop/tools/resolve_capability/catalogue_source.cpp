/*
 * Reads the build-time inputs into manifest and capability structures. parse_catalogue walks the
 * text line by line: a "manifest" line opens a new source, and the "commands" and "default" lines
 * after it add to that most recent source. build_manifests turns each source into a manifest and
 * then checks its default members against the finished table. parse_capability reports any JSON
 * library error as a CatalogueError.
 */
#include "tools/resolve_capability/catalogue_source.h"

#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

namespace vyk::tools {

namespace {

// Accepts only a non-empty run of 'a' to 'z' and '_'; digits and upper case fail.
bool valid_command_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || c == '_')) return false;
  }
  return true;
}

}  // namespace

std::vector<ManifestSource> parse_catalogue(std::string_view text) {
  std::vector<ManifestSource> sources;
  std::set<std::string> names;
  std::istringstream lines{std::string(text)};
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    std::istringstream words(line);
    std::string keyword;
    // Lines with no words, or whose first word starts with '#', are skipped, but `number` still
    // counts them so errors name the real line.
    if (!(words >> keyword) || keyword.starts_with('#')) continue;
    auto fail = [&](const std::string& why) {
      throw CatalogueError("catalogue line " + std::to_string(number) + ": " + why);
    };
    std::vector<std::string> values;
    for (std::string w; words >> w;) values.push_back(w);

    if (keyword == "manifest") {
      if (values.size() != 1) fail("a manifest line names exactly one manifest");
      if (!names.insert(values[0]).second) fail("manifest \"" + values[0] + "\" listed twice");
      sources.push_back({values[0], {}, {}});
      continue;
    }
    // "commands" and "default" lines attach to the latest manifest, so they must follow one.
    if (sources.empty()) fail("\"" + keyword + "\" before the first manifest line");
    ManifestSource& current = sources.back();
    if (keyword == "commands") {
      for (const std::string& c : values) {
        if (!valid_command_name(c)) fail("command name \"" + c + "\" is not lower case with underscores");
        current.commands.push_back(c);
      }
    } else if (keyword == "default") {
      // Members are not checked here; build_manifests resolves them.
      current.defaultMembers.insert(current.defaultMembers.end(), values.begin(), values.end());
    } else {
      fail("unknown keyword \"" + keyword + "\"");
    }
  }
  return sources;
}

ManifestTable build_manifests(const std::vector<ManifestSource>& sources) {
  ManifestTable table;
  // All manifests go into the table before any member is resolved, so a default member may name a
  // manifest listed later.
  for (const ManifestSource& source : sources) {
    PermissionManifest manifest = make_manifest(source.commands, source.defaultMembers);
    // Anything other than two permissions per listed command is reported as a repeated command.
    if (manifest.permissions.size() != 2 * source.commands.size()) {
      throw CatalogueError("manifest \"" + source.name + "\" lists a command twice");
    }
    table.insert_or_assign(source.name, std::move(manifest));
  }
  // Every member must name something; resolving it checks that.
  for (const ManifestSource& source : sources) {
    for (const std::string& member : source.defaultMembers) {
      resolve_reference(table, member, source.name);
    }
  }
  return table;
}

Capability parse_capability(std::string_view json) {
  try {
    const nlohmann::json doc = nlohmann::json::parse(json);
    Capability capability;
    capability.identifier = doc.at("identifier").get<std::string>();
    // "windows" and "webviews" are optional and default to empty; "identifier" and "permissions"
    // are required.
    capability.windows = doc.value("windows", std::vector<std::string>{});
    capability.webviews = doc.value("webviews", std::vector<std::string>{});
    capability.permissions = doc.at("permissions").get<std::vector<std::string>>();
    // A missing "local" means local, and then no "remote" key is needed.
    if (doc.value("local", true)) {
      capability.origin = GrantOrigin{OriginKind::Local, {}};
    } else {
      capability.origin = GrantOrigin{OriginKind::Remote, doc.at("remote").get<std::string>()};
    }
    return capability;
  } catch (const nlohmann::json::exception& e) {
    throw CatalogueError(std::string("capability: ") + e.what());
  }
}

}  // namespace vyk::tools
