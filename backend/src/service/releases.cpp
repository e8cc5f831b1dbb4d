/*
 * Registers the release routes. A public query returns the latest published release. Two
 * SUPERADMIN-only routes publish a release record and upload a release file. A public route
 * downloads uploaded files by their stored name. The upload answers with downloadBase plus
 * "/uploads/" plus the name storedFileName made, and download serves that name only when it
 * matches the stored-name pattern.
 */
#include "service/releases.hpp"

#include <spdlog/spdlog.h>

#include <regex>

#include "service/ai_address.hpp"

namespace vyk {

using nlohmann::json;
using verb = http::verb;
using status = http::status;

namespace {

// Stored files are named by the service: a random id and the upload's extension when it is plain.
std::string storedFileName(const std::string& uploadName) {
  // For example "Setup.EXE" gives ".exe" and "pack.tar.gz" gives ".gz"; a name with no dot, a
  // suffix over ten characters or other characters gives no extension.
  static const std::regex plainExtension(R"(\.[A-Za-z0-9]{1,10}$)");
  std::smatch m;
  std::string ext;
  if (std::regex_search(uploadName, m, plainExtension)) {
    ext = m.str();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  }
  // The download route accepts only 24 lowercase hexadecimal characters plus such an extension, so
  // a stored name outside that form would not be served.
  return newRecordId() + ext;
}

Reply latestVersion(ServiceContext& ctx, const Request&) {
  const auto r = ctx.store.latestRelease();
  // With no release published the answer is an empty object with status 200, not an error.
  if (!r) return jsonReply(status::ok, json::object());
  return jsonReply(status::ok,
                   {{"version", r->version}, {"downloadUrl", r->downloadUrl}, {"notes", r->notes}, {"mandatory", r->mandatory}});
}

// Where the clients download uploaded files: the configured public address, else the address the
// uploading administrator reached the service at (the request's Host), else the listening address.
std::string downloadBase(ServiceContext& ctx, const Request& req) {
  if (!ctx.publicUrl.empty()) return ctx.publicUrl;
  // The Host is used only as a bracketed IPv6 address or a plain host name, each with an optional
  // port of up to five digits. A header with a path, a user part or other characters falls back to
  // listenUrl.
  static const std::regex hostAndPort(R"(^(\[[0-9A-Fa-f:.]+\]|[A-Za-z0-9.-]+)(:[0-9]{1,5})?$)");
  const std::string host(req[http::field::host]);
  if (std::regex_match(host, hostAndPort)) return "http://" + host;
  return ctx.listenUrl;
}

Reply publish(ServiceContext& ctx, const Request& req, const RouteMatch& m) {
  const UserRecord& user = caller(m).user;
  const json body = parseJsonObject(req);
  ReleaseRecord r;
  // requireText trims the version and refuses an empty one with the given message.
  r.version = requireText(requireString(body, "version", "version"), "Informe o número da versão.");
  r.downloadUrl = trim(requireString(body, "downloadUrl", "downloadUrl"));
  // The address must parse as a complete http or https URL; the trimmed form is the one stored.
  if (!parseHttpUrl(r.downloadUrl)) {
    throw ApiError(status::bad_request, "URL de download inválida: informe um endereço http ou https completo.");
  }
  r.notes = optionalString(body, "notes", "notes").value_or("");
  // A missing or null mandatory keeps the ReleaseRecord default; any other non-boolean, such as
  // the string "true", is refused.
  if (const auto it = body.find("mandatory"); it != body.end() && !it->is_null()) {
    if (!it->is_boolean()) throw ApiError(status::bad_request, "Campo inválido: mandatory.");
    r.mandatory = it->get<bool>();
  }
  ctx.store.publishRelease(r);
  spdlog::info("release {} published by {}", r.version, user.id);
  return jsonReply(status::ok, {{"message", "Versão publicada."}});
}

// The file arrives streamed into a temporary file of the uploads folder (see loggedInUpload); it is
// kept under its stored name only here, once it is whole.
Reply upload(ServiceContext& ctx, const Request& req, const RouteMatch& m) {
  const UserRecord& user = caller(m).user;
  ReceivedFile& file = *m.file;
  // A zero-byte upload is refused before keepAs, so no empty file is kept under a stored name.
  if (file.size() == 0) throw ApiError(status::bad_request, "O arquivo enviado está vazio.");
  const std::string name = storedFileName(file.fileName());
  file.keepAs(name);
  spdlog::info("release file {} ({} bytes) uploaded by {}", name, file.size(), user.id);
  return jsonReply(status::ok, {{"downloadUrl", downloadBase(ctx, req) + "/uploads/" + name}});
}

Reply download(ServiceContext& ctx, const Request& req, const RouteMatch& m) {
  // Only names of the stored form pass, so the name holds no separator or dot segment and the
  // joined path stays inside uploadsDir.
  static const std::regex storedName(R"(^[0-9a-f]{24}(\.[a-z0-9]{1,10})?$)");
  const std::string& name = m.param("name");
  if (!std::regex_match(name, storedName)) throw ApiError(status::not_found, "Arquivo não encontrado.");
  FileResponse res{status::ok, req.version()};
  boost::beast::error_code ec;
  // scan mode opens for reading; a missing or unreadable file becomes the same 404 as a bad name.
  res.body().open((ctx.uploadsDir / name).c_str(), boost::beast::file_mode::scan, ec);
  if (ec) throw ApiError(status::not_found, "Arquivo não encontrado.");
  res.set(http::field::content_type, "application/octet-stream");
  res.set(http::field::content_disposition, "attachment; filename=\"" + name + "\"");
  // Sets the content length from the opened file's size.
  res.prepare_payload();
  return res;
}

}  // namespace

void addReleaseRoutes(Router& r, ServiceContext& ctx) {
  r.add(verb::get, "/settings/latest-version", withContext(ctx, latestVersion));
  // The guard checks the token and the role before the body is read.
  r.add(verb::post, "/settings/release", withContext(ctx, publish), loggedIn(ctx, {"SUPERADMIN"}));
  r.add(verb::post, "/settings/upload-release", withContext(ctx, upload), loggedInUpload(ctx, {"SUPERADMIN"}, "file"));
  r.add(verb::get, "/uploads/:name", withContext(ctx, download));
}

}  // namespace vyk
