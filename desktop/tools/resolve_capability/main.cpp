// Build-time resolver: reads the permission catalogue and the main window's capability, resolves the
// capability through the catalogue and writes both as C++ source, so that the program holds them as
// literal data and reads no file at run time.
//
//   resolve_capability --catalogue FILE --capability FILE --output FILE
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "tools/resolve_capability/catalogue_source.h"

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string cpp_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string string_vector(const std::vector<std::string>& items) {
  std::string out = "std::vector<std::string>{";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + cpp_string(items[i]);
  return out + "}";
}

std::string grant_source(const vyk::CommandGrant& grant) {
  std::ostringstream out;
  out << "vyk::CommandGrant{vyk::GrantOrigin{"
      << (grant.origin.kind == vyk::OriginKind::Local ? "vyk::OriginKind::Local"
                                                       : "vyk::OriginKind::Remote")
      << ", " << cpp_string(grant.origin.remotePattern) << "}, {";
  for (size_t i = 0; i < grant.windowGlobs.size(); ++i)
    out << (i ? ", " : "") << "vyk::LabelGlob(" << cpp_string(grant.windowGlobs[i].pattern()) << ")";
  out << "}, {";
  for (size_t i = 0; i < grant.webviewGlobs.size(); ++i)
    out << (i ? ", " : "") << "vyk::LabelGlob(" << cpp_string(grant.webviewGlobs[i].pattern()) << ")";
  out << "}, std::nullopt}";
  return out.str();
}

void write_grants(std::ostream& out, const char* field,
                  const vyk::SortedTextMap<std::vector<vyk::CommandGrant>>& table) {
  for (const auto& [key, grants] : table) {
    out << "  table." << field << ".insert_or_assign(" << cpp_string(key)
        << ", std::vector<vyk::CommandGrant>{";
    for (size_t i = 0; i < grants.size(); ++i) out << (i ? ", " : "") << grant_source(grants[i]);
    out << "});\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string cataloguePath, capabilityPath, outputPath;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--catalogue") cataloguePath = argv[i + 1];
    else if (flag == "--capability") capabilityPath = argv[i + 1];
    else if (flag == "--output") outputPath = argv[i + 1];
  }
  if (cataloguePath.empty() || capabilityPath.empty() || outputPath.empty()) {
    std::cerr << "usage: resolve_capability --catalogue FILE --capability FILE --output FILE\n";
    return 2;
  }
  try {
    const auto sources = vyk::tools::parse_catalogue(read_file(cataloguePath));
    const vyk::ManifestTable manifests = vyk::tools::build_manifests(sources);
    const vyk::Capability capability = vyk::tools::parse_capability(read_file(capabilityPath));
    const vyk::ResolvedCommandTable table = vyk::resolve_capability(manifests, capability);

    std::ostringstream out;
    out << "// Generated at build time by resolve_capability from the permission catalogue and the\n"
           "// capability \"" << capability.identifier << "\". Do not edit.\n"
           "#include \"manifest/command_permissions.h\"\n\n"
           "namespace vyk {\n\n"
           "ManifestTable build_permission_manifests() {\n"
           "  ManifestTable manifests;\n";
    for (const auto& source : sources) {
      out << "  manifests.insert_or_assign(" << cpp_string(source.name) << ",\n      make_manifest("
          << string_vector(source.commands) << ",\n                    "
          << string_vector(source.defaultMembers) << "));\n";
    }
    out << "  return manifests;\n}\n\n"
           "ResolvedCommandTable build_resolved_command_table() {\n"
           "  ResolvedCommandTable table;\n";
    write_grants(out, "allowed", table.allowed);
    write_grants(out, "denied", table.denied);
    out << "  table.appCommandsListed = false;\n  return table;\n}\n\n"
           "CommandPermissions build_command_permissions() {\n"
           "  return CommandPermissions{build_permission_manifests(), build_resolved_command_table()};\n"
           "}\n\n}  // namespace vyk\n";

    // Write only when the content changed, so that dependent objects are not rebuilt needlessly.
    std::string previous;
    try { previous = read_file(outputPath); } catch (const std::exception&) {}
    if (previous != out.str()) {
      std::ofstream file(outputPath, std::ios::binary | std::ios::trunc);
      file << out.str();
      if (!file) throw std::runtime_error("cannot write " + outputPath);
    }
    std::cout << "resolve_capability: " << manifests.size() << " manifests, " << table.allowed.size()
              << " allowed commands\n";
  } catch (const std::exception& e) {
    std::cerr << "resolve_capability: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
